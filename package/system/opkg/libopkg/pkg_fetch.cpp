/*
 * Downloads one URL at a time with libcurl and tells URLs and their file names apart.
 * pkg_fetch_url streams the body through write_cb into a ".part" file, flushes it to disk and then
 * renames it into place. An error after that file is opened removes it, so dest_path keeps its
 * former content. The two helpers work on text alone and need no libcurl setup.
 */
#include "pkg_fetch.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// curl_global_init has to run once before the first handle is made; call_once holds to that even
// when several threads fetch at the same time.
std::once_flag curl_once;

size_t write_cb(char *data, size_t size, size_t n, void *user)
{
	// A count smaller than what was offered, as on a full disk, makes libcurl stop the transfer
	// with a write error.
	FILE *f = static_cast<FILE *>(user);
	return fwrite(data, size, n, f);
}

} // namespace

bool pkg_fetch_is_url(const char *word)
{
	static const char *const schemes[] = {"http://", "https://", "ftp://", "file://"};
	for (const char *s : schemes)
		if (strncmp(word, s, strlen(s)) == 0)
			return true;
	return false;
}

std::string pkg_fetch_basename(const std::string &url)
{
	std::string u = url.substr(0, url.find_first_of("?#"));
	size_t slash = u.rfind('/');
	std::string base = slash == std::string::npos ? u : u.substr(slash + 1);
	if (base.empty() || base == "." || base == "..")
		return {};
	return base;
}

int pkg_fetch_url(const char *url, const char *dest_path,
                  const pkg_fetch_opts &opts, std::string *why)
{
	std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

	std::string tmp = std::string(dest_path) + ".part";
	FILE *f = fopen(tmp.c_str(), "wbe");
	if (!f) {
		*why = tmp + ": " + strerror(errno);
		return -1;
	}
	CURL *c = curl_easy_init();
	if (!c) {
		fclose(f);
		unlink(tmp.c_str());
		*why = "cannot start a transfer";
		return -1;
	}
	char errbuf[CURL_ERROR_SIZE] = "";
	curl_easy_setopt(c, CURLOPT_URL, url);
	curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
	curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
	curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
	curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
	curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
	curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
	// Redirects may not switch to a local file.
	curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
	curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,file");
	if (opts.no_check_certificate) {
		curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
		curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
	} else {
		curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
		curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
	}
	if (opts.http_timeout && *opts.http_timeout) {
		// Text that is no number gives 0 and leaves libcurl's default. The limit covers connecting
		// only, not the whole transfer.
		long t = strtol(opts.http_timeout, nullptr, 10);
		if (t > 0)
			curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, t);
	}
	bool is_ftp = strncmp(url, "ftp://", 6) == 0;
	const char *proxy = is_ftp ? opts.ftp_proxy : opts.http_proxy;
	if (proxy && *proxy)
		curl_easy_setopt(c, CURLOPT_PROXY, proxy);
	if (opts.no_proxy && *opts.no_proxy)
		curl_easy_setopt(c, CURLOPT_NOPROXY, opts.no_proxy);
	if (opts.proxy_user && *opts.proxy_user)
		curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, opts.proxy_user);
	if (opts.proxy_passwd && *opts.proxy_passwd)
		curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, opts.proxy_passwd);

	CURLcode rc = curl_easy_perform(c);
	curl_easy_cleanup(c);
	// The data must reach the disk before the rename makes it visible under dest_path.
	bool write_ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
	// fclose stands first so that it runs even when the flush has failed.
	write_ok = (fclose(f) == 0) && write_ok;
	if (rc != CURLE_OK || !write_ok) {
		*why = rc != CURLE_OK ? std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc))
		                      : std::string("write failed: ") + strerror(errno);
		while (!why->empty() && why->back() == '\n')
			why->pop_back();
		unlink(tmp.c_str());
		return -1;
	}
	if (rename(tmp.c_str(), dest_path) < 0) {
		*why = std::string(dest_path) + ": " + strerror(errno);
		unlink(tmp.c_str());
		return -1;
	}
	return 0;
}
