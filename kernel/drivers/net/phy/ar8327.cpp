// AR8327 / AR8337 slots, attribute set and chip records.
#include <cstring>

#include "ar8216.h"

// The state exists from ar8327_hw_init until ar8327_cleanup; outside that span this returns null,
// so the slots and attribute handlers that use it depend on bring-up having run.
static struct ar8327_data *ar8327_data_of(struct ar8xxx_priv *priv)
{
	return static_cast<struct ar8327_data *>(priv->chip_data);
}

// ---- hardware initialisation ----

static int ar8327_hw_init(struct ar8xxx_priv *priv)
{
	// A repeated bring-up keeps the existing state. The braces zero a new one, so both CPU-side
	// port status values are 0 unless the board supplies them.
	if (!priv->chip_data)
		priv->chip_data = new ar8327_data{};
	struct ar8327_data *data = ar8327_data_of(priv);

	// Register/value pairs from the board; the two CPU-side port status
	// values are kept for port_init instead of being written now.
	const property *p = of_find_property(priv->of_node, "qca,ar8327-initvals");
	// A missing property, or one holding a string, is no error: the chip simply gets no board
	// values.
	if (p && !p->is_string) {
		// Testing i + 1 leaves out an unpaired last cell, so five cells give two pairs.
		for (size_t i = 0; i + 1 < p->cells.size(); i += 2) {
			// A register address must be a multiple of four and at most 0x3fffc. For example, 0x10
			// is written, while 0x12 is reported and skipped, and the loop goes on with the next
			// pair.
			u32 reg = p->cells[i], val = p->cells[i + 1];
			if (reg == u32(AR8327_REG_PORT_STATUS(0)))
				data->port0_status = val;
			else if (reg == u32(AR8327_REG_PORT_STATUS(6)))
				data->port6_status = val;
			else if (reg > 0x3fffc || (reg & 3))
				pr_warn("ar8327: ignoring initval for invalid register %08x", reg);
			else
				ar8xxx_reg_write(priv, int(reg), val);
		}
	}
	// No LED descriptions are read on this platform.
	data->leds = nullptr;
	data->num_leds = 0;
	priv->hw_initialised = true;
	return 0;
}

static void ar8327_cleanup(struct ar8xxx_priv *priv)
{
	// Deleting a null pointer does nothing, so this also works without a preceding bring-up.
	// Clearing the pointer makes a later ar8327_hw_init allocate afresh.
	delete ar8327_data_of(priv);
	priv->chip_data = nullptr;
}

// Turns off the PHYs' hibernation through their debug port before bring-up.
static void ar8327_phy_fixup(struct ar8xxx_priv *priv, int phy)
{
	struct mii_bus *bus = priv->mii_bus;
	// Register 0x1d selects the debug register and 0x1e carries its data, so the two writes must
	// stay in this order.
	mdiobus_write(bus, phy, 0x1d, 0x0b);
	mdiobus_write(bus, phy, 0x1e, 0x3c40);
}

// Clock delays of an RGMII-attached PHY, from its node's flags.
static void ar8337_rgmii_setup(struct ar8xxx_priv *priv, struct phy_device *phy)
{
	// Other interface modes, and a missing PHY, leave the delay settings as they are.
	if (!phy || phy->interface != PHY_INTERFACE_MODE_RGMII_ID)
		return;
	struct mii_bus *bus = priv->mii_bus;
	// The word starts at zero and is written even when neither flag is present, so a missing flag
	// clears its delay bit. Both flags together give 0x8100.
	u16 dbg = 0;
	if (of_property_read_bool(phy->of_node, "qca,txclk-delay-en"))
		dbg |= BIT(8);
	if (of_property_read_bool(phy->of_node, "qca,rxclk-delay-en"))
		dbg |= BIT(15);
	mdiobus_write(bus, phy->mdio_addr, 0x1d, 0x05);
	mdiobus_write(bus, phy->mdio_addr, 0x1e, dbg);
}

// ---- slots ----

