// Downloads over http, https and file URLs.
#pragma once

#include <string>

#include "opkg_limits.h"

struct pkg_fetch_opts {
	bool no_check_certificate = false;
	const char *http_proxy = nullptr;
	const char *ftp_proxy = nullptr;
	const char *no_proxy = nullptr;
	const char *proxy_user = nullptr;
	const char *proxy_passwd = nullptr;
	// Seconds, decimal text.  Bounds connecting, and a transfer that moves
	// fewer than OPKG_FETCH_MIN_RATE bytes a second for that long.
	const char *http_timeout = nullptr;
	// The body may be at most this long; a longer one fails the download
	// as soon as it passes the bound.  limit_name, when given, says in the
	// reason what the bound is ("the size its feed index gives").
	unsigned long long max_bytes = OPKG_PACKAGE_MAX_DOWNLOAD;
	const char *limit_name = "the bound on a package file";
	// The file is the run's own (in its temporary directory, gone at its
	// end): pkg_fetch_url does not sync it.
	bool scratch = false;
};

// Where a download's body goes, piece by piece.  write returns 0, or -1
// with the reason in *why, which ends the transfer as a failure.  The
// record is embedded in its owner's.
struct pkg_fetch_sink {
	int (*write)(pkg_fetch_sink *sink, const char *data, size_t len, std::string *why);
};

// A sink that writes to an open descriptor.
struct pkg_fd_sink {
	pkg_fetch_sink sink;
	int fd;
};
void pkg_fd_sink_init(pkg_fd_sink *s, int fd);

// Fetches url into sink.  Returns 0, or -1 with the reason in *why (the
// sink's own reason when the sink refused).
int pkg_fetch_stream(const char *url, pkg_fetch_sink *sink, const pkg_fetch_opts &opts,
                     std::string *why);

// Fetches url into dest_path.  The data is written to a temporary file
// beside dest_path and renamed over it only when the transfer succeeded,
// so a failed download never leaves a truncated file behind.  Returns 0,
// or -1 with the reason in *why.
int pkg_fetch_url(const char *url, const char *dest_path, const pkg_fetch_opts &opts,
                  std::string *why);

// The last path component of a URL (query and fragment cut off), or "" when
// it has none usable as a file name.
std::string pkg_fetch_basename(const std::string &url);

// True when the word looks like a URL that pkg_fetch_url handles.
bool pkg_fetch_is_url(const char *word);
