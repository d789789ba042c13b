/*
 * Streams the body of a URL through libcurl into a caller-supplied sink, with a byte bound
 * enforced while the data arrives. pkg_fetch_stream sets up one easy handle per call and runs it
 * to its end; write_cb receives each piece, counts it in a transfer record on the stack and hands
 * it to the sink. pkg_fetch_url puts a descriptor sink on a temporary file around that, and the
 * file takes the destination name only after both transfer and close succeeded.
 */
#include "pkg_fetch.h"

#include <curl/curl.h>
#include <hostsys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{

std::once_flag curl_once;

// One transfer: the sink and how much it has received.
struct transfer {
	pkg_fetch_sink *sink;
	unsigned long long got = 0, max = 0;
	const char *limit_name = nullptr;
	bool refused = false;
	std::string why;
};

std::string too_large(unsigned long long max, const char *limit_name)
{
	std::string r = "larger than " + std::to_string(max) + " bytes";
	if (limit_name && *limit_name)
		r += std::string(", ") + limit_name;
	return r;
}

size_t write_cb(char *data, size_t size, size_t n, void *user)
{
	transfer *t = static_cast<transfer *>(user);
	size_t len = size * n;
	// Subtracting cannot wrap, because got never exceeds max. With max 100 and got 90, a piece of
	// 10 passes and a piece of 11 is refused before the sink sees any of it.
	if (len > t->max - t->got) {
		t->why = too_large(t->max, t->limit_name);
		t->refused = true;
		return 0;
	}
	t->got += len;
	if (t->sink->write(t->sink, data, len, &t->why) < 0) {
		// Returning a count other than len makes curl abort with a write error; refused tells
		// pkg_fetch_stream to report the sink's text instead.
		t->refused = true;
		return 0;
	}
	return len;
}

int fd_sink_write(pkg_fetch_sink *sink, const char *data, size_t len, std::string *why)
{
	// The cast relies on sink being the first member of pkg_fd_sink, so both share one address.
	pkg_fd_sink *s = reinterpret_cast<pkg_fd_sink *>(sink);
	if (hostsys_write_all(s->fd, data, len) < 0) {
		*why = std::string("write failed: ") + strerror(errno);
		return -1;
	}
	return 0;
}

} // namespace

void pkg_fd_sink_init(pkg_fd_sink *s, int fd)
{
	s->sink.write = fd_sink_write;
	s->fd = fd;
}

bool pkg_fetch_is_url(const char *word)
{
	static const char *const schemes[] = { "http://", "https://", "ftp://", "file://" };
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

int pkg_fetch_stream(const char *url, pkg_fetch_sink *sink, const pkg_fetch_opts &opts,
                     std::string *why)
{
	std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

	CURL *c = curl_easy_init();
	if (!c) {
		*why = "cannot start a transfer";
		return -1;
	}
	transfer t;
	t.sink = sink;
	t.max = opts.max_bytes;
	t.limit_name = opts.limit_name;
	char errbuf[CURL_ERROR_SIZE] = "";
	curl_easy_setopt(c, CURLOPT_URL, url);
	curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
	curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
	curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
	// Without this the body of an HTTP error page would reach the sink as if it were the file.
	curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
	curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
	curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
	// A body whose announced length is already too long is refused before
	// it is read.
	curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)opts.max_bytes);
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
	// Text that is not a positive number leaves curl's own defaults in place. "30" allows 30
	// seconds to connect and ends a transfer that stays too slow for 30 seconds; the total time
	// stays unbounded.
	if (opts.http_timeout && *opts.http_timeout) {
		long secs = strtol(opts.http_timeout, nullptr, 10);
		if (secs > 0) {
			curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, secs);
			curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, OPKG_FETCH_MIN_RATE);
			curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);
		}
	}
	bool is_ftp = strncmp(url, "ftp://", 6) == 0;
	// https URLs use http_proxy too, since only an ftp scheme selects the other one.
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
	// Tested before rc, because a refusal also comes back as a curl write error whose text would
	// hide the real reason.
	if (t.refused) {
		*why = t.why;
		return -1;
	}
	if (rc == CURLE_FILESIZE_EXCEEDED) {
		*why = too_large(opts.max_bytes, opts.limit_name);
		return -1;
	}
	if (rc != CURLE_OK) {
		*why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
		while (!why->empty() && why->back() == '\n')
			why->pop_back();
		return -1;
	}
	return 0;
}

int pkg_fetch_url(const char *url, const char *dest_path, const pkg_fetch_opts &opts,
                  std::string *why)
{
	// "<dest>.part" beside the file; synced before it takes the name
	// unless it is scratch.
	std::string tmp = std::string(dest_path) + ".part";
	hostsys_replace r;
	unsigned flags = opts.scratch ? unsigned(HOSTSYS_REPLACE_BATCH) : 0u;
	if (hostsys_replace_open(&r, dest_path, tmp.c_str(), 0644, flags) < 0) {
		*why = tmp + ": " + strerror(errno);
		return -1;
	}
	pkg_fd_sink sink;
	pkg_fd_sink_init(&sink, r.fd);
	if (pkg_fetch_stream(url, &sink.sink, opts, why) < 0) {
		hostsys_replace_abort(&r);
		return -1;
	}
	// Closing comes before installing, so an error that shows up only at close keeps the file from
	// taking the name.
	if (hostsys_replace_close(&r) < 0) {
		*why = std::string("write failed: ") + strerror(errno);
		return -1;
	}
	if (hostsys_replace_install(&r) < 0) {
		*why = std::string(dest_path) + ": " + strerror(errno);
		return -1;
	}
	return 0;
}