static void ar8327_init_globals(struct ar8xxx_priv *priv)
{
	// Relies on the state allocated by ar8327_hw_init.
	struct ar8327_data *data = ar8327_data_of(priv);
	ar8xxx_reg_write(priv, AR8327_REG_FWD_CTRL0, 0x4f0);
	ar8xxx_reg_write(priv, AR8327_REG_FWD_CTRL1, 0x7f7f7f);
	// Only the low fourteen bits change, and 9028 fits in them.
	ar8xxx_reg_rmw(priv, AR8327_REG_MAX_FRAME_SIZE, 0x3fff, 9028);
	ar8xxx_reg_set(priv, 0x30, BIT(0));
	// This resets the recorded setting only; the chip's EEE register follows when ar8327_apply
	// runs.
	for (bool &e : data->eee_enabled)
		e = false;
}

static void ar8327_init_port(struct ar8xxx_priv *priv, int port)
{
	struct ar8327_data *data = ar8327_data_of(priv);
	// Ports 0 and 6 have no PHY of their own here, so they get the status words that
	// ar8327_hw_init kept from the board's list.
	if (port == 0) {
		ar8xxx_reg_write(priv, AR8327_REG_PORT_STATUS(port), data->port0_status);
	} else if (port == 6) {
		ar8xxx_reg_write(priv, AR8327_REG_PORT_STATUS(port), data->port6_status);
	} else {
		// The port is switched to zero and left there for 100 ms before its working value is
		// written. The sleep means this may run only where sleeping is allowed, and each PHY port
		// adds at least that delay.
		ar8xxx_reg_write(priv, AR8327_REG_PORT_STATUS(port), 0);
		msleep(100);
		ar8xxx_reg_write(priv, AR8327_REG_PORT_STATUS(port), 0x1200);
	}
	ar8xxx_reg_write(priv, AR8327_REG_PORT_HEADER(port), 0);
	ar8xxx_reg_write(priv, AR8327_REG_PORT_VLAN0(port), 0);
	ar8xxx_reg_write(priv, AR8327_REG_PORT_VLAN1(port), 0x3000);
	// The member map is left empty, so the port forwards to no other port until ar8327_port_setup
	// fills it in.
	ar8xxx_reg_write(priv, AR8327_REG_PORT_LOOKUP(port),
	                 AR8327_PORT_LOOKUP_STATE_FORWARD_LEARN);
}

static void ar8327_port_setup(struct ar8xxx_priv *priv, int port, u32 members)
{
	// The pvid is a slot number and vlan_id turns it into the real id, here in both modes, unlike
	// ar8216_port_mode_of, which uses the port number when VLANs are off.
	u32 pvid = priv->vlan_id[priv->pvid[port]];
	// The id goes into both halves of the register: id 100 gives 0x00640064.
	u32 vlan0 = (pvid << 16) | pvid, vlan1, lookup;

	if (priv->vlan_enabled) {
		lookup = members | AR8327_PORT_LOOKUP_IN_MODE_SECURE;
		u32 prio = priv->vlan_prio[port];
		// The priority takes the three bits above the id in each half, as in an 802.1Q tag.
		// Priority 5 with id 100 gives 0xa064a064. Priority 0 adds no bits and keeps the plain
		// value of vlan1.
		if (prio) {
			vlan0 |= (prio << 13) | (prio << 29);
			vlan1 = 0x50;
		} else {
			vlan1 = 0x40;
		}
	} else {
		// With VLANs off, the member map alone limits forwarding, and the port's priority setting
		// is not used.
		lookup = members;
		vlan1 = 0x3040;
	}
	ar8xxx_reg_write(priv, AR8327_REG_PORT_VLAN0(port), vlan0);
	ar8xxx_reg_write(priv, AR8327_REG_PORT_VLAN1(port), vlan1);
	// A plain write, which also clears the ingress mirror bit held in this register, so
	// ar8327_mirror_apply has to run after it for mirroring to stay on.
	ar8xxx_reg_write(priv, AR8327_REG_PORT_LOOKUP(port),
	                 lookup | AR8327_PORT_LOOKUP_STATE_FORWARD_LEARN);
}

static u32 ar8327_read_port_status(struct ar8xxx_priv *priv, int port)
{
	return ar8xxx_reg_read(priv, AR8327_REG_PORT_STATUS(port));
}

// EEE is on for a PHY port when its disable bit is clear.
static u32 ar8327_read_port_eee_status(struct ar8xxx_priv *priv, int port)
{
	// Ports without an internal PHY have no EEE bit and read as off.
	if (port < 1 || port > AR8XXX_NUM_PHYS)
		return 0;
	u32 ctrl = ar8xxx_reg_read(priv, AR8327_REG_EEE_CTRL);
	// The bits count PHYs from 0 while ports with a PHY start at 1, so port 1 is looked up as PHY
	// 0.
	return (ctrl & AR8327_EEE_CTRL_DISABLE_PHY(port - 1)) ? 0 : 1;
}

