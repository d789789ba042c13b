// The AR8229: its global defaults, hardware bring-up with the CPU port's
// interface mode, internal PHY access through the MDIO master register (also
// the AR724X/AR933X's), and its chip record.
#include "ar8216_family.h"

// Plain writes replace a whole register, while the set and read-modify-write calls keep the bits
// they do not name.
static void ar8229_globals_init(struct ar8xxx_priv *priv)
{
	ar8xxx_reg_write(priv, AR8216_REG_GLOBAL_CPUPORT, 0x1f0);
	ar8xxx_reg_write(priv, 0x70, 0xfa50);
	ar8xxx_reg_write(priv, AR8216_REG_ATU_CTRL, 0x6002b);
	ar8xxx_reg_set(priv, 0x3c, BIT(15));
	ar8xxx_reg_set(priv, AR8216_REG_FLOOD_MASK, 0x02010001);
	// Mask and value are equal, so all fourteen low bits become 1 and the upper bits stay.
	ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x3fff, 0x3fff);
	ar8xxx_reg_set(priv, AR8216_REG_MIB_FUNC, BIT(30));
	ar8xxx_reg_rmw(priv, 0x74, 0xffff, 0);
}

static int ar8229_hw_init(struct ar8xxx_priv *priv)
{
	// The flag is set only at the very end, so a bring-up that failed part way starts again from
	// the chip reset.
	if (priv->hw_initialised)
		return 0;
	int ret = ar8xxx_sw_reset_chip(priv);
	if (ret)
		return ret;

	// The mode is checked after the reset, so an unsupported one returns with the chip reset but
	// not marked as initialised.
	phy_interface_t mode = of_get_phy_mode(priv->of_node);
	if (mode == PHY_INTERFACE_MODE_GMII) {
		ar8xxx_reg_write(priv, AR8229_REG_OPER_MODE0, AR8229_OPER_MODE0_MAC_GMII_EN);
	} else if (mode == PHY_INTERFACE_MODE_MII) {
		ar8xxx_reg_write(priv, AR8229_REG_OPER_MODE0, AR8229_OPER_MODE0_PHY_MII_EN);
	} else {
		pr_err("ar8229: unsupported mii mode");
		return -EINVAL;
	}
	// When PHY 4 goes to the MII side, the status of port 5 is cleared, which removes its forced
	// and automatic link bits.
	if (priv->phy4_mii) {
		ar8xxx_reg_write(priv, AR8229_REG_OPER_MODE1, AR8229_REG_OPER_MODE1_PHY4_MII_EN);
		ar8xxx_reg_write(priv, AR8216_REG_PORT_STATUS(5), 0);
	}
	ar8xxx_phy_init(priv);
	priv->hw_initialised = true;
	return 0;
}

// Internal PHY access through the switch's MDIO master register.
int ar8229_phy_write(struct ar8xxx_priv *priv, int phy, int reg, u16 val)
{
	// The bounds keep both numbers inside their fields; a register number has five bits, hence 31.
	if (phy < 0 || phy >= 6 || reg < 0 || reg > 31)
		return -EINVAL;
	// One write holds address, command and data, and the busy bit in it starts the transfer. The
	// data needs no shift because it fills the low 16 bits.
	ar8xxx_reg_write(priv, AR8216_REG_MDIO_CTRL,
	                 AR8216_MDIO_CTRL_BUSY | AR8216_MDIO_CTRL_MASTER_EN |
	                         AR8216_MDIO_CTRL_CMD_WRITE |
	                         (u32(phy) << AR8216_MDIO_CTRL_PHY_ADDR_S) |
	                         (u32(reg) << AR8216_MDIO_CTRL_REG_ADDR_S) | val);
	return ar8xxx_wait_clear(priv, AR8216_REG_MDIO_CTRL, AR8216_MDIO_CTRL_BUSY, 5);
}

int ar8229_phy_read(struct ar8xxx_priv *priv, int phy, int reg)
{
	// Failures are reported as 0xffff, the value an MDIO read gives when no PHY answers, and not
	// as a negative error.
	if (phy < 0 || phy >= 6 || reg < 0 || reg > 31)
		return 0xffff;
	ar8xxx_reg_write(priv, AR8216_REG_MDIO_CTRL,
	                 AR8216_MDIO_CTRL_BUSY | AR8216_MDIO_CTRL_MASTER_EN |
	                         AR8216_MDIO_CTRL_CMD_READ |
	                         (u32(phy) << AR8216_MDIO_CTRL_PHY_ADDR_S) |
	                         (u32(reg) << AR8216_MDIO_CTRL_REG_ADDR_S));
	// The data field holds the PHY's answer only once the busy bit has cleared.
	if (ar8xxx_wait_clear(priv, AR8216_REG_MDIO_CTRL, AR8216_MDIO_CTRL_BUSY, 5))
		return 0xffff;
	return int(ar8xxx_reg_read(priv, AR8216_REG_MDIO_CTRL) & AR8216_MDIO_CTRL_DATA_M);
}

// C++ requires designated initialisers in declaration order, so the place of AR8216_FAMILY_SLOTS
// between the other slots matters.
const struct ar8xxx_chip_desc ar8229_chip = {
	.caps = AR8XXX_CAP_MIB_COUNTERS,
	.start_at_probe = false,
	.low_half_first = false,
	.mib_port_base = 0x20000,
	.mib_port_stride = 0x100,
	.arl_ctrl_reg = AR8216_REG_ATU_CTRL,
	.hw_init = ar8229_hw_init,
	.cleanup = nullptr,
	.name = "Atheros AR8229",
	.vlans = 16,
	.ports = 6,
	.switch_ops = &ar8216_sw_ops,
	.globals_init = ar8229_globals_init,
	.port_init = ar8229_port_init,
	.port_setup = ar8236_port_setup,
	AR8216_FAMILY_SLOTS,
	.phy_read = ar8229_phy_read,
	.phy_write = ar8229_phy_write,
	.mib_counters = ar8236_mibs.data(),
	.mib_count = 39,
	.mib_func_reg = AR8216_REG_MIB_FUNC,
	.mib_rx_bytes_index = 15,
	.mib_tx_bytes_index = 31,
};
