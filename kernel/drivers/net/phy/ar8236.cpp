// The AR8236: its port set-up (also the AR8229's), global defaults, the 39
// MIB counters it shares with the later chips, and its chip record.
#include <string_view>

#include "ar8216_family.h"

// Does the work of ar8216_port_setup_common for a layout with two VLAN registers: the default id
// sits in one, the member map and ingress mode in the other.
void ar8236_port_setup(struct ar8xxx_priv *priv, int port, u32 members)
{
	auto [egress, ingress, pvid] = ar8216_port_mode_of(priv, port);

	ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_SETUP_MASK,
	               (egress << AR8216_PORT_CTRL_VLAN_MODE_S) | AR8216_PORT_CTRL_LEARN |
	                       AR8216_PORT_STATE_FORWARD);
	// Unlike in the AR8216 layout, the default id is shifted into place, and only its own field
	// changes.
	ar8xxx_reg_rmw(priv, AR8236_REG_PORT_VLAN(port), AR8236_PORT_VLAN_DEFAULT_ID,
	               pvid << AR8236_PORT_VLAN_DEFAULT_ID_S);
	ar8xxx_reg_rmw(priv, AR8236_REG_PORT_VLAN2(port), AR8236_PORT_VLAN2_SETUP_MASK,
	               (members << AR8216_PORT_VLAN_DEST_PORTS_S) |
	                       (ingress << AR8216_PORT_VLAN_MODE_S));
}

static void ar8236_globals_init(struct ar8xxx_priv *priv)
{
	// 9028 fits the fourteen bits of the mask, whose maximum is 16383.
	ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x3fff, 9028);
	ar8xxx_reg_set(priv, AR8216_REG_ATU_CTRL, BIT(20));
	ar8xxx_reg_set(priv, AR8216_REG_FLOOD_MASK, 0x02010001);
	// The mask covers bits 30 and 26 to 24; the value sets bit 30 and clears the other three.
	ar8xxx_reg_rmw(priv, AR8216_REG_MIB_FUNC, 0x47000000, 0x40000000);
}

// The order is the register layout, since mib_table derives each offset from the widths before it.
// Widths are in 32-bit words: RxGoodByte, entry 15, lies at byte 60, and being two words wide it
// puts RxBadByte at 68. All 39 counters take 42 words, or 168 bytes, which fits the port stride of
// 0x100.
static constexpr mib_name ar8236_mib_names[] = {
	{ 1, "RxBroad" },     { 1, "RxPause" },    { 1, "RxMulti" },    { 1, "RxFcsErr" },
	{ 1, "RxAlignErr" },  { 1, "RxRunt" },     { 1, "RxFragment" }, { 1, "Rx64Byte" },
	{ 1, "Rx128Byte" },   { 1, "Rx256Byte" },  { 1, "Rx512Byte" },  { 1, "Rx1024Byte" },
	{ 1, "Rx1518Byte" },  { 1, "RxMaxByte" },  { 1, "RxTooLong" },  { 2, "RxGoodByte" },
	{ 2, "RxBadByte" },   { 1, "RxOverFlow" }, { 1, "Filtered" },   { 1, "TxBroad" },
	{ 1, "TxPause" },     { 1, "TxMulti" },    { 1, "TxUnderRun" }, { 1, "Tx64Byte" },
	{ 1, "Tx128Byte" },   { 1, "Tx256Byte" },  { 1, "Tx512Byte" },  { 1, "Tx1024Byte" },
	{ 1, "Tx1518Byte" },  { 1, "TxMaxByte" },  { 1, "TxOverSize" }, { 2, "TxByte" },
	{ 1, "TxCollision" }, { 1, "TxAbortCol" }, { 1, "TxMultiCol" }, { 1, "TxSingleCol" },
	{ 1, "TxExcDefer" },  { 1, "TxDefer" },    { 1, "TxLateCol" },
};

// The size 39 is repeated as mib_count in the chip records. A name list of another length fails to
// compile here.
constexpr std::array<ar8xxx_mib_desc, 39> ar8236_mibs = mib_table(ar8236_mib_names);
// Ties the names to the indexes 15 and 31 that the chip records give as their receive and transmit
// byte counters.
static_assert(std::string_view(ar8236_mibs[15].name) == "RxGoodByte" &&
              std::string_view(ar8236_mibs[31].name) == "TxByte");

const struct ar8xxx_chip_desc ar8236_chip = {
	.caps = AR8XXX_CAP_MIB_COUNTERS,
	.start_at_probe = false,
	.low_half_first = false,
	.mib_port_base = 0x20000,
	.mib_port_stride = 0x100,
	.arl_ctrl_reg = AR8216_REG_ATU_CTRL,
	.hw_init = ar8216_hw_init,
	.cleanup = nullptr,
	.name = "Atheros AR8236",
	.vlans = 16,
	.ports = 6,
	.switch_ops = &ar8216_sw_ops,
	.globals_init = ar8236_globals_init,
	.port_init = ar8216_port_init,
	.port_setup = ar8236_port_setup,
	AR8216_FAMILY_SLOTS,
	.phy_read = nullptr,
	.phy_write = nullptr,
	.mib_counters = ar8236_mibs.data(),
	.mib_count = 39,
	.mib_func_reg = AR8216_REG_MIB_FUNC,
	.mib_rx_bytes_index = 15,
	.mib_tx_bytes_index = 31,
};