static int ar8327_atu_flush(struct ar8xxx_priv *priv)
{
	return ar8xxx_arl_flush_wait(priv, AR8327_REG_ATU_FUNC, AR8327_ATU_FUNC_BUSY,
	                             AR8327_ATU_FUNC_OP_FLUSH | AR8327_ATU_FUNC_BUSY);
}

static int ar8327_atu_flush_port(struct ar8xxx_priv *priv, int port)
{
	// The port number sits from bit 8 on, beside the command: port 3 contributes 0x300.
	return ar8xxx_arl_flush_wait(priv, AR8327_REG_ATU_FUNC, AR8327_ATU_FUNC_BUSY,
	                             (u32(port) << 8) | AR8327_ATU_FUNC_OP_FLUSH_PORT |
	                                     AR8327_ATU_FUNC_BUSY);
}

static void ar8327_vtu_op(struct ar8xxx_priv *priv, u32 op, u32 val)
{
	// An earlier operation must be finished before either register is touched. If the wait fails,
	// the new operation is dropped.
	if (ar8xxx_wait_bit(priv, AR8327_REG_VTU_FUNC1, AR8327_VTU_FUNC1_BUSY, 0))
		return;
	// The op word also holds the VLAN id, so only its low three bits are compared. The entry must
	// be in FUNC0 before FUNC1 starts the load; the caller builds it complete, with its valid bit.
	if ((op & 0x7) == AR8327_VTU_FUNC1_OP_LOAD)
		ar8xxx_reg_write(priv, AR8327_REG_VTU_FUNC0, val);
	ar8xxx_reg_write(priv, AR8327_REG_VTU_FUNC1, op | AR8327_VTU_FUNC1_BUSY);
}

static void ar8327_vtu_flush(struct ar8xxx_priv *priv)
{
	ar8327_vtu_op(priv, AR8327_VTU_FUNC1_OP_FLUSH, 0);
}

// Builds one table entry with an egress mode of two bits per port, from bit 4 for port 0 to bits
// 16 and 17 for port 6, below the fixed bits. With VLANs on, members 0x03, port 0 tagged and port
// 1 in its own VLAN, the fields are 2, 1 and five times 3, which gives 0x1bff60.
static void ar8327_vtu_load_vlan(struct ar8xxx_priv *priv, u32 vid, u32 members)
{
	u32 val = 0x180000; // entry valid, VID-based learning
	for (int p = 0; p < AR8327_NUM_PORTS; p++) {
		u32 mode;
		// The order of the tests matters: the tagged flag is checked before the port's own VLAN,
		// so a port flagged as tagged sends even its default VLAN with a tag. In the last case a
		// member whose default VLAN is another one is tagged whatever its flag says, so a port can
		// be untagged in one VLAN id only.
		if (!(members & BIT(p)))
			mode = 3; // not a member
		else if (!priv->vlan_enabled)
			mode = 0; // unmodified
		else if (priv->tagged_ports & BIT(p))
			mode = 2; // tagged
		else if (priv->vlan_id[priv->pvid[p]] == vid)
			mode = 1; // the port's own VLAN leaves untagged
		else
			mode = 2;
		val |= mode << (4 + 2 * p);
	}
	ar8327_vtu_op(priv, (vid << AR8327_VTU_FUNC1_VID_S) | AR8327_VTU_FUNC1_OP_LOAD, val);
}

