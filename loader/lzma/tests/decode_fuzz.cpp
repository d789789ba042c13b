// Any input: the first two bytes choose the properties and the output
// size, the rest is the range-coded data. Input, output and probability
// area are exactly sized heap blocks, so any access outside them is caught
// by the sanitizers.
#include <cstdint>
#include <cstring>
#include <memory>

#include "lzma_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	unsigned p = data[0] % 225;
	unsigned lc = p % 9, lp = (p / 9) % 5, pb = p / 45;
	size_t out_size = static_cast<size_t>(data[1]) * 64 + (data[1] & 7);
	size_t in_len = size - 2;
	std::unique_ptr<uint8_t[]> in(new uint8_t[in_len ? in_len : 1]);
	if (in_len)
		std::memcpy(in.get(), data + 2, in_len);
	std::unique_ptr<uint8_t[]> out(new uint8_t[out_size ? out_size : 1]);
	std::unique_ptr<uint32_t[]> probs(new uint32_t[lzma_kernel_prob_cells(lc, lp)]);
	size_t used = 0, done = 0;
	int rc = lzma_kernel_decode(lc, lp, pb, probs.get(), in.get(), in_len, &used, out.get(),
	                            out_size, &done);
	if ((rc != LZMA_KERNEL_OK && rc != LZMA_KERNEL_DATA_ERROR) || used > in_len ||
	    done > out_size)
		__builtin_trap();
	return 0;
}
