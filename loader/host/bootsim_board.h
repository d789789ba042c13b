// The emulated board (Unicorn): a big-endian MIPS32 core, RAM from
// physical 0, and the 16550 UART at physical 0x18020000. It stands in for
// the boot monitor: loads the boot image's segment, sets a0..a3 and starts
// the image at its entry; it watches the boot through its phases
// (start-up, loader, kernel) and stops at the kernel's entry or at a halt.
#ifndef LOADER_HOST_BOOTSIM_BOARD_H
#define LOADER_HOST_BOOTSIM_BOARD_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "layout.h"

struct uc_struct;

constexpr uint32_t BOOTSIM_RAM_SIZE = 64u << 20;

enum bootsim_phase {
	BOOTSIM_MONITOR,
	BOOTSIM_STARTUP,
	BOOTSIM_LOADER,
	BOOTSIM_KERNEL,
	BOOTSIM_PHASES
};

enum bootsim_stop {
	BOOTSIM_STOP_NONE,
	BOOTSIM_STOP_KERNEL_ENTERED, // at the kernel's first instruction
	BOOTSIM_STOP_HALTED,         // a branch to itself
	BOOTSIM_STOP_FAULT,          // exception, bad memory access
	BOOTSIM_STOP_LIMIT,          // instruction limit reached
};

struct bootsim_config {
	uint32_t load_address = LOADER_IMAGE_LOAD_ADDR;
	uint32_t args[4] = { 0, 0, 0, 0 }; // a0..a3
	bool run_kernel = false;           // go on into the kernel until it halts
	uint64_t max_instructions = 0;     // 0: no limit
	uint32_t ram_size = BOOTSIM_RAM_SIZE;
	// Every byte written to THR; by default to standard output.
	std::function<void(uint8_t)> uart_out;
	// Progress messages ("bootsim: ..."); null to keep them quiet.
	FILE *log = stderr;
};

struct bootsim_image {
	uint32_t entry = 0;     // where the image starts, after relocation
	uint32_t image_len = 0; // p_filesz of the loaded segment
};

class bootsim_board
{
      public:
	explicit bootsim_board(const bootsim_config &cfg);
	~bootsim_board();
	bootsim_board(const bootsim_board &) = delete;
	bootsim_board &operator=(const bootsim_board &) = delete;

	// False (with error()) if the engine could not be set up.
	bool ok() const { return uc_ != nullptr; }
	const std::string &error() const { return error_; }

	// Loads the boot image's segment(s) by their program headers at the load
	// address. -1 with error() for a file that is not a bootable image.
	int load_elf(std::span<const uint8_t> file, bootsim_image &out);

	// Runs from pc (the image's entry, or a test's own code that ends up
	// there) until a stop condition.
	bootsim_stop run(uint32_t pc);

	// Memory by kseg0/kseg1 address (or physical address below 0x20000000).
	bool read(uint32_t addr, void *buf, size_t n) const;
	bool write(uint32_t addr, const void *buf, size_t n);
	uint32_t read32(uint32_t addr) const;
	uint8_t *ram()
	{
		pristine_ = false;
		return ram_.data();
	}

	uint32_t reg(int n) const; // general register 0..31
	void set_reg(int n, uint32_t v);
	uint32_t pc() const;
	uint32_t cp0_status() const;
	void set_cp0_status(uint32_t v);

	// Debugging and tests: record every CACHE instruction executed between
	// the addresses from and to (inclusive) as (operation, address).
	struct cache_op {
		uint32_t op, addr;
	};
	int record_cache_ops(uint32_t from, uint32_t to);
	const std::vector<cache_op> &cache_ops() const { return cache_ops_; }

	// What the run saw.
	uint64_t instructions(bootsim_phase p) const { return counts_[p]; }
	uint64_t total_instructions() const;
	bool kernel_entered() const { return kernel_entered_; }
	const uint32_t *kernel_args() const { return kernel_args_; } // a0..a3 at entry
	uint32_t loader_main_addr() const { return loader_main_; }   // 0 if not reached
	uint32_t halt_pc() const { return halt_pc_; }
	// "reserved instruction at 0x80060008", "bad memory read of 4 bytes at
	// 0x9f000000 by the instruction at 0x80060008", ...
	const std::string &fault() const { return fault_; }
	// Address of the instruction that faulted (0 when not known).
	uint32_t fault_pc() const { return fault_pc_; }
	uint64_t uart_other_accesses() const { return uart_other_; }
	// Payload at kernel entry: the data area's uncompressed-size word of
	// bytes from 0x80060000 (empty if the kernel was not entered).
	const std::vector<uint8_t> &output_at_entry() const { return output_; }

      private:
	friend struct bootsim_hooks;
	void block(uint32_t addr, uint32_t size);
	void stop(bootsim_stop why);
	void locate_fault(bool replayable);
	uint32_t replay_fault_pc() const;
	bool phys(uint32_t addr, size_t n, uint32_t &out) const;

	bootsim_config cfg_;
	uc_struct *uc_ = nullptr;
	std::string error_;
	std::vector<uint8_t> ram_;
	uint32_t entry_ = 0, image_len_ = 0;
	bootsim_phase phase_ = BOOTSIM_MONITOR;
	bool jump_pending_ = false;
	uint64_t counts_[BOOTSIM_PHASES] = {};
	bool kernel_entered_ = false;
	uint32_t kernel_args_[4] = {};
	uint32_t loader_main_ = 0;
	uint32_t halt_pc_ = 0;
	std::string fault_;
	uint32_t fault_pc_ = 0;
	// The fault as the emulator reported it: an exception number, or a bad
	// access (what, size, address), inside the block [block_addr_, +size).
	bool fault_is_exception_ = false;
	uint32_t fault_exception_ = 0;
	std::string fault_access_;
	uint32_t block_addr_ = 0, block_size_ = 0;
	uint32_t fault_block_addr_ = 0, fault_block_size_ = 0;
	// The image as loaded, and whether the run starts from it untouched, so
	// that a fault can be located by running the same boot again.
	std::vector<uint8_t> image_;
	bool pristine_ = false;
	bool replay_ = false;
	uint32_t last_probe_ = 0;
	uint64_t uart_other_ = 0;
	std::vector<uint8_t> output_;
	std::vector<cache_op> cache_ops_;
	bootsim_stop stop_ = BOOTSIM_STOP_NONE;
};

// True if insn (at pc) is a branch or jump whose target is pc itself.
bool bootsim_is_self_branch(uint32_t insn, uint32_t pc);

#endif