// Follows the same steps as ar8216_mirror_apply: switch everything off, check the ports, then turn
// on what the settings ask for.
static void ar8327_mirror_apply(struct ar8xxx_priv *priv)
{
	// 0xf is no port number on this chip either, so nothing acts as monitor during the change.
	ar8xxx_reg_rmw(priv, AR8327_REG_FWD_CTRL0, AR8216_GLOBAL_CPUPORT_MIRROR_PORT,
	               0xfu << AR8216_GLOBAL_CPUPORT_MIRROR_PORT_S);
	// The two directions live in different registers, ingress in the lookup register and egress in
	// HOL_CTRL1, so every port needs two updates.
	for (int port = 0; port < AR8327_NUM_PORTS; port++) {
		ar8xxx_reg_rmw(priv, AR8327_REG_PORT_LOOKUP(port), AR8327_PORT_LOOKUP_ING_MIRROR_EN,
		               0);
		ar8xxx_reg_rmw(priv, AR8327_REG_PORT_HOL_CTRL1(port),
		               AR8327_PORT_HOL_CTRL1_EG_MIRROR_EN, 0);
	}

	int src = priv->mirror_source_port, mon = priv->mirror_monitor_port;
	// With a port out of range, or the same port as source and monitor, mirroring stays off as
	// left by the clearing above.
	if (src < 0 || src >= AR8327_NUM_PORTS || mon < 0 || mon >= AR8327_NUM_PORTS || src == mon)
		return;

	ar8xxx_reg_rmw(priv, AR8327_REG_FWD_CTRL0, AR8216_GLOBAL_CPUPORT_MIRROR_PORT,
	               u32(mon) << AR8216_GLOBAL_CPUPORT_MIRROR_PORT_S);
	if (priv->mirror_rx)
		ar8xxx_reg_set(priv, AR8327_REG_PORT_LOOKUP(src), AR8327_PORT_LOOKUP_ING_MIRROR_EN);
	if (priv->mirror_tx)
		ar8xxx_reg_set(priv, AR8327_REG_PORT_HOL_CTRL1(src),
		               AR8327_PORT_HOL_CTRL1_EG_MIRROR_EN);
}

// Address table walk: MAC bytes 2..5 in DATA0 (byte 2 in bits 31..24),
// bytes 0..1 in DATA1 bits 15..0, the port map in DATA1 bits 22..16.
static int ar8327_atu_entry_get(struct ar8xxx_priv *priv, bool first, u8 mac[6], u32 *portmap)
{
	// Zeroed data registers start the walk at the beginning. Later calls leave the last entry in
	// place as the point to continue from, so nothing else should change these registers during a
	// walk.
	if (first) {
		ar8xxx_reg_write(priv, AR8327_REG_ATU_DATA0, 0);
		ar8xxx_reg_write(priv, AR8327_REG_ATU_DATA1, 0);
		ar8xxx_reg_write(priv, AR8327_REG_ATU_DATA2, 0);
	}
	int ret = ar8xxx_arl_flush_wait(priv, AR8327_REG_ATU_FUNC, AR8327_ATU_FUNC_BUSY,
	                                AR8327_ATU_FUNC_OP_GET_NEXT | AR8327_ATU_FUNC_BUSY);
	if (ret)
		return ret;
	// The entry may be read only after the search has ended and the busy bit is clear.
	ret = ar8xxx_wait_bit(priv, AR8327_REG_ATU_FUNC, AR8327_ATU_FUNC_BUSY, 0);
	if (ret)
		return ret;
	u32 d0 = ar8xxx_reg_read(priv, AR8327_REG_ATU_DATA0);
	u32 d1 = ar8xxx_reg_read(priv, AR8327_REG_ATU_DATA1);
	*portmap = (d1 >> 16) & 0x7f;
	// No ports in the entry means that the walk is over; mac is then left unchanged.
	if (!*portmap)
		return -ENOENT;
	// For example, d1 = 0x00040011 and d0 = 0x22334455 give port map 0x04, which is port 2, and
	// address 00:11:22:33:44:55.
	mac[0] = u8(d1 >> 8);
	mac[1] = u8(d1);
	mac[2] = u8(d0 >> 24);
	mac[3] = u8(d0 >> 16);
	mac[4] = u8(d0 >> 8);
	mac[5] = u8(d0);
	return 0;
}

// ---- apply with the EEE step ----

static int ar8327_apply(struct switch_device *dev)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	// The common settings go first; if they fail, the EEE bits are left alone and the error is
	// passed on.
	int ret = ar8xxx_apply(dev);
	if (ret)
		return ret;
	struct ar8327_data *data = ar8327_data_of(priv);
	// The register bits mean disable, so an enabled PHY has its bit cleared and the others have
	// theirs set. Index 0 is the PHY of port 1.
	for (int i = 0; i < AR8XXX_NUM_PHYS; i++) {
		if (data->eee_enabled[i])
			ar8xxx_reg_rmw(priv, AR8327_REG_EEE_CTRL, AR8327_EEE_CTRL_DISABLE_PHY(i),
			               0);
		else
			ar8xxx_reg_rmw(priv, AR8327_REG_EEE_CTRL, 0,
			               AR8327_EEE_CTRL_DISABLE_PHY(i));
	}
	return ret;
}

