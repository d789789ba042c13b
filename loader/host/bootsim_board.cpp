/*
 * Runs a boot image on an emulated MIPS board built on Unicorn and reports how the run ended. The
 * constructor maps RAM and a UART and installs hooks; load_elf places the image, and run starts
 * the emulator, which calls back into the hooks. The block hook moves the phase from monitor
 * through startup and loader to kernel, counts instructions, and asks for a stop at the kernel
 * entry, at a branch to itself or at the limit. The reason is left in stop_ for run to read. A
 * fault is located, where possible, by booting the same image on a second board.
 */
#include "bootsim_board.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <unicorn/unicorn.h>

#include "be.h"
#include "layout.h"
#include "uart.h"

namespace
{

constexpr uint32_t KSEG0 = 0x80000000u, KSEG2 = 0xc0000000u, PHYS_MASK = 0x1fffffffu;

// jr ra is left out because it is a return; block takes the first other jr in the start-up code as
// the jump into the loader proper.
bool is_register_jump(uint32_t insn)
{
	// SPECIAL / JR (funct 8) through any register but ra.
	return (insn >> 26) == 0 && (insn & 0x3f) == 8 && ((insn >> 21) & 31) != 31;
}

// Some of the exception numbers the emulator reports.
enum : uint32_t {
	EXC_ADDRESS_LOAD = 12, // address error on load or instruction fetch
	EXC_SYSCALL = 17,
	EXC_BREAK = 18,
	EXC_UNUSABLE = 19, // coprocessor unusable
	EXC_RESERVED = 20, // reserved instruction
};

// The exception numbers the emulator reports, by the architecture's names.
const char *exception_name(uint32_t n)
{
	static constexpr const char *names[] = {
		"reset",
		"soft reset",
		"debug single step",
		"debug interrupt",
		"debug data break on load",
		"debug data break on store",
		"non-maskable interrupt",
		"machine check",
		"interrupt",
		"deferred watch",
		"debug instruction break",
		"instruction fetch watch",
		"address error on load or fetch",
		"address error on store",
		"TLB refill",
		"instruction bus error",
		"debug breakpoint",
		"system call",
		"breakpoint",
		"coprocessor unusable",
		"reserved instruction",
		"integer overflow",
		"trap",
		"floating-point exception",
		"data watch",
		"TLB modified",
		"TLB miss on load or fetch",
		"TLB miss on store",
		"data bus error",
	};
	return n < std::size(names) ? names[n] : nullptr;
}

} // namespace

// The offset counts words from the instruction after the branch, so 0xffff, which is -1, leads
// back to the branch itself. Only conditions that hold whatever the registers contain qualify:
// equal register numbers, or zero >= 0.
bool bootsim_is_self_branch(uint32_t insn, uint32_t pc)
{
	const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
	const uint32_t imm = insn & 0xffff;
	switch (op) {
	case 4:  // beq rs, rs, . (b .)
	case 20: // beql
		return rs == rt && imm == 0xffff;
	case 1: // bgez/bgezal zero, . (b . / bal .)
		return rs == 0 && (rt == 1 || rt == 17 || rt == 3 || rt == 19) && imm == 0xffff;
	case 2:
	case 3: { // j / jal to itself
		// The top four bits come from the address of the delay slot: 0x08000400 at 0x80001000
		// gives 0x80000000 | 0x1000, its own address.
		uint32_t target = ((pc + 4) & 0xf0000000u) | ((insn & 0x03ffffffu) << 2);
		return target == pc;
	}
	default: return false;
	}
}

