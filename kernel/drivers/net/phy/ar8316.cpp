// The AR8316: its global defaults, hardware bring-up with the CPU port's
// interface mode, and its chip record.
#include "ar8216_family.h"

static void ar8316_globals_init(struct ar8xxx_priv *priv)
{
	ar8xxx_reg_write(priv, 0x38, 0xc000050e);
	ar8xxx_reg_write(priv, AR8216_REG_FLOOD_MASK, 0x003f003f);
	ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x3fff, 9028);
	ar8xxx_reg_rmw(priv, AR8216_REG_MIB_FUNC, 0x47000000, 0x40000000);
}

// The CPU port's interface follows the mode of the PHY attached to it;
// "mii" hands port 4 to the host as a PHY.
static int ar8316_hw_init(struct ar8xxx_priv *priv)
{
	if (priv->hw_initialised)
		return 0;
	phy_interface_t mode = priv->phy ? priv->phy->interface : of_get_phy_mode(priv->of_node);
	u32 val;
	switch (mode) {
	case PHY_INTERFACE_MODE_RGMII:
	case PHY_INTERFACE_MODE_RGMII_ID:
		val = AR8316_POSTRIP_MAC0_RGMII;
		pr_info("ar8316: Using port 4 as switch port");
		break;
	case PHY_INTERFACE_MODE_GMII:
		val = AR8316_POSTRIP_MAC0_GMII;
		pr_info("ar8316: Using port 4 as switch port");
		break;
	case PHY_INTERFACE_MODE_MII:
		val = AR8316_POSTRIP_MAC0_GMII | AR8316_POSTRIP_PHY4_MII;
		pr_info("ar8316: Using port 4 as PHY");
		break;
	default: pr_err("ar8316: unsupported mii mode: %d.", int(mode)); return -EINVAL;
	}
	ar8xxx_reg_write(priv, AR8316_REG_POSTRIP, val);
	ar8xxx_phy_init(priv);
	priv->hw_initialised = true;
	return 0;
}

const struct ar8xxx_chip_desc ar8316_chip = {
	.caps = AR8XXX_CAP_GIGE | AR8XXX_CAP_MIB_COUNTERS,
	.start_at_probe = false,
	.low_half_first = false,
	.mib_port_base = 0x20000,
	.mib_port_stride = 0x100,
	.arl_ctrl_reg = AR8216_REG_ATU_CTRL,
	.hw_init = ar8316_hw_init,
	.cleanup = nullptr,
	.name = "Atheros AR8316",
	.vlans = 128,
	.ports = 6,
	.switch_ops = &ar8216_sw_ops,
	.globals_init = ar8316_globals_init,
	.port_init = ar8216_port_init,
	.port_setup = ar8216_port_setup,
	AR8216_FAMILY_SLOTS,
	.phy_read = nullptr,
	.phy_write = nullptr,
	.mib_counters = ar8236_mibs.data(),
	.mib_count = 39,
	.mib_func_reg = AR8216_REG_MIB_FUNC,
	.mib_rx_bytes_index = 15,
	.mib_tx_bytes_index = 31,
};
