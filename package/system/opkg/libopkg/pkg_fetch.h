// Downloads over http, https and file URLs.
#pragma once

#include <string>

struct pkg_fetch_opts {
	bool no_check_certificate = false;
	const char *http_proxy = nullptr;
	const char *ftp_proxy = nullptr;
	const char *no_proxy = nullptr;
	const char *proxy_user = nullptr;
	const char *proxy_passwd = nullptr;
	const char *http_timeout = nullptr; // seconds, decimal text
};

// Fetches url into dest_path.  The data is written to a temporary file
// beside dest_path and renamed over it only when the transfer succeeded,
// so a failed download never leaves a truncated file behind.  Returns 0,
// or -1 with the reason in *why.
int pkg_fetch_url(const char *url, const char *dest_path,
                  const pkg_fetch_opts &opts, std::string *why);

// The last path component of a URL (query and fragment cut off), or "" when
// it has none usable as a file name.
std::string pkg_fetch_basename(const std::string &url);

// True when the word looks like a URL that pkg_fetch_url handles.
bool pkg_fetch_is_url(const char *word);