// ---- attribute handlers of the AR8327 set ----

static int ar8327_sw_set_ports(struct switch_device *dev, struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	// All ids are checked before anything is changed, so a list with one bad port leaves the old
	// settings whole.
	for (int i = 0; i < val->len; i++)
		if (val->value.ports[i].id >= u32(dev->ports))
			return -EINVAL;

	// The list replaces the old membership: ports not named in it leave this VLAN, though their
	// pvid and tagged flag stay as they were.
	u8 *vt = &priv->vlan_members[val->port_vlan];
	*vt = 0;
	for (int i = 0; i < val->len; i++) {
		const struct switch_port *p = &val->value.ports[i];
		// A port tagged in a VLAN other than its default needs no flag, because
		// ar8327_vtu_load_vlan tags it there anyway.
		if (p->flags & SWITCH_PORT_FLAG_TAGGED) {
			// Tagged in its own default VLAN: the port sends that one tagged too.
			if (priv->pvid[p->id] == val->port_vlan)
				priv->tagged_ports |= u8(BIT(p->id));
		} else {
			// Joining untagged makes this VLAN the port's default. A port untagged in slot 1 that
			// is then listed untagged in slot 2 gets pvid 2; it remains a member of slot 1 but is
			// tagged there from then on.
			priv->tagged_ports &= u8(~BIT(p->id));
			priv->pvid[p->id] = u16(val->port_vlan);
		}
		*vt |= u8(BIT(p->id));
	}
	return 0;
}

static int ar8327_sw_get_ports(struct switch_device *dev, struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	u8 ports = priv->vlan_members[val->port_vlan];
	val->len = 0;
	// Entries are packed in ascending port order, so a map of 0x22 gives len 2 with ports 1 and 5.
	// The caller's array needs room for every port of the device.
	for (int i = 0; i < dev->ports; i++) {
		if (!(ports & BIT(i)))
			continue;
		struct switch_port *p = &val->value.ports[val->len++];
		p->id = u32(i);
		// Uses the same two conditions as the egress mode in ar8327_vtu_load_vlan, compared by
		// slot, so the two should be changed together.
		bool untagged = !(priv->tagged_ports & BIT(i)) && priv->pvid[i] == val->port_vlan;
		p->flags = untagged ? 0 : SWITCH_PORT_FLAG_TAGGED;
	}
	return 0;
}

static int ar8327_sw_set_arl_age_time(struct switch_device *dev, const struct switch_attribute *,
                                      struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	int age = val->value.i;
	if (age < 0)
		return -EINVAL;
	// Rounds to the nearest unit of seven seconds, so 300 becomes 43 units, or 301 seconds. The
	// result must fit 16 bits and not be zero: the accepted range runs from 4 to 458748 seconds.
	// It serves only as a check here, and the seconds are stored as given.
	long units = (long(age) + 3) / 7;
	if (units < 1 || units > 0xffff)
		return -EINVAL;
	priv->arl_age_time = age;
	return 0;
}

static int ar8327_sw_get_arl_age_time(struct switch_device *dev, const struct switch_attribute *,
                                      struct switch_value *val)
{
	val->value.i = swdev_to_ar8xxx(dev)->arl_age_time;
	return 0;
}

// Per-PHY settings exist for ports 1..5 only.
static int ar8327_check_phy_port(struct switch_device *dev, int port)
{
	if (port < 0 || port >= dev->ports)
		return -EINVAL;
	// A port that exists but has no such setting gets its own error code, distinct from the one
	// for a bad number.
	if (port == 0 || port == 6)
		return -EOPNOTSUPP;
	return 0;
}

static int ar8327_sw_set_vlan_prio(struct switch_device *dev, const struct switch_attribute *,
                                   struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	int ret = ar8327_check_phy_port(dev, val->port_vlan);
	if (ret)
		return ret;
	// The priority field of a VLAN tag has three bits, hence the limit of 7.
	if (val->value.i < 0 || val->value.i > 7)
		return -EINVAL;
	// Only recorded here; ar8327_port_setup puts it into the port's registers, and only while
	// VLANs are on.
	priv->vlan_prio[val->port_vlan] = u8(val->value.i);
	return 0;
}

