// The switch built into the AR724X and AR933X systems-on-chip (one record
// for both): its port set-up, global defaults, hardware bring-up and chip
// record.
#include "ar8216_family.h"

// Supplies the built-in switch's own steps and plugs them into a chip record, which borrows the
// rest from the AR8216 and AR8229 code. The core reaches them through that record's pointers. The
// port set-up asks for no CPU-port header. Bring-up resets the chip, then starts the PHYs, and
// runs once per switch state.
static void ar7240_port_setup(struct ar8xxx_priv *priv, int port, u32 members)
{
	ar8216_port_setup_common(priv, port, members, false);
}

static void ar7240sw_globals_init(struct ar8xxx_priv *priv)
{
	ar8xxx_reg_write(priv, AR8216_REG_GLOBAL_CPUPORT, 0x1f0);
	ar8xxx_reg_write(priv, 0x70, 0xfa50);
	ar8xxx_reg_write(priv, AR8216_REG_ATU_CTRL, 0x1e002b);
	ar8xxx_reg_set(priv, AR8216_REG_FLOOD_MASK, BIT(26));
	ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x7ff, 0x7ff);
	// Clears the low 16 bits and keeps the upper half.
	ar8xxx_reg_rmw(priv, 0x74, 0xffff, 0);
}

static int ar7240sw_hw_init(struct ar8xxx_priv *priv)
{
	if (priv->hw_initialised)
		return 0;
	int ret = ar8xxx_sw_reset_chip(priv);
	// hw_initialised is still false here, so a later call tries the whole bring-up again.
	if (ret)
		return ret;
	priv->phy4_mii = true;
	// Port 5 lies outside the record's five ports, 0 to 4, so it is handled here.
	ar8xxx_reg_write(priv, AR8216_REG_PORT_STATUS(5), 0);
	ar8xxx_phy_init(priv);
	priv->hw_initialised = true;
	return 0;
}

const struct ar8xxx_chip_desc ar7240sw_chip = {
	.caps = AR8XXX_CAP_MIB_COUNTERS,
	.start_at_probe = false,
	.low_half_first = false,
	.mib_port_base = 0x20000,
	.mib_port_stride = 0x100,
	.arl_ctrl_reg = AR8216_REG_ATU_CTRL,
	.hw_init = ar7240sw_hw_init,
	.cleanup = nullptr,
	.name = "Atheros AR724X/AR933X built-in",
	.vlans = 16,
	.ports = 5,
	.switch_ops = &ar8216_sw_ops,
	.globals_init = ar7240sw_globals_init,
	.port_init = ar8229_port_init,
	.port_setup = ar7240_port_setup,
	AR8216_FAMILY_SLOTS,
	.phy_read = ar8229_phy_read,
	.phy_write = ar8229_phy_write,
	.mib_counters = ar8236_mibs.data(),
	.mib_count = 39,
	.mib_func_reg = AR8216_REG_MIB_FUNC,
	.mib_rx_bytes_index = 15,
	.mib_tx_bytes_index = 31,
};
