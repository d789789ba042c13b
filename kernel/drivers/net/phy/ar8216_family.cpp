// The slots that the five chips of the AR8216 register layout share (the
// AR8216, AR8236, AR8229, AR8316 and the AR724X/AR933X built-in switch):
// port set-up of that layout, port defaults, port status, the hardware VLAN
// table, address-table flushes and walk, mirroring, and the AR8216
// attribute set. What differs between the five is in each chip's own file.
#include "ar8216_family.h"

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

struct ar8216_port_mode ar8216_port_mode_of(struct ar8xxx_priv *priv, int port)
{
	// With VLANs on, the default id takes two lookups: pvid[port] gives a slot, and vlan_id turns
	// that slot into the id on the wire. For example, pvid[port] = 3 and vlan_id[3] = 100 yield
	// 100, not 3.
	if (priv->vlan_enabled) {
		u32 egress = (priv->tagged_ports & BIT(port)) ? AR8216_OUT_ADD_VLAN
		                                              : AR8216_OUT_STRIP_VLAN;
		return { egress, AR8216_IN_SECURE, priv->vlan_id[priv->pvid[port]] };
	}
	// With VLANs off, tags pass through unchanged and the port number serves as the default id, so
	// port 3 gets id 3 and no two ports share one.
	return { AR8216_OUT_KEEP, AR8216_IN_PORT_ONLY, u32(port) };
}

// The members argument is a bit map of ports, so 0x21 lets this port send to ports 0 and 5. Both
// registers are changed by read-modify-write, which keeps the bits outside the set-up masks.
void ar8216_port_setup_common(struct ar8xxx_priv *priv, int port, u32 members, bool header)
{
	auto [egress, ingress, pvid] = ar8216_port_mode_of(priv, port);

	u32 ctrl = (egress << AR8216_PORT_CTRL_VLAN_MODE_S) | AR8216_PORT_CTRL_LEARN |
	           AR8216_PORT_STATE_FORWARD;
	if (header)
		ctrl |= AR8216_PORT_CTRL_HEADER;
	ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_SETUP_MASK, ctrl);

	// The pvid goes in unshifted because the default id field starts at bit 0; the destination map
	// and the ingress mode share the same register above it.
	ar8xxx_reg_rmw(priv, AR8216_REG_PORT_VLAN(port), AR8216_PORT_VLAN_SETUP_MASK,
	               (members << AR8216_PORT_VLAN_DEST_PORTS_S) | pvid |
	                       (ingress << AR8216_PORT_VLAN_MODE_S));
}

static void ar8216_port_init_common(struct ar8xxx_priv *priv, int port, bool gige, bool flow)
{
	// This is a plain write, so it also drops the VLAN mode and the mirror bits kept in this
	// register. Port set-up and ar8216_mirror_apply therefore have to come after the port
	// defaults.
	ar8xxx_reg_write(priv, AR8216_REG_PORT_CTRL(port),
	                 AR8216_PORT_CTRL_LEARN | AR8216_PORT_STATE_FORWARD);
	// In the layout that ar8216_port_setup_common uses, zero means an empty destination map, so
	// the port reaches no other port until its members are set.
	ar8xxx_reg_write(priv, AR8216_REG_PORT_VLAN(port), 0);

	u32 status;
	// Port 0 is the CPU port, so its link, speed and duplex are forced here. The other ports take
	// their link state automatically.
	if (port == 0) {
		status = AR8216_PORT_STATUS_LINK_UP | AR8216_PORT_STATUS_DUPLEX |
		         AR8216_PORT_STATUS_RXMAC | AR8216_PORT_STATUS_TXMAC;
		status |= gige ? AR8216_PORT_STATUS_SPEED_1000 : AR8216_PORT_STATUS_SPEED_100;
		if (flow)
			status |= AR8216_PORT_STATUS_RXFLOW | AR8216_PORT_STATUS_TXFLOW;
	} else {
		status = AR8216_PORT_STATUS_LINK_AUTO;
	}
	ar8xxx_reg_write(priv, AR8216_REG_PORT_STATUS(port), status);
}

// AR8216, AR8236, AR8316: gigabit CPU port by capability, flow control on the AR8316.
void ar8216_port_init(struct ar8xxx_priv *priv, int port)
{
	// The masked capability is converted to bool, so any nonzero bit counts as gigabit.
	ar8216_port_init_common(priv, port, priv->chip->caps & AR8XXX_CAP_GIGE,
	                        priv->chip_ver == AR8XXX_VER_AR8316);
}

// AR8229 and AR724X/AR933X: CPU port at 1000 Mbit/s with flow control.
void ar8229_port_init(struct ar8xxx_priv *priv, int port)
{
	ar8216_port_init_common(priv, port, true, true);
}

