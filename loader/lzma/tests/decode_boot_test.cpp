// The loader's main routine on the emulated board: boot images from
// mkbootimage (real files, random data, up to 15 MB) and hand-made streams
// linked with --stream, checked by console output, the decoded payload,
// the data-area words and the words that reach the kernel.
#include <gtest/gtest.h>

#include <algorithm>

#include "be.h"
#include "bootsim_board.h"
#include "layout.h"
#include "lzma_craft.h"
#include "test_util.h"

using namespace lzma_test;

namespace
{

const std::string kBanner = "\n\r\n\rBasilex kernel loader for AR7XXX/AR9XXX\n\r"
                            "Boot image of the Basilex firmware: LZMA kernel payload\n\r";
const std::string kSuccess =
        "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r";
const std::string kDataError =
        "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";
const std::string kBadProps = "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";

constexpr uint32_t kArgs[4] = { 0x01234567u, 0x89abcdefu, 0xfffffffeu, 0x80000000u };

struct boot_run {
	bootsim_stop stop = BOOTSIM_STOP_NONE;
	std::string console;
	bytes output; // the output area at kernel entry
	uint32_t kernel_args[4] = {};
	loader_data_area data{}; // the data area when the run stopped
	uint32_t image_len = 0;
	uint32_t stream_addr = 0; // the stream's first byte at the link address
	bytes segment;            // the loaded segment
	bytes low_ram;            // RAM from 0x80060000, image_len bytes, at the stop
	std::string fault;
};

boot_run boot(const std::string &image_path, uint32_t stream_len)
{
	boot_run r;
	bytes file = read_bytes(image_path);
	bootsim_config cfg;
	std::copy(std::begin(kArgs), std::end(kArgs), cfg.args);
	cfg.log = nullptr;
	cfg.max_instructions = 3000000000ull; // a runaway loop ends the test, not the run
	cfg.uart_out = [&r](uint8_t c) { r.console.push_back(static_cast<char>(c)); };
	bootsim_board board(cfg);
	EXPECT_TRUE(board.ok()) << board.error();
	bootsim_image img;
	EXPECT_EQ(board.load_elf(file, img), 0) << board.error();
	r.image_len = img.image_len;
	r.stream_addr = LOADER_LINK_BASE + img.image_len - stream_len;
	r.segment.assign(file.begin() + 0x1000, file.begin() + 0x1000 + img.image_len);
	r.stop = board.run(img.entry);
	r.fault = board.fault();
	r.output = board.output_at_entry();
	std::copy_n(board.kernel_args(), 4, r.kernel_args);
	uint32_t data = loader_data_addr(img.image_len);
	uint32_t *w = reinterpret_cast<uint32_t *>(&r.data);
	for (int i = 0; i < 8; ++i)
		w[i] = board.read32(data + 4 * i);
	r.low_ram.resize(img.image_len);
	board.read(LOADER_KERNEL_LOAD_ADDR, r.low_ram.data(), r.low_ram.size());
	return r;
}

class BootTest : public ::testing::Test
{
      protected:
	temp_dir dir;

	std::string image_from_payload(const bytes &kernel, const bytes &dtb,
	                               const char *level = "1")
	{
		write_bytes(dir.file("kernel"), kernel);
		write_bytes(dir.file("dtb"), dtb);
		auto r = run_program({ TEST_MKBOOTIMAGE, "--kernel", dir.file("kernel"), "--dtb",
		                       dir.file("dtb"), "--level", level, "-o",
		                       dir.file("boot.img") });
		EXPECT_EQ(r.status, 0) << r.err;
		return dir.file("boot.img");
	}

	std::string image_from_stream(const bytes &stream)
	{
		write_bytes(dir.file("stream"), stream);
		auto r = run_program({ TEST_MKBOOTIMAGE, "--stream", dir.file("stream"), "-o",
		                       dir.file("boot.img") });
		EXPECT_EQ(r.status, 0) << r.err;
		return dir.file("boot.img");
	}

