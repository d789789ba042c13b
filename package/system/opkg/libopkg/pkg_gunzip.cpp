/*
 * Inflates gzip data pushed in pieces of any size and passes the output on through a 64 KiB
 * buffer. The state carried in pkg_gunzip lets a member be cut anywhere between two writes.
 * Callers run init, then the writes, then finish to learn whether the stream was whole, then free.
 */
#include "pkg_gunzip.h"

#include <cstring>

namespace
{

constexpr int kGzipWindow = 16 + MAX_WBITS; // gzip wrapper only

int gunzip_write(pkg_fetch_sink *sink, const char *data, size_t len, std::string *why)
{
	pkg_gunzip *g = reinterpret_cast<pkg_gunzip *>(sink);
	if (g->failed) {
		*why = "compressed index already refused";
		return -1;
	}
	unsigned char buf[65536];
	while (len) {
		// zlib counts input in uInt; feed at most 1 GiB at a time.
		uInt chunk = len > (1u << 30) ? (1u << 30) : (uInt)len;
		g->z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
		g->z.avail_in = chunk;
		for (;;) {
			// The reset waits until more input is there, so a stream that stops right after a
			// member keeps in_member false and passes pkg_gunzip_finish.
			if (!g->in_member) {
				if (!g->z.avail_in)
					break;
				// Another member follows: its header must come next.
				if (inflateReset2(&g->z, kGzipWindow) != Z_OK) {
					*why = "cannot decompress";
					g->failed = true;
					return -1;
				}
				g->in_member = true;
			}
			g->z.next_out = buf;
			g->z.avail_out = sizeof(buf);
			int rc = inflate(&g->z, Z_NO_FLUSH);
			size_t have = sizeof(buf) - g->z.avail_out;
			// Z_BUF_ERROR only says that no progress is possible without more input; it ends the
			// loop below.
			if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
				*why = std::string("corrupt compressed index: ") +
				       (g->z.msg ? g->z.msg : "bad data");
				g->failed = true;
				return -1;
			}
			// Tested before total_out grows, so the subtraction cannot wrap and the excess block
			// is not passed on.
			if (have > g->max_out - g->total_out) {
				*why = "the index decompresses to more than " +
				       std::to_string(g->max_out) + " bytes";
				g->failed = true;
				return -1;
			}
			g->total_out += have;
			if (have && g->out->write(g->out, reinterpret_cast<const char *>(buf), have,
			                          why) < 0) {
				g->failed = true;
				return -1;
			}
			if (rc == Z_STREAM_END) {
				g->in_member = false;
				g->seen_member = true;
				continue;
			}
			// More output may be pending only when the buffer was filled.
			if (rc == Z_BUF_ERROR || (g->z.avail_out && !g->z.avail_in))
				break;
		}
		data += chunk;
		len -= chunk;
	}
	return 0;
}

} // namespace

int pkg_gunzip_init(pkg_gunzip *g, pkg_fetch_sink *out, unsigned long long max_out)
{
	memset(g, 0, sizeof(*g));
	g->sink.write = gunzip_write;
	g->out = out;
	g->max_out = max_out;
	if (inflateInit2(&g->z, kGzipWindow) != Z_OK)
		return -1;
	// Set before any input, so a stream of no bytes fails in pkg_gunzip_finish.
	g->in_member = true;
	return 0;
}

int pkg_gunzip_finish(pkg_gunzip *g, std::string *why)
{
	if (g->failed) {
		*why = "corrupt compressed index";
		return -1;
	}
	if (g->in_member) {
		*why = g->seen_member || g->z.total_in ? "the compressed index ends early (the "
		                                         "stream is cut or its trailer is missing)"
		                                       : "empty compressed index";
		return -1;
	}
	return 0;
}

void pkg_gunzip_free(pkg_gunzip *g)
{
	inflateEnd(&g->z);
}
