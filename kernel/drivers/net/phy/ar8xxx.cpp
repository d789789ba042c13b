// AR8216-family switch driver core: register access over MDIO, the start,
// reset and apply sequences that program the chip through its record's
// slots, the switch's soft reset and PHY bring-up, the MIB counters, and the
// attribute handlers both attribute sets share. The chip families are in
// ar8216.cpp, ar8236.cpp, ar8229.cpp, ar8316.cpp and ar7240.cpp (over the
// slots of ar8216_family.cpp) and in ar8327.cpp; the probes and PHY glue in
// ar8xxx_probe.cpp.
#include "ar8216.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------

// Where a switch register lives on the bus.
static inline void split_addr(u32 regaddr, u16 *r1, u16 *r2, u16 *page)
{
	// The byte address is split into three parts: a 16-bit register number, a 3-bit PHY offset and
	// a 9-bit page. For example, 0x20104 becomes 0x10082 after the first shift, so r1 is 0x02, r2
	// is 4 and the page is 0x100. The mask 0x1e keeps r1 even, which leaves r1 + 1 for the upper
	// half of the same 32-bit register.
	regaddr >>= 1;
	*r1 = regaddr & 0x1e;
	regaddr >>= 5;
	*r2 = regaddr & 0x7;
	regaddr >>= 3;
	*page = regaddr & 0x1ff;
}

// Reads a 32-bit value as two 16-bit MDIO reads, low half at regnum and high half at regnum + 1.
// It neither locks nor selects a page: the register helpers below do both before they call it.
u32 ar8xxx_mii_read32(struct ar8xxx_priv *priv, int phy_id, int regnum)
{
	struct mii_bus *bus = priv->mii_bus;
	int lo = bus->read(bus, phy_id, regnum);
	int hi = bus->read(bus, phy_id, regnum + 1);
	// The mask matters when a read returns a negative int: without it the sign bits would fill the
	// high half as well.
	return (u32(hi) << 16) | (u32(lo) & 0xffff);
}

void ar8xxx_mii_write32(struct ar8xxx_priv *priv, int phy_id, int regnum, u32 val)
{
	struct mii_bus *bus = priv->mii_bus;
	u16 lo = val & 0xffff;
	u16 hi = u16(val >> 16);
	// The order of the two writes is a property of the chip record. While priv->chip is still
	// null, the high half goes first.
	if (priv->chip && priv->chip->low_half_first) {
		bus->write(bus, phy_id, regnum, lo);
		bus->write(bus, phy_id, regnum + 1, hi);
	} else {
		bus->write(bus, phy_id, regnum + 1, hi);
		bus->write(bus, phy_id, regnum, lo);
	}
}

// The selected page is state held in the switch, so the caller must keep mdio_lock from this write
// until its access is finished. Otherwise another access could change the page in between.
static void select_page(struct ar8xxx_priv *priv, u16 page)
{
	struct mii_bus *bus = priv->mii_bus;
	bus->write(bus, AR8XXX_PAGE_ADDR, 0, page);
	udelay(5);
}

// Runs access(phy_id, regnum) on the 32-bit register reg with its page
// selected, under the bus lock and with interrupts off; returns its result.
template <typename Access>
static u32 with_reg_page(struct ar8xxx_priv *priv, int reg, Access access)
{
	struct mii_bus *bus = priv->mii_bus;
	u16 r1, r2, page;
	irqflags_t flags;
	split_addr(u32(reg), &r1, &r2, &page);

	mutex_lock(&bus->mdio_lock);
	local_irq_save(flags);
	select_page(priv, page);
	// Switch registers answer at PHY addresses 0x10 to 0x17. Register 0x20104 is thus reached at
	// address 0x14, registers 2 and 3, once page 0x100 is selected.
	u32 val = access(0x10 | r2, r1);
	local_irq_restore(flags);
	mutex_unlock(&bus->mdio_lock);
	return val;
}

u32 ar8xxx_reg_read(struct ar8xxx_priv *priv, int reg)
{
	return with_reg_page(priv, reg, [priv](int phy_id, int regnum) {
		return ar8xxx_mii_read32(priv, phy_id, regnum);
	});
}