struct bootsim_hooks {
	static void block(uc_engine *, uint64_t addr, uint32_t size, void *self)
	{
		static_cast<bootsim_board *>(self)->block(static_cast<uint32_t>(addr), size);
	}
	static void intr(uc_engine *, uint32_t intno, void *self)
	{
		// The emulator has already moved the pc on when it reports an
		// exception; where it happened is found afterwards (locate_fault).
		auto *b = static_cast<bootsim_board *>(self);
		b->fault_is_exception_ = true;
		b->fault_exception_ = intno;
		// The block is noted because locate_fault falls back on it when the exact instruction
		// cannot be found.
		b->fault_block_addr_ = b->block_addr_;
		b->fault_block_size_ = b->block_size_;
		b->stop(BOOTSIM_STOP_FAULT);
	}
	static bool bad_mem(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t,
	                    void *self)
	{
		auto *b = static_cast<bootsim_board *>(self);
		const char *what =
		        type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT   ? "fetch"
		        : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write"
		                                                                     : "read";
		char msg[96];
		// locate_fault recognises a fetch by the start of this text, and the replay compares all
		// of it, so the wording is more than a message.
		std::snprintf(msg, sizeof msg, "bad memory %s of %d bytes at 0x%08x", what, size,
		              static_cast<uint32_t>(addr));
		b->fault_access_ = msg;
		b->fault_is_exception_ = false;
		b->fault_block_addr_ = b->block_addr_;
		b->fault_block_size_ = b->block_size_;
		// Returning false makes the emulator give up by itself, so stop is not called; the reason
		// is set here for run.
		b->stop_ = BOOTSIM_STOP_FAULT;
		return false;
	}
	static void probe(uc_engine *, uint64_t addr, uint32_t, void *self)
	{
		// Called before each instruction in the hooked range, so what remains after a fault is the
		// last instruction that was begun.
		static_cast<bootsim_board *>(self)->last_probe_ = static_cast<uint32_t>(addr);
	}
	static void code(uc_engine *, uint64_t addr, uint32_t, void *self)
	{
		auto *b = static_cast<bootsim_board *>(self);
		uint32_t p;
		if (!b->phys(static_cast<uint32_t>(addr), 4, p))
			return;
		const uint32_t insn = be_get32(b->ram_.data() + p);
		if ((insn >> 26) != 0x2f) // CACHE op, offset(base)
			return;
		// The hook comes before the instruction runs, so the base register still has the value the
		// CACHE operation will use.
		const uint32_t base = b->reg(static_cast<int>((insn >> 21) & 31));
		// The offset is signed: 0xfff0 on a base of 0x80001000 gives 0x80000ff0.
		const uint32_t offset = static_cast<uint32_t>(static_cast<int16_t>(insn & 0xffff));
		b->cache_ops_.push_back({ (insn >> 16) & 31, base + offset });
	}
	static uint64_t uart_read(uc_engine *, uint64_t off, unsigned, void *self)
	{
		auto *b = static_cast<bootsim_board *>(self);
		if (off >= UART_LSR && off < UART_LSR + 4)
			return 0x60; // THRE and TEMT: the transmitter is always ready
		++b->uart_other_;
		return 0;
	}
	static void uart_write(uc_engine *, uint64_t off, unsigned, uint64_t value, void *self)
	{
		auto *b = static_cast<bootsim_board *>(self);
		if (off < UART_THR + 4) {
			b->cfg_.uart_out(static_cast<uint8_t>(value & 0xff));
			return;
		}
		++b->uart_other_;
	}
};

bootsim_board::bootsim_board(const bootsim_config &cfg) : cfg_(cfg)
{
	if (!cfg_.uart_out)
		cfg_.uart_out = [](uint8_t c) { std::fputc(c, stdout); };
	// Unicorn maps whole 4 KiB pages, so 0x1001 becomes 0x2000.
	cfg_.ram_size = (cfg_.ram_size + 0xfffu) & ~0xfffu;
	// The emulator works directly on this storage, so ram_ must keep its size and place from here
	// on.
	ram_.assign(cfg_.ram_size, 0);

	uc_engine *uc = nullptr;
	uc_err e = uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN),
	                   &uc);
	if (e != UC_ERR_OK) {
		error_ = std::string("cannot start the emulator: ") + uc_strerror(e);
		return;
	}
	// The closest model this Unicorn offers to the board's 74Kc.
	uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_74KF);
	uc_hook h;
	// The chain ends at the first call that fails, with its error in e. A hook range of 1 to 0,
	// start above end, covers every address.
	if ((e = uc_mem_map_ptr(uc, 0, ram_.size(), UC_PROT_ALL, ram_.data())) != UC_ERR_OK ||
	    (e = uc_mmio_map(uc, UART_PHYS_BASE, 0x1000, bootsim_hooks::uart_read, this,
	                     bootsim_hooks::uart_write, this)) != UC_ERR_OK ||
	    (e = uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(bootsim_hooks::block),
	                     this, 1, 0)) != UC_ERR_OK ||
	    (e = uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(bootsim_hooks::intr),
	                     this, 1, 0)) != UC_ERR_OK ||
	    (e = uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID,
	                     reinterpret_cast<void *>(bootsim_hooks::bad_mem), this, 1, 0)) !=
	            UC_ERR_OK) {
		error_ = std::string("cannot set up the emulated board: ") + uc_strerror(e);
		uc_close(uc);
		return;
	}
	// Set only once the set-up has succeeded: the error path above closes its own handle, and the
	// destructor closes the one kept here. set_reg below needs it.
	uc_ = uc;
	for (int i = 0; i < 4; ++i)
		set_reg(4 + i, cfg_.args[i]);
}