static int ar8327_sw_get_vlan_prio(struct switch_device *dev, const struct switch_attribute *,
                                   struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	// Reading is allowed for ports 0 and 6 too, so only the range is checked and not
	// ar8327_check_phy_port as in the setter.
	if (val->port_vlan < 0 || val->port_vlan >= dev->ports)
		return -EINVAL;
	val->value.i = priv->vlan_prio[val->port_vlan];
	return 0;
}

static int ar8327_sw_set_eee(struct switch_device *dev, const struct switch_attribute *,
                             struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	int ret = ar8327_check_phy_port(dev, val->port_vlan);
	if (ret)
		return ret;
	// The array is indexed by PHY, so port 1 uses element 0; the check above rules out port 0 and
	// with it index -1. The chip sees the change at the next ar8327_apply.
	ar8327_data_of(priv)->eee_enabled[val->port_vlan - 1] = val->value.i != 0;
	return 0;
}

static int ar8327_sw_get_eee(struct switch_device *dev, const struct switch_attribute *,
                             struct switch_value *val)
{
	struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
	int ret = ar8327_check_phy_port(dev, val->port_vlan);
	if (ret)
		return ret;
	val->value.i = ar8327_data_of(priv)->eee_enabled[val->port_vlan - 1];
	return 0;
}

// IGMP settings are recorded per port; the global one sets every port.
static int ar8327_sw_set_igmp_snooping(struct switch_device *dev, const struct switch_attribute *,
                                       struct switch_value *val)
{
	struct ar8327_data *data = ar8327_data_of(swdev_to_ar8xxx(dev));
	// The second bound keeps the index inside the range of the per-port flags, whatever port count
	// the device reports.
	for (int p = 0; p < dev->ports && p < AR8327_NUM_PORTS; p++)
		data->igmp_snooping[p] = val->value.i != 0;
	return 0;
}

static int ar8327_sw_get_igmp_snooping(struct switch_device *dev, const struct switch_attribute *,
                                       struct switch_value *val)
{
	struct ar8327_data *data = ar8327_data_of(swdev_to_ar8xxx(dev));
	// Reports 1 only when every port has snooping on; a single port switched off through its own
	// attribute makes the global value 0.
	int all = 1;
	for (int p = 0; p < dev->ports && p < AR8327_NUM_PORTS; p++)
		all &= data->igmp_snooping[p];
	val->value.i = all;
	return 0;
}

static int ar8327_sw_set_igmp_v3(struct switch_device *dev, const struct switch_attribute *,
                                 struct switch_value *val)
{
	// Any nonzero value counts as on, and reading it back gives 1.
	ar8327_data_of(swdev_to_ar8xxx(dev))->igmp_v3 = val->value.i != 0;
	return 0;
}

static int ar8327_sw_get_igmp_v3(struct switch_device *dev, const struct switch_attribute *,
                                 struct switch_value *val)
{
	val->value.i = ar8327_data_of(swdev_to_ar8xxx(dev))->igmp_v3;
	return 0;
}

static int ar8327_sw_set_port_igmp_snooping(struct switch_device *dev,
                                            const struct switch_attribute *,
                                            struct switch_value *val)
{
	// Checked against both the device's port count and the chip's, as in the global handlers, but
	// a port outside them is an error here.
	if (val->port_vlan < 0 || val->port_vlan >= dev->ports ||
	    val->port_vlan >= AR8327_NUM_PORTS)
		return -EINVAL;
	ar8327_data_of(swdev_to_ar8xxx(dev))->igmp_snooping[val->port_vlan] = val->value.i != 0;
	return 0;
}

static int ar8327_sw_get_port_igmp_snooping(struct switch_device *dev,
                                            const struct switch_attribute *,
                                            struct switch_value *val)
{
	if (val->port_vlan < 0 || val->port_vlan >= dev->ports ||
	    val->port_vlan >= AR8327_NUM_PORTS)
		return -EINVAL;
	val->value.i = ar8327_data_of(swdev_to_ar8xxx(dev))->igmp_snooping[val->port_vlan];
	return 0;
}