void ar8xxx_reg_write(struct ar8xxx_priv *priv, int reg, u32 val)
{
	with_reg_page(priv, reg, [priv, val](int phy_id, int regnum) {
		ar8xxx_mii_write32(priv, phy_id, regnum, val);
		// The value is returned only because with_reg_page expects a result from its callable; the
		// caller drops it.
		return val;
	});
}

// Clears the bits in mask, ORs in val and returns the value written. val is not masked, so any bit
// set in it ends up set in the register even if mask does not cover it.
u32 ar8xxx_reg_rmw(struct ar8xxx_priv *priv, int reg, u32 mask, u32 val)
{
	struct mii_bus *bus = priv->mii_bus;
	u16 r1, r2, page;
	split_addr(u32(reg), &r1, &r2, &page);

	// One hold of mdio_lock covers both the read and the write, so no other register access can
	// slip between them and have its change overwritten. For the same reason the raw MII helpers
	// are used here: ar8xxx_reg_read would try to take this non-recursive mutex again.
	mutex_lock(&bus->mdio_lock);
	select_page(priv, page);
	u32 ret = ar8xxx_mii_read32(priv, 0x10 | r2, r1);
	ret &= ~mask;
	ret |= val;
	ar8xxx_mii_write32(priv, 0x10 | r2, r1, ret);
	mutex_unlock(&bus->mdio_lock);
	return ret;
}

// Polls until the bits in mask equal val, which must therefore lie within mask. After an immediate
// first read come up to 20 more, 10 microseconds apart, so the delays alone add up to about 200
// microseconds before the time-out.
int ar8xxx_wait_bit(struct ar8xxx_priv *priv, int reg, u32 mask, u32 val)
{
	u32 t = ar8xxx_reg_read(priv, reg);
	if ((t & mask) == val)
		return 0;
	for (int timeout = 20; timeout > 0; timeout--) {
		udelay(10);
		cond_resched();
		t = ar8xxx_reg_read(priv, reg);
		if ((t & mask) == val)
			return 0;
	}
	pr_err("ar8216: timeout on reg %08x: %08x & %08x != %08x", unsigned(reg), t, mask, val);
	return -ETIMEDOUT;
}

// The slow counterpart of ar8xxx_wait_bit: it sleeps 1 to 2 ms between reads and logs nothing on
// time-out. It needs a context that may sleep, and polls sets the limit, so 10 polls give up after
// roughly 10 to 20 ms.
int ar8xxx_wait_clear(struct ar8xxx_priv *priv, int reg, u32 mask, int polls)
{
	int count = 0;
	for (;;) {
		u32 t = ar8xxx_reg_read(priv, reg);
		if ((t & mask) == 0)
			return 0;
		usleep_range(1000, 2000);
		cond_resched();
		if (++count >= polls)
			return -ETIMEDOUT;
	}
}

// Waits for the previous operation to finish before writing the new one, and returns without
// waiting for the new one. A flush may thus still be running when this returns 0; the next call
// waits for it.
int ar8xxx_arl_flush_wait(struct ar8xxx_priv *priv, int reg, u32 busy, u32 op)
{
	int ret = ar8xxx_wait_bit(priv, reg, busy, 0);
	if (ret)
		return ret;
	ar8xxx_reg_write(priv, reg, op);
	return 0;
}

// ---------------------------------------------------------------------------
// Start, reset and apply
// ---------------------------------------------------------------------------

int ar8xxx_start(struct ar8xxx_priv *priv)
{
	// While this flag is set, ar8xxx_apply ignores the VLAN table and isolates the ports, so the
	// flag has to stay set across the reset below, which applies the configuration.
	priv->initialising = true;
	int ret = priv->chip->hw_init(priv);
	if (ret)
		return ret;
	ret = ar8xxx_reset_switch(&priv->dev);
	if (ret)
		return ret;
	priv->initialising = false;
	// Polling starts last, once the hardware has been initialised and the reset has succeeded.
	ar8xxx_mib_start(priv);
	return 0;
}

