// Start-up and the console on the emulated board, and bootsim's command
// line.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "be.h"
#include "boot_image.h"
#include "bootsim_board.h"
#include "layout.h"
#include "test_util.h"

namespace
{

constexpr uint32_t REPORT = 0x83000000u; // where the stub main records CP0

// A boot image built from given loader objects and a raw stream, with the
// linked loader's symbols.
struct built_image {
	std::vector<uint8_t> file;
	std::vector<uint8_t> segment;
	std::map<std::string, uint32_t> sym;
	uint32_t len = 0;
};

built_image build(const char *objects, size_t stream_len, uint32_t seed)
{
	temp_dir tmp;
	write_bytes(tmp.file("stream"), random_bytes(stream_len, seed));
	run_result r = mkbootimage({ "--stream", tmp.file("stream"), "-o", tmp.file("image"),
	                             "--loader-objects", objects, "--linked-elf",
	                             tmp.file("linked.elf") });
	EXPECT_EQ(r.status, 0) << r.err;
	built_image b;
	b.file = read_bytes(tmp.file("image"));
	if (b.file.size() < 0x1000)
		return b;
	b.len = be_get32(&b.file[0x34 + 16]);
	b.segment.assign(b.file.begin() + 0x1000, b.file.begin() + 0x1000 + b.len);
	elf32_file elf;
	std::string err;
	EXPECT_EQ(elf32_parse(read_bytes(tmp.file("linked.elf")), elf, err), 0) << err;
	for (const auto &s : elf.symbols)
		b.sym[s.name] = s.value;
	return b;
}

const built_image &stub_image(int which)
{
	// Lengths chosen so that the image ends at different offsets in a
	// 16-byte unit (the gap before the data area changes).
	static std::unique_ptr<built_image> images[3];
	static const size_t streams[3] = { 1001, 4096 + 6, 200000 + 13 };
	if (!images[which])
		images[which] = std::make_unique<built_image>(build(
		        TEST_STUB_OBJECTS, streams[which], static_cast<uint32_t>(which + 10)));
	return *images[which];
}

bootsim_config quiet_config(std::string *uart = nullptr)
{
	bootsim_config cfg;
	cfg.log = nullptr;
	cfg.max_instructions = 50'000'000;
	cfg.uart_out = [uart](uint8_t c) {
		if (uart)
			uart->push_back(static_cast<char>(c));
	};
	return cfg;
}

// Registers the boot monitor hands over that start-up must not touch.
const int kept_regs[] = { 2,  3,  4,  5,  6,  7,  12, 13, 14, 15, 16,
	                  17, 18, 19, 20, 21, 22, 23, 24, 28, 30 };

struct startup_case {
	uint32_t load_address;
	int image;
};

void PrintTo(const startup_case &c, std::ostream *os)
{
	*os << std::hex << "0x" << c.load_address << " image " << c.image;
}

class Startup : public ::testing::TestWithParam<startup_case>
{
};

TEST_P(Startup, MovesClearsAndHandsOver)
{
	const startup_case &c = GetParam();
	const built_image &img = stub_image(c.image);
	ASSERT_GT(img.len, 0u);
	bootsim_config cfg = quiet_config();
	cfg.load_address = c.load_address;
	bootsim_board board(cfg);
	ASSERT_TRUE(board.ok()) << board.error();
	bootsim_image bi;
	ASSERT_EQ(board.load_elf(img.file, bi), 0) << board.error();
	ASSERT_EQ(bi.entry, c.load_address);

	const uint32_t data = loader_data_addr(img.len);
	const bool moved = c.load_address != LOADER_LINK_BASE;
	// Garbage where the data area goes, and behind the loaded segment.
	std::vector<uint8_t> junk = random_bytes(64, 99);
	ASSERT_TRUE(board.write(data, junk.data(), 32));
	if (moved) {
		ASSERT_TRUE(board.write(c.load_address + img.len, junk.data(), 32));
	}

	uint32_t regs[32] = {};
	for (int r : kept_regs) {
		regs[r] = 0x01010101u * static_cast<uint32_t>(r) ^ 0x80000000u;
		board.set_reg(r, regs[r]);
	}
	board.set_reg(25, bi.entry);      // the preamble jumps here
	board.set_cp0_status(0x00400004); // BEV and ERL, as after a reset
	const uint32_t status_before = board.cp0_status();

	// The whole start-up code, at its run-time address.
	ASSERT_EQ(board.record_cache_ops(bi.entry,
	                                 bi.entry + (img.sym.at("loader_main") - LOADER_LINK_BASE)),
	          0);

	const uint32_t preamble = bi.entry + (img.sym.at("stub_preamble") - LOADER_LINK_BASE);
	ASSERT_EQ(board.run(preamble), BOOTSIM_STOP_HALTED) << board.fault();
	EXPECT_FALSE(board.kernel_entered());
	EXPECT_EQ(board.loader_main_addr(), img.sym.at("loader_main"));
	EXPECT_GE(board.halt_pc(), img.sym.at("loader_main"));
	EXPECT_LT(board.halt_pc(), img.sym.at("loader_main") + 0x60);

	// The moved copy is the loaded image; the gap behind it got what lay
	// behind the loaded segment.
	std::vector<uint8_t> at_link(img.len);
	ASSERT_TRUE(board.read(LOADER_LINK_BASE, at_link.data(), img.len));
	EXPECT_TRUE(at_link == img.segment);
	if (moved) {
		std::vector<uint8_t> gap(data - (LOADER_LINK_BASE + img.len));
		ASSERT_TRUE(board.read(LOADER_LINK_BASE + img.len, gap.data(), gap.size()));
		EXPECT_TRUE(std::equal(gap.begin(), gap.end(), junk.begin()));
	}
	// The data area is zero, nothing above it was cleared.
	for (uint32_t a = data; a < data + 32; a += 4)
		EXPECT_EQ(board.read32(a), 0u) << std::hex << a;
	// Stack pointer 16 bytes below the stack top.
	EXPECT_EQ(board.reg(29), data + 32 + 8192 - 16);
	// Registers the boot monitor set.
	for (int r : kept_regs)
		EXPECT_EQ(board.reg(r), regs[r]) << "register " << r;

	// CP0 as start-up leaves it.
	const uint32_t status = board.read32(REPORT + 0), config = board.read32(REPORT + 4);
	const uint32_t cause = board.read32(REPORT + 8), count = board.read32(REPORT + 12);
	const uint32_t compare = board.read32(REPORT + 16), watchlo = board.read32(REPORT + 20);
	const uint32_t watchhi = board.read32(REPORT + 24), ra = board.read32(REPORT + 28);
	const uint32_t pre_config = board.read32(REPORT + 0x40),
	               pre_cause = board.read32(REPORT + 0x44);
	EXPECT_EQ(status, (status_before | 0x10000000u) & ~0x1fu);
	EXPECT_EQ(status, board.cp0_status());
	EXPECT_EQ(pre_config & 7, 2u);
	EXPECT_EQ(config, (pre_config & ~7u) | 3u);
	EXPECT_NE(pre_cause & 0x08c00300u, 0u);
	EXPECT_EQ(cause & 0x08c00300u, 0u);
	EXPECT_LT(count, 0x40000000u) << "Count was not reset (the preamble set 0xc0000000)";
	// (This emulator keeps no Compare value, so only the result is checked.)
	EXPECT_EQ(compare, 0u);
	EXPECT_EQ(watchlo, 0u);
	EXPECT_EQ(watchhi & 0x40ff0ff8u, 0u);
	EXPECT_NE(board.read32(REPORT + 0x48), 0u); // the preamble did set them
	EXPECT_NE(board.read32(REPORT + 0x4c) & 0x40ff0ff8u, 0u);
	// ra: the position probe's address, at the run-time copy of start-up.
	EXPECT_GE(ra, c.load_address);
	EXPECT_LT(ra, c.load_address + 0x100);

	// The cache pass: each line of the moved copy, from the link base up to
	// the data area (both aligned down to 32), written back, then dropped
	// from the instruction cache. Nothing of the load range or data area.
	std::vector<bootsim_board::cache_op> want;
	if (moved) {
		for (uint32_t a = LOADER_LINK_BASE; a != (data & ~31u); a += 32) {
			want.push_back({ 0x15, a });
			want.push_back({ 0x10, a });
		}
	}
	ASSERT_EQ(board.cache_ops().size(), want.size());
	for (size_t i = 0; i < want.size(); ++i) {
		ASSERT_EQ(board.cache_ops()[i].op, want[i].op) << i;
		ASSERT_EQ(board.cache_ops()[i].addr, want[i].addr) << i;
	}

	// Nothing moved and no cache pass when started at the link address.
	if (!moved) {
		EXPECT_LT(board.instructions(BOOTSIM_STARTUP), 80u);
	} else {
		EXPECT_GT(board.instructions(BOOTSIM_STARTUP), 6u * (img.len / 4));
	}
}

INSTANTIATE_TEST_SUITE_P(
        LoadAddresses, Startup,
        ::testing::Values(startup_case{ 0x80060000u, 0 }, startup_case{ 0x80060000u, 1 },
                          startup_case{ 0x80060000u, 2 }, startup_case{ LOADER_LINK_BASE, 0 },
                          startup_case{ LOADER_LINK_BASE, 2 }, startup_case{ 0xa0060000u, 0 },
                          startup_case{ 0xa0060000u, 1 }, startup_case{ 0x80100000u, 1 }),
        [](const auto &info) {
	        char name[32];
	        std::snprintf(name, sizeof name, "at_%08x_image%d", info.param.load_address,
	                      info.param.image);
	        return std::string(name);
        });

// The memory map's example: a loader image of 0x4af455 bytes puts the data
// area at 0x81caf460 and the stack pointer at 0x81cb1470.
TEST(Startup, ExampleImageLength)
{
	const built_image &small = stub_image(0);
	const uint32_t stream_off = small.sym.at("loader_stream_start") - LOADER_LINK_BASE;
	const built_image img = build(TEST_STUB_OBJECTS, 0x4af455 - stream_off, 21);
	ASSERT_EQ(img.len, 0x4af455u);
	EXPECT_EQ(img.sym.at("loader_data"), 0x81caf460u);
	EXPECT_EQ(img.sym.at("loader_stack_top"), 0x81cb1480u);
	bootsim_board board(quiet_config());
	bootsim_image bi;
	ASSERT_EQ(board.load_elf(img.file, bi), 0);
	std::vector<uint8_t> junk(32, 0x77);
	ASSERT_TRUE(board.write(0x81caf460u, junk.data(), junk.size()));
	ASSERT_EQ(board.run(bi.entry), BOOTSIM_STOP_HALTED) << board.fault();
	EXPECT_EQ(board.reg(29), 0x81cb1470u);
	for (uint32_t a = 0x81caf460u; a < 0x81caf480u; a += 4)
		EXPECT_EQ(board.read32(a), 0u);
	std::vector<uint8_t> at_link(img.len);
	ASSERT_TRUE(board.read(LOADER_LINK_BASE, at_link.data(), img.len));
	EXPECT_TRUE(at_link == img.segment);
	// 1,228,056 words moved (a loop of seven instructions, delay slot
	// included) and 153,507 lines written back (six), plus the fixed steps.
	const uint64_t loops = 1228056u * 7 + 153507u * 6;
	EXPECT_GE(board.instructions(BOOTSIM_STARTUP), loops);
	EXPECT_LT(board.instructions(BOOTSIM_STARTUP), loops + 100);
}

// Status: bit 28 set, bits 4..0 cleared, every other bit as it came.
TEST(Startup, StatusKeepsAllButTheLowBits)
{
	const built_image &img = stub_image(0);
	const uint32_t cases[] = { 0x00400004u, 0xffffffffu, 0x00000000u, 0x0040ff01u,
		                   0x2040001fu };
	for (uint32_t s : cases) {
		bootsim_board board(quiet_config());
		bootsim_image bi;
		ASSERT_EQ(board.load_elf(img.file, bi), 0);
		board.set_cp0_status(s);
		const uint32_t before = board.cp0_status(); // as far as the core keeps the bits
		ASSERT_EQ(board.run(bi.entry), BOOTSIM_STOP_HALTED)
		        << std::hex << s << board.fault();
		EXPECT_EQ(board.cp0_status(), (before | 0x10000000u) & ~0x1fu) << std::hex << s;
		if (s == 0x00400004u) { // BEV and ERL in: CU0 and BEV out, ERL clear
			EXPECT_EQ(board.cp0_status() & 0x10400004u, 0x10400000u);
		}
	}
}

TEST(Startup, ArgumentWordsPassUntouched)
{
	const built_image &img = stub_image(1);
	const uint32_t cases[][4] = { { 0, 0, 0, 0 },
		                      { 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu },
		                      { 0xfffffffeu, 0x80f280fcu, 0x80001234u, 1 },
		                      { 0x81800000u, 0x80060000u, 0x81cb1470u, 0xdeadbeefu } };
	for (const auto &a : cases) {
		bootsim_config cfg = quiet_config();
		std::copy(a, a + 4, cfg.args);
		bootsim_board board(cfg);
		bootsim_image bi;
		ASSERT_EQ(board.load_elf(img.file, bi), 0);
		ASSERT_EQ(board.run(bi.entry), BOOTSIM_STOP_HALTED);
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(board.reg(4 + i), a[i]) << "a" << i;
	}
}

// A second start at the link address clears the data area again.
TEST(Startup, RestartAtTheLinkAddressClearsTheDataArea)
{
	const built_image &img = stub_image(0);
	bootsim_board board(quiet_config());
	bootsim_image bi;
	ASSERT_EQ(board.load_elf(img.file, bi), 0);
	ASSERT_EQ(board.run(bi.entry), BOOTSIM_STOP_HALTED);
	const uint32_t data = loader_data_addr(img.len);
	std::vector<uint8_t> junk(32, 0xee);
	ASSERT_TRUE(board.write(data, junk.data(), junk.size()));
	board.set_reg(29, 0);
	ASSERT_EQ(board.run(LOADER_LINK_BASE), BOOTSIM_STOP_HALTED);
	for (uint32_t a = data; a < data + 32; a += 4)
		EXPECT_EQ(board.read32(a), 0u);
	EXPECT_EQ(board.reg(29), data + 32 + 8192 - 16);
}

// The console chain on the emulated UART.
TEST(ConsoleOnTheBoard, WritesThroughTheUart)
{
	static const built_image img = build(TEST_CONSOLE_OBJECTS, 64, 7);
	std::string uart;
	bootsim_config cfg = quiet_config(&uart);
	const uint32_t args[4] = { 1, 2, 3, 0xffffffffu };
	std::copy(args, args + 4, cfg.args);
	bootsim_board board(cfg);
	bootsim_image bi;
	ASSERT_EQ(board.load_elf(img.file, bi), 0);
	ASSERT_EQ(board.run(bi.entry), BOOTSIM_STOP_HALTED) << board.fault();
	EXPECT_EQ(uart, "a\n\rb|x\r\n\ry|"
	                "80060000|-42|  abc|A  |AB|"
	                "1 2 3 -1 5 -6 seven|"
	                "fatal error in lp_Print!");
	EXPECT_EQ(board.halt_pc(), img.sym.at("loader_spin"));
	EXPECT_EQ(board.uart_other_accesses(), 0u);
}

// ---- bootsim's command line ----------------------------------------------

run_result bootsim(const std::vector<std::string> &args)
{
	std::vector<std::string> a = { TEST_BOOTSIM };
	a.insert(a.end(), args.begin(), args.end());
	return run_program(a);
}

TEST(BootsimCli, StopsAtKernelEntry)
{
	static const built_image img = build(TEST_KERNEL_JUMP_OBJECTS, 100, 8);
	temp_dir tmp;
	write_bytes(tmp.file("image"), img.file);
	run_result r = bootsim({ tmp.file("image"), "--a0", "0x12345678", "--a1", "7", "--a2",
	                         "0xfffffffe", "--a3", "4294967295", "--dump-output",
	                         tmp.file("dump"), "--stats" });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("bootsim: kernel entered at 0x80060000 a0=0x12345678 a1=0x00000007 "
	                     "a2=0xfffffffe a3=0xffffffff\n"),
	          std::string::npos)
	        << r.err;
	EXPECT_NE(r.err.find("bootsim: instructions: start-up "), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("halted"), std::string::npos) << r.err;
	std::vector<uint8_t> dump = read_bytes(tmp.file("dump"));
	ASSERT_EQ(dump.size(), 64u);
	EXPECT_EQ(be_get32(&dump[0]), 0x1000ffffu);
	for (uint32_t i = 0; i < 14; ++i)
		EXPECT_EQ(be_get32(&dump[8 + 4 * i]), i);

