// The image build: the container's bytes, what binutils and an independent
// LZMA decoder make of a built image, and what mkbootimage refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "be.h"
#include "boot_image.h"
#include "layout.h"
#include "test_util.h"

namespace
{

std::vector<uint8_t> hex(const char *s)
{
	std::vector<uint8_t> v;
	unsigned x;
	std::istringstream in(s);
	while (in >> std::hex >> x)
		v.push_back(static_cast<uint8_t>(x));
	return v;
}

void expect_bytes_at(const std::vector<uint8_t> &f, size_t off, const std::vector<uint8_t> &want,
                     const char *what)
{
	ASSERT_LE(off + want.size(), f.size()) << what;
	for (size_t i = 0; i < want.size(); ++i)
		ASSERT_EQ(f[off + i], want[i]) << what << " byte " << i << " (file offset 0x"
		                               << std::hex << off + i << ")";
}

void expect_zero(const std::vector<uint8_t> &f, size_t from, size_t to, const char *what)
{
	for (size_t i = from; i < to; ++i)
		ASSERT_EQ(f[i], 0) << what << " at 0x" << std::hex << i;
}

std::string squeeze(const std::string &s)
{
	std::string out;
	bool space = false;
	for (char c : s) {
		if (c == ' ' || c == '\t') {
			space = true;
			continue;
		}
		if (space && !out.empty() && out.back() != '\n' && c != '\n')
			out.push_back(' ');
		space = false;
		out.push_back(c);
	}
	return out;
}

std::string fmt(const char *f, unsigned long v)
{
	char b[256];
	std::snprintf(b, sizeof b, f, v);
	return b;
}

} // namespace

// The Part's example: a loader image of 4,912,213 bytes.
TEST(BootImageContainer, ExampleImageByteForByte)
{
	const uint32_t len = 0x4af455;
	std::vector<uint8_t> img = random_bytes(len, 1);
	std::vector<uint8_t> f = boot_image_container(img);
	ASSERT_EQ(f.size(), 4916724u);

	expect_bytes_at(f, 0,
	                hex("7f 45 4c 46 01 02 01 00 00 00 00 00 00 00 00 00 "
	                    "00 02 00 08 00 00 00 01 80 06 00 00 00 00 00 34 "
	                    "00 4b 05 2c 00 00 00 00 00 34 00 20 00 01 00 28 "
	                    "00 05 00 04"),
	                "ELF header");
	expect_bytes_at(f, 0x34,
	                hex("00 00 00 01 00 00 10 00 80 06 00 00 80 06 00 00 "
	                    "00 4a f4 55 00 4a f4 55 00 00 00 05 00 00 10 00"),
	                "program header");
	expect_zero(f, 0x54, 0x1000, "fill before the segment");
	ASSERT_TRUE(std::equal(img.begin(), img.end(), f.begin() + 0x1000));
	expect_zero(f, 0x4b0455, 0x4b0458, "alignment of .symtab");
	expect_bytes_at(f, 0x4b0458,
	                hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
	                    "00 00 00 00 80 06 00 00 00 00 00 00 03 00 00 01 "
	                    "00 00 00 01 80 06 00 00 00 00 00 00 10 00 00 01 "
	                    "00 00 00 09 00 4a f4 55 00 00 00 00 10 00 ff f1 "
	                    "00 00 00 21 80 06 00 00 00 00 00 00 10 00 00 01 "
	                    "00 00 00 3a 80 50 f4 55 00 00 00 00 10 00 00 01"),
	                ".symtab");
	static const char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_"
	                             "start\0_binary_loader_bin_end";
	expect_bytes_at(f, 0x4b04b8, std::vector<uint8_t>(strtab, strtab + 81), ".strtab");
	static const char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
	expect_bytes_at(f, 0x4b0509, std::vector<uint8_t>(shstrtab, shstrtab + 33), ".shstrtab");
	expect_zero(f, 0x4b052a, 0x4b052c, "alignment of the section headers");
	expect_bytes_at(f, 0x4b052c,
	                hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
	                    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
	                    "00 00 00 1b 00 00 00 01 00 00 00 06 80 06 00 00 00 00 10 00 "
	                    "00 4a f4 55 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 "
	                    "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 00 00 4b 04 58 "
	                    "00 00 00 60 00 00 00 03 00 00 00 02 00 00 00 04 00 00 00 10 "
	                    "00 00 00 09 00 00 00 03 00 00 00 00 00 00 00 00 00 4b 04 b8 "
	                    "00 00 00 51 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 "
	                    "00 00 00 11 00 00 00 03 00 00 00 00 00 00 00 00 00 4b 05 09 "
	                    "00 00 00 21 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00"),
	                "section headers");
}