int ar8xxx_reset_switch(struct switch_device *dev)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	const struct ar8xxx_chip_desc *chip = priv->chip;

	mutex_lock(&priv->reg_mutex);
	// Clears every field laid out from vlan_enabled through vlan_prio in one go, so the order of
	// members in the structure matters: a field moved into or out of that range changes what a
	// reset wipes.
	char *first = reinterpret_cast<char *>(&priv->vlan_enabled);
	char *end = reinterpret_cast<char *>(&priv->vlan_prio) + sizeof(priv->vlan_prio);
	memset(first, 0, size_t(end - first));

	// Each table index starts out with itself as VID: entry 5 has VID 5 until ar8xxx_sw_set_vid
	// changes it.
	for (int i = 0; i < dev->vlans; i++)
		priv->vlan_id[i] = u16(i);
	for (int i = 0; i < dev->ports; i++)
		chip->port_init(priv, i);

	priv->arl_age_time = AR8XXX_DEFAULT_ARL_AGE_TIME;
	priv->mirror_rx = false;
	priv->mirror_tx = false;
	priv->mirror_source_port = 0;
	priv->mirror_monitor_port = 0;

	chip->globals_init(priv);
	chip->arl_flush(priv); // a time-out is logged; reset goes on
	// The lock has to be dropped before the apply step, because ar8xxx_apply takes reg_mutex
	// itself and would deadlock if it were reached with the mutex held.
	mutex_unlock(&priv->reg_mutex);

	return chip->apply_config(dev);
}

int ar8xxx_apply(struct switch_device *dev)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	const struct ar8xxx_chip_desc *chip = priv->chip;
	// portmask[i] collects the ports that port i may forward to, one bit per port, without its own
	// bit. A port that is in no VLAN keeps 0.
	u8 portmask[AR8XXX_NUM_PORTS] = {};

	mutex_lock(&priv->reg_mutex);
	// The hardware table is emptied first and then refilled from vlan_members, so VLANs that have
	// lost all their members do not linger in the chip.
	chip->vlan_table_flush(priv);

	if (priv->initialising) {
		// Isolate every port around the CPU port.
		for (int i = 1; i < dev->ports; i++) {
			// Port 0 may reach every other port, and each of those may reach port 0 only. With six
			// ports, portmask[0] becomes 0x3e and the rest are 0x01.
			portmask[i] = 1;
			portmask[0] |= u8(1u << i);
		}
	} else {
		for (int j = 0; j < dev->vlans; j++) {
			// Most of a 4,096-entry table is empty: skip it eight entries
			// at a time.
			if (j % 8 == 0 && j + 8 <= dev->vlans) {
				u64 eight;
				memcpy(&eight, &priv->vlan_members[j], sizeof(eight));
				if (!eight) {
					// Together with the loop's own increment this advances by eight, one step for
					// each single-byte entry covered by the 64-bit load.
					j += 7;
					continue;
				}
			}
			u8 vp = priv->vlan_members[j];
			if (!vp)
				continue;
			// Each member may reach the other members, and the results of all VLANs are ORed
			// together. Members 0x07 add 0x06 to port 0, 0x05 to port 1 and 0x03 to port 2.
			for (int i = 0; i < dev->ports; i++) {
				u8 mask = u8(1u << i);
				if (vp & mask)
					portmask[i] |= vp & ~mask;
			}
			// The chip is given the configured VID, not the table index j, which is only the
			// software's key.
			chip->vlan_table_load(priv, priv->vlan_id[j], priv->vlan_members[j]);
		}
	}

	for (int i = 0; i < dev->ports; i++)
		chip->port_setup(priv, i, portmask[i]);

	chip->mirror_apply(priv);

	// A zero register address in the chip record means that the ageing time is not programmed
	// here.
	if (chip->arl_ctrl_reg) {
		// Adding 3 before the division by 7 rounds to the nearest unit: 300 gives 303 / 7 = 43,
		// where plain division would give 42. The result has to fit in 16 bits, as ar8xxx_reg_rmw
		// does not trim it to the mask.
		u32 age = u32((priv->arl_age_time + 3) / 7);
		ar8xxx_reg_rmw(priv, int(chip->arl_ctrl_reg), 0xffff, age);
	}
	mutex_unlock(&priv->reg_mutex);
	return 0;
}

// ---------------------------------------------------------------------------
// Hardware initialisation
// ---------------------------------------------------------------------------

int ar8xxx_sw_reset_chip(struct ar8xxx_priv *priv)
{
	ar8xxx_reg_write(priv, AR8216_REG_CTRL, AR8216_CTRL_RESET);
	// The reset bit clears itself when the chip is done. With 1000 polls of 1 to 2 ms each, a chip
	// that never finishes is given up after one to two seconds or a little more.
	return ar8xxx_wait_clear(priv, AR8216_REG_CTRL, AR8216_CTRL_RESET, 1000);
}

