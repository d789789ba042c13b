// Simulated switch chip.
#include "ar8xxx_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

static struct ar8xxx_sim *bus_sim(struct mii_bus *bus)
{
	return static_cast<struct ar8xxx_sim *>(bus->priv);
}

// Rebuilds the byte address of a 32-bit register from the page and the two MDIO numbers. Page 0,
// address 0x14 and register 2 give 0x100 | 0x4 = 0x104. Bit 0 of the register number only selects
// the half, so both halves map to the same word.
static u32 full_reg(const struct ar8xxx_sim *sim, int addr, int reg)
{
	return (u32(sim->page) << 9) | (u32(addr & 7) << 6) | (u32(reg & 0x1e) << 1);
}

// The AR8327 and AR8337 (versions 0x12 and 0x13) keep their function
// registers elsewhere.
static bool ar8327_layout(const struct ar8xxx_sim *sim)
{
	return (sim->chip_id >> 8) >= 0x12;
}

// The MIB counter blocks: base register and stride of the ports' blocks,
// and the function register (operation in bits 26..24, busy bit 17).
struct mib_layout {
	u32 base, stride, func_reg;
};
constexpr int MIB_PORTS = 7;

// The layout follows the version byte of chip_id, so chip_id must be set before the first call.
static mib_layout mib_layout_of(const struct ar8xxx_sim *sim)
{
	if (ar8327_layout(sim))
		return { 0x1000, 0x100, 0x34 };
	if ((sim->chip_id >> 8) == 0x01)
		return { 0x19000, 0xa0, 0x80 };
	return { 0x20000, 0x100, 0x80 };
}

// A MIB operation the driver started: 1 flush, 3 capture.
static void mib_operation(struct ar8xxx_sim *sim, u32 op)
{
	mib_layout m = mib_layout_of(sim);
	std::vector<u32> &run = sim->mib_running;
	if (op == 3) {
		// The running words are copied as one block because they use the same offsets as the
		// counter registers: word i lands at base + 4 * i.
		for (size_t i = 0; i < run.size(); i++) {
			sim->regs[(m.base >> 2) + i] = run[i];
			if (sim->mib_clear_on_capture)
				run[i] = 0;
		}
	} else if (op == 1) {
		std::fill(run.begin(), run.end(), 0);
	}
}

// Side effects of a completed 32-bit write: operations whose busy bit the
// driver set complete at once (unless that bit is held stuck).
static void reg_written(struct ar8xxx_sim *sim, u32 reg, u32 val)
{
	// The word already holds the written value; the branches below turn it into what a later read
	// will see.
	u32 &r = sim->regs[reg >> 2];
	if (reg == 0) {
		// Version bits are read-only; the reset bit clears when done.
		r = (val & ~0xffffu & ~0x80000000u) | sim->chip_id;
	} else if (reg == 0x98 && !ar8327_layout(sim)) {
		// MDIO master: bit 27 read, bits 25..21 PHY, 20..16 register.
		int phy = int((val >> 21) & 0x1f), preg = int((val >> 16) & 0x1f);
		// A PHY number of 6 or more transfers nothing, but the busy bit still clears below. As an
		// example, 0x88410000 reads register 1 of PHY 2 and leaves the result in the low 16 bits.
		if ((val & 0x80000000u) && phy < 6) {
			if (val & BIT(27))
				r = (val & 0xffff0000u) | sim->phy_regs[phy][preg];
			else
				sim->phy_regs[phy][preg] = u16(val & 0xffff);
			// A reset written through the master register clears at once, while one written
			// directly to the PHY lasts until the register is first read.
			if (preg == 0 && !(val & BIT(27)))
				sim->phy_regs[phy][0] &= u16(~BMCR_RESET);
		}
		r &= ~0x80000000u;
	} else {
		// A MIB operation completes at once unless its busy bit is held.
		mib_layout m = mib_layout_of(sim);
		// The count test comes first so that indexing the map does not insert an empty entry for
		// this register.
		if (reg == m.func_reg && (val & BIT(17)) &&
		    !(sim->stuck.count(reg) && (sim->stuck[reg] & BIT(17))))
			mib_operation(sim, (val >> 24) & 7);
		struct busy_bit {
			u32 reg, busy;
		};
		static const busy_bit ar8216_busy[] = { { 0x40, BIT(3) },
			                                { 0x50, BIT(3) },
			                                { 0x80, BIT(17) } };
		static const busy_bit ar8327_busy[] = { { 0x34, BIT(17) },
			                                { 0x60c, BIT(31) },
			                                { 0x614, BIT(31) } };
		if (ar8327_layout(sim)) {
			for (auto &b : ar8327_busy)
				if (b.reg == reg)
					r &= ~b.busy;
		} else {
			for (auto &b : ar8216_busy)
				if (b.reg == reg)
					r &= ~b.busy;
		}
	}
	// Applied last, so stuck bits win over the busy clearing and the version handling above.
	auto it = sim->stuck.find(reg);
	if (it != sim->stuck.end())
		r |= it->second;
}