bootsim_board::~bootsim_board()
{
	if (uc_)
		uc_close(uc_);
}

// kseg0 and kseg1 are two views of the same RAM: 0x80001000 and 0xa0001000 both give 0x1000, and a
// plain 0x1000 is taken as physical. Addresses from 0x20000000 to 0x7fffffff and from kseg2 up are
// refused, and out is written only on success.
bool bootsim_board::phys(uint32_t addr, size_t n, uint32_t &out) const
{
	uint32_t p;
	if (addr >= KSEG0 && addr < KSEG2)
		p = addr & PHYS_MASK;
	else if (addr < KSEG0 && addr <= PHYS_MASK)
		p = addr;
	else
		return false;
	if (p > ram_.size() || n > ram_.size() - p)
		return false;
	out = p;
	return true;
}

bool bootsim_board::read(uint32_t addr, void *buf, size_t n) const
{
	uint32_t p;
	if (!phys(addr, n, p))
		return false;
	std::memcpy(buf, ram_.data() + p, n);
	return true;
}

bool bootsim_board::write(uint32_t addr, const void *buf, size_t n)
{
	uint32_t p;
	if (!phys(addr, n, p))
		return false;
	// The replay loads only the image, so RAM changed from outside could send it down another
	// path; clearing the flag rules the replay out.
	pristine_ = false;
	std::memcpy(ram_.data() + p, buf, n);
	return true;
}

uint32_t bootsim_board::read32(uint32_t addr) const
{
	uint8_t b[4] = {};
	read(addr, b, 4);
	return be_get32(b);
}

uint32_t bootsim_board::reg(int n) const
{
	uint32_t v = 0;
	uc_reg_read(uc_, UC_MIPS_REG_0 + n, &v);
	return v;
}

void bootsim_board::set_reg(int n, uint32_t v)
{
	pristine_ = false;
	uc_reg_write(uc_, UC_MIPS_REG_0 + n, &v);
}

uint32_t bootsim_board::pc() const
{
	uint32_t v = 0;
	uc_reg_read(uc_, UC_MIPS_REG_PC, &v);
	return v;
}

uint32_t bootsim_board::cp0_status() const
{
	uint32_t v = 0;
	uc_reg_read(uc_, UC_MIPS_REG_CP0_STATUS, &v);
	return v;
}

void bootsim_board::set_cp0_status(uint32_t v)
{
	pristine_ = false;
	uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &v);
}

uint64_t bootsim_board::total_instructions() const
{
	uint64_t t = 0;
	for (uint64_t c : counts_)
		t += c;
	return t;
}

