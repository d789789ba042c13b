// The decoding step's contract: stop rules, data errors, bounds, and the
// odd streams a real encoder never writes.
#include <gtest/gtest.h>

#include <memory>

#include "lzma_craft.h"
#include "lzma_kernel.h"

using namespace lzma_test;

namespace
{

// Marks both the guards and output bytes not yet written, so tests can tell how far the decoder
// got.
constexpr uint8_t kFill = 0xA5;
// Counted in bytes on each side of the output, but in 32-bit cells behind the probability area.
constexpr size_t kGuard = 64;

struct decode_result {
	int rc;
	size_t in_used;
	size_t out_done;
	bytes out; // out_size bytes
	bool out_guard_ok;
	bool probs_guard_ok;
};

// Decodes the range-coded data (after the 13-byte header) from an exactly
// sized copy, into an output area with guard bytes on both sides and a
// probability area with a guard behind it.
decode_result decode(const bytes &coded, unsigned lc, unsigned lp, unsigned pb, size_t out_size)
{
	std::unique_ptr<uint8_t[]> in(new uint8_t[coded.size() ? coded.size() : 1]);
	if (!coded.empty())
		std::memcpy(in.get(), coded.data(), coded.size());
	bytes area(out_size + 2 * kGuard, kFill);
	size_t cells = lzma_kernel_prob_cells(lc <= 8 ? lc : 0, lp <= 4 ? lp : 0);
	std::vector<uint32_t> probs(cells + kGuard, 0xDEADBEEFu);
	decode_result r{};
	r.rc = lzma_kernel_decode(lc, lp, pb, probs.data(), in.get(), coded.size(), &r.in_used,
	                          area.data() + kGuard, out_size, &r.out_done);
	r.out.assign(area.begin() + kGuard, area.begin() + kGuard + out_size);
	r.out_guard_ok = true;
	for (size_t i = 0; i < kGuard; ++i)
		if (area[i] != kFill || area[kGuard + out_size + i] != kFill)
			r.out_guard_ok = false;
	r.probs_guard_ok = true;
	for (size_t i = cells; i < probs.size(); ++i)
		if (probs[i] != 0xDEADBEEFu)
			r.probs_guard_ok = false;
	return r;
}

bytes body(const bytes &stream)
{
	return bytes(stream.begin() + 13, stream.end());
}

struct props_case {
	unsigned lc, lp, pb;
};

class DecodeRoundTrip : public ::testing::TestWithParam<props_case>
{
};

TEST_P(DecodeRoundTrip, SdkStreamsDecodeExactlyWithAndWithoutEndMarker)
{
	const auto p = GetParam();
	for (size_t n : { 1u, 2u, 100u, 4096u, 70000u }) {
		for (bool marker : { false, true }) {
			bytes data = mixed_data(n, static_cast<uint32_t>(n * 7 + p.lc + 16 * p.lp));
			bytes s = sdk_encode(data, p.lc, p.lp, p.pb, marker);
			ASSERT_FALSE(s.empty());
			ASSERT_EQ(s[0], props_byte(p.lc, p.lp, p.pb));
			auto r = decode(body(s), p.lc, p.lp, p.pb, n);
			EXPECT_EQ(r.rc, LZMA_KERNEL_OK) << n << " marker " << marker;
			EXPECT_EQ(r.out_done, n);
			EXPECT_TRUE(r.out == data) << n << " marker " << marker;
			EXPECT_TRUE(r.out_guard_ok);
			EXPECT_TRUE(r.probs_guard_ok);
			if (!marker) { // the stream is consumed to its last byte
				EXPECT_EQ(r.in_used, s.size() - 13) << n;
			}
		}
	}
}

// 0x6d (the image's), 0 and 0x5d, and 224, the largest accepted.
INSTANTIATE_TEST_SUITE_P(Props, DecodeRoundTrip,
                         ::testing::Values(props_case{ 1, 2, 2 }, props_case{ 0, 0, 0 },
                                           props_case{ 3, 0, 2 }, props_case{ 8, 4, 4 },
                                           props_case{ 4, 1, 3 }),
                         [](const auto &info) {
	                         return "lc" + std::to_string(info.param.lc) + "_lp" +
	                                std::to_string(info.param.lp) + "_pb" +
	                                std::to_string(info.param.pb);
                         });

TEST(Decode, CellCountsFollowLcAndLp)
{
	EXPECT_EQ(lzma_kernel_prob_cells(0, 0), 2614u);
	EXPECT_EQ(lzma_kernel_prob_cells(3, 0), 7990u);
	EXPECT_EQ(lzma_kernel_prob_cells(1, 2), 7990u);
	EXPECT_EQ(lzma_kernel_prob_cells(8, 4), 3147574u);
}

TEST(Decode, EndMarkerBeforeSizeStopsWithSuccessAndLeavesTheRest)
{
	bytes data = mixed_data(5000, 3);
	bytes s = sdk_encode(data, 1, 2, 2, true);
	auto r = decode(body(s), 1, 2, 2, data.size() + 1000);
	EXPECT_EQ(r.rc, LZMA_KERNEL_OK);
	EXPECT_EQ(r.out_done, data.size());
	EXPECT_TRUE(std::equal(data.begin(), data.end(), r.out.begin()));
	for (size_t i = data.size(); i < r.out.size(); ++i)
		ASSERT_EQ(r.out[i], kFill) << i;
	EXPECT_EQ(r.in_used, s.size() - 13);
}

TEST(Decode, LongDistancesNeedNoDictionary)
{
	// A block repeated 3 MiB later: the output area is the window whatever
	// the header said the dictionary was.
	bytes block = noise_data(2000, 9);
	bytes data = noise_data(3u << 20, 10);
	data.insert(data.end(), block.begin(), block.end());
	data.insert(data.begin(), block.begin(), block.end());
	bytes s = sdk_encode(data, 1, 2, 2, false, 1u << 23, 1);
	ASSERT_LT(s.size(), data.size() + 100000);
	auto r = decode(body(s), 1, 2, 2, data.size());
	EXPECT_EQ(r.rc, LZMA_KERNEL_OK);
	EXPECT_TRUE(r.out == data);
}

TEST(Decode, BytesAfterTheLastOneNeededAreIgnored)
{
	bytes data = mixed_data(3000, 5);
	for (bool marker : { false, true }) {
		bytes b = body(sdk_encode(data, 1, 2, 2, marker));
		size_t used = b.size();
		bytes junk = noise_data(500, 6);
		b.insert(b.end(), junk.begin(), junk.end());
		auto r = decode(b, 1, 2, 2, marker ? data.size() + 10 : data.size());
		EXPECT_EQ(r.rc, LZMA_KERNEL_OK);
		EXPECT_EQ(r.out_done, data.size());
		EXPECT_TRUE(std::equal(data.begin(), data.end(), r.out.begin()));
		EXPECT_EQ(r.in_used, used);
	}
}

TEST(Decode, TruncatedStreamsAreDataErrorsWithinBounds)
{
	bytes data = mixed_data(20000, 11);
	bytes b = body(sdk_encode(data, 1, 2, 2, false));
	for (size_t keep : { size_t{ 0 }, size_t{ 1 }, size_t{ 4 }, size_t{ 5 }, size_t{ 6 },
	                     size_t{ 50 }, b.size() / 2, b.size() - 41, b.size() - 40,
	                     b.size() - 20, b.size() - 2, b.size() - 1 }) {
		bytes cut(b.begin(), b.begin() + keep);
		auto r = decode(cut, 1, 2, 2, data.size());
		EXPECT_EQ(r.rc, LZMA_KERNEL_DATA_ERROR) << keep;
		EXPECT_LE(r.in_used, keep);
		EXPECT_TRUE(r.out_guard_ok);
		// What was written before the error is the payload's beginning,
		// and nothing is written behind it.
		EXPECT_TRUE(std::equal(data.begin(), data.begin() + r.out_done, r.out.begin()))
		        << keep;
		for (size_t i = r.out_done; i < r.out.size(); ++i)
			ASSERT_EQ(r.out[i], kFill) << keep << " at " << i;
	}
}

TEST(Decode, SizeZeroNeedsOnlyTheFiveInitialBytes)
{
	bytes five{ 0, 1, 2, 3, 4 };
	auto r = decode(five, 1, 2, 2, 0);
	EXPECT_EQ(r.rc, LZMA_KERNEL_OK);
	EXPECT_EQ(r.out_done, 0u);
	EXPECT_EQ(r.in_used, 5u);
	for (size_t n = 0; n < 5; ++n)
		EXPECT_EQ(decode(bytes(five.begin(), five.begin() + n), 1, 2, 2, 0).rc,
		          LZMA_KERNEL_DATA_ERROR)
		        << n;
}

TEST(Decode, FirstInitialByteIsNotTested)
{
	bytes data = mixed_data(1000, 12);
	bytes b = body(sdk_encode(data, 1, 2, 2, false));
	ASSERT_EQ(b[0], 0);
	b[0] = 0x5A;
	auto r = decode(b, 1, 2, 2, data.size());
	EXPECT_EQ(r.rc, LZMA_KERNEL_OK);
	EXPECT_TRUE(r.out == data);
}

TEST(Decode, PropertiesOutOfRangeAreRefused)
{
	bytes b = body(sdk_encode(mixed_data(100, 1), 1, 2, 2, false));
	for (auto p : { props_case{ 9, 0, 0 }, props_case{ 0, 5, 0 }, props_case{ 0, 0, 5 } }) {
		auto r = decode(b, p.lc, p.lp, p.pb, 100);
		EXPECT_EQ(r.rc, LZMA_KERNEL_DATA_ERROR);
		EXPECT_EQ(r.out_done, 0u);
	}
}

// Hand-made symbol sequences.
struct craft_case {
	const char *name;
	void (*build)(craft_encoder &);
	size_t out_size;
	int rc;
	const char *expect; // output written (prefix), nullptr: not checked
};

const craft_case kCrafted[] = {
	{ "distance before the first byte",
	  [](craft_encoder &e) {
	          e.literal('a');
	          e.match(3, 1);
	  },
	  4, LZMA_KERNEL_DATA_ERROR, "a" },
	{ "distance reaching exactly the first byte",
	  [](craft_encoder &e) {
	          e.literal('a');
	          e.literal('b');
	          e.match(2, 1);
	  },
	  4, LZMA_KERNEL_OK, "abab" },
	{ "far distance on an empty output", [](craft_encoder &e) { e.match(2, 1000); }, 4,
	  LZMA_KERNEL_DATA_ERROR, "" },
	{ "short repeat as the first symbol", [](craft_encoder &e) { e.short_rep(); }, 4,
	  LZMA_KERNEL_DATA_ERROR, "" },
	{ "long repeat as the first symbol", [](craft_encoder &e) { e.rep0_long(3); }, 4,
	  LZMA_KERNEL_DATA_ERROR, "" },
	{ "short repeat after a literal",
	  [](craft_encoder &e) {
	          e.literal('x');
	          e.short_rep();
	          e.short_rep();
	  },
	  3, LZMA_KERNEL_OK, "xxx" },
	{ "match cut at the size",
	  [](craft_encoder &e) {
	          e.literal('q');
	          e.match(200, 0);
	  },
	  5, LZMA_KERNEL_OK, "qqqqq" },
	{ "end marker as the first symbol",
	  [](craft_encoder &e) {
	          e.end_marker();
	          e.literal('z');
	  },
	  10, LZMA_KERNEL_OK, "" },
	{ "symbols behind an end marker are not decoded",
	  [](craft_encoder &e) {
	          e.literal('x');
	          e.end_marker();
	          for (int i = 0; i < 50; ++i)
		          e.literal(static_cast<uint8_t>(i * 37));
	  },
	  10, LZMA_KERNEL_OK, "x" },
	{ "distance one past the bytes written, later on",
	  [](craft_encoder &e) {
	          for (char c : std::string("hello world"))
		          e.literal(static_cast<uint8_t>(c));
	          e.match(4, 11);
	  },
	  20, LZMA_KERNEL_DATA_ERROR, "hello world" },
};

TEST(Decode, CraftedStreams)
{
	for (const auto &c : kCrafted) {
		for (auto p :
		     { props_case{ 1, 2, 2 }, props_case{ 0, 0, 0 }, props_case{ 8, 4, 4 } }) {
			craft_encoder e(p.lc, p.lp, p.pb);
			c.build(e);
			bytes b = e.finish();
			auto r = decode(b, p.lc, p.lp, p.pb, c.out_size);
			EXPECT_EQ(r.rc, c.rc) << c.name;
			EXPECT_TRUE(r.out_guard_ok) << c.name;
			if (c.expect) {
				std::string want(c.expect);
				EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + r.out_done),
				          want)
				        << c.name;
			}
		}
	}
}