	// With --run-kernel it goes on until the kernel halts.
	r = bootsim({ tmp.file("image"), "--run-kernel", "--stats" });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("bootsim: kernel entered at 0x80060000"), std::string::npos);
	EXPECT_NE(r.err.find("bootsim: halted at 0x80060000\n"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find(", kernel 0,"), std::string::npos) << r.err;
}

TEST(BootsimCli, ReportsAHaltingLoader)
{
	const built_image &img = stub_image(0);
	temp_dir tmp;
	write_bytes(tmp.file("image"), img.file);
	for (const char *addr : { "0x80060000", "0x81800000", "0xa0060000" }) {
		run_result r = bootsim({ tmp.file("image"), "--load-address", addr, "--dump-output",
		                         tmp.file("dump") });
		EXPECT_EQ(r.status, 5) << addr << r.err;
		EXPECT_NE(r.err.find("bootsim: halted at 0x818"), std::string::npos) << r.err;
		EXPECT_FALSE(file_exists(tmp.file("dump")));
	}
}

TEST(BootsimCli, UartBytesGoToStandardOutputUnchanged)
{
	const built_image img = build(TEST_CONSOLE_OBJECTS, 64, 9);
	temp_dir tmp;
	write_bytes(tmp.file("image"), img.file);
	run_result r = bootsim(
	        { tmp.file("image"), "--a0", "1", "--a1", "2", "--a2", "3", "--a3", "0xffffffff" });
	EXPECT_EQ(r.status, 5) << r.err;
	EXPECT_EQ(r.out, "a\n\rb|x\r\n\ry|80060000|-42|  abc|A  |AB|1 2 3 -1 5 -6 seven|"
	                 "fatal error in lp_Print!");
	char want[64];
	std::snprintf(want, sizeof want, "bootsim: halted at 0x%08x\n", img.sym.at("loader_spin"));
	EXPECT_EQ(r.err, want);
}