// Moves the image from its link address to cfg_.load_address: the first loadable segment fixes the
// base, and later segments and the entry keep their distance from it. Returns -1 with error_ set
// on failure.
int bootsim_board::load_elf(std::span<const uint8_t> f, bootsim_image &out)
{
	auto fail = [&](const std::string &why) {
		error_ = why;
		return -1;
	};
	if (f.size() < 52 || f[0] != 0x7f || f[1] != 'E' || f[2] != 'L' || f[3] != 'F')
		return fail("not an ELF file");
	if (f[4] != 1)
		return fail("wrong ELF class: the board takes 32-bit images");
	if (f[5] != 2)
		return fail("wrong data encoding: the board is big-endian");
	if (be_get16(&f[0x12]) != 8)
		return fail("wrong machine: not a MIPS image");
	if (be_get16(&f[0x10]) != 2)
		return fail("not an executable image");
	const uint32_t entry = be_get32(&f[0x18]), phoff = be_get32(&f[0x1c]);
	const uint32_t phentsize = be_get16(&f[0x2a]), phnum = be_get16(&f[0x2c]);
	if (phnum == 0)
		return fail("no loadable segment");
	if (phentsize < 32 || phoff > f.size() || uint64_t{ phentsize } * phnum > f.size() - phoff)
		return fail("program header table lies outside the file");
	if (cfg_.load_address % 4 != 0 || cfg_.load_address < KSEG0 || cfg_.load_address >= KSEG2)
		return fail("load address must be a word-aligned kseg0 or kseg1 address");

	bool have_base = false;
	uint32_t base = 0;
	for (uint32_t i = 0; i < phnum; ++i) {
		const uint8_t *ph = &f[phoff + i * phentsize];
		if (be_get32(ph) != 1)
			continue;
		const uint32_t off = be_get32(ph + 4), vaddr = be_get32(ph + 8);
		const uint32_t filesz = be_get32(ph + 16), memsz = be_get32(ph + 20);
		if (off > f.size() || filesz > f.size() - off)
			return fail("loadable segment lies outside the file");
		if (memsz < filesz)
			return fail("loadable segment has a memory size below its file size");
		if (!have_base) {
			base = vaddr;
			have_base = true;
			// Only the first loadable segment's file size counts as the image length, which block
			// later uses to find the loader's data area.
			image_len_ = filesz;
		}
		// With a base of 0x80000000 and a load address of 0x80100000, a segment at 0x80002000
		// lands at 0x80102000.
		const uint32_t at = cfg_.load_address + (vaddr - base);
		uint32_t p;
		if (!phys(at, memsz, p))
			return fail("loadable segment does not fit the board's RAM at the load "
			            "address");
		std::memcpy(ram_.data() + p, f.data() + off, filesz);
		std::memset(ram_.data() + p + filesz, 0, memsz - filesz);
	}
	if (!have_base || image_len_ == 0)
		return fail("no loadable segment");
	entry_ = cfg_.load_address + (entry - base);
	uint32_t p;
	if (!phys(entry_, 4, p))
		return fail("entry address lies outside the loaded image");
	out.entry = entry_;
	out.image_len = image_len_;
	image_.assign(f.begin(), f.end());
	pristine_ = true;
	return 0;
}

int bootsim_board::record_cache_ops(uint32_t from, uint32_t to)
{
	uc_hook h;
	return uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(bootsim_hooks::code),
	                   this, from, to) == UC_ERR_OK
	               ? 0
	               : -1;
}

// The exceptions the translator raises for the instruction itself: the block
// ends with the faulting instruction.
static bool raised_by_decoding(uint32_t n)
{
	return n == EXC_SYSCALL || n == EXC_BREAK || n == EXC_UNUSABLE || n == EXC_RESERVED;
}

// True for the jumps and branches, which have a delay slot.
static bool has_delay_slot(uint32_t insn)
{
	const uint32_t op = insn >> 26, rt = (insn >> 16) & 31, funct = insn & 0x3f;
	switch (op) {
	case 0: // jr, jalr
		return funct == 8 || funct == 9;
	case 1: // bltz, bgez, bltzl, bgezl and their -al forms
		return rt <= 3 || (rt >= 16 && rt <= 19);
	case 2:
	case 3:
	case 4:
	case 5:
	case 6:
	case 7: // j, jal, beq, bne, blez, bgtz
	case 20:
	case 21:
	case 22:
	case 23: // the -likely forms
		return true;
	case 17: // bc1f, bc1t
		return ((insn >> 21) & 31) == 8;
	default: return false;
	}
}

// Loads and stores of the integer and coprocessor units.
static bool accesses_memory(uint32_t insn)
{
	const uint32_t op = insn >> 26;
	return (op >= 0x20 && op <= 0x2e) || (op >= 0x30 && op <= 0x3e && op != 0x33 && op != 0x37);
}

