// The streaming decompressor of feed indexes over arbitrary bytes, fed in
// pieces whose size the first byte picks, with a small output bound.
#include "libopkg/pkg_gunzip.h"

#include <cstdint>

namespace
{

struct count_sink {
	pkg_fetch_sink sink;
	unsigned long long n;
	static int write(pkg_fetch_sink *s, const char *, size_t len, std::string *)
	{
		reinterpret_cast<count_sink *>(s)->n += len;
		return 0;
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t piece = (size_t)data[0] + 1;
	data++;
	size--;
	count_sink out{ { count_sink::write }, 0 };
	pkg_gunzip g;
	if (pkg_gunzip_init(&g, &out.sink, 1 << 20) < 0)
		return 0;
	std::string why;
	int rc = 0;
	for (size_t off = 0; rc == 0 && off < size; off += piece)
		rc = g.sink.write(&g.sink, reinterpret_cast<const char *>(data) + off,
		                  piece < size - off ? piece : size - off, &why);
	if (rc == 0)
		pkg_gunzip_finish(&g, &why);
	pkg_gunzip_free(&g);
	if (out.n > (1 << 20))
		__builtin_trap();
	return 0;
}