void ar8xxx_phy_init(struct ar8xxx_priv *priv)
{
	// PHY registers are reached through the switch's own MII bus if one has been set up, otherwise
	// through the bus that also carries the switch registers.
	struct mii_bus *bus = priv->sw_mii_bus ? priv->sw_mii_bus : priv->mii_bus;

	for (int i = 0; i < AR8XXX_NUM_PHYS; i++) {
		if (priv->chip->phy_fixup)
			priv->chip->phy_fixup(priv, i);
		mdiobus_write(bus, i, MII_ADVERTISE, 0x0de0);
		if (priv->chip->caps & AR8XXX_CAP_GIGE)
			mdiobus_write(bus, i, MII_CTRL1000, 0x0200);
		// BMCR_RESET clears itself when a PHY has finished, which is what the loop below polls
		// for. All PHYs are reset first and waited for together, so their reset times overlap.
		mdiobus_write(bus, i, MII_BMCR, BMCR_RESET | BMCR_ANENABLE);
	}

	// Wait for the PHYs to leave reset; settle briefly once they have.
	for (int tries = 0; tries < 30; tries++) {
		// Up to 30 rounds of at least 20 ms allow the PHYs 600 ms or more. One PHY still in reset
		// is enough to require another round.
		msleep(20);
		bool pending = false;
		for (int i = 0; i < AR8XXX_NUM_PHYS; i++) {
			int val = mdiobus_read(bus, i, MII_BMCR);
			// A negative value is a bus error, not register contents, and its set bits could be
			// mistaken for BMCR_RESET. Waiting ends at once.
			if (val < 0)
				return;
			if (val & BMCR_RESET)
				pending = true;
		}
		if (!pending) {
			usleep_range(1000, 2000);
			return;
		}
	}
}

// ---------------------------------------------------------------------------
// MIB counters
// ---------------------------------------------------------------------------

static int mib_func(struct ar8xxx_priv *priv, u32 op)
{
	int reg = int(priv->chip->mib_func_reg);
	// The operation code and the busy bit go out in a single write, and the wait below then
	// watches for the chip to clear the busy bit.
	ar8xxx_reg_rmw(priv, reg, AR8216_MIB_FUNC, (op << AR8216_MIB_FUNC_S) | AR8216_MIB_BUSY);
	return ar8xxx_wait_clear(priv, reg, AR8216_MIB_BUSY, 10);
}

int ar8xxx_mib_capture(struct ar8xxx_priv *priv)
{
	return mib_func(priv, AR8216_MIB_FUNC_CAPTURE);
}

// Adds one port's captured counters to its totals; the caller holds
// mib_lock.
static void mib_fetch_port(struct ar8xxx_priv *priv, int port)
{
	const struct ar8xxx_chip_desc *chip = priv->chip;
	u32 base = chip->mib_port_base + chip->mib_port_stride * u32(port);
	// mib_stats is one flat array with a row of mib_count totals per port. With 40 counters per
	// port, port 2 would begin at index 80.
	u64 *stats = priv->mib_stats + size_t(port) * chip->mib_count;
	for (u32 i = 0; i < chip->mib_count; i++) {
		const ar8xxx_mib_desc *m = &chip->mib_counters[i];
		// A counter of size 2 spans two 32-bit registers, low word first, with the high word 4
		// bytes further on.
		u64 v = ar8xxx_reg_read(priv, int(base + m->offset));
		if (m->size == 2)
			v |= u64(ar8xxx_reg_read(priv, int(base + m->offset + 4))) << 32;
		stats[i] += v;
	}
}

// Captures the chip's counters, restarts its running counters from zero
// and adds what was captured to the totals of every port. Whether the chip
// clears its running counters on capture or keeps them, after the flush
// each capture holds just what was counted since the one before, so the
// totals count from the last reset on. The caller holds mib_lock.
static int mib_collect(struct ar8xxx_priv *priv)
{
	int ret = ar8xxx_mib_capture(priv);
	// The totals are touched only if both capture and flush succeed. Adding a capture whose flush
	// failed could count the same events again on the next round.
	if (!ret)
		ret = mib_func(priv, AR8216_MIB_FUNC_FLUSH);
	if (ret)
		return ret; // what the chip holds is collected next time
	for (int p = 0; p < priv->dev.ports; p++)
		mib_fetch_port(priv, p);
	return 0;
}