void bootsim_board::locate_fault(bool replayable)
{
	// The replay board comes through here too when its run faults; replay_ keeps it from starting
	// a replay of its own.
	uint32_t at = replayable && !replay_ ? replay_fault_pc() : 0;
	// Without a replay, these exceptions still give the place: a block of 12 bytes at 0x80001000
	// ends with the faulting instruction at 0x80001008.
	if (at == 0 && fault_is_exception_ && raised_by_decoding(fault_exception_) &&
	    fault_block_size_ >= 4)
		at = fault_block_addr_ + fault_block_size_ - 4;
	fault_pc_ = at;

	// A fetch fault comes after the last instruction that ran: when that is
	// the delay slot of a jump (and no access of its own), the jump led to
	// the bad address.
	const bool fetch = fault_is_exception_ ? fault_exception_ == EXC_ADDRESS_LOAD
	                                       : fault_access_.rfind("bad memory fetch", 0) == 0;
	const uint32_t slot = at != 0 ? read32(at) : 0, jump = at != 0 ? read32(at - 4) : 0;
	const bool after_jump = fetch && at != 0 && has_delay_slot(jump) && !accesses_memory(slot);

	std::string what = fault_access_;
	if (fault_is_exception_) {
		const char *name = exception_name(fault_exception_);
		what = name ? name : "processor exception " + std::to_string(fault_exception_);
		if (fault_exception_ == EXC_ADDRESS_LOAD && at != 0)
			what = accesses_memory(slot) ? "address error on load"
			                             : "address error on instruction fetch";
	}
	char where[80];
	if (after_jump)
		std::snprintf(where, sizeof where, " after the jump at 0x%08x", at - 4);
	else if (at != 0 && fetch && !fault_is_exception_)
		std::snprintf(where, sizeof where, " after the instruction at 0x%08x", at);
	else if (at != 0)
		std::snprintf(where, sizeof where,
		              fault_is_exception_ ? " at 0x%08x" : " by the instruction at 0x%08x",
		              at);
	else
		std::snprintf(where, sizeof where, " in the instructions from 0x%08x to 0x%08x",
		              fault_block_addr_, fault_block_addr_ + fault_block_size_ - 4);
	fault_ = what + where;
}

// Boots the same image again on a fresh board, quietly, watching every
// instruction of the block in which the fault arose: the last one seen
// before the same fault comes again is the faulting instruction. The board
// has no timers or interrupts, so the second boot takes the same path.
uint32_t bootsim_board::replay_fault_pc() const
{
	if (fault_block_size_ == 0)
		return 0;
	bootsim_config c = cfg_;
	c.uart_out = [](uint8_t) {};
	c.log = nullptr;
	// Enough to reach the same fault again, yet an end if the second run goes another way.
	c.max_instructions = total_instructions() + 1024;
	bootsim_board again(c);
	again.replay_ = true;
	bootsim_image img;
	if (!again.ok() || again.load_elf(image_, img) != 0)
		return 0;
	uc_hook h;
	if (uc_hook_add(again.uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(bootsim_hooks::probe),
	                &again, fault_block_addr_,
	                fault_block_addr_ + fault_block_size_ - 1) != UC_ERR_OK)
		return 0;
	// Only the same fault in the same block shows that the probed address applies; otherwise 0
	// says that the place is unknown.
	if (again.run(img.entry) != BOOTSIM_STOP_FAULT ||
	    again.fault_is_exception_ != fault_is_exception_ ||
	    again.fault_exception_ != fault_exception_ || again.fault_access_ != fault_access_ ||
	    again.fault_block_addr_ != fault_block_addr_)
		return 0;
	return again.last_probe_;
}

void bootsim_board::stop(bootsim_stop why)
{
	stop_ = why;
	uc_emu_stop(uc_);
}