// The mirror ports go up to 6 here, against 5 in the AR8216 set. Handlers with the ar8327_ prefix
// work on settings that only this set offers; the others are the same functions as in the AR8216
// set.
static const struct switch_attribute ar8327_sw_attr_globals[] = {
	{ 0, SWITCH_TYPE_INT, "enable_vlan", "Enable VLAN mode", ar8xxx_sw_set_vlan,
	  ar8xxx_sw_get_vlan, 0, 0, 1 },
	{ 0, SWITCH_TYPE_NOVAL, "reset_mibs", "Reset all MIB counters", ar8xxx_sw_set_reset_mibs,
	  nullptr, 0, 0, 0 },
	{ 0, SWITCH_TYPE_INT, "ar8xxx_mib_poll_interval",
	  "MIB polling interval in msecs (0 to disable)", ar8xxx_sw_set_mib_poll_interval,
	  ar8xxx_sw_get_mib_poll_interval, 0, 0, 0 },
	{ 0, SWITCH_TYPE_INT, "ar8xxx_mib_type", "MIB type (0=basic 1=extended)",
	  ar8xxx_sw_set_mib_type, ar8xxx_sw_get_mib_type, 0, 0, 0 },
	{ 0, SWITCH_TYPE_INT, "enable_mirror_rx", "Enable mirroring of RX packets",
	  ar8xxx_sw_set_mirror_rx_enable, ar8xxx_sw_get_mirror_rx_enable, 0, 0, 1 },
	{ 0, SWITCH_TYPE_INT, "enable_mirror_tx", "Enable mirroring of TX packets",
	  ar8xxx_sw_set_mirror_tx_enable, ar8xxx_sw_get_mirror_tx_enable, 0, 0, 1 },
	{ 0, SWITCH_TYPE_INT, "mirror_monitor_port", "Mirror monitor port",
	  ar8xxx_sw_set_mirror_monitor_port, ar8xxx_sw_get_mirror_monitor_port, 0, 0, 6 },
	{ 0, SWITCH_TYPE_INT, "mirror_source_port", "Mirror source port",
	  ar8xxx_sw_set_mirror_source_port, ar8xxx_sw_get_mirror_source_port, 0, 0, 6 },
	{ 0, SWITCH_TYPE_INT, "arl_age_time", "ARL age time (secs)", ar8327_sw_set_arl_age_time,
	  ar8327_sw_get_arl_age_time, 0, 0, 0 },
	{ 0, SWITCH_TYPE_STRING, "arl_table", "Get ARL table", nullptr, ar8xxx_sw_get_arl_table, 0,
	  0, 0 },
	{ 0, SWITCH_TYPE_NOVAL, "flush_arl_table", "Flush ARL table", ar8xxx_sw_set_flush_arl_table,
	  nullptr, 0, 0, 0 },
	{ 0, SWITCH_TYPE_INT, "igmp_snooping", "Enable IGMP Snooping", ar8327_sw_set_igmp_snooping,
	  ar8327_sw_get_igmp_snooping, 0, 0, 1 },
	{ 0, SWITCH_TYPE_INT, "igmp_v3", "Enable IGMPv3 support", ar8327_sw_set_igmp_v3,
	  ar8327_sw_get_igmp_v3, 0, 0, 1 },
};

// The enable_eee and vlan_prio setters refuse ports 0 and 6, while the per-port igmp_snooping
// setter accepts them.
static const struct switch_attribute ar8327_sw_attr_port[] = {
	{ 0, SWITCH_TYPE_NOVAL, "reset_mib", "Reset single port MIB counters",
	  ar8xxx_sw_set_port_reset_mib, nullptr, 0, 0, 0 },
	{ 0, SWITCH_TYPE_STRING, "mib", "Get port's MIB counters", nullptr, ar8xxx_sw_get_port_mib,
	  0, 0, 0 },
	{ 0, SWITCH_TYPE_INT, "enable_eee", "Enable EEE PHY sleep mode", ar8327_sw_set_eee,
	  ar8327_sw_get_eee, 0, 0, 1 },
	{ 0, SWITCH_TYPE_NOVAL, "flush_arl_table", "Flush port's ARL table entries",
	  ar8xxx_sw_set_flush_port_arl_table, nullptr, 0, 0, 0 },
	{ 0, SWITCH_TYPE_INT, "igmp_snooping", "Enable port's IGMP Snooping",
	  ar8327_sw_set_port_igmp_snooping, ar8327_sw_get_port_igmp_snooping, 0, 0, 1 },
	{ 0, SWITCH_TYPE_INT, "vlan_prio", "Port VLAN default priority (VLAN PCP) (0-7)",
	  ar8327_sw_set_vlan_prio, ar8327_sw_get_vlan_prio, 0, 0, 7 },
};