void ar8xxx_mib_work_func(struct work_struct *work)
{
	struct delayed_work *dw = to_delayed_work(work);
	struct ar8xxx_priv *priv = container_of(dw, struct ar8xxx_priv, mib_work);

	mutex_lock(&priv->mib_lock);
	// The result is dropped on purpose of the cycle: after a failure the totals stay as they were
	// and the next run tries again.
	mib_collect(priv);
	mutex_unlock(&priv->mib_lock);
	// The work queues itself again after each run, and an interval of 0 ends the chain. The delay
	// counts from the end of the collection, outside mib_lock.
	if (priv->mib_poll_interval)
		schedule_delayed_work(&priv->mib_work, msecs_to_jiffies(priv->mib_poll_interval));
}

void ar8xxx_mib_start(struct ar8xxx_priv *priv)
{
	// An interval of 0 switches off only the periodic collection; ar8xxx_sw_get_port_mib still
	// collects on demand.
	if (!(priv->chip->caps & AR8XXX_CAP_MIB_COUNTERS) || !priv->mib_poll_interval)
		return;
	schedule_delayed_work(&priv->mib_work, msecs_to_jiffies(priv->mib_poll_interval));
}

void ar8xxx_mib_stop(struct ar8xxx_priv *priv)
{
	// This waits for a running handler to finish, and that handler takes mib_lock. Calling it with
	// mib_lock held would therefore deadlock.
	cancel_delayed_work_sync(&priv->mib_work);
}

// ---------------------------------------------------------------------------
// Attribute handlers shared by both sets
// ---------------------------------------------------------------------------

int ar8xxx_sw_set_vlan(struct switch_device *dev, const struct switch_attribute *,
                       struct switch_value *val)
{
	// Only the software flag changes here; no register is written.
	swdev_to_ar8xxx(dev)->vlan_enabled = val->value.i != 0;
	return 0;
}

int ar8xxx_sw_get_vlan(struct switch_device *dev, const struct switch_attribute *,
                       struct switch_value *val)
{
	val->value.i = swdev_to_ar8xxx(dev)->vlan_enabled;
	return 0;
}

int ar8xxx_sw_set_vid(struct switch_device *dev, const struct switch_attribute *,
                      struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (val->port_vlan < 0 || val->port_vlan >= dev->vlans)
		return -EINVAL;
	// VIDs go into 12-bit register fields: only 0..4094 are meaningful.
	if (val->value.i < 0 || val->value.i > AR8XXX_VID_MAX)
		return -EINVAL;
	// port_vlan is the index of the table entry and value.i the VID it stands for. The chip learns
	// of the new VID when ar8xxx_apply next loads the table.
	priv->vlan_id[val->port_vlan] = u16(val->value.i);
	return 0;
}

int ar8xxx_sw_get_vid(struct switch_device *dev, const struct switch_attribute *,
                      struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (val->port_vlan < 0 || val->port_vlan >= dev->vlans)
		return -EINVAL;
	val->value.i = priv->vlan_id[val->port_vlan];
	return 0;
}

int ar8xxx_sw_set_pvid(struct switch_device *dev, int port, int vlan)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (vlan < 0 || vlan >= dev->vlans || port < 0 || port >= AR8XXX_NUM_PORTS)
		return -EINVAL;
	// What is stored is an index into the VLAN table, not a VID, in line with ar8xxx_sw_set_ports,
	// which stores port_vlan here.
	priv->pvid[port] = u16(vlan);
	return 0;
}

int ar8xxx_sw_get_pvid(struct switch_device *dev, int port, int *vlan)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (port < 0 || port >= AR8XXX_NUM_PORTS)
		return -EINVAL;
	*vlan = priv->pvid[port];
	return 0;
}

// Member ports index 8-entry tables and 8-bit masks: a list naming a port
// the switch does not have is refused whole.
static int check_port_list(struct switch_device *dev, const struct switch_value *val)
{
	for (int i = 0; i < val->len; i++)
		if (val->value.ports[i].id >= u32(dev->ports))
			return -EINVAL;
	return 0;
}