static void log_access(struct ar8xxx_sim *sim, char op, u32 reg, u32 val)
{
	sim->trace.push_back({ op, reg, val });
}

static int sim_read(struct mii_bus *bus, int addr, int regnum)
{
	struct ar8xxx_sim *sim = bus_sim(bus);
	if (!mutex_is_locked(&bus->mdio_lock))
		sim->unlocked_transfers++;
	if (irqs_disabled())
		sim->irq_off_transfers++;
	// The answer when nothing responds: addresses outside the two ranges, or the switch's range
	// when the chip is absent. Two such halves make the all-ones word that ar8xxx_id_chip refuses.
	int ret = 0xffff;
	if (addr < 6) {
		// The chip's PHYs leave reset as soon as they are asked.
		ret = sim->phy_regs[addr][regnum & 31];
		// The value was taken before the clearing, so the first read still shows the reset bit and
		// the next one does not.
		if ((regnum & 31) == 0)
			sim->phy_regs[addr][0] &= u16(~BMCR_RESET);
	} else if (addr >= 0x10 && addr <= 0x17 && !sim->absent) {
		u32 reg = full_reg(sim, addr, regnum);
		u32 word = sim->regs[reg >> 2];
		if (reg == 0) {
			u16 id = sim->chip_id;
			// Only low halves count, so a full 32-bit read counts once. With id_change_after at 3,
			// reads one to three return chip_id and the fourth onwards return it with bit 0
			// flipped.
			sim->id_reads += (regnum & 1) ? 0 : 1;
			if (sim->id_change_after && sim->id_reads > sim->id_change_after)
				id ^= 0x0001;
			word = (word & 0xffff0000u) | id;
		}
		if (!(regnum & 1)) {
			ret = word & 0xffff;
			sim->pend_read_lo = true;
			sim->pend_lo = u16(ret);
			sim->pend_addr = addr;
			sim->pend_reg = regnum;
		} else {
			ret = int(word >> 16);
			// A read enters the trace only when the high half follows the low half of the same
			// register; a lone half shows up in mdio_log alone.
			if (sim->pend_read_lo && sim->pend_addr == addr &&
			    sim->pend_reg == (regnum & ~1)) {
				log_access(sim, 'R', reg, (u32(ret) << 16) | sim->pend_lo);
				sim->last_read_valid = true;
				sim->last_read_reg = reg;
			}
			sim->pend_read_lo = false;
		}
	}
	sim->mdio_log.push_back({ false, addr, regnum, u16(ret) });
	return ret;
}

static int sim_write(struct mii_bus *bus, int addr, int regnum, u16 val)
{
	struct ar8xxx_sim *sim = bus_sim(bus);
	if (!mutex_is_locked(&bus->mdio_lock))
		sim->unlocked_transfers++;
	if (irqs_disabled())
		sim->irq_off_transfers++;
	sim->mdio_log.push_back({ true, addr, regnum, val });
	if (addr < 6) {
		sim->phy_regs[addr][regnum & 31] = val;
		return 0;
	}
	if (addr == 0x18 && regnum == 0) {
		// Nine bits are kept, so the highest address full_reg can form is 0x3fffc, the last of the
		// 0x10000 words.
		sim->page = val & 0x1ff;
		sim->page_selects++;
		// A new page drops half-finished accesses and ends the chance to merge an earlier read
		// with a later write into one M entry.
		sim->pend_write_half = false;
		sim->pend_read_lo = false;
		sim->last_read_valid = false;
		return 0;
	}
	if (addr < 0x10 || addr > 0x17)
		return 0;

	u32 reg = full_reg(sim, addr, regnum);
	u32 &word = sim->regs[reg >> 2];
	// The chip latches the first half and commits the word on the second.
	if (!sim->pend_write_half) {
		// Either half may come first. Side effects and the trace entry wait for the second, so an
		// operation never starts on half a word.
		sim->pend_write_half = true;
		sim->pend_addr = addr;
		sim->pend_reg = regnum & ~1;
		if (regnum & 1)
			word = (word & 0xffff) | (u32(val) << 16);
		else
			word = (word & 0xffff0000u) | val;
		return 0;
	}
	sim->pend_write_half = false;
	if (regnum & 1)
		word = (word & 0xffff) | (u32(val) << 16);
	else
		word = (word & 0xffff0000u) | val;
	u32 written = word;
	// The empty test matters because ar8xxx_sim_clear_trace empties the trace without resetting
	// last_read_valid.
	bool rmw = sim->last_read_valid && sim->last_read_reg == reg && !sim->trace.empty() &&
	           sim->trace.back().op == 'R' && sim->trace.back().reg == reg;
	if (rmw) {
		// The earlier R entry is turned into the M entry, so a read-modify-write counts as one
		// access and ar8xxx_sim_reads no longer counts its read.
		sim->trace.back().op = 'M';
		sim->trace.back().val = written;
	} else {
		log_access(sim, 'W', reg, written);
	}
	sim->last_read_valid = false;
	// The trace has already recorded the value as the driver wrote it, before busy bits clear.
	reg_written(sim, reg, written);
	return 0;
}

