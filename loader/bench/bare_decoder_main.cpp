// Benchmark image: the LZMA SDK's own one-call decoder, alone, on the
// image's stream, into the same output area with the probability area at
// the same place; then it halts. Its instruction count is the baseline
// for the whole boot of the real loader.
#define _LZMA_PROB32 1
#include "LzmaDec.h"
#include "console.h"
#include "layout.h"

namespace
{

void *bench_alloc(void *, size_t)
{
	return loader_stack_top;
}
void bench_free(void *, void *) {}

} // namespace

extern "C" void loader_main(uint32_t, uint32_t, uint32_t, uint32_t)
{
	const uint8_t *s = loader_stream_start;
	SizeT in_len = static_cast<SizeT>(loader_image_end - s) - 13;
	SizeT out_len = s[5] | s[6] << 8 | s[7] << 16 | static_cast<uint32_t>(s[8]) << 24;
	ISzAlloc alloc = { bench_alloc, bench_free };
	ELzmaStatus status;
	LzmaDecode(reinterpret_cast<Byte *>(LOADER_KERNEL_LOAD_ADDR), &out_len, s + 13, &in_len, s,
	           LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &alloc);
	loader_spin();
}