int ar8xxx_sw_get_ports(struct switch_device *dev, struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	u8 ports = priv->vlan_members[val->port_vlan];
	val->len = 0;
	for (int i = 0; i < dev->ports; i++) {
		if (!(ports & BIT(i)))
			continue;
		struct switch_port *p = &val->value.ports[val->len++];
		p->id = u32(i);
		// tagged_ports is a single mask for the whole switch, so a port is reported as tagged, or
		// untagged, alike in each VLAN it belongs to.
		p->flags = (priv->tagged_ports & BIT(i)) ? SWITCH_PORT_FLAG_TAGGED : 0;
	}
	return 0;
}

int ar8xxx_sw_set_ports(struct switch_device *dev, struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	// The list is checked before anything is modified, so a refused request leaves membership,
	// tagging and PVIDs as they were.
	int ret = check_port_list(dev, val);
	if (ret)
		return ret;

	// The new list replaces the old membership instead of adding to it; an empty list leaves the
	// VLAN without members.
	u8 *vt = &priv->vlan_members[val->port_vlan];
	*vt = 0;
	for (int i = 0; i < val->len; i++) {
		const struct switch_port *p = &val->value.ports[i];
		if (p->flags & SWITCH_PORT_FLAG_TAGGED) {
			// A tagged port keeps its PVID and its membership in other VLANs.
			priv->tagged_ports |= u8(BIT(p->id));
		} else {
			// Making a port untagged also moves it. If port 3 is listed untagged for entry 2,
			// pvid[3] becomes 2 and bit 0x08 is cleared from every other entry.
			priv->tagged_ports &= u8(~BIT(p->id));
			priv->pvid[p->id] = u16(val->port_vlan);
			// An untagged port belongs to one VLAN only.
			for (int j = 0; j < dev->vlans; j++)
				if (j != val->port_vlan)
					priv->vlan_members[j] &= u8(~BIT(p->id));
		}
		*vt |= u8(BIT(p->id));
	}
	return 0;
}

int ar8xxx_sw_set_reset_mibs(struct switch_device *dev, const struct switch_attribute *,
                             struct switch_value *)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (!(priv->chip->caps & AR8XXX_CAP_MIB_COUNTERS))
		return -EOPNOTSUPP;
	// The lock spans both the flush and the clearing of the totals, so the polling work cannot add
	// old counts in between. If the flush fails, the totals are kept.
	mutex_lock(&priv->mib_lock);
	int ret = mib_func(priv, AR8216_MIB_FUNC_FLUSH);
	if (!ret) {
		size_t n = size_t(dev->ports) * priv->chip->mib_count;
		std::fill(priv->mib_stats, priv->mib_stats + n, 0);
	}
	mutex_unlock(&priv->mib_lock);
	return ret;
}

int ar8xxx_sw_set_mib_poll_interval(struct switch_device *dev, const struct switch_attribute *,
                                    struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (val->value.i < 0)
		return -EINVAL;
	// The work is stopped before the interval changes, since its handler reads the interval to
	// decide whether to queue itself again. Starting it afterwards applies the new period at once,
	// and 0 leaves polling off.
	ar8xxx_mib_stop(priv);
	priv->mib_poll_interval = unsigned(val->value.i);
	ar8xxx_mib_start(priv);
	return 0;
}

int ar8xxx_sw_get_mib_poll_interval(struct switch_device *dev, const struct switch_attribute *,
                                    struct switch_value *val)
{
	val->value.i = int(swdev_to_ar8xxx(dev)->mib_poll_interval);
	return 0;
}

int ar8xxx_sw_set_mib_type(struct switch_device *dev, const struct switch_attribute *,
                           struct switch_value *val)
{
	if (val->value.i != 0 && val->value.i != 1)
		return -EINVAL;
	swdev_to_ar8xxx(dev)->mib_type = val->value.i;
	return 0;
}

int ar8xxx_sw_get_mib_type(struct switch_device *dev, const struct switch_attribute *,
                           struct switch_value *val)
{
	val->value.i = swdev_to_ar8xxx(dev)->mib_type;
	return 0;
}