TEST(BootsimCli, RefusesBadImages)
{
	const built_image &img = stub_image(0);
	struct bad_case {
		const char *name;
		std::function<void(std::vector<uint8_t> &)> spoil;
		const char *message;
	} cases[] = {
		{ "text",
		  [](auto &f) {
		          f.assign({ 'h', 'e', 'l', 'l', 'o', '\n' });
		  },
		  "not an ELF file" },
		{ "empty", [](auto &f) { f.clear(); }, "not an ELF file" },
		{ "class64", [](auto &f) { f[4] = 2; }, "wrong ELF class" },
		{ "little", [](auto &f) { f[5] = 1; }, "big-endian" },
		{ "machine", [](auto &f) { be_put16(&f[0x12], 3); }, "wrong machine" },
		{ "no_phdrs", [](auto &f) { be_put16(&f[0x2c], 0); }, "no loadable segment" },
		{ "not_load", [](auto &f) { be_put32(&f[0x34], 4); }, "no loadable segment" },
		{ "truncated", [](auto &f) { f.resize(0x1000 + 10); }, "outside the file" },
		{ "phdr_outside", [](auto &f) { be_put32(&f[0x1c], 0xfffffff0u); },
		  "outside the file" },
		{ "huge_memsz", [](auto &f) { be_put32(&f[0x34 + 20], 0x7fffffffu); }, "RAM" },
		{ "entry_outside", [](auto &f) { be_put32(&f[0x18], 0x10000000u); }, "entry" },
	};
	temp_dir tmp;
	for (const auto &c : cases) {
		std::vector<uint8_t> f = img.file;
		c.spoil(f);
		write_bytes(tmp.file("bad"), f);
		run_result r = bootsim({ tmp.file("bad") });
		EXPECT_EQ(r.status, 1) << c.name;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
		EXPECT_EQ(r.out, "") << c.name;
	}
	run_result r = bootsim({ tmp.file("missing") });
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("cannot open"), std::string::npos);
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{ {},
	                                            { tmp.file("bad"), "--a0" },
	                                            { tmp.file("bad"), "--a0", "0x100000000" },
	                                            { tmp.file("bad"), "--a1", "-1" },
	                                            { tmp.file("bad"), "--load-address", "zz" },
	                                            { tmp.file("bad"), "--bogus" },
	                                            { tmp.file("bad"), tmp.file("bad") } }) {
		run_result u = bootsim(args);
		EXPECT_EQ(u.status, 2);
		EXPECT_NE(u.err.find("\nusage: bootsim"), std::string::npos) << u.err;
	}
}