void bootsim_board::block(uint32_t addr, uint32_t size)
{
	// A block that still arrives after a stop was asked for is skipped, which keeps the reason and
	// block addresses as they were.
	if (stop_ != BOOTSIM_STOP_NONE)
		return;
	block_addr_ = addr;
	block_size_ = size;
	// Phases only move forward, at most one step per block. jump_pending_ was set by the previous
	// start-up block, so the block now entered is the target of its register jump.
	if (phase_ == BOOTSIM_MONITOR && addr == entry_) {
		phase_ = BOOTSIM_STARTUP;
	} else if (phase_ == BOOTSIM_STARTUP && jump_pending_) {
		phase_ = BOOTSIM_LOADER;
		loader_main_ = addr;
	} else if (phase_ == BOOTSIM_LOADER && addr == LOADER_KERNEL_LOAD_ADDR) {
		kernel_entered_ = true;
		for (int i = 0; i < 4; ++i)
			kernel_args_[i] = reg(4 + i);
		uint32_t size_word =
		        read32(loader_data_addr(image_len_) + offsetof(loader_data_area, out_size));
		uint32_t n = std::min(size_word, LOADER_MAX_SIZE);
		output_.resize(n);
		// Copied before the kernel's first instruction, since a running kernel could overwrite its
		// own image.
		read(LOADER_KERNEL_LOAD_ADDR, output_.data(), n);
		if (cfg_.log) {
			std::fflush(stdout);
			std::fprintf(
			        cfg_.log,
			        "bootsim: kernel entered at 0x%08x a0=0x%08x a1=0x%08x a2=0x%08x "
			        "a3=0x%08x\n",
			        addr, kernel_args_[0], kernel_args_[1], kernel_args_[2],
			        kernel_args_[3]);
			std::fflush(cfg_.log);
		}
		if (!cfg_.run_kernel) {
			stop(BOOTSIM_STOP_KERNEL_ENTERED);
			return;
		}
		phase_ = BOOTSIM_KERNEL;
	}

	// Whole blocks are counted on entry, so a 24-byte block adds 6. With a limit of 100 and 96
	// counted, such a block stops the run before it executes.
	counts_[phase_] += size / 4;
	if (cfg_.max_instructions != 0 && total_instructions() > cfg_.max_instructions) {
		halt_pc_ = addr;
		stop(BOOTSIM_STOP_LIMIT);
		return;
	}
	uint32_t p;
	// A branch to itself starts a block of its own once it is taken, so testing the first
	// instruction of each block is enough.
	if (phys(addr, 4, p) && bootsim_is_self_branch(be_get32(ram_.data() + p), addr)) {
		halt_pc_ = addr;
		stop(BOOTSIM_STOP_HALTED);
		return;
	}
	// The last word of the block is the delay slot and the jump stands before it: in 16 bytes from
	// 0x80001000, at 0x80001008.
	if (phase_ == BOOTSIM_STARTUP && size >= 8 && phys(addr + size - 8, 4, p) &&
	    is_register_jump(be_get32(ram_.data() + p)))
		jump_pending_ = true;
}

bootsim_stop bootsim_board::run(uint32_t pc)
{
	stop_ = BOOTSIM_STOP_NONE;
	// A replay starts from a fresh load at the entry, so it can repeat only a run that began the
	// same way. Running changes RAM and registers, so the flag is cleared at once.
	const bool replayable = pristine_ && pc == entry_;
	pristine_ = false;
	uc_err e = uc_emu_start(uc_, pc, 0, 0, 0);
	// No hook asked for this end, so the emulator's own error is reported and locate_fault is not
	// used.
	if (stop_ == BOOTSIM_STOP_NONE) {
		char msg[128];
		std::snprintf(msg, sizeof msg, "emulation stopped at 0x%08x: %s", this->pc(),
		              e == UC_ERR_OK ? "no reason" : uc_strerror(e));
		fault_ = msg;
		stop_ = BOOTSIM_STOP_FAULT;
	} else if (stop_ == BOOTSIM_STOP_FAULT) {
		locate_fault(replayable);
	}
	std::fflush(stdout);
	if (cfg_.log) {
		if (stop_ == BOOTSIM_STOP_HALTED)
			std::fprintf(cfg_.log, "bootsim: halted at 0x%08x\n", halt_pc_);
		else if (stop_ == BOOTSIM_STOP_FAULT)
			std::fprintf(cfg_.log, "bootsim: %s\n", fault_.c_str());
		else if (stop_ == BOOTSIM_STOP_LIMIT)
			std::fprintf(cfg_.log, "bootsim: instruction limit reached at 0x%08x\n",
			             halt_pc_);
		std::fflush(cfg_.log);
	}
	return stop_;
}
