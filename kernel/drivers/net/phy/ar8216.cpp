// The AR8216: its global defaults, the port set-up with the CPU-port header
// rule (also the AR8316's), the hardware bring-up (also the AR8236's), its 37
// MIB counters, its chip record, and the CPU-port header frame hooks.
#include <string_view>

#include "ar8216_family.h"

// AR8216 and AR8316: the CPU port carries the 2-byte header on an AR8216 in
// VLAN mode, matching the frame hooks.
void ar8216_port_setup(struct ar8xxx_priv *priv, int port, u32 members)
{
	// All three must hold. With VLAN mode off the frame hooks pass frames through unchanged, so a
	// header added by the chip would stay in front of the destination address.
	bool header = priv->chip_ver == AR8XXX_VER_AR8216 && priv->vlan_enabled && port == 0;
	ar8216_port_setup_common(priv, port, members, header);
}

static void ar8216_globals_init(struct ar8xxx_priv *priv)
{
	ar8xxx_reg_write(priv, 0x38, 0xc000050e);
	// 1528 is 0x5f8, which fits the 11-bit field under mask 0x7ff.
	ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x7ff, 1528);
}

int ar8216_hw_init(struct ar8xxx_priv *priv)
{
	// A repeated call succeeds without another reset, which would drop the running configuration.
	if (priv->hw_initialised)
		return 0;
	int ret = ar8xxx_sw_reset_chip(priv);
	if (ret)
		return ret;
	ar8xxx_phy_init(priv);
	priv->hw_initialised = true;
	return 0;
}

// The number is the width in 32-bit words. The entries carry no offsets, so their order must
// follow the hardware's counter block.
static constexpr mib_name ar8216_mib_names[] = {
	{ 1, "RxBroad" },    { 1, "RxPause" },     { 1, "RxMulti" },     { 1, "RxFcsErr" },
	{ 1, "RxAlignErr" }, { 1, "RxRunt" },      { 1, "RxFragment" },  { 1, "Rx64Byte" },
	{ 1, "Rx128Byte" },  { 1, "Rx256Byte" },   { 1, "Rx512Byte" },   { 1, "Rx1024Byte" },
	{ 1, "RxMaxByte" },  { 1, "RxTooLong" },   { 2, "RxGoodByte" },  { 2, "RxBadByte" },
	{ 1, "RxOverFlow" }, { 1, "Filtered" },    { 1, "TxBroad" },     { 1, "TxPause" },
	{ 1, "TxMulti" },    { 1, "TxUnderRun" },  { 1, "Tx64Byte" },    { 1, "Tx128Byte" },
	{ 1, "Tx256Byte" },  { 1, "Tx512Byte" },   { 1, "Tx1024Byte" },  { 1, "TxMaxByte" },
	{ 1, "TxOverSize" }, { 2, "TxByte" },      { 1, "TxCollision" }, { 1, "TxAbortCol" },
	{ 1, "TxMultiCol" }, { 1, "TxSingleCol" }, { 1, "TxExcDefer" },  { 1, "TxDefer" },
	{ 1, "TxLateCol" },
};

static constexpr auto ar8216_mibs = mib_table(ar8216_mib_names);
static_assert(ar8216_mibs.size() == 37);
// Guards the two byte-counter indexes in the chip record: inserting a name before either one
// breaks the build here.
static_assert(std::string_view(ar8216_mibs[14].name) == "RxGoodByte" &&
              std::string_view(ar8216_mibs[29].name) == "TxByte");

// The MIB stride matches the table: 34 single and 3 double counters make 40 words, or 160 bytes,
// which is 0xa0.
const struct ar8xxx_chip_desc ar8216_chip = {
	.caps = AR8XXX_CAP_MIB_COUNTERS,
	.start_at_probe = false,
	.low_half_first = false,
	.mib_port_base = 0x19000,
	.mib_port_stride = 0xa0,
	.arl_ctrl_reg = AR8216_REG_ATU_CTRL,
	.hw_init = ar8216_hw_init,
	.cleanup = nullptr,
	.name = "Atheros AR8216",
	.vlans = 16,
	.ports = 6,
	.switch_ops = &ar8216_sw_ops,
	.globals_init = ar8216_globals_init,
	.port_init = ar8216_port_init,
	.port_setup = ar8216_port_setup,
	AR8216_FAMILY_SLOTS,
	.phy_read = nullptr,
	.phy_write = nullptr,
	.mib_counters = ar8216_mibs.data(),
	.mib_count = 37,
	.mib_func_reg = AR8216_REG_MIB_FUNC,
	.mib_rx_bytes_index = 14,
	.mib_tx_bytes_index = 29,
};