TEST(BootsimCli, LoadAddressOutsideRamIsRefused)
{
	const built_image &img = stub_image(0);
	temp_dir tmp;
	write_bytes(tmp.file("image"), img.file);
	for (const char *addr : { "0x00060000", "0x80060002", "0x9fff0000", "0xc0000000" }) {
		run_result r = bootsim({ tmp.file("image"), "--load-address", addr });
		EXPECT_EQ(r.status, 1) << addr;
	}
}

// A processor fault is reported with the faulting instruction's address and
// the exception by name, wherever in its block the instruction lies.
TEST(BootsimCli, NamesTheFaultAndTheFaultingInstruction)
{
	constexpr uint32_t NOP = 0, HALT = 0x1000ffff; // b .
	constexpr uint32_t RESERVED = 0x78000000;      // opcode 0x1e
	struct fault_case {
		std::vector<uint32_t> code; // from 0x80060000
		const char *report;
	} cases[] = {
		{ { NOP, NOP, RESERVED, NOP, HALT, NOP },
		  "bootsim: reserved instruction at 0x80060008\n" },
		{ [&] {
		         std::vector<uint32_t> c(0x49, NOP);
		         c.insert(c.end(), { RESERVED, NOP, HALT, NOP });
		         return c;
		 }(),
		  "bootsim: reserved instruction at 0x80060124\n" },
		// lui t0, 0x8006; lw t1, 1(t0): unaligned, in the middle of a block
		{ { 0x3c088006, 0x8d090001, NOP, NOP, HALT, NOP },
		  "bootsim: address error on load at 0x80060004\n" },
		// lui t0, 0x9f00; nop; lw t1, 0(t0): nothing behind the address
		{ { 0x3c089f00, NOP, 0x8d090000, NOP, HALT, NOP },
		  "bootsim: bad memory read of 4 bytes at 0x9f000000 by the instruction at "
		  "0x80060008\n" },
		{ { NOP, NOP, NOP, 0x0000000d, HALT, NOP }, "bootsim: breakpoint at 0x8006000c\n" },
		// A jump to a bad address: the fault comes after its delay slot.
		// lui t0, 0x9f00; jr t0; nop
		{ { 0x3c089f00, 0x01000008, NOP, NOP, HALT, NOP },
		  "bootsim: bad memory fetch of 4 bytes at 0x9f000000 after the jump at "
		  "0x80060004\n" },
		// lui t0, 0x8006; ori t0, t0, 2; jr t0; nop
		{ { 0x3c088006, 0x35080002, 0x01000008, NOP, HALT, NOP },
		  "bootsim: address error on instruction fetch after the jump at 0x80060008\n" },
		// b +2 with a reserved instruction in its delay slot
		{ { NOP, 0x10000002, RESERVED, NOP, HALT, NOP },
		  "bootsim: reserved instruction at 0x80060008\n" },
	};
	temp_dir tmp;
	for (const auto &c : cases) {
		std::vector<uint8_t> code(c.code.size() * 4);
		for (size_t i = 0; i < c.code.size(); ++i)
			be_put32(&code[4 * i], c.code[i]);
		write_bytes(tmp.file("image"), boot_image_container(code));
		run_result r = bootsim({ tmp.file("image") });
		EXPECT_EQ(r.status, 3) << c.report;
		EXPECT_EQ(r.err, c.report);
	}
}