// The offsets behind the segment follow the image's length.
TEST(BootImageContainer, LayoutFollowsTheImageLength)
{
	struct {
		uint32_t len, symtab, strtab, shstrtab, shoff, file_len;
	} cases[] = {
		{ 0x4af455, 0x4b0458, 0x4b04b8, 0x4b0509, 0x4b052c, 4916724 },
		{ 1, 0x1004, 0x1064, 0x10b5, 0x10d8, 0x11a0 },
		{ 4, 0x1004, 0x1064, 0x10b5, 0x10d8, 0x11a0 },
		{ 5, 0x1008, 0x1068, 0x10b9, 0x10dc, 0x11a4 },
		{ 6, 0x1008, 0x1068, 0x10b9, 0x10dc, 0x11a4 },
		{ 7, 0x1008, 0x1068, 0x10b9, 0x10dc, 0x11a4 },
		{ 0x17a0000, 0x17a1000, 0x17a1060, 0x17a10b1, 0x17a10d4, 0x17a119c },
	};
	for (const auto &c : cases) {
		boot_image_layout l = boot_image_layout_for(c.len);
		EXPECT_EQ(l.symtab_off, c.symtab) << c.len;
		EXPECT_EQ(l.strtab_off, c.strtab) << c.len;
		EXPECT_EQ(l.shstrtab_off, c.shstrtab) << c.len;
		EXPECT_EQ(l.shoff, c.shoff) << c.len;
		EXPECT_EQ(l.file_len, c.file_len) << c.len;
		std::vector<uint8_t> f = boot_image_container(std::vector<uint8_t>(c.len, 0xff));
		ASSERT_EQ(f.size(), c.file_len);
		EXPECT_EQ(be_get32(&f[0x20]), c.shoff);
		EXPECT_EQ(be_get32(&f[0x34 + 16]), c.len); // p_filesz
		EXPECT_EQ(be_get32(&f[0x34 + 20]), c.len); // p_memsz
		EXPECT_EQ(be_get32(&f[c.symtab + 3 * 16 + 4]), c.len);
		EXPECT_EQ(be_get32(&f[c.symtab + 5 * 16 + 4]), 0x80060000u + c.len);
		EXPECT_EQ(be_get32(&f[c.shoff + 40 + 20]), c.len); // size of .text
		// Section 1 and the program header place the same bytes.
		EXPECT_EQ(be_get32(&f[c.shoff + 40 + 12]), be_get32(&f[0x34 + 8]));
		EXPECT_EQ(be_get32(&f[c.shoff + 40 + 16]), be_get32(&f[0x34 + 4]));
		EXPECT_EQ(be_get32(&f[c.shoff + 40 + 20]), be_get32(&f[0x34 + 16]));
		// What the flash splitter computes: e_shoff + e_shentsize * e_shnum.
		EXPECT_EQ(be_get32(&f[0x20]) + be_get16(&f[0x2e]) * be_get16(&f[0x30]), f.size());
	}
}

// The memory map's rules, with the example's values.
TEST(LoaderLayout, FollowsTheImageLength)
{
	static_assert(LOADER_MAX_SIZE == 24772608u);
	static_assert(loader_data_addr(0x4af455) == 0x81caf460u);
	static_assert(loader_stack_top_addr(0x4af455) == 0x81cb1480u);
	static_assert(loader_prob_cells(1, 2) == 7990u);
	static_assert(loader_prob_cells(0, 0) == 2614u);
	static_assert(loader_prob_cells(8, 4) == 3147574u);
	EXPECT_EQ(loader_stack_top_addr(0x4af455) + 4 * loader_prob_cells(1, 2), 0x81cb9158u);
	EXPECT_EQ(loader_stack_top_addr(0x4af455) + 4 * loader_prob_cells(0, 0), 0x81cb3d58u);
	// A 16-byte boundary after the image, also when the image ends on one.
	EXPECT_EQ(loader_data_addr(16), 0x81800010u);
	EXPECT_EQ(loader_data_addr(17), 0x81800020u);
}