	// The stream mkbootimage made: the image's segment from the stream's
	// first byte (the stream is the last thing in it).
	static bytes stream_of(const boot_run &r, uint32_t stream_len)
	{
		return bytes(r.segment.end() - stream_len, r.segment.end());
	}
};

// Checks everything a successful boot shows.
void expect_success(const boot_run &r, const bytes &payload, uint32_t stream_len,
                    uint8_t props = 0x6d)
{
	EXPECT_EQ(r.stop, BOOTSIM_STOP_KERNEL_ENTERED) << r.fault;
	EXPECT_EQ(r.console, kBanner + kSuccess);
	ASSERT_EQ(r.output.size(), payload.size());
	EXPECT_TRUE(r.output == payload);
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(r.kernel_args[i], kArgs[i]) << "a" << i;
	EXPECT_EQ(r.data.in_remaining, stream_len - 13);
	EXPECT_EQ(r.data.in_ptr, r.stream_addr + 13);
	EXPECT_EQ(r.data.lc, props % 9u);
	EXPECT_EQ(r.data.lp, props % 45u / 9u);
	EXPECT_EQ(r.data.pb, props / 45u);
	EXPECT_EQ(r.data.probs, loader_stack_top_addr(r.image_len));
	EXPECT_EQ(r.data.out_size, payload.size());
	EXPECT_EQ(r.data.kernel_addr, LOADER_KERNEL_LOAD_ADDR);
}

void expect_halt(const boot_run &r, const std::string &tail)
{
	EXPECT_EQ(r.stop, BOOTSIM_STOP_HALTED) << r.fault;
	EXPECT_EQ(r.console, kBanner + tail);
}

bytes board_dtb()
{
	return read_bytes(TEST_BOARD_DTB);
}

// The stand-in kernel and the board's device tree are built by kernel/.
#define REQUIRE_KERNEL_FILES()                                                                     \
	do {                                                                                       \
		if (!file_exists(TEST_BOARD_DTB) || !file_exists(TEST_STANDIN_KERNEL))             \
			GTEST_SKIP() << "kernel component not built";                              \
	} while (0)

bytes cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

bytes body_of(const bytes &stream)
{
	return bytes(stream.begin() + 13, stream.end());
}

uint32_t image_segment_len(const std::string &img)
{
	bytes f = read_bytes(img);
	return be_get32(&f[0x34 + 16]); // p_filesz
}

// Length of the loader's code and constant data in front of the stream:
// the same in every image, found from an image whose stream is known.
uint32_t loader_code_len()
{
	static uint32_t len = [] {
		temp_dir d;
		bytes s = sdk_encode(mixed_data(100, 1), 1, 2, 2, false);
		write_bytes(d.file("s"), s);
		auto r = run_program(
		        { TEST_MKBOOTIMAGE, "--stream", d.file("s"), "-o", d.file("i") });
		EXPECT_EQ(r.status, 0) << r.err;
		return image_segment_len(d.file("i")) - static_cast<uint32_t>(s.size());
	}();
	return len;
}

// ---- payloads through mkbootimage ----------------------------------------

struct payload_case {
	const char *name;
	bytes (*make)();
};

const payload_case kPayloads[] = {
	{ "stand_in_kernel", [] { return read_bytes(TEST_STANDIN_KERNEL); } },
	{ "real_files_1M", [] { return real_files(1u << 20); } },
	{ "random_3M", [] { return noise_data(3u << 20, 17); } },
	{ "mixed_5M", [] { return cat(real_files(3u << 20), mixed_data(2u << 20, 4)); } },
};

class BootPayload : public BootTest, public ::testing::WithParamInterface<payload_case>
{
};

TEST_P(BootPayload, DecodesByteExactlyAndEntersTheKernel)
{
	REQUIRE_KERNEL_FILES();
	bytes kernel = GetParam().make();
	ASSERT_FALSE(kernel.empty());
	bytes payload = cat(kernel, board_dtb());
	std::string img = image_from_payload(kernel, board_dtb());
	uint32_t stream_len = image_segment_len(img) - loader_code_len();
	boot_run r = boot(img, stream_len);
	expect_success(r, payload, stream_len);
	bytes s = stream_of(r, stream_len);
	EXPECT_EQ(s[0], 0x6d);
	EXPECT_EQ(s[5] | s[6] << 8 | s[7] << 16 | static_cast<uint32_t>(s[8]) << 24,
	          payload.size());
}

INSTANTIATE_TEST_SUITE_P(Payloads, BootPayload, ::testing::ValuesIn(kPayloads),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootTest, FifteenMegabytesOfRealFiles)
{
	REQUIRE_KERNEL_FILES();
	bytes kernel = real_files(15u << 20);
	ASSERT_EQ(kernel.size(), 15u << 20);
	bytes payload = cat(kernel, board_dtb());
	std::string img = image_from_payload(kernel, board_dtb());
	// The command-line board, as a user runs it.
	auto r = run_program({ TEST_BOOTSIM, img, "--a0", "0x01234567", "--a1", "0x89abcdef",
	                       "--a2", "0xfffffffe", "--a3", "0x80000000", "--dump-output",
	                       dir.file("out") });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, kBanner + kSuccess);
	EXPECT_NE(r.err.find("bootsim: kernel entered at 0x80060000 a0=0x01234567 a1=0x89abcdef "
	                     "a2=0xfffffffe a3=0x80000000\n"),
	          std::string::npos)
	        << r.err;
	EXPECT_TRUE(read_bytes(dir.file("out")) == payload);
}

// ---- hand-made streams through --stream ----------------------------------

