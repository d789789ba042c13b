// Host decode throughput of the kernel payload decoder beside liblzma's
// LZMA-alone decoder, on the same stream: 15 MB of files from /usr/lib
// compressed as the image build does (lc 1, lp 2, pb 2, 8 MiB dictionary,
// exact size, no end marker).
#include <benchmark/benchmark.h>
#include <lzma.h>

#include "lzma_craft.h"
#include "lzma_kernel.h"
#include "test_util.h"

namespace
{

using lzma_test::bytes;

struct corpus {
	bytes payload;
	bytes stream;
	corpus()
	{
		payload = real_files(15u << 20);
		stream = lzma_test::sdk_encode(payload, 1, 2, 2, false, 1u << 23, 7);
	}
};

const corpus &data()
{
	// Built on the first call, before either timed loop starts, so reading and compressing the
	// files are not measured and both benchmarks decode the same bytes.
	static corpus c;
	return c;
}

void BM_kernel_decoder(benchmark::State &state)
{
	const auto &c = data();
	bytes out(c.payload.size());
	std::vector<uint32_t> probs(lzma_kernel_prob_cells(1, 2));
	for (auto _ : state) {
		// The first 13 bytes are the LZMA-alone header, 5 of properties and 8 of size; this
		// decoder takes lc, lp, pb and the output size as arguments, so it starts behind them.
		int rc = lzma_kernel_decode(1, 2, 2, probs.data(), c.stream.data() + 13,
		                            c.stream.size() - 13, nullptr, out.data(), out.size(),
		                            nullptr);
		if (rc != LZMA_KERNEL_OK)
			state.SkipWithError("decode failed");
		benchmark::DoNotOptimize(out.data());
	}
	// Compared once after the loop, which keeps the check out of the measured time.
	if (out != c.payload)
		state.SkipWithError("output differs");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.payload.size()));
}

void BM_liblzma(benchmark::State &state)
{
	const auto &c = data();
	bytes out(c.payload.size());
	for (auto _ : state) {
		lzma_stream strm = LZMA_STREAM_INIT;
		// liblzma reads the 13-byte header itself; setting up and freeing its decoder are part of
		// each timed iteration.
		if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
			state.SkipWithError("liblzma init");
		strm.next_in = c.stream.data();
		strm.avail_in = c.stream.size();
		strm.next_out = out.data();
		strm.avail_out = out.size();
		lzma_ret r = lzma_code(&strm, LZMA_RUN);
		// LZMA_OK can mean that the output was full before the end of the stream was noticed, so
		// it counts as success too.
		if (r != LZMA_OK && r != LZMA_STREAM_END)
			state.SkipWithError("liblzma decode");
		lzma_end(&strm);
		benchmark::DoNotOptimize(out.data());
	}
	if (out != c.payload)
		state.SkipWithError("output differs");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.payload.size()));
}

} // namespace

BENCHMARK(BM_kernel_decoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_liblzma)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