TEST(Decode, CraftedEndMarkerReportsWhatWasWritten)
{
	craft_encoder e(1, 2, 2);
	for (char c : std::string("kernel"))
		e.literal(static_cast<uint8_t>(c));
	e.end_marker();
	bytes b = e.finish();
	auto r = decode(b, 1, 2, 2, 100);
	EXPECT_EQ(r.rc, LZMA_KERNEL_OK);
	EXPECT_EQ(r.out_done, 6u);
	EXPECT_EQ(r.in_used, b.size());
}

// The last symbol leaves the range below 2^24 and the input ends right
// there: every output byte is written, yet the final normalisation finds
// no byte. Random symbol sequences whose last bit needed a normalisation,
// cut by their last byte.
TEST(Decode, InputEndingAtTheFinalNormalisationIsADataError)
{
	std::mt19937 rng(99);
	int exact = 0, other = 0;
	for (int round = 0; round < 400 && (exact < 5 || other < 5); ++round) {
		craft_encoder e(1, 2, 2);
		int symbols = 1 + static_cast<int>(rng() % 40);
		for (int i = 0; i < symbols; ++i) {
			size_t pos = e.output().size();
			unsigned kind = pos == 0 ? 0 : rng() % 3;
			if (kind == 0)
				e.literal(static_cast<uint8_t>(rng()));
			else if (kind == 1)
				e.match(2 + rng() % 30, static_cast<uint32_t>(rng() % pos));
			else
				e.short_rep();
		}
		bytes want = e.output();
		bool normalised = e.last_bit_normalised();
		bytes b = e.finish();
		ASSERT_EQ(decode(b, 1, 2, 2, want.size()).rc, LZMA_KERNEL_OK);
		bytes cut(b.begin(), b.end() - 1);
		auto r = decode(cut, 1, 2, 2, want.size());
		EXPECT_EQ(r.rc, LZMA_KERNEL_DATA_ERROR) << round;
		EXPECT_LE(r.in_used, cut.size());
		if (normalised) {
			EXPECT_EQ(r.out_done, want.size()) << round;
			EXPECT_TRUE(r.out == want) << round;
			++exact;
		} else {
			// The last symbol lacks one of its own bytes: it is not
			// written, and what is written is the payload's beginning.
			EXPECT_LT(r.out_done, want.size()) << round;
			EXPECT_TRUE(
			        std::equal(want.begin(), want.begin() + r.out_done, r.out.begin()));
			for (size_t i = r.out_done; i < r.out.size(); ++i)
				ASSERT_EQ(r.out[i], kFill) << round << " at " << i;
			++other;
		}
	}
	EXPECT_GE(exact, 5);
	EXPECT_GE(other, 5);
}

TEST(Decode, ProbabilityCellsStartAt1024WhateverTheyHeld)
{
	bytes data = mixed_data(3000, 21);
	bytes b = body(sdk_encode(data, 0, 0, 0, false));
	std::vector<uint32_t> probs(lzma_kernel_prob_cells(0, 0), 0xFFFFFFFFu);
	bytes out(data.size());
	EXPECT_EQ(lzma_kernel_decode(0, 0, 0, probs.data(), b.data(), b.size(), nullptr, out.data(),
	                             out.size(), nullptr),
	          LZMA_KERNEL_OK);
	EXPECT_TRUE(out == data);
	// With size 0 nothing is decoded, but the area is still initialised.
	std::fill(probs.begin(), probs.end(), 7u);
	EXPECT_EQ(lzma_kernel_decode(0, 0, 0, probs.data(), b.data(), b.size(), nullptr, out.data(),
	                             0, nullptr),
	          LZMA_KERNEL_OK);
	for (uint32_t p : probs)
		ASSERT_EQ(p, 1024u);
}

} // namespace