// ---------------------------------------------------------------------------
// The AR8216 CPU-port header
// ---------------------------------------------------------------------------

#define AR8216_HEADER_LEN 2

// Returns the frame with the header in front, or nullptr after freeing it. The transmit path reads
// nullptr as consumed, so the caller must not free it again.
struct sk_buff *ar8216_header_tx(struct net_device *dev, struct sk_buff *skb)
{
	struct ar8xxx_priv *priv = static_cast<struct ar8xxx_priv *>(dev->phy_ptr);
	if (!priv || !priv->vlan_enabled)
		return skb;

	// The buffer is reallocated just when the head-room is short; after this skb_push() cannot
	// fail.
	if (skb_headroom(skb) < AR8216_HEADER_LEN &&
	    pskb_expand_head(skb, AR8216_HEADER_LEN, 0, GFP_ATOMIC)) {
		kfree_skb(skb);
		return nullptr;
	}
	u8 *buf = skb_push(skb, AR8216_HEADER_LEN);
	buf[0] = 0x10;
	buf[1] = 0x80;
	return skb;
}

void ar8216_header_rx(struct net_device *dev, struct sk_buff *skb)
{
	struct ar8xxx_priv *priv = static_cast<struct ar8xxx_priv *>(dev->phy_ptr);
	// The length check makes the read of the first byte valid and keeps skb_pull() from returning
	// nullptr.
	if (!priv || !priv->vlan_enabled || skb->len < AR8216_HEADER_LEN)
		return;

	// Must be read before the pull drops the header. Three bits give 0 to 7, which stays within
	// pvid's eight entries.
	int port = skb->data()[0] & 7;
	u8 *buf = skb_pull(skb, AR8216_HEADER_LEN);
	// Too short to carry a tag: nothing to rewrite.
	if (skb->len < 16)
		return;
	// Past the header, bytes 12 and 13 are the type; 0x8100 marks a VLAN tag, whose value is in
	// bytes 14 and 15.
	if (buf[12] != 0x81 || buf[13] != 0x00)
		return;
	// A tagged port keeps the tag it sent.
	if (priv->tagged_ports & BIT(port))
		return;

	// pvid holds an index into vlan_id, not a VLAN ID: with pvid 2 and vlan_id[2] = 100 the tag
	// becomes 100.
	u16 vlan = priv->vlan_id[priv->pvid[port]] & 0xfff;
	// The upper four bits hold priority and drop flag and are kept: 0xa0 with VLAN 0x123 becomes
	// 0xa1, 0x23.
	buf[14] = u8((buf[14] & 0xf0) | (vlan >> 8));
	buf[15] = u8(vlan & 0xff);
}

void ar8216_attach_hooks(struct ar8xxx_priv *priv, struct net_device *dev)
{
	dev->phy_ptr = priv;
	// The 2-byte header takes the pad's place: 2 plus 14 bytes of Ethernet header put the IP
	// header at offset 16.
	dev->priv_flags |= IFF_NO_IP_ALIGN;
	dev->eth_mangle_rx = ar8216_header_rx;
	dev->eth_mangle_tx = ar8216_header_tx;
	priv->hooked_dev = dev;
}

void ar8216_detach_hooks(struct ar8xxx_priv *priv)
{
	struct net_device *dev = priv->hooked_dev;
	// Makes a second detach, or one without an attach, do nothing.
	if (!dev)
		return;
	dev->priv_flags &= ~IFF_NO_IP_ALIGN;
	dev->eth_mangle_rx = nullptr;
	dev->eth_mangle_tx = nullptr;
	dev->phy_ptr = nullptr;
	priv->hooked_dev = nullptr;
}