static const struct switch_attribute ar8327_sw_attr_vlan[] = {
	{ 0, SWITCH_TYPE_INT, "vid", "VLAN ID (0-4094)", ar8xxx_sw_set_vid, ar8xxx_sw_get_vid, 0, 0,
	  4094 },
};

// Positional like ar8216_sw_ops, so the order must match the struct. It differs in its tables, in
// the two port membership handlers, which work with a default VLAN per port, and in the apply
// step, which adds EEE.
static const struct switch_dev_ops ar8327_sw_ops = {
	{ ar8327_sw_attr_globals,
	  sizeof(ar8327_sw_attr_globals) / sizeof(ar8327_sw_attr_globals[0]) },
	{ ar8327_sw_attr_port, sizeof(ar8327_sw_attr_port) / sizeof(ar8327_sw_attr_port[0]) },
	{ ar8327_sw_attr_vlan, sizeof(ar8327_sw_attr_vlan) / sizeof(ar8327_sw_attr_vlan[0]) },
	ar8327_sw_get_ports,
	ar8327_sw_set_ports,
	ar8xxx_sw_get_pvid,
	ar8xxx_sw_set_pvid,
	ar8327_apply,
	ar8xxx_reset_switch,
	ar8xxx_sw_get_port_link,
	nullptr,
	ar8xxx_sw_get_port_stats,
};

// The slots that the two records below share. The designators must keep the declaration order of
// the struct, so the macro has to stay last in each record. The counters come from the AR8236
// table, which is why the count and byte indexes are the same as there.
#define AR8327_SLOTS(rgmii)                                                                        \
	.globals_init = ar8327_init_globals, .port_init = ar8327_init_port,                        \
	.port_setup = ar8327_port_setup, .port_status_read = ar8327_read_port_status,              \
	.port_eee_status_read = ar8327_read_port_eee_status, .arl_flush = ar8327_atu_flush,        \
	.arl_flush_port = ar8327_atu_flush_port, .vlan_table_flush = ar8327_vtu_flush,             \
	.vlan_table_load = ar8327_vtu_load_vlan, .phy_fixup = ar8327_phy_fixup,                    \
	.mirror_apply = ar8327_mirror_apply, .arl_entry_get = ar8327_atu_entry_get,                \
	.apply_config = ar8327_apply, .rgmii_setup = rgmii, .phy_read = nullptr,                   \
	.phy_write = nullptr, .mib_counters = ar8236_mibs.data(), .mib_count = 39,                 \
	.mib_func_reg = AR8327_REG_MIB_FUNC, .mib_rx_bytes_index = 15, .mib_tx_bytes_index = 31

// hw_init and cleanup belong together: the first allocates the chip state and the second frees it.
const struct ar8xxx_chip_desc ar8327_chip = {
	.caps = AR8XXX_CAP_GIGE | AR8XXX_CAP_MIB_COUNTERS,
	.start_at_probe = true,
	.low_half_first = true,
	.mib_port_base = 0x1000,
	.mib_port_stride = 0x100,
	.arl_ctrl_reg = AR8327_REG_ARL_CTRL,
	.hw_init = ar8327_hw_init,
	.cleanup = ar8327_cleanup,
	.name = "Atheros AR8327",
	.vlans = AR8XXX_MAX_VLANS,
	.ports = AR8327_NUM_PORTS,
	.switch_ops = &ar8327_sw_ops,
	AR8327_SLOTS(nullptr),
};

// Differs from the AR8327 record only in its name and in the RGMII delay set-up.
const struct ar8xxx_chip_desc ar8337_chip = {
	.caps = AR8XXX_CAP_GIGE | AR8XXX_CAP_MIB_COUNTERS,
	.start_at_probe = true,
	.low_half_first = true,
	.mib_port_base = 0x1000,
	.mib_port_stride = 0x100,
	.arl_ctrl_reg = AR8327_REG_ARL_CTRL,
	.hw_init = ar8327_hw_init,
	.cleanup = ar8327_cleanup,
	.name = "Atheros AR8337",
	.vlans = AR8XXX_MAX_VLANS,
	.ports = AR8327_NUM_PORTS,
	.switch_ops = &ar8327_sw_ops,
	AR8327_SLOTS(ar8337_rgmii_setup),
};