bytes with_header(uint8_t props, uint32_t dict, uint64_t size, const bytes &coded)
{
	return cat(alone_header(props, dict, size), coded);
}

TEST_F(BootTest, PropertiesOfEveryAcceptedShape)
{
	bytes payload = mixed_data(200000, 8);
	struct {
		unsigned lc, lp, pb;
	} cases[] = { { 8, 4, 4 }, { 0, 0, 0 }, { 3, 0, 2 }, { 1, 2, 2 } };
	for (auto c : cases) {
		bytes s = sdk_encode(payload, c.lc, c.lp, c.pb, false);
		boot_run r = boot(image_from_stream(s), static_cast<uint32_t>(s.size()));
		SCOPED_TRACE(std::to_string(s[0]));
		expect_success(r, payload, static_cast<uint32_t>(s.size()), s[0]);
	}
}

TEST_F(BootTest, PropertiesFrom225AreRefusedAfterTheWholeHeader)
{
	bytes payload = mixed_data(5000, 9);
	bytes good = sdk_encode(payload, 1, 2, 2, false);
	for (unsigned p = 225; p <= 255; ++p) {
		bytes s = good;
		s[0] = static_cast<uint8_t>(p);
		boot_run r = boot(image_from_stream(s), static_cast<uint32_t>(s.size()));
		SCOPED_TRACE(p);
		expect_halt(r, kBadProps);
		EXPECT_EQ(r.data.in_remaining, s.size() - 13);
		EXPECT_EQ(r.data.in_ptr, r.stream_addr + 13);
		EXPECT_EQ(r.data.out_size, payload.size());
		EXPECT_TRUE(r.low_ram == r.segment); // nothing decoded
	}
}

TEST_F(BootTest, HeaderFieldsThatAreNotUsed)
{
	bytes payload = mixed_data(300000, 10);
	bytes good = sdk_encode(payload, 1, 2, 2, false);
	struct {
		const char *name;
		uint32_t dict;
		uint32_t high;
	} cases[] = { { "dictionary 0", 0, 0 },
		      { "dictionary 1", 1, 0 },
		      { "dictionary all ones", 0xFFFFFFFFu, 0 },
		      { "high half of the size", 0x00800000u, 0xFFFFFFFFu } };
	for (const auto &c : cases) {
		bytes s = good;
		for (int i = 0; i < 4; ++i) {
			s[1 + i] = static_cast<uint8_t>(c.dict >> (8 * i));
			s[9 + i] = static_cast<uint8_t>(c.high >> (8 * i));
		}
		SCOPED_TRACE(c.name);
		expect_success(boot(image_from_stream(s), static_cast<uint32_t>(s.size())), payload,
		               static_cast<uint32_t>(s.size()));
	}
}

TEST_F(BootTest, EndMarkerBeforeTheSize)
{
	bytes payload = mixed_data(100000, 11);
	bytes s = sdk_encode(payload, 1, 2, 2, true);
	uint32_t size = static_cast<uint32_t>(payload.size()) + 70000;
	for (int i = 0; i < 4; ++i)
		s[5 + i] = static_cast<uint8_t>(size >> (8 * i));
	boot_run r = boot(image_from_stream(s), static_cast<uint32_t>(s.size()));
	EXPECT_EQ(r.stop, BOOTSIM_STOP_KERNEL_ENTERED);
	EXPECT_EQ(r.console, kBanner + kSuccess);
	ASSERT_EQ(r.output.size(), size); // the header's size, not the bytes written
	EXPECT_TRUE(std::equal(payload.begin(), payload.end(), r.output.begin()));
}

TEST_F(BootTest, BytesAfterTheLastOneNeededAreIgnored)
{
	bytes payload = mixed_data(100000, 12);
	bytes s = cat(sdk_encode(payload, 1, 2, 2, false), noise_data(3000, 1));
	expect_success(boot(image_from_stream(s), static_cast<uint32_t>(s.size())), payload,
	               static_cast<uint32_t>(s.size()));
}

// An image of the largest length is built and boots: start-up moves all of
// it to the link base (the loaded segment ends right below it), and the
// stream is read where it then lies.
TEST_F(BootTest, ImageAtTheLimitBoots)
{
	bytes payload = mixed_data(100000, 14);
	bytes s = sdk_encode(payload, 1, 2, 2, false);
	s.resize(LOADER_MAX_SIZE - loader_code_len(), 0xa5); // never read
	boot_run r = boot(image_from_stream(s), static_cast<uint32_t>(s.size()));
	ASSERT_EQ(r.image_len, LOADER_MAX_SIZE);
	expect_success(r, payload, static_cast<uint32_t>(s.size()));
}

