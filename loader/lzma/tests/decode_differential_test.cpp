// The decoding step against liblzma's LZMA-alone decoder, on streams from
// liblzma's and the LZMA SDK's encoders: random data, structured data and
// real files from /usr/lib.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lzma_craft.h"
#include "lzma_kernel.h"

using namespace lzma_test;

namespace
{

// liblzma: an LZMA-alone stream (unknown size, end marker).
bytes xz_encode(const bytes &data, unsigned lc, unsigned lp, unsigned pb, uint32_t preset)
{
	lzma_options_lzma opt;
	// lzma_lzma_preset returns true on failure, so a bad preset gives an empty stream, which agree
	// rejects.
	if (lzma_lzma_preset(&opt, preset))
		return {};
	opt.lc = lc;
	opt.lp = lp;
	opt.pb = pb;
	lzma_stream strm = LZMA_STREAM_INIT;
	if (lzma_alone_encoder(&strm, &opt) != LZMA_OK)
		return {};
	// The margin lets one lzma_code call finish even when noise grows a little in coding. If the
	// buffer filled up, the result would not be LZMA_STREAM_END and the caller would get an empty
	// stream.
	bytes out(data.size() + data.size() / 2 + 4096);
	strm.next_in = data.data();
	strm.avail_in = data.size();
	strm.next_out = out.data();
	strm.avail_out = out.size();
	lzma_ret r = lzma_code(&strm, LZMA_FINISH);
	size_t n = out.size() - strm.avail_out;
	lzma_end(&strm);
	if (r != LZMA_STREAM_END)
		return {};
	out.resize(n);
	return out;
}

// liblzma's decoder; false on any error.
bool xz_decode(const bytes &stream, size_t max_out, bytes &out)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
		return false;
	// The spare byte exposes a stream that decodes to more than max_out bytes: the result then
	// differs in size from the expected data.
	out.assign(max_out + 1, 0);
	strm.next_in = stream.data();
	strm.avail_in = stream.size();
	strm.next_out = out.data();
	strm.avail_out = out.size();
	lzma_ret r = lzma_code(&strm, LZMA_FINISH);
	out.resize(out.size() - strm.avail_out);
	lzma_end(&strm);
	return r == LZMA_STREAM_END;
}

struct ours {
	int rc;
	bytes out;
};

ours kernel_decode(const bytes &stream, size_t out_size)
{
	uint8_t p = stream[0];
	// Undoes p = (pb * 5 + lp) * 9 + lc: 0x6d is 109, giving lc 1, lp 2 and pb 2.
	unsigned lc = p % 9, lp = (p / 9) % 5, pb = p / 45;
	std::vector<uint32_t> probs(lzma_kernel_prob_cells(lc, lp));
	// The 13 header bytes are dropped. The size comes from the caller, so xz_encode's streams,
	// which store no size, decode the same way.
	bytes in(stream.begin() + 13, stream.end());
	ours r{ 0, bytes(out_size) };
	size_t done = 0;
	r.rc = lzma_kernel_decode(lc, lp, pb, probs.data(), in.data(), in.size(), nullptr,
	                          r.out.data(), out_size, &done);
	r.out.resize(done);
	return r;
}

// A failed ASSERT leaves this function but not the calling test, which goes on with its next
// stream.
void agree(const bytes &data, const bytes &stream, const std::string &what)
{
	ASSERT_FALSE(stream.empty()) << what;
	bytes ref;
	ASSERT_TRUE(xz_decode(stream, data.size(), ref)) << what;
	ASSERT_TRUE(ref == data) << what;
	auto r = kernel_decode(stream, data.size());
	EXPECT_EQ(r.rc, LZMA_KERNEL_OK) << what;
	EXPECT_TRUE(r.out == ref) << what;
}

std::vector<bytes> real_files(size_t count, size_t max_size)
{
	std::vector<std::filesystem::path> paths;
	for (const char *dir : { "/usr/lib/x86_64-linux-gnu", "/usr/lib" }) {
		std::error_code ec;
		for (auto it = std::filesystem::directory_iterator(dir, ec);
		     !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
			std::error_code e2;
			// On an error file_size yields the largest value, so the size test drops an entry that
			// cannot be queried.
			if (it->is_regular_file(e2) && !it->is_symlink(e2) &&
			    it->file_size(e2) > 1000 && it->file_size(e2) <= max_size)
				paths.push_back(it->path());
		}
	}
	// Directory order is unspecified; sorting makes the choice repeatable for the same set of
	// files.
	std::sort(paths.begin(), paths.end());
	std::vector<bytes> files;
	// Steps evenly through the list: 100 paths and a count of 12 give a step of 8 and indices 0,
	// 8, up to 88.
	for (size_t i = 0; i < paths.size() && files.size() < count;
	     i += std::max<size_t>(1, paths.size() / count)) {
		std::ifstream f(paths[i], std::ios::binary);
		bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
		if (!b.empty())
			files.push_back(std::move(b));
	}
	return files;
}

TEST(DecodeDifferential, RandomAndStructuredInputs)
{
	std::mt19937 rng(2026);
	for (int i = 0; i < 60; ++i) {
		size_t n = 1 + rng() % (i < 40 ? 5000 : 300000);
		bytes data = (i % 3 == 0) ? noise_data(n, rng()) : mixed_data(n, rng());
		unsigned lc = rng() % 9, lp = rng() % 5, pb = rng() % 5;
		// With lc 8 and lp 3 the sum is 11, so lc becomes 1.
		if (lc + lp > 4) // liblzma's limit
			lc = 4 - lp;
		std::string what = "case " + std::to_string(i);
		agree(data, xz_encode(data, lc, lp, pb, rng() % 7), what + " xz");
		agree(data, sdk_encode(data, lc, lp, pb, false, 1u << 23, rng() % 8),
		      what + " sdk");
	}
}

TEST(DecodeDifferential, RealFiles)
{
	auto files = real_files(12, 3u << 20);
	// Without this a machine with no suitable files would pass the test having compared nothing.
	ASSERT_GE(files.size(), 4u);
	int k = 0;
	for (const auto &f : files) {
		std::string what =
		        "file " + std::to_string(k++) + " (" + std::to_string(f.size()) + ")";
		agree(f, sdk_encode(f, 1, 2, 2, false), what + " sdk 0x6d");
		agree(f, xz_encode(f, 3, 0, 2, 6), what + " xz 0x5d");
	}
}

TEST(DecodeDifferential, CorruptedStreamsNeverDecodeDifferentlyWhenBothSucceed)
{
	// Flipped bytes: liblzma may refuse what this decoder accepts (it tests
	// more, e.g. the dictionary), but when both succeed they must agree.
	bytes data = mixed_data(40000, 77);
	bytes s = sdk_encode(data, 1, 2, 2, false);
	std::mt19937 rng(5);
	for (int i = 0; i < 200; ++i) {
		bytes c = s;
		// Index 14 onward: the header and the range coder's first byte, which is 0, stay intact.
		// The mask is 1 to 255, so the byte really changes.
		c[13 + 1 + rng() % (c.size() - 14)] ^= static_cast<uint8_t>(1 + rng() % 255);
		bytes ref;
		bool ref_ok = xz_decode(c, data.size(), ref);
		auto r = kernel_decode(c, data.size());
		if (ref_ok && r.rc == LZMA_KERNEL_OK) {
			EXPECT_TRUE(r.out == ref) << i;
		}
	}
}

} // namespace
