#include "lzma_stream.h"

#include <cstdlib>

extern "C" {
#include <LzmaEnc.h>
}

namespace
{

void *sdk_alloc(void *, size_t size)
{
	return std::malloc(size);
}
void sdk_free(void *, void *address)
{
	std::free(address);
}
ISzAlloc sdk_allocator = { sdk_alloc, sdk_free };

} // namespace

int lzma_stream_encode(std::span<const uint8_t> payload, const lzma_stream_options &opt,
                       std::vector<uint8_t> &out, std::string &err)
{
	CLzmaEncProps props;
	LzmaEncProps_Init(&props);
	props.level = opt.level;
	props.dictSize = opt.dict_size;
	props.lc = opt.lc;
	props.lp = opt.lp;
	props.pb = opt.pb;
	props.writeEndMark = opt.end_marker ? 1 : 0;
	props.numThreads = 1;

	// LZMA never grows data by more than a small fraction.
	SizeT cap = payload.size() + payload.size() / 2 + 4096;
	out.assign(LZMA_STREAM_HEADER_SIZE + cap, 0);
	Byte enc_props[LZMA_PROPS_SIZE];
	SizeT enc_props_size = sizeof enc_props;
	SizeT dest_len = cap;
	SRes r = LzmaEncode(out.data() + LZMA_STREAM_HEADER_SIZE, &dest_len, payload.data(),
	                    payload.size(), &props, enc_props, &enc_props_size, props.writeEndMark,
	                    nullptr, &sdk_allocator, &sdk_allocator);
	if (r != SZ_OK) {
		err = "LZMA encoder failed (error " + std::to_string(r) + ")";
		out.clear();
		return -1;
	}
	// The header as the loader reads it: properties byte, dictionary size
	// and the 64-bit uncompressed size, little-endian.
	uint8_t *h = out.data();
	h[0] = static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
	if (enc_props[0] != h[0]) {
		err = "LZMA encoder wrote unexpected properties";
		out.clear();
		return -1;
	}
	for (int i = 0; i < 4; ++i)
		h[1 + i] = static_cast<uint8_t>(opt.dict_size >> (8 * i));
	uint64_t size = payload.size();
	for (int i = 0; i < 8; ++i)
		h[5 + i] = static_cast<uint8_t>(size >> (8 * i));
	out.resize(LZMA_STREAM_HEADER_SIZE + dest_len);
	return 0;
}