u32 ar8216_port_status_read(struct ar8xxx_priv *priv, int port)
{
	return ar8xxx_reg_read(priv, AR8216_REG_PORT_STATUS(port));
}

// ---------------------------------------------------------------------------
// Hardware VLAN table, address table, mirroring
// ---------------------------------------------------------------------------

static void ar8216_vtu_op(struct ar8xxx_priv *priv, u32 op, u32 val)
{
	// The table takes one operation at a time, so the one before must have finished. If the wait
	// fails, neither register is written and the new operation is dropped.
	if (ar8xxx_wait_bit(priv, AR8216_REG_VTU, AR8216_VTU_ACTIVE, 0))
		return;
	// The op word may also carry a VLAN id, so it is masked before the comparison. The member map
	// has to be in the data register before the command below starts the load.
	if ((op & AR8216_VTU_OP) == AR8216_VTU_OP_LOAD)
		ar8xxx_reg_write(priv, AR8216_REG_VTU_DATA,
		                 (val & AR8216_VTUDATA_MEMBER) | AR8216_VTUDATA_VALID);
	// The active bit starts the operation. Nothing waits for its end here; the wait at the top of
	// the next call does that.
	ar8xxx_reg_write(priv, AR8216_REG_VTU, op | AR8216_VTU_ACTIVE);
}

void ar8216_vtu_flush(struct ar8xxx_priv *priv)
{
	// The zero is only a filler, since the data register is written for loads alone.
	ar8216_vtu_op(priv, AR8216_VTU_OP_FLUSH, 0);
}

void ar8216_vtu_load_vlan(struct ar8xxx_priv *priv, u32 vid, u32 members)
{
	ar8216_vtu_op(priv, (vid << AR8216_VTU_VID_S) | AR8216_VTU_OP_LOAD, members);
}

int ar8216_atu_flush(struct ar8xxx_priv *priv)
{
	// Command and active bit share one register, so a single write both selects and starts the
	// flush.
	return ar8xxx_arl_flush_wait(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE,
	                             AR8216_ATU_OP_FLUSH | AR8216_ATU_ACTIVE);
}

int ar8216_atu_flush_port(struct ar8xxx_priv *priv, int port)
{
	// The port number travels in the same word as the command, so no separate register has to be
	// set first.
	return ar8xxx_arl_flush_wait(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE,
	                             (u32(port) << AR8216_ATU_PORT_S) | AR8216_ATU_OP_FLUSH_PORT |
	                                     AR8216_ATU_ACTIVE);
}

// Ports 0 to 5, which matches the upper limit of 5 on both mirror port attributes below.
#define AR8216_MIRROR_PORTS 6

// Builds the whole mirror state anew from the settings in priv, so it can be called again after
// any of them changes.
void ar8216_mirror_apply(struct ar8xxx_priv *priv)
{
	// 0xf is outside the port range 0 to 5, so no real port is the monitor while the source bits
	// are being changed.
	ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CPUPORT, AR8216_GLOBAL_CPUPORT_MIRROR_PORT,
	               0xfu << AR8216_GLOBAL_CPUPORT_MIRROR_PORT_S);
	// The previous source port is not remembered, so both mirror bits are cleared on every port.
	for (int port = 0; port < AR8216_MIRROR_PORTS; port++) {
		ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_MIRROR_RX, 0);
		ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_MIRROR_TX, 0);
	}

	int src = priv->mirror_source_port, mon = priv->mirror_monitor_port;
	// An unset or out-of-range port, or one port in both roles, ends here with mirroring left off
	// by the steps above. Source 2 with monitor 2 is such a case.
	if (src < 0 || src >= AR8216_MIRROR_PORTS || mon < 0 || mon >= AR8216_MIRROR_PORTS ||
	    src == mon)
		return;

	ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CPUPORT, AR8216_GLOBAL_CPUPORT_MIRROR_PORT,
	               u32(mon) << AR8216_GLOBAL_CPUPORT_MIRROR_PORT_S);
	// The two directions are independent; with both flags off a monitor port is set but no source
	// feeds it.
	if (priv->mirror_rx)
		ar8xxx_reg_set(priv, AR8216_REG_PORT_CTRL(src), AR8216_PORT_CTRL_MIRROR_RX);
	if (priv->mirror_tx)
		ar8xxx_reg_set(priv, AR8216_REG_PORT_CTRL(src), AR8216_PORT_CTRL_MIRROR_TX);
}

