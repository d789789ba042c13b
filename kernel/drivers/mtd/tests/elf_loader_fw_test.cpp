// The "elf-loader-fw" splitter on a memory-backed partition.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "hostsys/run.h"
#include "hostsys/tree.h"

#include "elf_loader_fw.h"

namespace
{

using bytes = std::vector<uint8_t>;

// A partition in memory; reads at or past fail_at return fail_err, reads
// past short_at return only the bytes before it.
struct mem_mtd {
	mtd_info mtd{};
	bytes data;
	// With the defaults for fail_at and short_at no fault is injected; a test sets them after
	// construction.
	uint64_t fail_at = UINT64_MAX;
	int fail_err = -EIO;
	uint64_t short_at = UINT64_MAX;
	int reads = 0;

	mem_mtd(bytes d, uint32_t erase) : data(std::move(d))
	{
		mtd.name = "firmware";
		mtd.size = data.size();
		mtd.erasesize = erase;
		// priv points at this very object, so a copy would still read through the original. Each
		// test builds its mem_mtd in place and passes it by reference.
		mtd.priv = this;
		mtd.read = [](mtd_info *m, uint64_t from, size_t len, size_t *retlen,
		              uint8_t *buf) {
			auto *self = static_cast<mem_mtd *>(m->priv);
			++self->reads;
			// The end of the read decides, not its start: 64 bytes from 0 fail with fail_at at 10,
			// but pass with fail_at at 64.
			if (from + len > self->fail_at)
				return self->fail_err;
			// Whichever comes first, the end of the data or short_at, cuts the read. The call
			// still returns 0, so only *retlen shows the loss.
			uint64_t stop = std::min<uint64_t>(self->data.size(), self->short_at);
			size_t n =
			        from >= stop
			                ? 0
			                : static_cast<size_t>(std::min<uint64_t>(len, stop - from));
			std::copy_n(self->data.begin() + static_cast<ptrdiff_t>(from), n, buf);
			*retlen = n;
			return 0;
		};
	}
};

// The put helpers write big-endian, as the splitter reads, and expect the vector to be large
// enough already.
void put16(bytes &b, size_t at, uint16_t v)
{
	b[at] = static_cast<uint8_t>(v >> 8);
	b[at + 1] = static_cast<uint8_t>(v);
}
void put32(bytes &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put64(bytes &b, size_t at, uint64_t v)
{
	put32(b, at, static_cast<uint32_t>(v >> 32));
	put32(b, at + 4, static_cast<uint32_t>(v));
}

constexpr uint8_t kSquash[4] = { 0x68, 0x73, 0x71, 0x73 };
constexpr uint8_t kJffs2[4] = { 0x19, 0x85, 0x20, 0x03 };
constexpr uint8_t kUbi[4] = { 0x55, 0x42, 0x49, 0x23 };

void put_magic(bytes &b, size_t at, const uint8_t *m)
{
	std::copy_n(m, 4, b.begin() + static_cast<ptrdiff_t>(at));
}

// A 32-bit boot image header: section table at shoff (shnum x 40 bytes),
// or, with shoff 0, program headers at 0x34 with the given (offset, size).
bytes elf32(size_t total, uint32_t shoff, uint16_t shnum,
            std::vector<std::pair<uint32_t, uint32_t>> segs = { { 0x1000, 0x2000 } })
{
	// The rest is 0xFF, like erased flash, which matches no magic. The first 0x1000 bytes are
	// cleared for the headers, so total must be at least that.
	bytes b(total, 0xFF);
	std::fill(b.begin(), b.begin() + 0x1000, 0);
	put32(b, 0, 0x7F454C46);
	b[4] = 1;
	b[5] = 2;
	put32(b, 0x1C, 0x34);
	// A non-zero shoff makes the splitter use the section table and ignore segs; zero sends it to
	// the program headers.
	put32(b, 0x20, shoff);
	put16(b, 0x2A, 32);
	put16(b, 0x2C, static_cast<uint16_t>(segs.size()));
	put16(b, 0x2E, 40);
	put16(b, 0x30, shnum);
	for (size_t i = 0; i < segs.size(); ++i) {
		put32(b, 0x34 + 32 * i, 1);
		// Offset 4 holds p_offset and 16 holds p_filesz, the two fields the splitter reads; the
		// entries are 32 bytes apart.
		put32(b, 0x34 + 32 * i + 4, segs[i].first);
		put32(b, 0x34 + 32 * i + 16, segs[i].second);
	}
	return b;
}

bytes elf64(size_t total, uint64_t shoff, uint16_t shnum,
            std::vector<std::pair<uint64_t, uint64_t>> segs = { { 0x1000, 0x2000 } })
{
	// Same scheme as elf32 with the 64-bit layout: program headers at 0x40, 56 bytes apart, and
	// section entries of 64 bytes.
	bytes b(total, 0xFF);
	std::fill(b.begin(), b.begin() + 0x1000, 0);
	put32(b, 0, 0x7F454C46);
	b[4] = 2;
	b[5] = 1; // little-endian claimed: never looked at
	put64(b, 0x20, 0x40);
	put64(b, 0x28, shoff);
	put16(b, 0x36, 56);
	put16(b, 0x38, static_cast<uint16_t>(segs.size()));
	put16(b, 0x3A, 64);
	put16(b, 0x3C, shnum);
	for (size_t i = 0; i < segs.size(); ++i) {
		put32(b, 0x40 + 56 * i, 1);
		// The 64-bit entry has p_offset at 8 and p_filesz at 32, each 8 bytes wide.
		put64(b, 0x40 + 56 * i + 8, segs[i].first);
		put64(b, 0x40 + 56 * i + 32, segs[i].second);
	}
	return b;
}

struct split {
	int rc;
	std::string names[2];
	uint64_t offset[2], size[2];
};

// Calls the splitter through its parser record and copies the result out, so that tests need not
// release anything.
split run(mem_mtd &m)
{
	const mtd_partition *parts = nullptr;
	split s{};
	s.rc = elf_loader_fw_parser.parse(&m.mtd, &parts, nullptr);
	// Records exist only when the result is 2; on an error the names stay empty and the numbers
	// zero.
	if (s.rc == 2) {
		for (int i = 0; i < 2; ++i) {
			s.names[i] = parts[i].name;
			s.offset[i] = parts[i].offset;
			s.size[i] = parts[i].size;
		}
		kfree(parts);
	}
	return s;
}

TEST(ElfLoaderFw, ParserRecord)
{
	EXPECT_STREQ(elf_loader_fw_parser.name, "elf-loader-fw");
	EXPECT_STREQ(elf_loader_fw_parser.of_match[0], "basilex,elf");
	EXPECT_EQ(elf_loader_fw_parser.of_match[1], nullptr);
}

// For a case that fails, rootfs_name and rootfs_offset are placeholders that the test does not
// compare.
struct split_case {
	const char *name;
	bytes image;
	uint32_t erase;
	int rc;
	const char *rootfs_name;
	uint64_t rootfs_offset;
};

std::vector<split_case> split_cases()
{
	std::vector<split_case> v;
	{ // end from the section headers; root file system right there
		bytes b = elf32(0x20000, 0x4000, 5);
		// 200 is the section table's length, 5 entries of 40 bytes, which puts the magic at
		// 0x40C8.
		put_magic(b, 0x4000 + 200, kSquash);
		v.push_back(
		        { "section end, squashfs at the end", b, 0x10000, 2, "rootfs", 0x40C8 });
	}
	{ // e_shoff 0: the largest p_offset + p_filesz
		bytes b = elf32(0x20000, 0, 0,
		                { { 0x1000, 0x2000 }, { 0x5000, 0x123 }, { 0x2000, 0x10 } });
		// The segments end at 0x3000, 0x5123 and 0x2010. The largest is in the middle, so taking
		// the first or last one would fail.
		put_magic(b, 0x5123, kJffs2);
		v.push_back({ "program header end, jffs2", b, 0x10000, 2, "rootfs", 0x5123 });
	}
	{ // after padding only an erase-block boundary is tested
		// The image ends at 0x40C8, so the offsets tested are 0x40C8, 0x10000 and then 0x20000,
		// where the hit is.
		bytes b = elf32(0x40000, 0x4000, 5);
		put_magic(b, 0x8000, kSquash); // not a boundary of 0x10000: never tested
		put_magic(b, 0x20000, kUbi);
		v.push_back({ "ubi at a later boundary", b, 0x10000, 2, "ubi", 0x20000 });
	}
	{
		bytes b = elf32(0x40000, 0x4000, 5);
		put_magic(b, 0x10000, kUbi);
		v.push_back({ "first boundary after the end", b, 0x10000, 2, "ubi", 0x10000 });
	}
	{ // a magic off the boundaries is not found
		bytes b = elf32(0x40000, 0x4000, 5);
		put_magic(b, 0x18000, kSquash);
		v.push_back({ "magic between boundaries", b, 0x10000, -ENODEV, nullptr, 0 });
	}
	{
		bytes b = elf32(0x40000, 0x4000, 5);
		// 0x18000 is a multiple of 0x8000 but not of 0x10000, so only the erase size separates
		// this case from the one before.
		put_magic(b, 0x18000, kSquash);
		v.push_back({ "same with a smaller erase size", b, 0x8000, 2, "rootfs", 0x18000 });
	}
	{
		bytes b = elf32(0x30000, 0x4000, 5);
		v.push_back(
		        { "no root file system before the end", b, 0x10000, -ENODEV, nullptr, 0 });
	}
	{
		// 0x2FFF0 + 200 is 0x300B8, past the size of 0x30000, so the search loop does not run at
		// all.
		bytes b = elf32(0x30000, 0x2FFF0, 5); // ends beyond the partition
		v.push_back({ "image end beyond the partition", b, 0x10000, -ENODEV, nullptr, 0 });
	}
	{ // header values that would wrap a 32-bit sum to a small end
		bytes b = elf32(0x30000, 0xFFFFFF00u, 0xFFFF);
		put_magic(b, 0x10000, kSquash);
		v.push_back({ "wrapping end", b, 0x10000, -ENODEV, nullptr, 0 });
	}
	{
		bytes b = elf64(0x20000, 0x3000, 4);
		// 0x3000 plus 4 entries of 64 bytes is 0x3100.
		put_magic(b, 0x3100, kSquash);
		v.push_back({ "64-bit, section end", b, 0x10000, 2, "rootfs", 0x3100 });
	}
	{ // only the low 32 bits of 64-bit offsets and sizes count
		bytes b = elf64(0x20000, 0, 0,
		                { { 0x700000000ull | 0x1000, 0x900000000ull | 0x2345 } });
		// With the high halves dropped, 0x1000 + 0x2345 gives 0x3345.
		put_magic(b, 0x3345, kJffs2);
		v.push_back(
		        { "64-bit, program headers, low halves", b, 0x10000, 2, "rootfs", 0x3345 });
	}
	{
		bytes b = elf32(0x20000, 0x4000, 5);
		b[0] = 0x7E;
		v.push_back({ "bad magic", b, 0x10000, -EINVAL, nullptr, 0 });
	}
	// Only classes 1 and 2 are accepted; these values lie below, just above and far above them.
	for (uint8_t cls : { 0, 3, 0xFF }) {
		bytes b = elf32(0x20000, 0x4000, 5);
		b[4] = cls;
		v.push_back({ "bad class", b, 0x10000, -EINVAL, nullptr, 0 });
	}
	// One byte less than the 64-byte header read, so it fails with -EIO before the magic is looked
	// at.
	v.push_back(
	        { "partition shorter than the header", bytes(63, 0), 0x10000, -EIO, nullptr, 0 });
	{
		bytes b = elf32(0x20000, 0, 0, { { 0x1000, 0x100 } });
		put16(b, 0x2C, 3); // the program headers run past the partition
		// The first entry at 0x1FFD0 still fits. The second, at 0x1FFF0, has 16 of its 28 bytes
		// left before 0x20000, which gives -EIO.
		put32(b, 0x1C, 0x1FFD0);
		v.push_back({ "short program header read", b, 0x10000, -EIO, nullptr, 0 });
	}
	return v;
}

TEST(ElfLoaderFw, Splits)
{
	for (const auto &c : split_cases()) {
		mem_mtd m(c.image, c.erase);
		split s = run(m);
		EXPECT_EQ(s.rc, c.rc) << c.name;
		// A wrong result is already reported above, and then there are no records worth comparing.
		if (c.rc == 2 && s.rc == 2) {
			EXPECT_EQ(s.names[0], "kernel") << c.name;
			EXPECT_EQ(s.offset[0], 0u) << c.name;
			EXPECT_EQ(s.size[0], c.rootfs_offset) << c.name;
			EXPECT_EQ(s.names[1], c.rootfs_name) << c.name;
			EXPECT_EQ(s.offset[1], c.rootfs_offset) << c.name;
			EXPECT_EQ(s.size[1], c.image.size() - c.rootfs_offset) << c.name;
		}
	}
}

TEST(ElfLoaderFw, ReadErrorsComeBackAsTheyAre)
{
	// A zero section offset forces a second read, so errors can be placed in either the header or
	// the program header. Without faults this image would split at 0x1100.
	bytes b = elf32(0x20000, 0, 0, { { 0x1000, 0x100 } });
	put_magic(b, 0x1100, kSquash);
	{
		mem_mtd m(b, 0x10000);
		m.fail_at = 10;
		m.fail_err = -EBADMSG;
		EXPECT_EQ(run(m).rc, -EBADMSG);
	}
	{
		mem_mtd m(b, 0x10000);
		// The header read ends exactly at 0x40 and passes; the program header read covers 0x34 to
		// 0x50 and fails.
		m.fail_at = 0x40; // header fine, program header read fails
		m.fail_err = -EUCLEAN;
		EXPECT_EQ(run(m).rc, -EUCLEAN);
	}
	{
		mem_mtd m(b, 0x10000);
		// The header read gets 40 of its 64 bytes.
		m.short_at = 40;
		EXPECT_EQ(run(m).rc, -EIO);
	}
	{
		mem_mtd m(b, 0x10000);
		// short_at is 72, so the 64-byte header is complete but the program header gets only 20 of
		// 28 bytes.
		m.short_at = 0x34 + 20; // program header cut short
		EXPECT_EQ(run(m).rc, -EIO);
	}
}

TEST(ElfLoaderFw, OutOfMemory)
{
	bytes b = elf32(0x20000, 0x4000, 5);
	put_magic(b, 0x40C8, kSquash);
	mem_mtd m(b, 0x10000);
	// The budget is global, so it must go back to -1 afterwards or allocations in later tests
	// would fail too.
	kzalloc_fail_after(0);
	EXPECT_EQ(run(m).rc, -ENOMEM);
	kzalloc_fail_after(-1);
	// The same partition splits once memory is available, which shows that the allocation alone
	// caused the failure.
	EXPECT_EQ(run(m).rc, 2);
}

// at is a vector, not an array of four, so that a case can hold fewer bytes than a magic.
struct magic_case {
	bytes at;
	int rc;
	mtd_rootfs_type type;
};

TEST(ElfLoaderFw, CheckRootfsMagic)
{
	const magic_case cases[] = {
		{ { 0x68, 0x73, 0x71, 0x73 }, 0, MTD_ROOTFS_SQUASHFS },
		{ { 0x19, 0x85, 0x20, 0x03 }, 0, MTD_ROOTFS_JFFS2 },
		{ { 0x55, 0x42, 0x49, 0x23 }, 0, MTD_ROOTFS_UBI },
		{ { 0x73, 0x71, 0x73, 0x68 }, -EINVAL, MTD_ROOTFS_NONE }, // little-endian squashfs
		{ { 0x85, 0x19, 0x03, 0x20 }, -EINVAL, MTD_ROOTFS_NONE }, // byte-swapped jffs2
		{ { 0x19, 0x85, 0xE0, 0x01 }, -EINVAL, MTD_ROOTFS_NONE }, // jffs2, other node type
		{ { 0x55, 0x42, 0x49, 0x21 }, -EINVAL, MTD_ROOTFS_NONE }, // UBI volume header
		{ { 0, 0, 0, 0 }, -EINVAL, MTD_ROOTFS_NONE },
		{ { 0x68, 0x73, 0x71 }, -EIO, MTD_ROOTFS_NONE }, // partition ends: short read
	};
	for (const auto &c : cases) {
		bytes b(8, 0xEE);
		// The partition ends right after the case's bytes. With three of them it is 7 bytes long,
		// and the 4-byte read at offset 4 comes up short.
		b.resize(4 + c.at.size());
		std::copy(c.at.begin(), c.at.end(), b.begin() + 4);
		mem_mtd m(b, 4);
		mtd_rootfs_type t = MTD_ROOTFS_NONE;
		EXPECT_EQ(mtd_check_rootfs_magic(&m.mtd, 4, &t), c.rc);
		// On failure t must still be MTD_ROOTFS_NONE, since the type is stored only on a match.
		EXPECT_EQ(t, c.type);
		EXPECT_EQ(mtd_check_rootfs_magic(&m.mtd, 4, nullptr), c.rc); // no out pointer
	}
}

TEST(ElfLoaderFw, FindRootfsFrom)
{
	bytes b(0x100, 0);
	put_magic(b, 0x40, kSquash);
	// 0x23 is no multiple of the 0x20 erase size, so this magic can be found only when the search
	// starts right there.
	put_magic(b, 0x23, kUbi);
	mem_mtd m(b, 0x20);
	uint64_t off = 0;
	mtd_rootfs_type t = MTD_ROOTFS_NONE;
	EXPECT_EQ(mtd_find_rootfs_from(&m.mtd, 0x23, 0x100, &off, &t), 0); // at from itself
	EXPECT_EQ(off, 0x23u);
	EXPECT_EQ(t, MTD_ROOTFS_UBI);
	// 0x24 / 0x20 * 0x20 + 0x20 is 0x40, so the search passes over the rest of the first block.
	EXPECT_EQ(mtd_find_rootfs_from(&m.mtd, 0x24, 0x100, &off, &t), 0); // next boundary 0x40
	EXPECT_EQ(off, 0x40u);
	EXPECT_EQ(t, MTD_ROOTFS_SQUASHFS);
	// The limit is exclusive: the magic at 0x40 is not tested when limit is 0x40.
	EXPECT_EQ(mtd_find_rootfs_from(&m.mtd, 0x24, 0x40, &off, &t), -ENODEV); // limit reached
	m.reads = 0;
	EXPECT_EQ(mtd_find_rootfs_from(&m.mtd, 0x100, 0x100, &off, &t), -ENODEV); // from == limit
	// An empty range must not touch the flash.
	EXPECT_EQ(m.reads, 0);
	// Read errors on the way do not stop the search.
	m.fail_at = 0x30;
	m.fail_err = -EIO;
	// The read at 0x24 succeeds without a match, and those from 0x40 on fail. The result is
	// -ENODEV rather than the read error, although a magic lies at 0x40.
	EXPECT_EQ(mtd_find_rootfs_from(&m.mtd, 0x24, 0x100, &off, &t), -ENODEV);
}

// The host command on files.
std::string run_tool(const bytes &image, const std::string &args, int *status)
{
	// mkdtemp replaces the X characters in place, so this must be a writable array.
	char dir[] = "/tmp/mtdsplitXXXXXX";
	if (!mkdtemp(dir))
		return "mkdtemp failed";
	std::string file = std::string(dir) + "/firmware.bin";
	FILE *f = std::fopen(file.c_str(), "wb");
	std::fwrite(image.data(), 1, image.size(), f);
	std::fclose(f);
	std::vector<std::string> argv = { MTD_SPLIT_ELF, file };
	// args is split at white space without any quoting, so a single argument cannot contain a
	// space.
	std::istringstream words(args);
	for (std::string w; words >> w;)
		argv.push_back(w);
	std::string out;
	hostsys_run_opts o;
	o.out = &out;
	// Error messages land in the same string as normal output, so one comparison covers either.
	o.err_to_out = true;
	int st;
	*status = hostsys_run(argv, o, &st) == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	// Removed before the caller checks anything, so a failing expectation leaves no files behind.
	hostsys_remove_tree(dir);
	// Drop the temporary path from messages.
	for (size_t pos; (pos = out.find(file)) != std::string::npos;)
		out.replace(pos, file.size(), "FILE");
	return out;
}

TEST(MtdSplitElf, Command)
{
	bytes b = elf32(0x40000, 0x4000, 5);
	put_magic(b, 0x20000, kUbi);
	struct {
		const char *args;
		int status;
		const char *out;
	} cases[] = {
		{ "", 0, "kernel 0x0 0x20000\nubi 0x20000 0x20000\n" },
		{ "--erase-size 0x20000", 0, "kernel 0x0 0x20000\nubi 0x20000 0x20000\n" },
		{ "--erase-size=0x40000", 1,
		  "mtd-split-elf: FILE: ENODEV: no root file system found before the end of the "
		  "partition\n" },
		{ "--erase-size 0", 2, nullptr },
		{ "--erase-size 12k", 2, nullptr },
		{ "--bogus", 2, nullptr },
	};
	// A null out means that only the exit status is compared. With an erase size of 0x40000 the
	// next boundary is the end of the image, hence the ENODEV case.
	for (const auto &c : cases) {
		int st = -1;
		std::string out = run_tool(b, c.args, &st);
		EXPECT_EQ(st, c.status) << c.args << ": " << out;
		if (c.out) {
			EXPECT_EQ(out, c.out) << c.args;
		}
	}
	int st = -1;
	bytes bad = b;
	// Class 7 is neither 32-bit nor 64-bit, so the command reports EINVAL with the splitter's own
	// wording.
	bad[4] = 7;
	EXPECT_EQ(run_tool(bad, "", &st), "mtd-split-elf: FILE: EINVAL: the partition does not "
	                                  "begin with a 32- or 64-bit ELF header\n");
	EXPECT_EQ(st, 1);
}

} // namespace

#ifdef TEST_MKBOOTIMAGE
// A real boot image from mkbootimage, with a root file system behind it:
// its end by the section headers is the file's length.
TEST(MtdSplitElf, RealBootImage)
{
	char dir[] = "/tmp/mtdbootXXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	std::string d(dir);
	bytes kernel(70000);
	for (size_t i = 0; i < kernel.size(); ++i)
		kernel[i] = static_cast<uint8_t>(i * 7 + i / 300);
	auto write = [](const std::string &path, const bytes &b) {
		FILE *f = std::fopen(path.c_str(), "wb");
		std::fwrite(b.data(), 1, b.size(), f);
		std::fclose(f);
	};
	write(d + "/kernel", kernel);
	write(d + "/dtb", bytes(64, 0xd0));
	int st;
	ASSERT_EQ(
	        hostsys_run(std::vector<std::string>{ TEST_MKBOOTIMAGE, "--kernel", d + "/kernel",
	                                              "--dtb", d + "/dtb", "-o", d + "/boot.img" },
	                    hostsys_run_opts{}, &st),
	        0);
	ASSERT_EQ(hostsys_exit_code(st), 0);
	FILE *f = std::fopen((d + "/boot.img").c_str(), "rb");
	bytes img;
	// c is an int so that a 0xFF byte in the image is not mistaken for EOF.
	for (int c; (c = std::fgetc(f)) != EOF;)
		img.push_back(static_cast<uint8_t>(c));
	std::fclose(f);
	hostsys_remove_tree(dir);
	const uint64_t len = img.size();

	{ // SquashFS directly behind the image
		bytes part = img;
		// The magic starts at offset len, so the split is right only if the section table ends
		// exactly where the file does.
		part.insert(part.end(), kSquash, kSquash + 4);
		part.resize(0x40000, 0xFF);
		mem_mtd m(part, 0x10000);
		split s = run(m);
		ASSERT_EQ(s.rc, 2);
		EXPECT_EQ(s.size[0], len);
		EXPECT_EQ(s.names[1], "rootfs");
		EXPECT_EQ(s.offset[1], len);
	}
	{ // UBI at the next erase-block boundary after padding
		bytes part = img;
		// The first boundary after len, by the same arithmetic as the search: a length of 0x12345
		// would give 0x20000.
		uint64_t at = (len / 0x10000 + 1) * 0x10000;
		part.resize(at, 0xFF);
		part.insert(part.end(), kUbi, kUbi + 4);
		part.resize(at + 0x20000, 0xFF);
		mem_mtd m(part, 0x10000);
		split s = run(m);
		ASSERT_EQ(s.rc, 2);
		EXPECT_EQ(s.size[0], at);
		EXPECT_EQ(s.names[1], "ubi");
		EXPECT_EQ(s.size[1], 0x20000u);
	}
	{       // without section headers: the end of the segment, 3 bytes earlier
		// at most (alignment of the symbol table)
		bytes part = img;
		// Clearing the section offset makes the splitter fall back to the program headers of the
		// same image.
		for (int i = 0x20; i < 0x24; ++i)
			part[i] = 0; // e_shoff
		// 0x44 is 0x34 + 0x10, the p_filesz field of a first program header at 0x34.
		uint32_t filesz = static_cast<uint32_t>(part[0x44] << 24 | part[0x45] << 16 |
		                                        part[0x46] << 8 | part[0x47]);
		uint64_t seg_end = 0x1000 + filesz;
		// Drops everything behind the segment, so that the JFFS2 magic comes directly at the
		// computed end.
		part.resize(seg_end);
		part.insert(part.end(), kJffs2, kJffs2 + 4);
		part.resize(0x40000, 0xFF);
		mem_mtd m(part, 0x10000);
		split s = run(m);
		ASSERT_EQ(s.rc, 2);
		EXPECT_EQ(s.size[0], seg_end);
	}
}
#endif
