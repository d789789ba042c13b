// A simulated AR8216-family switch chip behind an MDIO bus: the page
// register at MDIO address 0x18, the 32-bit register file reached through
// addresses 0x10..0x17, the chip-version register 0, busy bits that clear,
// five PHYs at MDIO addresses 0..4 and behind the MDIO master register 0x98,
// and a trace of every register access.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "../../kernel_services/mdio_bus.h"

// One 32-bit register access as the driver made it: R read, W write,
// M read-modify-write (a read and a write of one register under one page
// selection).
struct ar8xxx_sim_access {
	char op;
	u32 reg;
	u32 val;
};

// One raw MDIO transfer.
struct ar8xxx_sim_mdio {
	bool write;
	int addr;
	int reg;
	u16 val;
};

struct ar8xxx_sim {
	struct mii_bus bus;
	u16 chip_id;           // register 0 bits 15..0: version << 8 | revision
	std::vector<u32> regs; // 0x10000 words: the register file
	u16 phy_regs[6][32];
	u16 page;

	// Busy bits that never clear (register -> mask), for time-out tests.
	std::map<u32, u32> stuck;
	// Register 0's low half changes after this many reads (0: never).
	unsigned id_change_after;
	unsigned id_reads;
	// Every raw read of the switch's addresses returns all ones (no chip).
	bool absent;

	// MIB counters: the chip counts into running counters (words of each
	// port's block, at the offsets of the counter registers); the capture
	// operation copies them into the counter registers, where the driver
	// reads them, and the flush operation zeroes the running counters (the
	// captured values stay until the next capture). With
	// mib_clear_on_capture the capture also zeroes the running counters;
	// without it they keep counting (the default).
	bool mib_clear_on_capture;
	std::vector<u32> mib_running; // 7 port blocks

	std::vector<ar8xxx_sim_access> trace;
	std::vector<ar8xxx_sim_mdio> mdio_log;
	unsigned unlocked_transfers; // transfers made without mdio_lock held
	unsigned irq_off_transfers;  // transfers made with local interrupts off
	unsigned page_selects;

	// Transfer state of the access in progress.
	int pend_addr, pend_reg;
	bool pend_read_lo, pend_write_half;
	u16 pend_lo;
	bool last_read_valid;
	u32 last_read_reg;
};

void ar8xxx_sim_init(struct ar8xxx_sim *sim, u16 chip_id, const char *bus_id = "sim-mdio");
u32 ar8xxx_sim_reg(const struct ar8xxx_sim *sim, u32 reg);
void ar8xxx_sim_set_reg(struct ar8xxx_sim *sim, u32 reg, u32 val);
// Holds bits of a register set for good (a busy bit that never clears).
void ar8xxx_sim_set_stuck(struct ar8xxx_sim *sim, u32 reg, u32 mask);
void ar8xxx_sim_clear_trace(struct ar8xxx_sim *sim);
// "R 0x00104 0x12345678" lines.
std::string ar8xxx_sim_format(const ar8xxx_sim_access &a);
// Values written (W and M entries) to one register, in order.
std::vector<u32> ar8xxx_sim_writes(const struct ar8xxx_sim *sim, u32 reg);
// Counts N more events in port PORT's running counter at byte OFFSET of its
// block; a wide counter is a 64-bit pair, low word first.
void ar8xxx_sim_mib_count(struct ar8xxx_sim *sim, int port, u32 offset, u64 n, bool wide = false);
// Number of reads (R entries) of one register.
unsigned ar8xxx_sim_reads(const struct ar8xxx_sim *sim, u32 reg);