// The bus keeps a pointer back to sim, so the object must stay at the same address while the bus
// is in use.
void ar8xxx_sim_init(struct ar8xxx_sim *sim, u16 chip_id, const char *bus_id)
{
	sim->bus.name = "ar8xxx-sim";
	sim->bus.id = bus_id;
	sim->bus.read = sim_read;
	sim->bus.write = sim_write;
	sim->bus.priv = sim;
	sim->bus.of_node = nullptr;
	sim->chip_id = chip_id;
	sim->regs.assign(0x10000, 0);
	sim->regs[0] = chip_id;
	memset(sim->phy_regs, 0, sizeof(sim->phy_regs));
	for (auto &p : sim->phy_regs) {
		p[MII_BMCR] = BMCR_ANENABLE;
		p[2] = 0x004d;
		p[3] = 0xd041;
	}
	sim->page = 0;
	sim->stuck.clear();
	sim->id_change_after = 0;
	sim->id_reads = 0;
	sim->absent = false;
	sim->mib_clear_on_capture = false;
	// Depends on chip_id being set above. A stride of 0x100 gives 7 * 64 = 448 words, and 0xa0
	// gives 7 * 40 = 280.
	sim->mib_running.assign(MIB_PORTS * mib_layout_of(sim).stride / 4, 0);
	sim->trace.clear();
	sim->mdio_log.clear();
	sim->unlocked_transfers = 0;
	sim->irq_off_transfers = 0;
	sim->page_selects = 0;
	sim->pend_addr = sim->pend_reg = 0;
	sim->pend_read_lo = sim->pend_write_half = false;
	sim->pend_lo = 0;
	sim->last_read_valid = false;
	sim->last_read_reg = 0;
}

// The mask wraps the address into the register file and rounds down to a word, so 0x106 reads
// register 0x104.
u32 ar8xxx_sim_reg(const struct ar8xxx_sim *sim, u32 reg)
{
	return sim->regs[(reg & 0x3fffc) >> 2];
}

// Changes the stored word directly: no trace entry, no side effects and no stuck bits applied.
void ar8xxx_sim_set_reg(struct ar8xxx_sim *sim, u32 reg, u32 val)
{
	sim->regs[(reg & 0x3fffc) >> 2] = val;
}

// Resets only the measurements. Registers, the selected page, half-finished transfers and id_reads
// carry on.
void ar8xxx_sim_clear_trace(struct ar8xxx_sim *sim)
{
	sim->trace.clear();
	sim->mdio_log.clear();
	sim->unlocked_transfers = 0;
	sim->irq_off_transfers = 0;
	sim->page_selects = 0;
}

std::string ar8xxx_sim_format(const ar8xxx_sim_access &a)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%c 0x%05x 0x%08x", a.op, unsigned(a.reg), unsigned(a.val));
	return buf;
}

std::vector<u32> ar8xxx_sim_writes(const struct ar8xxx_sim *sim, u32 reg)
{
	std::vector<u32> out;
	for (auto &a : sim->trace)
		if (a.reg == reg && a.op != 'R')
			out.push_back(a.val);
	return out;
}

unsigned ar8xxx_sim_reads(const struct ar8xxx_sim *sim, u32 reg)
{
	unsigned n = 0;
	for (auto &a : sim->trace)
		if (a.reg == reg && a.op == 'R')
			n++;
	return n;
}

// A port or offset outside the running counters is ignored. With a stride of 0x100, port 2 and
// offset 0x10 give word 0x210 / 4 = 132. A wide counter also needs the word after it to be in
// range.
void ar8xxx_sim_mib_count(struct ar8xxx_sim *sim, int port, u32 offset, u64 n, bool wide)
{
	mib_layout m = mib_layout_of(sim);
	size_t i = (size_t(port) * m.stride + offset) / 4;
	if (port < 0 || port >= MIB_PORTS || i + (wide ? 1 : 0) >= sim->mib_running.size())
		return;
	u32 *w = &sim->mib_running[i];
	if (!wide) {
		w[0] = u32(w[0] + n);
		return;
	}
	// The pair is added as one 64-bit number so that a carry reaches the high word; a narrow
	// counter simply wraps at 32 bits.
	u64 v = (u64(w[1]) << 32 | w[0]) + n;
	w[0] = u32(v);
	w[1] = u32(v >> 32);
}

void ar8xxx_sim_set_stuck(struct ar8xxx_sim *sim, u32 reg, u32 mask)
{
	// Masks accumulate over calls. The key is compared with the full word address in reg_written,
	// so pass a word-aligned register.
	sim->stuck[reg] |= mask;
	sim->regs[(reg & 0x3fffc) >> 2] |= mask;
}