TEST_F(BootTest, DataErrors)
{
	bytes payload = mixed_data(60000, 13);
	bytes good = sdk_encode(payload, 1, 2, 2, false);
	auto crafted = [](void (*build)(craft_encoder &), uint32_t size) {
		craft_encoder e(1, 2, 2);
		build(e);
		return with_header(0x6d, 1u << 23, size, e.finish());
	};
	struct {
		const char *name;
		bytes stream;
	} cases[] = {
		{ "truncated", bytes(good.begin(), good.begin() + good.size() / 2) },
		{ "last byte missing", bytes(good.begin(), good.end() - 1) },
		{ "four bytes after the header", bytes(good.begin(), good.begin() + 17) },
		{ "header only", bytes(good.begin(), good.begin() + 13) },
		{ "distance before the first byte", crafted(
		                                            [](craft_encoder &e) {
		                                                    e.literal(1);
		                                                    e.match(5, 3);
		                                            },
		                                            100) },
		{ "short repeat as the first symbol",
		  crafted([](craft_encoder &e) { e.short_rep(); }, 100) },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		boot_run r =
		        boot(image_from_stream(c.stream), static_cast<uint32_t>(c.stream.size()));
		expect_halt(r, kDataError);
	}
}

// Every byte written, but the last symbol's normalisation finds the input
// used up.
TEST_F(BootTest, InputEndingAtTheFinalNormalisation)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 200; ++round) {
		craft_encoder e(1, 2, 2);
		for (int i = 0; i < 30; ++i) {
			size_t pos = e.output().size();
			if (pos == 0 || rng() % 2)
				e.literal(static_cast<uint8_t>(rng()));
			else
				e.match(2 + rng() % 20, static_cast<uint32_t>(rng() % pos));
		}
		if (!e.last_bit_normalised())
			continue;
		bytes want = e.output();
		bytes coded = e.finish();
		bytes full = with_header(0x6d, 0, want.size(), coded);
		expect_success(boot(image_from_stream(full), static_cast<uint32_t>(full.size())),
		               want, static_cast<uint32_t>(full.size()));
		coded.pop_back();
		bytes cut = with_header(0x6d, 0, want.size(), coded);
		expect_halt(boot(image_from_stream(cut), static_cast<uint32_t>(cut.size())),
		            kDataError);
		return;
	}
	FAIL() << "no symbol sequence ended on a normalisation";
}

TEST_F(BootTest, SizesTheOutputAreaCannotTake)
{
	bytes coded = body_of(sdk_encode(mixed_data(1000, 14), 1, 2, 2, false));
	struct {
		const char *name;
		uint32_t size;
		const char *tail;
	} cases[] = {
		{ "size 0", 0, "Kernel image is empty!\n\r\n\rSystem halted!\n\r" },
		{ "one byte beyond the link base", LOADER_MAX_SIZE + 1,
		  "Kernel image too large for memory!\n\r\n\rSystem halted!\n\r" },
		{ "size not stored (all ones)", 0xFFFFFFFFu,
		  "Kernel image too large for memory!\n\r\n\rSystem halted!\n\r" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		bytes s = with_header(0x6d, 1u << 23, c.size, coded);
		boot_run r = boot(image_from_stream(s), static_cast<uint32_t>(s.size()));
		expect_halt(r, c.tail);
		EXPECT_TRUE(r.low_ram == r.segment); // nothing written
	}
}

TEST_F(BootTest, StreamShorterThanItsHeaderHaltsWithoutFault)
{
	for (size_t n : { 1u, 6u, 12u }) {
		bytes s(n, 0);
		if (n)
			s[0] = 0x6d;
		boot_run r = boot(image_from_stream(s), static_cast<uint32_t>(s.size()));
		SCOPED_TRACE(n);
		EXPECT_EQ(r.stop, BOOTSIM_STOP_HALTED) << r.fault;
		EXPECT_NE(r.console.find("System halted!"), std::string::npos) << r.console;
	}
}

// The largest payload: its last byte lands directly below the link base.
TEST_F(BootTest, PayloadFillingTheWholeOutputArea)
{
	craft_encoder e(1, 2, 2);
	e.literal(0x5A);
	e.match(273, 0);
	while (e.output().size() < LOADER_MAX_SIZE)
		e.rep0_long(273);
	bytes s = with_header(0x6d, 1u << 23, LOADER_MAX_SIZE, e.finish());
	boot_run r = boot(image_from_stream(s), static_cast<uint32_t>(s.size()));
	EXPECT_EQ(r.stop, BOOTSIM_STOP_KERNEL_ENTERED) << r.fault;
	EXPECT_EQ(r.console, kBanner + kSuccess);
	ASSERT_EQ(r.output.size(), LOADER_MAX_SIZE);
	EXPECT_TRUE(
	        std::all_of(r.output.begin(), r.output.end(), [](uint8_t b) { return b == 0x5A; }));
}

} // namespace