struct build_case {
	const char *name;
	std::vector<uint8_t> kernel, dtb;
};

void PrintTo(const build_case &c, std::ostream *os)
{
	*os << c.name;
}

class MkBootImage : public ::testing::TestWithParam<build_case>
{
};

TEST_P(MkBootImage, BuildsAnImageThatChecksOut)
{
	const build_case &c = GetParam();
	temp_dir tmp;
	write_bytes(tmp.file("kernel"), c.kernel);
	write_bytes(tmp.file("dtb"), c.dtb);
	run_result r = mkbootimage({ "--kernel", tmp.file("kernel"), "--dtb", tmp.file("dtb"), "-o",
	                             tmp.file("image"), "--linked-elf", tmp.file("linked.elf") });
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<uint8_t> f = read_bytes(tmp.file("image"));
	ASSERT_GE(f.size(), 0x1000u + 13);
	const uint32_t len = be_get32(&f[0x34 + 16]);
	const boot_image_layout l = boot_image_layout_for(len);
	ASSERT_EQ(f.size(), l.file_len);
	std::vector<uint8_t> seg(f.begin() + 0x1000, f.begin() + 0x1000 + len);

	// The linked loader and the segment are the same bytes.
	elf32_file linked;
	std::string err;
	ASSERT_EQ(elf32_parse(read_bytes(tmp.file("linked.elf")), linked, err), 0) << err;
	const elf32_section *text = linked.section(".text");
	ASSERT_NE(text, nullptr);
	ASSERT_EQ(text->size, len);
	EXPECT_TRUE(std::equal(seg.begin(), seg.end(), linked.bytes.begin() + text->offset));
	EXPECT_EQ(linked.symbol("startup"), 0x81800000u);

	// The stream: at a 4-byte boundary, running to the image's last byte.
	auto start = linked.symbol("loader_stream_start");
	ASSERT_TRUE(start.has_value());
	EXPECT_EQ(*start % 4, 0u);
	EXPECT_EQ(linked.symbol("loader_image_end"), 0x81800000u + len);
	std::vector<uint8_t> stream(seg.begin() + (*start - 0x81800000u), seg.end());
	ASSERT_GE(stream.size(), 13u);
	const uint64_t payload_len = c.kernel.size() + c.dtb.size();
	EXPECT_EQ(stream[0], 0x6d);
	EXPECT_EQ(stream[1] | stream[2] << 8 | stream[3] << 16 | uint32_t(stream[4]) << 24,
	          0x00800000u);
	uint64_t size = 0;
	for (int i = 0; i < 8; ++i)
		size |= uint64_t{ stream[5 + i] } << (8 * i);
	EXPECT_EQ(size, payload_len);

	// Where the loader's data area, stack and probability area land.
	const uint32_t data = (0x81800000u + len + 15) & ~15u;
	EXPECT_EQ(linked.symbol("loader_data"), data);
	EXPECT_EQ(linked.symbol("loader_stack_top"), data + 32 + 8192);

	// Message texts begin on 4-byte boundaries, in front of the stream.
	static const char banner[] = "\n\nBasilex kernel loader for AR7XXX/AR9XXX\n";
	auto at = std::search(seg.begin(), seg.end(), banner, banner + sizeof banner - 1);
	ASSERT_NE(at, seg.end());
	EXPECT_EQ((at - seg.begin()) % 4, 0);
	EXPECT_LT(static_cast<uint32_t>(at - seg.begin()), *start - 0x81800000u);

	// An independent decoder gives back kernel + device tree.
	write_bytes(tmp.file("stream.lzma"), stream);
	run_result x = run_program({ TEST_XZ, "--format=lzma", "-dc", tmp.file("stream.lzma") });
	ASSERT_EQ(x.status, 0) << x.err;
	std::vector<uint8_t> payload = c.kernel;
	payload.insert(payload.end(), c.dtb.begin(), c.dtb.end());
	ASSERT_EQ(x.out.size(), payload.size());
	EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
	                       reinterpret_cast<const uint8_t *>(x.out.data())));

	// binutils sees exactly the five sections, one segment and six symbols.
	run_result re =
	        run_program({ TEST_READELF, "-W", "-h", "-l", "-S", "-s", tmp.file("image") });
	ASSERT_EQ(re.status, 0) << re.err;
	const std::string o = squeeze(re.out);
	const std::vector<std::string> want = {
		"Class: ELF32",
		"Data: 2's complement, big endian",
		"Type: EXEC (Executable file)",
		"Entry point address: 0x80060000",
		fmt("Start of section headers: %lu (bytes into file)", l.shoff),
		"Number of program headers: 1",
		"Number of section headers: 5",
		"Section header string table index: 4",
		fmt("[ 1] .text PROGBITS 80060000 001000 %06lx 00 AX 0 0 1", len),
		fmt("[ 2] .symtab SYMTAB 00000000 %06lx 000060 10 3 2 4", l.symtab_off),
		fmt("[ 3] .strtab STRTAB 00000000 %06lx 000051 00 0 0 1", l.strtab_off),
		fmt("[ 4] .shstrtab STRTAB 00000000 %06lx 000021 00 0 0 1", l.shstrtab_off),
		fmt("LOAD 0x001000 0x80060000 0x80060000 0x%05lx", len) +
		        fmt(" 0x%05lx R E 0x1000", len),
		"Symbol table '.symtab' contains 6 entries",
		"1: 80060000 0 SECTION LOCAL DEFAULT 1",
		"2: 80060000 0 NOTYPE GLOBAL DEFAULT 1 startup",
		fmt("3: %08lx 0 NOTYPE GLOBAL DEFAULT ABS _binary_loader_bin_size", len),
		"4: 80060000 0 NOTYPE GLOBAL DEFAULT 1 _binary_loader_bin_start",
		fmt("5: %08lx 0 NOTYPE GLOBAL DEFAULT 1 _binary_loader_bin_end",
		    0x80060000ul + len),
	};
	for (const auto &w : want)
		EXPECT_NE(o.find(w), std::string::npos) << "readelf lacks \"" << w << "\"\n" << o;
	EXPECT_EQ(o.find("[ 5]"), std::string::npos);
	EXPECT_EQ(o.find("6: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
        Payloads, MkBootImage,
        ::testing::Values(build_case{ "tiny", { 0x42 }, { 0xd0 } },
                          build_case{ "random", random_bytes(3000, 2), random_bytes(100, 3) },
                          build_case{ "text", text_bytes(300000, 4), random_bytes(7705, 5) },
                          build_case{ "large", random_bytes(1 << 20, 6), { 0xd0, 0x0d, 0xfe } }),
        [](const auto &info) { return std::string(info.param.name); });

// Refusals: a clear message, status 1, and no image written or changed.
struct refusal_case {
	const char *name;
	size_t kernel_len, dtb_len; // SIZE_MAX: the file is missing
	std::vector<std::string> extra;
	const char *message;
};

void PrintTo(const refusal_case &c, std::ostream *os)
{
	*os << c.name;
}

class MkBootImageRefuses : public ::testing::TestWithParam<refusal_case>
{
};

TEST_P(MkBootImageRefuses, LeavesNoImage)
{
	const refusal_case &c = GetParam();
	temp_dir tmp;
	if (c.kernel_len != SIZE_MAX)
		write_bytes(tmp.file("kernel"), std::vector<uint8_t>(c.kernel_len, 0));
	if (c.dtb_len != SIZE_MAX)
		write_bytes(tmp.file("dtb"), std::vector<uint8_t>(c.dtb_len, 0xd0));
	write_bytes(tmp.file("image"), { 'o', 'l', 'd' });
	auto before = dir_entries(tmp.path);
	std::vector<std::string> args = { "--kernel", tmp.file("kernel"), "--dtb", tmp.file("dtb"),
		                          "-o",       tmp.file("image") };
	for (const auto &e : c.extra)
		args.push_back(e == "@" ? tmp.file("stream") : e);
	if (std::find(c.extra.begin(), c.extra.end(), "@") != c.extra.end())
		write_bytes(tmp.file("stream"), std::vector<uint8_t>(0x17a0000, 0x5a));
	run_result r = mkbootimage(args);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
	EXPECT_EQ(read_bytes(tmp.file("image")), (std::vector<uint8_t>{ 'o', 'l', 'd' }));
	auto after = dir_entries(tmp.path);
	std::sort(before.begin(), before.end());
	std::sort(after.begin(), after.end());
	if (std::find(c.extra.begin(), c.extra.end(), "@") != c.extra.end())
		before.push_back("stream"), std::sort(before.begin(), before.end());
	EXPECT_EQ(after, before) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
        Cases, MkBootImageRefuses,
        ::testing::Values(
                refusal_case{ "missing_kernel", SIZE_MAX, 10, {}, "cannot open kernel" },
                refusal_case{ "missing_dtb", 10, SIZE_MAX, {}, "cannot open device tree" },
                refusal_case{ "empty_kernel", 0, 10, {}, "is empty" },
                refusal_case{ "empty_dtb", 10, 0, {}, "is empty" },
                refusal_case{ "payload_one_over", 0x17a0000 - 9, 10, {}, "at most 24772608 bytes" },
                refusal_case{
                        "linker_fails", 10, 10, { "--ld", "false" }, "linking the loader failed" },
                refusal_case{ "no_linker", 10, 10, { "--ld", "/nonexistent/ld" }, "cannot run" },
                refusal_case{ "image_over_limit",
                              10,
                              10,
                              { "--stream", "@" },
                              "linking the loader failed" }),
        [](const auto &info) { return std::string(info.param.name); });

TEST(MkBootImage, RefusesOtherBadInputs)
{
	temp_dir tmp;
	write_bytes(tmp.file("kernel"), { 1, 2, 3 });
	write_bytes(tmp.file("dtb"), { 4 });
	write_bytes(tmp.file("empty"), {});
	struct {
		std::vector<std::string> args;
		const char *message;
	} cases[] = {
		{ { "--kernel", tmp.path, "--dtb", tmp.file("dtb"), "-o", tmp.file("out") },
		  "not a regular file" },
		{ { "--kernel", tmp.file("kernel"), "--dtb", tmp.file("dtb"), "-o",
		    tmp.file("no/out") },
		  "cannot create a file in" },
		{ { "--stream", tmp.file("empty"), "-o", tmp.file("out") }, "is empty" },
		{ { "--stream", tmp.file("missing"), "-o", tmp.file("out") },
		  "cannot open stream" },
		{ { "--kernel", tmp.file("kernel"), "--dtb", tmp.file("dtb"), "-o", tmp.file("out"),
		    "--linker-script", tmp.file("missing.ld") },
		  "linking the loader failed" },
		{ { "--kernel", tmp.file("kernel"), "--dtb", tmp.file("dtb"), "-o", tmp.file("out"),
		    "--loader-objects", tmp.file("kernel") },
		  "linking the loader failed" },
	};
	for (const auto &c : cases) {
		run_result r = mkbootimage(c.args);
		EXPECT_EQ(r.status, 1) << c.message;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_FALSE(file_exists(tmp.file("out"))) << c.message;
	}
}

// The environment sets the loader objects when no option does.
TEST(MkBootImage, EnvironmentChoosesTheLoaderObjects)
{
	temp_dir tmp;
	write_bytes(tmp.file("stream"), random_bytes(100, 1));
	setenv("MKBOOTIMAGE_LOADER_OBJECTS", tmp.file("none.o").c_str(), 1);
	run_result bad = mkbootimage({ "--stream", tmp.file("stream"), "-o", tmp.file("a") });
	setenv("MKBOOTIMAGE_LOADER_OBJECTS", TEST_STUB_OBJECTS, 1);
	run_result good = mkbootimage({ "--stream", tmp.file("stream"), "-o", tmp.file("b") });
	unsetenv("MKBOOTIMAGE_LOADER_OBJECTS");
	EXPECT_EQ(bad.status, 1);
	EXPECT_EQ(good.status, 0) << good.err;
	// The stub loader has no banner; the default loader has.
	std::vector<uint8_t> img = read_bytes(tmp.file("b"));
	static const char banner[] = "Basilex kernel loader";
	EXPECT_EQ(std::search(img.begin(), img.end(), banner, banner + sizeof banner - 1),
	          img.end());
}

// Payloads up to the limit are packed (one over is among the refusals).
TEST(MkBootImage, PayloadsUpToTheLimitAreAccepted)
{
	for (size_t len :
	     { size_t{ BOOT_IMAGE_MAX_PAYLOAD } - 1, size_t{ BOOT_IMAGE_MAX_PAYLOAD } }) {
		temp_dir tmp;
		write_bytes(tmp.file("kernel"), std::vector<uint8_t>(len - 8, 0));
		write_bytes(tmp.file("dtb"), { 0xd0, 0x0d, 0xfe, 0xed, 0, 0, 0, 8 });
		run_result r =
		        mkbootimage({ "--kernel", tmp.file("kernel"), "--dtb", tmp.file("dtb"),
		                      "-o", tmp.file("image"), "--level", "0" });
		ASSERT_EQ(r.status, 0) << len << ": " << r.err;
		EXPECT_TRUE(file_exists(tmp.file("image"))) << len;
	}
}

// Loader images up to the limit are written, although the linked loader
// they come from is larger than the limit; one byte more is refused.
TEST(MkBootImage, LoaderImagesUpToTheLimit)
{
	// The length of the code and data in front of the stream.
	uint32_t code_len;
	{
		temp_dir tmp;
		write_bytes(tmp.file("stream"), random_bytes(1000, 1));
		run_result r =
		        mkbootimage({ "--stream", tmp.file("stream"), "-o", tmp.file("image") });
		ASSERT_EQ(r.status, 0) << r.err;
		code_len = be_get32(&read_bytes(tmp.file("image"))[0x34 + 16]) - 1000;
	}
	const uint32_t limit = BOOT_IMAGE_MAX_LOADER;
	for (uint32_t image_len : { limit - 2147, limit - 1, limit, limit + 1 }) {
		SCOPED_TRACE(image_len);
		temp_dir tmp;
		// Only its place in the image is checked: a uniform stream with a
		// distinct head and tail.
		std::vector<uint8_t> stream(image_len - code_len, 0x5a);
		std::vector<uint8_t> ends = random_bytes(16, image_len);
		std::copy(ends.begin(), ends.begin() + 8, stream.begin());
		std::copy(ends.begin() + 8, ends.end(), stream.end() - 8);
		write_bytes(tmp.file("stream"), stream);
		run_result r =
		        mkbootimage({ "--stream", tmp.file("stream"), "-o", tmp.file("image"),
		                      "--linked-elf", tmp.file("linked.elf") });
		if (image_len > limit) {
			EXPECT_EQ(r.status, 1);
			EXPECT_NE(r.err.find("loader image larger than 24,772,608 bytes"),
			          std::string::npos)
			        << r.err;
			EXPECT_FALSE(file_exists(tmp.file("image")));
			continue;
		}
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_GT(read_bytes(tmp.file("linked.elf")).size(), size_t{ limit });
		std::vector<uint8_t> img = read_bytes(tmp.file("image"));
		ASSERT_EQ(img.size(), boot_image_layout_for(image_len).file_len);
		EXPECT_EQ(be_get32(&img[0x34 + 16]), image_len); // p_filesz
		EXPECT_EQ(std::memcmp(stream.data(), &img[0x1000 + code_len], stream.size()), 0);
	}
}

TEST(MkBootImage, UsageErrors)
{
	// Each usage error names what is wrong on its first line, then the usage.
	const struct {
		std::vector<std::string> args;
		const char *first_line;
	} cases[] = {
		{ {}, "mkbootimage: missing --kernel, --dtb, -o" },
		{ { "--kernel", "k" }, "mkbootimage: missing --dtb, -o" },
		{ { "--kernel", "k", "--dtb", "d" }, "mkbootimage: missing -o" },
		{ { "--bogus", "x" }, "mkbootimage: unknown option --bogus" },
		{ { "stray" }, "mkbootimage: unexpected argument stray" },
		{ { "--kernel" }, "mkbootimage: option --kernel needs a value" },
		{ { "--level", "12", "-o", "x" }, "mkbootimage: bad value for --level: 12 (0..9)" },
	};
	for (const auto &c : cases) {
		run_result r = mkbootimage(c.args);
		EXPECT_EQ(r.status, 2) << c.first_line;
		EXPECT_EQ(r.err.rfind(std::string(c.first_line) + "\nusage: mkbootimage ", 0), 0u)
		        << r.err;
		EXPECT_EQ(r.out, "");
	}
}