// Generates a setter that stores expr in the field and programs the chip straight away, without
// waiting for ar8xxx_apply. expr may use the generated function's val. mirror_apply runs with
// reg_mutex held here, as it does in ar8xxx_apply, so it must not take that mutex.
#define MIRROR_SETTER(fn, field, expr)                                                             \
	int fn(struct switch_device *dev, const struct switch_attribute *,                         \
	       struct switch_value *val)                                                           \
	{                                                                                          \
		struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);                                   \
		mutex_lock(&priv->reg_mutex);                                                      \
		priv->field = (expr);                                                              \
		priv->chip->mirror_apply(priv);                                                    \
		mutex_unlock(&priv->reg_mutex);                                                    \
		return 0;                                                                          \
	}
#define MIRROR_GETTER(fn, field)                                                                   \
	int fn(struct switch_device *dev, const struct switch_attribute *,                         \
	       struct switch_value *val)                                                           \
	{                                                                                          \
		val->value.i = swdev_to_ar8xxx(dev)->field;                                        \
		return 0;                                                                          \
	}

MIRROR_SETTER(ar8xxx_sw_set_mirror_rx_enable, mirror_rx, val->value.i != 0)
MIRROR_GETTER(ar8xxx_sw_get_mirror_rx_enable, mirror_rx)
MIRROR_SETTER(ar8xxx_sw_set_mirror_tx_enable, mirror_tx, val->value.i != 0)
MIRROR_GETTER(ar8xxx_sw_get_mirror_tx_enable, mirror_tx)
MIRROR_SETTER(ar8xxx_sw_set_mirror_monitor_port, mirror_monitor_port, val->value.i)
MIRROR_GETTER(ar8xxx_sw_get_mirror_monitor_port, mirror_monitor_port)
MIRROR_SETTER(ar8xxx_sw_set_mirror_source_port, mirror_source_port, val->value.i)
MIRROR_GETTER(ar8xxx_sw_get_mirror_source_port, mirror_source_port)

int ar8xxx_sw_get_arl_table(struct switch_device *dev, const struct switch_attribute *,
                            struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	// The text is built in a buffer belonging to the device and returned by pointer, so the next
	// call overwrites it.
	char *buf = priv->arl_buf;
	size_t len = sizeof(priv->arl_buf), n = 0;

	mutex_lock(&priv->reg_mutex);
	n += size_t(snprintf(buf + n, len - n, "address resolution table\n"));
	u8 mac[6];
	u32 portmap;
	// snprintf returns the length it wanted to write, so n can pass len when a line is cut off.
	// The test n < len then ends the loop before len - n can wrap around.
	for (int i = 0; i < 1024 && n < len; i++) {
		// The second argument is true only for the first entry and tells the slot to start a new
		// walk; a nonzero return ends the list.
		if (priv->chip->arl_entry_get(priv, i == 0, mac, &portmap))
			break;
		n += size_t(snprintf(buf + n, len - n,
		                     "Ports 0x%02x: MAC %02x:%02x:%02x:%02x:%02x:%02x\n", portmap,
		                     mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]));
	}
	mutex_unlock(&priv->reg_mutex);
	val->value.s = buf;
	// If the text was cut off, n is larger than what is in the buffer. With len 100, n at 90 and a
	// line of 40, n becomes 130 and the reported length is 99.
	val->len = int(std::min(n, len - 1));
	return 0;
}

int ar8xxx_sw_set_flush_arl_table(struct switch_device *dev, const struct switch_attribute *,
                                  struct switch_value *)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	mutex_lock(&priv->reg_mutex);
	int ret = priv->chip->arl_flush(priv);
	mutex_unlock(&priv->reg_mutex);
	return ret;
}

int ar8xxx_sw_set_flush_port_arl_table(struct switch_device *dev, const struct switch_attribute *,
                                       struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	// For per-port attributes port_vlan carries a port number, hence the check against the number
	// of ports.
	if (val->port_vlan < 0 || val->port_vlan >= dev->ports)
		return -EINVAL;
	mutex_lock(&priv->reg_mutex);
	int ret = priv->chip->arl_flush_port(priv, val->port_vlan);
	mutex_unlock(&priv->reg_mutex);
	return ret;
}