TEST(BootsimCli, InstructionLimit)
{
	const built_image &img = stub_image(2);
	temp_dir tmp;
	write_bytes(tmp.file("image"), img.file);
	run_result r = bootsim({ tmp.file("image"), "--max-instructions", "1000" });
	EXPECT_EQ(r.status, 4) << r.err;
	EXPECT_NE(r.err.find("instruction limit"), std::string::npos);
}

} // namespace

TEST(SelfBranch, Recognised)
{
	struct {
		uint32_t insn, pc;
		bool want;
	} cases[] = {
		{ 0x1000ffffu, 0x81800100u, true },  // b .
		{ 0x1021ffffu, 0x81800100u, true },  // beq at, at, .
		{ 0x1020ffffu, 0x81800100u, false }, // beq at, zero, . : conditional
		{ 0x0411ffffu, 0x81800100u, true },  // bal .
		{ 0x0401ffffu, 0x81800100u, true },  // bgez zero, .
		{ 0x1000fffeu, 0x81800100u, false },
		{ 0x08600040u, 0x81800100u, true }, // j 0x81800100
		{ 0x08600041u, 0x81800100u, false },
		{ 0x00000000u, 0x81800100u, false },
		{ 0x03e00008u, 0x81800100u, false }, // jr ra
	};
	for (const auto &c : cases)
		EXPECT_EQ(bootsim_is_self_branch(c.insn, c.pc), c.want) << std::hex << c.insn;
}