// Address table walk: MAC bytes 0..3 in FUNC1 (byte 0 in bits 31..24),
// bytes 4..5 in FUNC0 bits 31..16, the port map in FUNC2 bits 5..0.
int ar8216_atu_entry_get(struct ar8xxx_priv *priv, bool first, u8 mac[6], u32 *portmap)
{
	// Clearing the address and port map starts the walk at the beginning. On later calls these
	// registers still hold the entry last found, and the chip continues from it, so first must be
	// true only for the first call.
	if (first) {
		ar8xxx_reg_write(priv, AR8216_REG_ATU_FUNC1, 0);
		ar8xxx_reg_write(priv, AR8216_REG_ATU_FUNC2, 0);
	}
	int ret = ar8xxx_arl_flush_wait(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE,
	                                AR8216_ATU_OP_GET_NEXT | AR8216_ATU_ACTIVE);
	if (ret)
		return ret;
	// The call above starts the search; the result registers are read only after the active bit
	// has dropped.
	ret = ar8xxx_wait_bit(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE, 0);
	if (ret)
		return ret;
	u32 f0 = ar8xxx_reg_read(priv, AR8216_REG_ATU_FUNC0);
	u32 f1 = ar8xxx_reg_read(priv, AR8216_REG_ATU_FUNC1);
	u32 f2 = ar8xxx_reg_read(priv, AR8216_REG_ATU_FUNC2);
	*portmap = f2 & 0x3f;
	// An empty port map marks the end of the table. The caller then has a zero portmap and an
	// unchanged mac.
	if (!*portmap)
		return -ENOENT;
	// For example, f1 = 0x00112233 and f0 = 0x4455 in its upper half give 00:11:22:33:44:55.
	mac[0] = u8(f1 >> 24);
	mac[1] = u8(f1 >> 16);
	mac[2] = u8(f1 >> 8);
	mac[3] = u8(f1);
	mac[4] = u8(f0 >> 24);
	mac[5] = u8(f0 >> 16);
	return 0;
}

// ---------------------------------------------------------------------------
// The AR8216 attribute set
// ---------------------------------------------------------------------------

static const struct switch_attribute ar8216_sw_attr_globals[] = {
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
	  ar8xxx_sw_set_mirror_monitor_port, ar8xxx_sw_get_mirror_monitor_port, 0, 0, 5 },
	{ 0, SWITCH_TYPE_INT, "mirror_source_port", "Mirror source port",
	  ar8xxx_sw_set_mirror_source_port, ar8xxx_sw_get_mirror_source_port, 0, 0, 5 },
	{ 0, SWITCH_TYPE_STRING, "arl_table", "Get ARL table", nullptr, ar8xxx_sw_get_arl_table, 0,
	  0, 0 },
	{ 0, SWITCH_TYPE_NOVAL, "flush_arl_table", "Flush ARL table", ar8xxx_sw_set_flush_arl_table,
	  nullptr, 0, 0, 0 },
};

// An entry without a getter is an action or a write-only setting, and one without a setter can
// only be read.
static const struct switch_attribute ar8216_sw_attr_port[] = {
	{ 0, SWITCH_TYPE_NOVAL, "reset_mib", "Reset single port MIB counters",
	  ar8xxx_sw_set_port_reset_mib, nullptr, 0, 0, 0 },
	{ 0, SWITCH_TYPE_STRING, "mib", "Get port's MIB counters", nullptr, ar8xxx_sw_get_port_mib,
	  0, 0, 0 },
	{ 0, SWITCH_TYPE_NOVAL, "flush_arl_table", "Flush port's ARL table entries",
	  ar8xxx_sw_set_flush_port_arl_table, nullptr, 0, 0, 0 },
};

// The limit is 4094 because 802.1Q reserves id 4095.
static const struct switch_attribute ar8216_sw_attr_vlan[] = {
	{ 0, SWITCH_TYPE_INT, "vid", "VLAN ID (0-4094)", ar8xxx_sw_set_vid, ar8xxx_sw_get_vid, 0, 0,
	  4094 },
};

// The initialisers are positional, so their order has to follow the members of switch_dev_ops. The
// table lengths come from sizeof, so a new attribute needs no count changed.
const struct switch_dev_ops ar8216_sw_ops = {
	{ ar8216_sw_attr_globals,
	  sizeof(ar8216_sw_attr_globals) / sizeof(ar8216_sw_attr_globals[0]) },
	{ ar8216_sw_attr_port, sizeof(ar8216_sw_attr_port) / sizeof(ar8216_sw_attr_port[0]) },
	{ ar8216_sw_attr_vlan, sizeof(ar8216_sw_attr_vlan) / sizeof(ar8216_sw_attr_vlan[0]) },
	ar8xxx_sw_get_ports,
	ar8xxx_sw_set_ports,
	ar8xxx_sw_get_pvid,
	ar8xxx_sw_set_pvid,
	ar8xxx_apply,
	ar8xxx_reset_switch,
	ar8xxx_sw_get_port_link,
	nullptr,
	ar8xxx_sw_get_port_stats,
};