int ar8xxx_sw_set_port_reset_mib(struct switch_device *dev, const struct switch_attribute *,
                                 struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (!(priv->chip->caps & AR8XXX_CAP_MIB_COUNTERS))
		return -EOPNOTSUPP;
	if (val->port_vlan < 0 || val->port_vlan >= dev->ports)
		return -EINVAL;
	// The flush is for all ports: the others keep what it collects.
	mutex_lock(&priv->mib_lock);
	int ret = mib_collect(priv);
	if (!ret) {
		// Only this port's row is cleared, after the collection has added the latest counts to
		// every row.
		u64 *stats = priv->mib_stats + size_t(val->port_vlan) * priv->chip->mib_count;
		std::fill(stats, stats + priv->chip->mib_count, 0);
	}
	mutex_unlock(&priv->mib_lock);
	return ret;
}

int ar8xxx_sw_get_port_mib(struct switch_device *dev, const struct switch_attribute *,
                           struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	const struct ar8xxx_chip_desc *chip = priv->chip;
	if (!(chip->caps & AR8XXX_CAP_MIB_COUNTERS))
		return -EOPNOTSUPP;
	if (val->port_vlan < 0 || val->port_vlan >= dev->ports)
		return -EINVAL;

	mutex_lock(&priv->mib_lock);
	// Collecting here makes the text current instead of as old as the last poll. If it fails, the
	// text is still formatted, but the error is returned in its place below.
	int ret = mib_collect(priv);
	char *buf = priv->mib_buf;
	size_t len = sizeof(priv->mib_buf), n = 0;
	n += size_t(snprintf(buf, len, "Port %d MIB counters\n", val->port_vlan));
	const u64 *stats = priv->mib_stats + size_t(val->port_vlan) * chip->mib_count;
	for (u32 i = 0; i < chip->mib_count && n < len; i++)
		n += size_t(snprintf(buf + n, len - n, "%-12s: %llu\n", chip->mib_counters[i].name,
		                     static_cast<unsigned long long>(stats[i])));
	mutex_unlock(&priv->mib_lock);
	if (ret)
		return ret;
	val->value.s = buf;
	val->len = int(std::min(n, len - 1));
	return 0;
}

int ar8xxx_sw_get_port_link(struct switch_device *dev, int port, struct switch_port_link *link)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	if (port < 0 || port >= dev->ports)
		return -EINVAL;
	// The slot returns the status in the AR8216 bit layout whatever the chip, so the decoding
	// below is common to all of them.
	u32 status = priv->chip->port_status_read(priv, port);
	*link = {};
	link->aneg = status & AR8216_PORT_STATUS_LINK_AUTO;
	link->link = status & AR8216_PORT_STATUS_LINK_UP;
	// Without a link, speed, duplex and flow control keep the zero values assigned above.
	if (!link->link)
		return 0;
	link->duplex = status & AR8216_PORT_STATUS_DUPLEX;
	link->tx_flow = status & AR8216_PORT_STATUS_TXFLOW;
	link->rx_flow = status & AR8216_PORT_STATUS_RXFLOW;
	switch (status & AR8216_PORT_STATUS_SPEED) {
	case AR8216_PORT_STATUS_SPEED_10: link->speed = SWITCH_PORT_SPEED_10; break;
	case AR8216_PORT_STATUS_SPEED_100: link->speed = SWITCH_PORT_SPEED_100; break;
	case AR8216_PORT_STATUS_SPEED_1000: link->speed = SWITCH_PORT_SPEED_1000; break;
	default: link->speed = SWITCH_PORT_SPEED_UNKNOWN; break;
	}
	return 0;
}

int ar8xxx_sw_get_port_stats(struct switch_device *dev, int port, struct switch_port_stats *stats)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	const struct ar8xxx_chip_desc *chip = priv->chip;
	if (port < 0 || port >= dev->ports)
		return -EINVAL;
	if (!(chip->caps & AR8XXX_CAP_MIB_COUNTERS))
		return -EOPNOTSUPP;
	mutex_lock(&priv->mib_lock);
	// Reads the accumulated totals without asking the chip for new counts, so the figures are as
	// old as the last successful collection. The chip record says which entries of the port's row
	// hold the byte counts.
	const u64 *s = priv->mib_stats + size_t(port) * chip->mib_count;
	stats->rx_bytes = s[chip->mib_rx_bytes_index];
	stats->tx_bytes = s[chip->mib_tx_bytes_index];
	mutex_unlock(&priv->mib_lock);
	return 0;
}
