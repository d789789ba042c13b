// AR8216-family switch driver: register access over MDIO, the start, reset
// and apply sequences, the shared attribute handlers, the slots of the
// AR8216/AR8236/AR8229/AR8316/AR724X records, the probes and PHY glue.
#include "ar8216.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

// ---------------------------------------------------------------------------
// Register access
// ---------------------------------------------------------------------------

// Where a switch register lives on the bus.
static inline void split_addr(u32 regaddr, u16 *r1, u16 *r2, u16 *page)
{
    regaddr >>= 1;
    *r1 = regaddr & 0x1e;
    regaddr >>= 5;
    *r2 = regaddr & 0x7;
    regaddr >>= 3;
    *page = regaddr & 0x1ff;
}

u32 ar8xxx_mii_read32(struct ar8xxx_priv *priv, int phy_id, int regnum)
{
    struct mii_bus *bus = priv->mii_bus;
    int lo = bus->read(bus, phy_id, regnum);
    int hi = bus->read(bus, phy_id, regnum + 1);
    return (u32(hi) << 16) | (u32(lo) & 0xffff);
}

void ar8xxx_mii_write32(struct ar8xxx_priv *priv, int phy_id, int regnum, u32 val)
{
    struct mii_bus *bus = priv->mii_bus;
    u16 lo = val & 0xffff;
    u16 hi = u16(val >> 16);
    if (priv->chip && priv->chip->low_half_first) {
        bus->write(bus, phy_id, regnum, lo);
        bus->write(bus, phy_id, regnum + 1, hi);
    } else {
        bus->write(bus, phy_id, regnum + 1, hi);
        bus->write(bus, phy_id, regnum, lo);
    }
}

static void select_page(struct ar8xxx_priv *priv, u16 page)
{
    struct mii_bus *bus = priv->mii_bus;
    bus->write(bus, AR8XXX_PAGE_ADDR, 0, page);
    udelay(5);
}

u32 ar8xxx_reg_read(struct ar8xxx_priv *priv, int reg)
{
    struct mii_bus *bus = priv->mii_bus;
    u16 r1, r2, page;
    irqflags_t flags;
    split_addr(u32(reg), &r1, &r2, &page);

    mutex_lock(&bus->mdio_lock);
    local_irq_save(flags);
    select_page(priv, page);
    u32 val = ar8xxx_mii_read32(priv, 0x10 | r2, r1);
    local_irq_restore(flags);
    mutex_unlock(&bus->mdio_lock);
    return val;
}

void ar8xxx_reg_write(struct ar8xxx_priv *priv, int reg, u32 val)
{
    struct mii_bus *bus = priv->mii_bus;
    u16 r1, r2, page;
    irqflags_t flags;
    split_addr(u32(reg), &r1, &r2, &page);

    mutex_lock(&bus->mdio_lock);
    local_irq_save(flags);
    select_page(priv, page);
    ar8xxx_mii_write32(priv, 0x10 | r2, r1, val);
    local_irq_restore(flags);
    mutex_unlock(&bus->mdio_lock);
}

u32 ar8xxx_reg_rmw(struct ar8xxx_priv *priv, int reg, u32 mask, u32 val)
{
    struct mii_bus *bus = priv->mii_bus;
    u16 r1, r2, page;
    split_addr(u32(reg), &r1, &r2, &page);

    mutex_lock(&bus->mdio_lock);
    select_page(priv, page);
    u32 ret = ar8xxx_mii_read32(priv, 0x10 | r2, r1);
    ret &= ~mask;
    ret |= val;
    ar8xxx_mii_write32(priv, 0x10 | r2, r1, ret);
    mutex_unlock(&bus->mdio_lock);
    return ret;
}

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

// ---------------------------------------------------------------------------
// Start, reset and apply
// ---------------------------------------------------------------------------

int ar8xxx_start(struct ar8xxx_priv *priv)
{
    priv->initialising = true;
    int ret = priv->chip->hw_init(priv);
    if (ret)
        return ret;
    ret = ar8xxx_reset_switch(&priv->dev);
    if (ret)
        return ret;
    priv->initialising = false;
    ar8xxx_mib_start(priv);
    return 0;
}

int ar8xxx_reset_switch(struct switch_device *dev)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    const struct ar8xxx_chip_desc *chip = priv->chip;

    mutex_lock(&priv->reg_mutex);
    char *first = reinterpret_cast<char *>(&priv->vlan_enabled);
    char *end = reinterpret_cast<char *>(&priv->vlan_prio) + sizeof(priv->vlan_prio);
    memset(first, 0, size_t(end - first));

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
    chip->arl_flush(priv);      // a time-out is logged; reset goes on
    mutex_unlock(&priv->reg_mutex);

    return chip->apply_config(dev);
}

int ar8xxx_apply(struct switch_device *dev)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    const struct ar8xxx_chip_desc *chip = priv->chip;
    u8 portmask[AR8XXX_NUM_PORTS] = {};

    mutex_lock(&priv->reg_mutex);
    chip->vlan_table_flush(priv);

    if (priv->initialising) {
        // Isolate every port around the CPU port.
        for (int i = 1; i < dev->ports; i++) {
            portmask[i] = 1;
            portmask[0] |= u8(1u << i);
        }
    } else {
        for (int j = 0; j < dev->vlans; j++) {
            u8 vp = priv->vlan_members[j];
            if (!vp)
                continue;
            for (int i = 0; i < dev->ports; i++) {
                u8 mask = u8(1u << i);
                if (vp & mask)
                    portmask[i] |= vp & ~mask;
            }
            chip->vlan_table_load(priv, priv->vlan_id[j], priv->vlan_members[j]);
        }
    }

    for (int i = 0; i < dev->ports; i++)
        chip->port_setup(priv, i, portmask[i]);

    chip->mirror_apply(priv);

    if (chip->arl_ctrl_reg) {
        u32 age = u32((priv->arl_age_time + 3) / 7);
        ar8xxx_reg_rmw(priv, int(chip->arl_ctrl_reg), 0xffff, age);
    }
    mutex_unlock(&priv->reg_mutex);
    return 0;
}

// ---------------------------------------------------------------------------
// Slots shared by the AR8216 family
// ---------------------------------------------------------------------------

static void ar8216_port_setup_common(struct ar8xxx_priv *priv, int port, u32 members, bool header)
{
    u32 egress, ingress, pvid;

    if (priv->vlan_enabled) {
        pvid = priv->vlan_id[priv->pvid[port]];
        egress = (priv->tagged_ports & BIT(port)) ? AR8216_OUT_ADD_VLAN : AR8216_OUT_STRIP_VLAN;
        ingress = AR8216_IN_SECURE;
    } else {
        pvid = u32(port);
        egress = AR8216_OUT_KEEP;
        ingress = AR8216_IN_PORT_ONLY;
    }

    u32 ctrl = (egress << AR8216_PORT_CTRL_VLAN_MODE_S) | AR8216_PORT_CTRL_LEARN | AR8216_PORT_STATE_FORWARD;
    if (header)
        ctrl |= AR8216_PORT_CTRL_HEADER;
    ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_SETUP_MASK, ctrl);

    ar8xxx_reg_rmw(priv, AR8216_REG_PORT_VLAN(port), AR8216_PORT_VLAN_SETUP_MASK,
                   (members << AR8216_PORT_VLAN_DEST_PORTS_S) | pvid | (ingress << AR8216_PORT_VLAN_MODE_S));
}

// AR8216 and AR8316: the CPU port carries the 2-byte header on an AR8216 in
// VLAN mode, matching the frame hooks.
static void ar8216_port_setup(struct ar8xxx_priv *priv, int port, u32 members)
{
    bool header = priv->chip_ver == AR8XXX_VER_AR8216 && priv->vlan_enabled && port == 0;
    ar8216_port_setup_common(priv, port, members, header);
}

static void ar7240_port_setup(struct ar8xxx_priv *priv, int port, u32 members)
{
    ar8216_port_setup_common(priv, port, members, false);
}

static void ar8236_port_setup(struct ar8xxx_priv *priv, int port, u32 members)
{
    u32 egress, ingress, pvid;

    if (priv->vlan_enabled) {
        pvid = priv->vlan_id[priv->pvid[port]];
        egress = (priv->tagged_ports & BIT(port)) ? AR8216_OUT_ADD_VLAN : AR8216_OUT_STRIP_VLAN;
        ingress = AR8216_IN_SECURE;
    } else {
        pvid = u32(port);
        egress = AR8216_OUT_KEEP;
        ingress = AR8216_IN_PORT_ONLY;
    }

    ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_SETUP_MASK,
                   (egress << AR8216_PORT_CTRL_VLAN_MODE_S) | AR8216_PORT_CTRL_LEARN | AR8216_PORT_STATE_FORWARD);
    ar8xxx_reg_rmw(priv, AR8236_REG_PORT_VLAN(port), AR8236_PORT_VLAN_DEFAULT_ID,
                   pvid << AR8236_PORT_VLAN_DEFAULT_ID_S);
    ar8xxx_reg_rmw(priv, AR8236_REG_PORT_VLAN2(port), AR8236_PORT_VLAN2_SETUP_MASK,
                   (members << AR8216_PORT_VLAN_DEST_PORTS_S) | (ingress << AR8216_PORT_VLAN_MODE_S));
}

static void ar8216_port_init_common(struct ar8xxx_priv *priv, int port, bool gige, bool flow)
{
    ar8xxx_reg_write(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_LEARN | AR8216_PORT_STATE_FORWARD);
    ar8xxx_reg_write(priv, AR8216_REG_PORT_VLAN(port), 0);

    u32 status;
    if (port == 0) {
        status = AR8216_PORT_STATUS_LINK_UP | AR8216_PORT_STATUS_DUPLEX | AR8216_PORT_STATUS_RXMAC |
                 AR8216_PORT_STATUS_TXMAC;
        status |= gige ? AR8216_PORT_STATUS_SPEED_1000 : AR8216_PORT_STATUS_SPEED_100;
        if (flow)
            status |= AR8216_PORT_STATUS_RXFLOW | AR8216_PORT_STATUS_TXFLOW;
    } else {
        status = AR8216_PORT_STATUS_LINK_AUTO;
    }
    ar8xxx_reg_write(priv, AR8216_REG_PORT_STATUS(port), status);
}

// AR8216, AR8236, AR8316: gigabit CPU port by capability, flow control on the AR8316.
static void ar8216_port_init(struct ar8xxx_priv *priv, int port)
{
    ar8216_port_init_common(priv, port, priv->chip->caps & AR8XXX_CAP_GIGE,
                            priv->chip_ver == AR8XXX_VER_AR8316);
}

// AR8229 and AR724X/AR933X: CPU port at 1000 Mbit/s with flow control.
static void ar8229_port_init(struct ar8xxx_priv *priv, int port)
{
    ar8216_port_init_common(priv, port, true, true);
}

static u32 ar8216_port_status_read(struct ar8xxx_priv *priv, int port)
{
    return ar8xxx_reg_read(priv, AR8216_REG_PORT_STATUS(port));
}

static void ar8216_globals_init(struct ar8xxx_priv *priv)
{
    ar8xxx_reg_write(priv, 0x38, 0xc000050e);
    ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x7ff, 1528);
}

static void ar8236_globals_init(struct ar8xxx_priv *priv)
{
    ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x3fff, 9028);
    ar8xxx_reg_set(priv, AR8216_REG_ATU_CTRL, BIT(20));
    ar8xxx_reg_set(priv, AR8216_REG_FLOOD_MASK, 0x02010001);
    ar8xxx_reg_rmw(priv, AR8216_REG_MIB_FUNC, 0x47000000, 0x40000000);
}

static void ar8229_globals_init(struct ar8xxx_priv *priv)
{
    ar8xxx_reg_write(priv, AR8216_REG_GLOBAL_CPUPORT, 0x1f0);
    ar8xxx_reg_write(priv, 0x70, 0xfa50);
    ar8xxx_reg_write(priv, AR8216_REG_ATU_CTRL, 0x6002b);
    ar8xxx_reg_set(priv, 0x3c, BIT(15));
    ar8xxx_reg_set(priv, AR8216_REG_FLOOD_MASK, 0x02010001);
    ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x3fff, 0x3fff);
    ar8xxx_reg_set(priv, AR8216_REG_MIB_FUNC, BIT(30));
    ar8xxx_reg_rmw(priv, 0x74, 0xffff, 0);
}

static void ar8316_globals_init(struct ar8xxx_priv *priv)
{
    ar8xxx_reg_write(priv, 0x38, 0xc000050e);
    ar8xxx_reg_write(priv, AR8216_REG_FLOOD_MASK, 0x003f003f);
    ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x3fff, 9028);
    ar8xxx_reg_rmw(priv, AR8216_REG_MIB_FUNC, 0x47000000, 0x40000000);
}

static void ar7240sw_globals_init(struct ar8xxx_priv *priv)
{
    ar8xxx_reg_write(priv, AR8216_REG_GLOBAL_CPUPORT, 0x1f0);
    ar8xxx_reg_write(priv, 0x70, 0xfa50);
    ar8xxx_reg_write(priv, AR8216_REG_ATU_CTRL, 0x1e002b);
    ar8xxx_reg_set(priv, AR8216_REG_FLOOD_MASK, BIT(26));
    ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CTRL, 0x7ff, 0x7ff);
    ar8xxx_reg_rmw(priv, 0x74, 0xffff, 0);
}

static void ar8216_vtu_op(struct ar8xxx_priv *priv, u32 op, u32 val)
{
    if (ar8xxx_wait_bit(priv, AR8216_REG_VTU, AR8216_VTU_ACTIVE, 0))
        return;
    if ((op & AR8216_VTU_OP) == AR8216_VTU_OP_LOAD)
        ar8xxx_reg_write(priv, AR8216_REG_VTU_DATA, (val & AR8216_VTUDATA_MEMBER) | AR8216_VTUDATA_VALID);
    ar8xxx_reg_write(priv, AR8216_REG_VTU, op | AR8216_VTU_ACTIVE);
}

static void ar8216_vtu_flush(struct ar8xxx_priv *priv)
{
    ar8216_vtu_op(priv, AR8216_VTU_OP_FLUSH, 0);
}

static void ar8216_vtu_load_vlan(struct ar8xxx_priv *priv, u32 vid, u32 members)
{
    ar8216_vtu_op(priv, (vid << AR8216_VTU_VID_S) | AR8216_VTU_OP_LOAD, members);
}

int ar8xxx_arl_flush_wait(struct ar8xxx_priv *priv, int reg, u32 busy, u32 op)
{
    int ret = ar8xxx_wait_bit(priv, reg, busy, 0);
    if (ret)
        return ret;
    ar8xxx_reg_write(priv, reg, op);
    return 0;
}

static int ar8216_atu_flush(struct ar8xxx_priv *priv)
{
    return ar8xxx_arl_flush_wait(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE,
                                 AR8216_ATU_OP_FLUSH | AR8216_ATU_ACTIVE);
}

static int ar8216_atu_flush_port(struct ar8xxx_priv *priv, int port)
{
    return ar8xxx_arl_flush_wait(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE,
                                 (u32(port) << AR8216_ATU_PORT_S) | AR8216_ATU_OP_FLUSH_PORT | AR8216_ATU_ACTIVE);
}

#define AR8216_MIRROR_PORTS 6

static void ar8216_mirror_apply(struct ar8xxx_priv *priv)
{
    ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CPUPORT, AR8216_GLOBAL_CPUPORT_MIRROR_PORT,
                   0xfu << AR8216_GLOBAL_CPUPORT_MIRROR_PORT_S);
    for (int port = 0; port < AR8216_MIRROR_PORTS; port++) {
        ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_MIRROR_RX, 0);
        ar8xxx_reg_rmw(priv, AR8216_REG_PORT_CTRL(port), AR8216_PORT_CTRL_MIRROR_TX, 0);
    }

    int src = priv->mirror_source_port, mon = priv->mirror_monitor_port;
    if (src < 0 || src >= AR8216_MIRROR_PORTS || mon < 0 || mon >= AR8216_MIRROR_PORTS || src == mon)
        return;

    ar8xxx_reg_rmw(priv, AR8216_REG_GLOBAL_CPUPORT, AR8216_GLOBAL_CPUPORT_MIRROR_PORT,
                   u32(mon) << AR8216_GLOBAL_CPUPORT_MIRROR_PORT_S);
    if (priv->mirror_rx)
        ar8xxx_reg_set(priv, AR8216_REG_PORT_CTRL(src), AR8216_PORT_CTRL_MIRROR_RX);
    if (priv->mirror_tx)
        ar8xxx_reg_set(priv, AR8216_REG_PORT_CTRL(src), AR8216_PORT_CTRL_MIRROR_TX);
}

// Address table walk: MAC bytes 0..3 in FUNC1 (byte 0 in bits 31..24),
// bytes 4..5 in FUNC0 bits 31..16, the port map in FUNC2 bits 5..0.
static int ar8216_atu_entry_get(struct ar8xxx_priv *priv, bool first, u8 mac[6], u32 *portmap)
{
    if (first) {
        ar8xxx_reg_write(priv, AR8216_REG_ATU_FUNC1, 0);
        ar8xxx_reg_write(priv, AR8216_REG_ATU_FUNC2, 0);
    }
    int ret = ar8xxx_arl_flush_wait(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE,
                                    AR8216_ATU_OP_GET_NEXT | AR8216_ATU_ACTIVE);
    if (ret)
        return ret;
    ret = ar8xxx_wait_bit(priv, AR8216_REG_ATU_FUNC0, AR8216_ATU_ACTIVE, 0);
    if (ret)
        return ret;
    u32 f0 = ar8xxx_reg_read(priv, AR8216_REG_ATU_FUNC0);
    u32 f1 = ar8xxx_reg_read(priv, AR8216_REG_ATU_FUNC1);
    u32 f2 = ar8xxx_reg_read(priv, AR8216_REG_ATU_FUNC2);
    *portmap = f2 & 0x3f;
    if (!*portmap)
        return -ENOENT;
    mac[0] = u8(f1 >> 24);
    mac[1] = u8(f1 >> 16);
    mac[2] = u8(f1 >> 8);
    mac[3] = u8(f1);
    mac[4] = u8(f0 >> 24);
    mac[5] = u8(f0 >> 16);
    return 0;
}

// ---------------------------------------------------------------------------
// Hardware initialisation
// ---------------------------------------------------------------------------

int ar8xxx_sw_reset_chip(struct ar8xxx_priv *priv)
{
    ar8xxx_reg_write(priv, AR8216_REG_CTRL, AR8216_CTRL_RESET);
    return ar8xxx_wait_clear(priv, AR8216_REG_CTRL, AR8216_CTRL_RESET, 1000);
}

void ar8xxx_phy_init(struct ar8xxx_priv *priv)
{
    struct mii_bus *bus = priv->sw_mii_bus ? priv->sw_mii_bus : priv->mii_bus;

    for (int i = 0; i < AR8XXX_NUM_PHYS; i++) {
        if (priv->chip->phy_fixup)
            priv->chip->phy_fixup(priv, i);
        mdiobus_write(bus, i, MII_ADVERTISE, 0x0de0);
        if (priv->chip->caps & AR8XXX_CAP_GIGE)
            mdiobus_write(bus, i, MII_CTRL1000, 0x0200);
        mdiobus_write(bus, i, MII_BMCR, BMCR_RESET | BMCR_ANENABLE);
    }

    // Wait for the PHYs to leave reset; settle briefly once they have.
    for (int tries = 0; tries < 30; tries++) {
        msleep(20);
        bool pending = false;
        for (int i = 0; i < AR8XXX_NUM_PHYS; i++) {
            int val = mdiobus_read(bus, i, MII_BMCR);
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

static int ar8216_hw_init(struct ar8xxx_priv *priv)
{
    if (priv->hw_initialised)
        return 0;
    int ret = ar8xxx_sw_reset_chip(priv);
    if (ret)
        return ret;
    ar8xxx_phy_init(priv);
    priv->hw_initialised = true;
    return 0;
}

static int ar8229_hw_init(struct ar8xxx_priv *priv)
{
    if (priv->hw_initialised)
        return 0;
    int ret = ar8xxx_sw_reset_chip(priv);
    if (ret)
        return ret;

    phy_interface_t mode = of_get_phy_mode(priv->of_node);
    if (mode == PHY_INTERFACE_MODE_GMII) {
        ar8xxx_reg_write(priv, AR8229_REG_OPER_MODE0, AR8229_OPER_MODE0_MAC_GMII_EN);
    } else if (mode == PHY_INTERFACE_MODE_MII) {
        ar8xxx_reg_write(priv, AR8229_REG_OPER_MODE0, AR8229_OPER_MODE0_PHY_MII_EN);
    } else {
        pr_err("ar8229: unsupported mii mode");
        return -EINVAL;
    }
    if (priv->phy4_mii) {
        ar8xxx_reg_write(priv, AR8229_REG_OPER_MODE1, AR8229_REG_OPER_MODE1_PHY4_MII_EN);
        ar8xxx_reg_write(priv, AR8216_REG_PORT_STATUS(5), 0);
    }
    ar8xxx_phy_init(priv);
    priv->hw_initialised = true;
    return 0;
}

static int ar7240sw_hw_init(struct ar8xxx_priv *priv)
{
    if (priv->hw_initialised)
        return 0;
    int ret = ar8xxx_sw_reset_chip(priv);
    if (ret)
        return ret;
    priv->phy4_mii = true;
    ar8xxx_reg_write(priv, AR8216_REG_PORT_STATUS(5), 0);
    ar8xxx_phy_init(priv);
    priv->hw_initialised = true;
    return 0;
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
    default:
        pr_err("ar8316: unsupported mii mode: %d.", int(mode));
        return -EINVAL;
    }
    ar8xxx_reg_write(priv, AR8316_REG_POSTRIP, val);
    ar8xxx_phy_init(priv);
    priv->hw_initialised = true;
    return 0;
}

// Internal PHY access through the switch's MDIO master register.
static int ar8229_phy_write(struct ar8xxx_priv *priv, int phy, int reg, u16 val)
{
    if (phy < 0 || phy >= 6 || reg < 0 || reg > 31)
        return -EINVAL;
    ar8xxx_reg_write(priv, AR8216_REG_MDIO_CTRL,
                     AR8216_MDIO_CTRL_BUSY | AR8216_MDIO_CTRL_MASTER_EN | AR8216_MDIO_CTRL_CMD_WRITE |
                         (u32(phy) << AR8216_MDIO_CTRL_PHY_ADDR_S) | (u32(reg) << AR8216_MDIO_CTRL_REG_ADDR_S) |
                         val);
    return ar8xxx_wait_clear(priv, AR8216_REG_MDIO_CTRL, AR8216_MDIO_CTRL_BUSY, 5);
}

static int ar8229_phy_read(struct ar8xxx_priv *priv, int phy, int reg)
{
    if (phy < 0 || phy >= 6 || reg < 0 || reg > 31)
        return 0xffff;
    ar8xxx_reg_write(priv, AR8216_REG_MDIO_CTRL,
                     AR8216_MDIO_CTRL_BUSY | AR8216_MDIO_CTRL_MASTER_EN | AR8216_MDIO_CTRL_CMD_READ |
                         (u32(phy) << AR8216_MDIO_CTRL_PHY_ADDR_S) | (u32(reg) << AR8216_MDIO_CTRL_REG_ADDR_S));
    if (ar8xxx_wait_clear(priv, AR8216_REG_MDIO_CTRL, AR8216_MDIO_CTRL_BUSY, 5))
        return 0xffff;
    return int(ar8xxx_reg_read(priv, AR8216_REG_MDIO_CTRL) & AR8216_MDIO_CTRL_DATA_M);
}

// ---------------------------------------------------------------------------
// MIB counters
// ---------------------------------------------------------------------------

struct mib_name {
    unsigned size;
    const char *name;
};

template <size_t N>
static constexpr std::array<ar8xxx_mib_desc, N> mib_table(const mib_name (&names)[N])
{
    std::array<ar8xxx_mib_desc, N> t{};
    unsigned ofs = 0;
    for (size_t i = 0; i < N; i++) {
        t[i] = {names[i].size, ofs, names[i].name};
        ofs += names[i].size * 4;
    }
    return t;
}

static constexpr mib_name ar8216_mib_names[] = {
    {1, "RxBroad"}, {1, "RxPause"}, {1, "RxMulti"}, {1, "RxFcsErr"}, {1, "RxAlignErr"},
    {1, "RxRunt"}, {1, "RxFragment"}, {1, "Rx64Byte"}, {1, "Rx128Byte"}, {1, "Rx256Byte"},
    {1, "Rx512Byte"}, {1, "Rx1024Byte"}, {1, "RxMaxByte"}, {1, "RxTooLong"}, {2, "RxGoodByte"},
    {2, "RxBadByte"}, {1, "RxOverFlow"}, {1, "Filtered"}, {1, "TxBroad"}, {1, "TxPause"},
    {1, "TxMulti"}, {1, "TxUnderRun"}, {1, "Tx64Byte"}, {1, "Tx128Byte"}, {1, "Tx256Byte"},
    {1, "Tx512Byte"}, {1, "Tx1024Byte"}, {1, "TxMaxByte"}, {1, "TxOverSize"}, {2, "TxByte"},
    {1, "TxCollision"}, {1, "TxAbortCol"}, {1, "TxMultiCol"}, {1, "TxSingleCol"}, {1, "TxExcDefer"},
    {1, "TxDefer"}, {1, "TxLateCol"},
};

static constexpr mib_name ar8236_mib_names[] = {
    {1, "RxBroad"}, {1, "RxPause"}, {1, "RxMulti"}, {1, "RxFcsErr"}, {1, "RxAlignErr"},
    {1, "RxRunt"}, {1, "RxFragment"}, {1, "Rx64Byte"}, {1, "Rx128Byte"}, {1, "Rx256Byte"},
    {1, "Rx512Byte"}, {1, "Rx1024Byte"}, {1, "Rx1518Byte"}, {1, "RxMaxByte"}, {1, "RxTooLong"},
    {2, "RxGoodByte"}, {2, "RxBadByte"}, {1, "RxOverFlow"}, {1, "Filtered"}, {1, "TxBroad"},
    {1, "TxPause"}, {1, "TxMulti"}, {1, "TxUnderRun"}, {1, "Tx64Byte"}, {1, "Tx128Byte"},
    {1, "Tx256Byte"}, {1, "Tx512Byte"}, {1, "Tx1024Byte"}, {1, "Tx1518Byte"}, {1, "TxMaxByte"},
    {1, "TxOverSize"}, {2, "TxByte"}, {1, "TxCollision"}, {1, "TxAbortCol"}, {1, "TxMultiCol"},
    {1, "TxSingleCol"}, {1, "TxExcDefer"}, {1, "TxDefer"}, {1, "TxLateCol"},
};

static constexpr auto ar8216_mibs = mib_table(ar8216_mib_names);
constexpr auto ar8236_mibs = mib_table(ar8236_mib_names);
static_assert(ar8216_mibs.size() == 37 && ar8236_mibs.size() == 39);
static_assert(std::string_view(ar8216_mibs[14].name) == "RxGoodByte" &&
              std::string_view(ar8216_mibs[29].name) == "TxByte");
static_assert(std::string_view(ar8236_mibs[15].name) == "RxGoodByte" &&
              std::string_view(ar8236_mibs[31].name) == "TxByte");

const struct ar8xxx_mib_desc *ar8236_mib_table() { return ar8236_mibs.data(); }

static int mib_func(struct ar8xxx_priv *priv, u32 op)
{
    int reg = int(priv->chip->mib_func_reg);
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
    u64 *stats = priv->mib_stats + size_t(port) * chip->mib_count;
    for (u32 i = 0; i < chip->mib_count; i++) {
        const ar8xxx_mib_desc *m = &chip->mib_counters[i];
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
    if (!ret)
        ret = mib_func(priv, AR8216_MIB_FUNC_FLUSH);
    if (ret)
        return ret;   // what the chip holds is collected next time
    for (int p = 0; p < priv->dev.ports; p++)
        mib_fetch_port(priv, p);
    return 0;
}

static void ar8xxx_mib_work_func(struct work_struct *work)
{
    struct delayed_work *dw = to_delayed_work(work);
    struct ar8xxx_priv *priv = container_of(dw, struct ar8xxx_priv, mib_work);

    mutex_lock(&priv->mib_lock);
    mib_collect(priv);
    mutex_unlock(&priv->mib_lock);
    if (priv->mib_poll_interval)
        schedule_delayed_work(&priv->mib_work, msecs_to_jiffies(priv->mib_poll_interval));
}

void ar8xxx_mib_start(struct ar8xxx_priv *priv)
{
    if (!(priv->chip->caps & AR8XXX_CAP_MIB_COUNTERS) || !priv->mib_poll_interval)
        return;
    schedule_delayed_work(&priv->mib_work, msecs_to_jiffies(priv->mib_poll_interval));
}

void ar8xxx_mib_stop(struct ar8xxx_priv *priv)
{
    cancel_delayed_work_sync(&priv->mib_work);
}

// ---------------------------------------------------------------------------
// Attribute handlers shared by both sets
// ---------------------------------------------------------------------------

int ar8xxx_sw_set_vlan(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    swdev_to_ar8xxx(dev)->vlan_enabled = val->value.i != 0;
    return 0;
}

int ar8xxx_sw_get_vlan(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    val->value.i = swdev_to_ar8xxx(dev)->vlan_enabled;
    return 0;
}

int ar8xxx_sw_set_vid(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    if (val->port_vlan < 0 || val->port_vlan >= dev->vlans)
        return -EINVAL;
    // VIDs go into 12-bit register fields: only 0..4094 are meaningful.
    if (val->value.i < 0 || val->value.i > AR8XXX_VID_MAX)
        return -EINVAL;
    priv->vlan_id[val->port_vlan] = u16(val->value.i);
    return 0;
}

int ar8xxx_sw_get_vid(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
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
        p->flags = (priv->tagged_ports & BIT(i)) ? SWITCH_PORT_FLAG_TAGGED : 0;
    }
    return 0;
}

int ar8xxx_sw_set_ports(struct switch_device *dev, struct switch_value *val)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    int ret = check_port_list(dev, val);
    if (ret)
        return ret;

    u8 *vt = &priv->vlan_members[val->port_vlan];
    *vt = 0;
    for (int i = 0; i < val->len; i++) {
        const struct switch_port *p = &val->value.ports[i];
        if (p->flags & SWITCH_PORT_FLAG_TAGGED) {
            priv->tagged_ports |= u8(BIT(p->id));
        } else {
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

int ar8xxx_sw_set_reset_mibs(struct switch_device *dev, const struct switch_attribute *, struct switch_value *)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    if (!(priv->chip->caps & AR8XXX_CAP_MIB_COUNTERS))
        return -EOPNOTSUPP;
    mutex_lock(&priv->mib_lock);
    int ret = mib_func(priv, AR8216_MIB_FUNC_FLUSH);
    if (!ret) {
        size_t n = size_t(dev->ports) * priv->chip->mib_count;
        std::fill(priv->mib_stats, priv->mib_stats + n, 0);
    }
    mutex_unlock(&priv->mib_lock);
    return ret;
}

int ar8xxx_sw_set_mib_poll_interval(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    if (val->value.i < 0)
        return -EINVAL;
    ar8xxx_mib_stop(priv);
    priv->mib_poll_interval = unsigned(val->value.i);
    ar8xxx_mib_start(priv);
    return 0;
}

int ar8xxx_sw_get_mib_poll_interval(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    val->value.i = int(swdev_to_ar8xxx(dev)->mib_poll_interval);
    return 0;
}

int ar8xxx_sw_set_mib_type(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    if (val->value.i != 0 && val->value.i != 1)
        return -EINVAL;
    swdev_to_ar8xxx(dev)->mib_type = val->value.i;
    return 0;
}

int ar8xxx_sw_get_mib_type(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    val->value.i = swdev_to_ar8xxx(dev)->mib_type;
    return 0;
}

#define MIRROR_SETTER(fn, field, expr)                                                              \
    int fn(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)   \
    {                                                                                               \
        struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);                                            \
        mutex_lock(&priv->reg_mutex);                                                               \
        priv->field = (expr);                                                                       \
        priv->chip->mirror_apply(priv);                                                             \
        mutex_unlock(&priv->reg_mutex);                                                             \
        return 0;                                                                                   \
    }
#define MIRROR_GETTER(fn, field)                                                                    \
    int fn(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)   \
    {                                                                                               \
        val->value.i = swdev_to_ar8xxx(dev)->field;                                                 \
        return 0;                                                                                   \
    }

MIRROR_SETTER(ar8xxx_sw_set_mirror_rx_enable, mirror_rx, val->value.i != 0)
MIRROR_GETTER(ar8xxx_sw_get_mirror_rx_enable, mirror_rx)
MIRROR_SETTER(ar8xxx_sw_set_mirror_tx_enable, mirror_tx, val->value.i != 0)
MIRROR_GETTER(ar8xxx_sw_get_mirror_tx_enable, mirror_tx)
MIRROR_SETTER(ar8xxx_sw_set_mirror_monitor_port, mirror_monitor_port, val->value.i)
MIRROR_GETTER(ar8xxx_sw_get_mirror_monitor_port, mirror_monitor_port)
MIRROR_SETTER(ar8xxx_sw_set_mirror_source_port, mirror_source_port, val->value.i)
MIRROR_GETTER(ar8xxx_sw_get_mirror_source_port, mirror_source_port)

int ar8xxx_sw_get_arl_table(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    char *buf = priv->arl_buf;
    size_t len = sizeof(priv->arl_buf), n = 0;

    mutex_lock(&priv->reg_mutex);
    n += size_t(snprintf(buf + n, len - n, "address resolution table\n"));
    u8 mac[6];
    u32 portmap;
    for (int i = 0; i < 1024 && n < len; i++) {
        if (priv->chip->arl_entry_get(priv, i == 0, mac, &portmap))
            break;
        n += size_t(snprintf(buf + n, len - n, "Ports 0x%02x: MAC %02x:%02x:%02x:%02x:%02x:%02x\n", portmap,
                             mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]));
    }
    mutex_unlock(&priv->reg_mutex);
    val->value.s = buf;
    val->len = int(std::min(n, len - 1));
    return 0;
}

int ar8xxx_sw_set_flush_arl_table(struct switch_device *dev, const struct switch_attribute *, struct switch_value *)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    mutex_lock(&priv->reg_mutex);
    int ret = priv->chip->arl_flush(priv);
    mutex_unlock(&priv->reg_mutex);
    return ret;
}

int ar8xxx_sw_set_flush_port_arl_table(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    if (val->port_vlan < 0 || val->port_vlan >= dev->ports)
        return -EINVAL;
    mutex_lock(&priv->reg_mutex);
    int ret = priv->chip->arl_flush_port(priv, val->port_vlan);
    mutex_unlock(&priv->reg_mutex);
    return ret;
}

int ar8xxx_sw_set_port_reset_mib(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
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
        u64 *stats = priv->mib_stats + size_t(val->port_vlan) * priv->chip->mib_count;
        std::fill(stats, stats + priv->chip->mib_count, 0);
    }
    mutex_unlock(&priv->mib_lock);
    return ret;
}

int ar8xxx_sw_get_port_mib(struct switch_device *dev, const struct switch_attribute *, struct switch_value *val)
{
    struct ar8xxx_priv *priv = swdev_to_ar8xxx(dev);
    const struct ar8xxx_chip_desc *chip = priv->chip;
    if (!(chip->caps & AR8XXX_CAP_MIB_COUNTERS))
        return -EOPNOTSUPP;
    if (val->port_vlan < 0 || val->port_vlan >= dev->ports)
        return -EINVAL;

    mutex_lock(&priv->mib_lock);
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
    u32 status = priv->chip->port_status_read(priv, port);
    *link = {};
    link->aneg = status & AR8216_PORT_STATUS_LINK_AUTO;
    link->link = status & AR8216_PORT_STATUS_LINK_UP;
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
    const u64 *s = priv->mib_stats + size_t(port) * chip->mib_count;
    stats->rx_bytes = s[chip->mib_rx_bytes_index];
    stats->tx_bytes = s[chip->mib_tx_bytes_index];
    mutex_unlock(&priv->mib_lock);
    return 0;
}

// ---------------------------------------------------------------------------
// The AR8216 attribute set
// ---------------------------------------------------------------------------

static const struct switch_attribute ar8xxx_sw_attr_globals[] = {
    {0, SWITCH_TYPE_INT, "enable_vlan", "Enable VLAN mode", ar8xxx_sw_set_vlan, ar8xxx_sw_get_vlan, 0, 0, 1},
    {0, SWITCH_TYPE_NOVAL, "reset_mibs", "Reset all MIB counters", ar8xxx_sw_set_reset_mibs, nullptr, 0, 0, 0},
    {0, SWITCH_TYPE_INT, "ar8xxx_mib_poll_interval", "MIB polling interval in msecs (0 to disable)",
     ar8xxx_sw_set_mib_poll_interval, ar8xxx_sw_get_mib_poll_interval, 0, 0, 0},
    {0, SWITCH_TYPE_INT, "ar8xxx_mib_type", "MIB type (0=basic 1=extended)", ar8xxx_sw_set_mib_type,
     ar8xxx_sw_get_mib_type, 0, 0, 0},
    {0, SWITCH_TYPE_INT, "enable_mirror_rx", "Enable mirroring of RX packets", ar8xxx_sw_set_mirror_rx_enable,
     ar8xxx_sw_get_mirror_rx_enable, 0, 0, 1},
    {0, SWITCH_TYPE_INT, "enable_mirror_tx", "Enable mirroring of TX packets", ar8xxx_sw_set_mirror_tx_enable,
     ar8xxx_sw_get_mirror_tx_enable, 0, 0, 1},
    {0, SWITCH_TYPE_INT, "mirror_monitor_port", "Mirror monitor port", ar8xxx_sw_set_mirror_monitor_port,
     ar8xxx_sw_get_mirror_monitor_port, 0, 0, 5},
    {0, SWITCH_TYPE_INT, "mirror_source_port", "Mirror source port", ar8xxx_sw_set_mirror_source_port,
     ar8xxx_sw_get_mirror_source_port, 0, 0, 5},
    {0, SWITCH_TYPE_STRING, "arl_table", "Get ARL table", nullptr, ar8xxx_sw_get_arl_table, 0, 0, 0},
    {0, SWITCH_TYPE_NOVAL, "flush_arl_table", "Flush ARL table", ar8xxx_sw_set_flush_arl_table, nullptr, 0, 0, 0},
};

static const struct switch_attribute ar8xxx_sw_attr_port[] = {
    {0, SWITCH_TYPE_NOVAL, "reset_mib", "Reset single port MIB counters", ar8xxx_sw_set_port_reset_mib, nullptr,
     0, 0, 0},
    {0, SWITCH_TYPE_STRING, "mib", "Get port's MIB counters", nullptr, ar8xxx_sw_get_port_mib, 0, 0, 0},
    {0, SWITCH_TYPE_NOVAL, "flush_arl_table", "Flush port's ARL table entries", ar8xxx_sw_set_flush_port_arl_table,
     nullptr, 0, 0, 0},
};

static const struct switch_attribute ar8xxx_sw_attr_vlan[] = {
    {0, SWITCH_TYPE_INT, "vid", "VLAN ID (0-4094)", ar8xxx_sw_set_vid, ar8xxx_sw_get_vid, 0, 0, 4094},
};

static const struct switch_dev_ops ar8xxx_sw_ops = {
    {ar8xxx_sw_attr_globals, sizeof(ar8xxx_sw_attr_globals) / sizeof(ar8xxx_sw_attr_globals[0])},
    {ar8xxx_sw_attr_port, sizeof(ar8xxx_sw_attr_port) / sizeof(ar8xxx_sw_attr_port[0])},
    {ar8xxx_sw_attr_vlan, sizeof(ar8xxx_sw_attr_vlan) / sizeof(ar8xxx_sw_attr_vlan[0])},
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

// ---------------------------------------------------------------------------
// Chip records of the AR8216 family
// ---------------------------------------------------------------------------

#define AR8216_FAMILY_SLOTS                                                                         \
    .port_status_read = ar8216_port_status_read, .port_eee_status_read = nullptr,                   \
    .arl_flush = ar8216_atu_flush, .arl_flush_port = ar8216_atu_flush_port,                         \
    .vlan_table_flush = ar8216_vtu_flush, .vlan_table_load = ar8216_vtu_load_vlan,                  \
    .phy_fixup = nullptr, .mirror_apply = ar8216_mirror_apply, .arl_entry_get = ar8216_atu_entry_get, \
    .apply_config = ar8xxx_apply, .rgmii_setup = nullptr

const struct ar8xxx_chip_desc ar8216_chip = {
    .caps = AR8XXX_CAP_MIB_COUNTERS, .start_at_probe = false, .low_half_first = false,
    .mib_port_base = 0x19000, .mib_port_stride = 0xa0, .arl_ctrl_reg = AR8216_REG_ATU_CTRL,
    .hw_init = ar8216_hw_init, .cleanup = nullptr,
    .name = "Atheros AR8216", .vlans = 16, .ports = 6, .switch_ops = &ar8xxx_sw_ops,
    .globals_init = ar8216_globals_init, .port_init = ar8216_port_init, .port_setup = ar8216_port_setup,
    AR8216_FAMILY_SLOTS, .phy_read = nullptr, .phy_write = nullptr,
    .mib_counters = ar8216_mibs.data(), .mib_count = 37, .mib_func_reg = AR8216_REG_MIB_FUNC,
    .mib_rx_bytes_index = 14, .mib_tx_bytes_index = 29,
};

const struct ar8xxx_chip_desc ar8236_chip = {
    .caps = AR8XXX_CAP_MIB_COUNTERS, .start_at_probe = false, .low_half_first = false,
    .mib_port_base = 0x20000, .mib_port_stride = 0x100, .arl_ctrl_reg = AR8216_REG_ATU_CTRL,
    .hw_init = ar8216_hw_init, .cleanup = nullptr,
    .name = "Atheros AR8236", .vlans = 16, .ports = 6, .switch_ops = &ar8xxx_sw_ops,
    .globals_init = ar8236_globals_init, .port_init = ar8216_port_init, .port_setup = ar8236_port_setup,
    AR8216_FAMILY_SLOTS, .phy_read = nullptr, .phy_write = nullptr,
    .mib_counters = ar8236_mibs.data(), .mib_count = 39, .mib_func_reg = AR8216_REG_MIB_FUNC,
    .mib_rx_bytes_index = 15, .mib_tx_bytes_index = 31,
};

const struct ar8xxx_chip_desc ar8229_chip = {
    .caps = AR8XXX_CAP_MIB_COUNTERS, .start_at_probe = false, .low_half_first = false,
    .mib_port_base = 0x20000, .mib_port_stride = 0x100, .arl_ctrl_reg = AR8216_REG_ATU_CTRL,
    .hw_init = ar8229_hw_init, .cleanup = nullptr,
    .name = "Atheros AR8229", .vlans = 16, .ports = 6, .switch_ops = &ar8xxx_sw_ops,
    .globals_init = ar8229_globals_init, .port_init = ar8229_port_init, .port_setup = ar8236_port_setup,
    AR8216_FAMILY_SLOTS, .phy_read = ar8229_phy_read, .phy_write = ar8229_phy_write,
    .mib_counters = ar8236_mibs.data(), .mib_count = 39, .mib_func_reg = AR8216_REG_MIB_FUNC,
    .mib_rx_bytes_index = 15, .mib_tx_bytes_index = 31,
};

const struct ar8xxx_chip_desc ar8316_chip = {
    .caps = AR8XXX_CAP_GIGE | AR8XXX_CAP_MIB_COUNTERS, .start_at_probe = false, .low_half_first = false,
    .mib_port_base = 0x20000, .mib_port_stride = 0x100, .arl_ctrl_reg = AR8216_REG_ATU_CTRL,
    .hw_init = ar8316_hw_init, .cleanup = nullptr,
    .name = "Atheros AR8316", .vlans = 128, .ports = 6, .switch_ops = &ar8xxx_sw_ops,
    .globals_init = ar8316_globals_init, .port_init = ar8216_port_init, .port_setup = ar8216_port_setup,
    AR8216_FAMILY_SLOTS, .phy_read = nullptr, .phy_write = nullptr,
    .mib_counters = ar8236_mibs.data(), .mib_count = 39, .mib_func_reg = AR8216_REG_MIB_FUNC,
    .mib_rx_bytes_index = 15, .mib_tx_bytes_index = 31,
};

const struct ar8xxx_chip_desc ar7240sw_chip = {
    .caps = AR8XXX_CAP_MIB_COUNTERS, .start_at_probe = false, .low_half_first = false,
    .mib_port_base = 0x20000, .mib_port_stride = 0x100, .arl_ctrl_reg = AR8216_REG_ATU_CTRL,
    .hw_init = ar7240sw_hw_init, .cleanup = nullptr,
    .name = "Atheros AR724X/AR933X built-in", .vlans = 16, .ports = 5, .switch_ops = &ar8xxx_sw_ops,
    .globals_init = ar7240sw_globals_init, .port_init = ar8229_port_init, .port_setup = ar7240_port_setup,
    AR8216_FAMILY_SLOTS, .phy_read = ar8229_phy_read, .phy_write = ar8229_phy_write,
    .mib_counters = ar8236_mibs.data(), .mib_count = 39, .mib_func_reg = AR8216_REG_MIB_FUNC,
    .mib_rx_bytes_index = 15, .mib_tx_bytes_index = 31,
};

const struct ar8xxx_chip_desc *ar8xxx_chip_by_version(u8 ver)
{
    switch (ver) {
    case AR8XXX_VER_AR8216: return &ar8216_chip;
    case AR8XXX_VER_AR8236: return &ar8236_chip;
    case AR8XXX_VER_AR8316: return &ar8316_chip;
    case AR8XXX_VER_AR8327: return &ar8327_chip;
    case AR8XXX_VER_AR8337: return &ar8337_chip;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The AR8216 CPU-port header
// ---------------------------------------------------------------------------

#define AR8216_HEADER_LEN 2

struct sk_buff *ar8216_header_tx(struct net_device *dev, struct sk_buff *skb)
{
    struct ar8xxx_priv *priv = static_cast<struct ar8xxx_priv *>(dev->phy_ptr);
    if (!priv || !priv->vlan_enabled)
        return skb;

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
    if (!priv || !priv->vlan_enabled || skb->len < AR8216_HEADER_LEN)
        return;

    int port = skb->data()[0] & 7;
    u8 *buf = skb_pull(skb, AR8216_HEADER_LEN);
    // Too short to carry a tag: nothing to rewrite.
    if (skb->len < 16)
        return;
    if (buf[12] != 0x81 || buf[13] != 0x00)
        return;
    if (priv->tagged_ports & BIT(port))
        return;

    u16 vlan = priv->vlan_id[priv->pvid[port]] & 0xfff;
    buf[14] = u8((buf[14] & 0xf0) | (vlan >> 8));
    buf[15] = u8(vlan & 0xff);
}

static void ar8216_attach_hooks(struct ar8xxx_priv *priv, struct net_device *dev)
{
    dev->phy_ptr = priv;
    dev->priv_flags |= IFF_NO_IP_ALIGN;
    dev->eth_mangle_rx = ar8216_header_rx;
    dev->eth_mangle_tx = ar8216_header_tx;
    priv->hooked_dev = dev;
}

static void ar8216_detach_hooks(struct ar8xxx_priv *priv)
{
    struct net_device *dev = priv->hooked_dev;
    if (!dev)
        return;
    dev->priv_flags &= ~IFF_NO_IP_ALIGN;
    dev->eth_mangle_rx = nullptr;
    dev->eth_mangle_tx = nullptr;
    dev->phy_ptr = nullptr;
    priv->hooked_dev = nullptr;
}

// ---------------------------------------------------------------------------
// Probes
// ---------------------------------------------------------------------------

static std::vector<ar8xxx_priv *> g_ar8xxx_devs;

static ar8xxx_priv *ar8xxx_create(struct mii_bus *bus)
{
    auto *priv = new ar8xxx_priv{};
    priv->mii_bus = bus;
    INIT_DELAYED_WORK(&priv->mib_work, ar8xxx_mib_work_func);
    return priv;
}

static void ar8xxx_free(struct ar8xxx_priv *priv)
{
    if (!priv)
        return;
    ar8xxx_mib_stop(priv);
    if (priv->chip && priv->chip->cleanup)
        priv->chip->cleanup(priv);
    delete[] priv->mib_stats;
    if (priv->sw_mii_bus)
        delete priv->sw_mii_bus;
    delete priv;
}

static int ar8xxx_id_chip(struct ar8xxx_priv *priv)
{
    u32 val = ar8xxx_reg_read(priv, AR8216_REG_CTRL);
    if (val == ~0u)
        return -ENODEV;
    u16 id = val & 0xffff;
    for (int i = 0; i < 10; i++) {
        val = ar8xxx_reg_read(priv, AR8216_REG_CTRL);
        if (val == ~0u)
            return -ENODEV;
        if ((val & 0xffff) != id)
            return -ENODEV;
    }
    priv->chip_ver = u8((id & AR8216_CTRL_VERSION) >> 8);
    priv->chip_rev = u8(id & AR8216_CTRL_REVISION);
    priv->chip = ar8xxx_chip_by_version(priv->chip_ver);
    if (!priv->chip) {
        pr_err("ar8216: Unknown Atheros device [ver=%d, rev=%d]", priv->chip_ver, priv->chip_rev);
        return -ENODEV;
    }
    return 0;
}

static void ar8xxx_read_dt(struct ar8xxx_priv *priv, const device_node *np)
{
    u32 interval = 0;
    if (of_property_read_u32(np, "qca,mib-poll-interval", &interval))
        interval = 0;
    priv->mib_poll_interval = interval;
}

static int ar8xxx_register(struct ar8xxx_priv *priv, struct net_device *netdev)
{
    const struct ar8xxx_chip_desc *chip = priv->chip;
    struct switch_device *swdev = &priv->dev;
    swdev->name = chip->name;
    swdev->vlans = chip->vlans;
    swdev->ports = chip->ports;
    swdev->ops = chip->switch_ops;
    swdev->cpu_port = 0;
    if (priv->phy4_mii)
        swdev->ports--;
    priv->mib_stats = new u64[size_t(chip->ports) * chip->mib_count]();
    int ret = register_switch(swdev, netdev);
    if (ret)
        return ret;
    pr_info("%s: %s rev. %u switch registered on %s", swdev->devname, chip->name, unsigned(priv->chip_rev),
            priv->mii_bus->id.empty() ? priv->mii_bus->name.c_str() : priv->mii_bus->id.c_str());
    return 0;
}

static ar8xxx_priv *ar8xxx_find_by_bus(struct mii_bus *bus)
{
    for (auto *p : g_ar8xxx_devs)
        if (p->mii_bus == bus)
            return p;
    return nullptr;
}

static void ar8xxx_forget(struct ar8xxx_priv *priv)
{
    g_ar8xxx_devs.erase(std::remove(g_ar8xxx_devs.begin(), g_ar8xxx_devs.end(), priv), g_ar8xxx_devs.end());
}

int ar8xxx_phy_probe(struct phy_device *phydev)
{
    // Every PHY of the chip binds to the one state of its bus.
    if (struct ar8xxx_priv *priv = ar8xxx_find_by_bus(phydev->bus)) {
        priv->use_count++;
        phydev->priv = priv;
        return 0;
    }

    struct ar8xxx_priv *priv = ar8xxx_create(phydev->bus);
    priv->of_node = phydev->of_node;
    int ret = ar8xxx_id_chip(priv);
    if (ret)
        goto fail;
    ar8xxx_read_dt(priv, phydev->of_node);
    ret = ar8xxx_register(priv, phydev->attached_dev);
    if (ret)
        goto fail;
    priv->use_count = 1;
    phydev->priv = priv;
    g_ar8xxx_devs.push_back(priv);

    if (priv->chip->start_at_probe) {
        priv->phy = phydev;
        ret = ar8xxx_start(priv);
        if (ret) {
            ar8xxx_forget(priv);
            unregister_switch(&priv->dev);
            phydev->priv = nullptr;
            goto fail;
        }
    }
    return 0;

fail:
    ar8xxx_free(priv);
    return ret;
}

int ar8xxx_phy_config_init(struct phy_device *phydev)
{
    struct ar8xxx_priv *priv = static_cast<struct ar8xxx_priv *>(phydev->priv);
    if (!priv)
        return -ENODEV;
    if (phydev->mdio_addr != 0)
        return 0;

    priv->phy = phydev;
    if (priv->chip->start_at_probe)
        return 0;
    int ret = ar8xxx_start(priv);
    if (ret)
        return ret;
    if (priv->chip_ver == AR8XXX_VER_AR8216 && phydev->attached_dev)
        ar8216_attach_hooks(priv, phydev->attached_dev);
    return 0;
}

void ar8xxx_phy_detach(struct phy_device *phydev)
{
    struct ar8xxx_priv *priv = static_cast<struct ar8xxx_priv *>(phydev->priv);
    if (!priv || phydev->mdio_addr != 0)
        return;
    ar8216_detach_hooks(priv);
}

void ar8xxx_phy_remove(struct phy_device *phydev)
{
    struct ar8xxx_priv *priv = static_cast<struct ar8xxx_priv *>(phydev->priv);
    if (!priv)
        return;
    ar8xxx_phy_detach(phydev);
    phydev->priv = nullptr;
    if (priv->phy == phydev)
        priv->phy = nullptr;
    if (--priv->use_count > 0)
        return;
    ar8xxx_forget(priv);
    unregister_switch(&priv->dev);
    ar8xxx_free(priv);
}

// The internal-PHY bus of chips with an MDIO master register.
static int ar8xxx_phy_bus_read(struct mii_bus *bus, int phy, int reg)
{
    auto *priv = static_cast<struct ar8xxx_priv *>(bus->priv);
    return priv->chip->phy_read(priv, phy, reg);
}

static int ar8xxx_phy_bus_write(struct mii_bus *bus, int phy, int reg, u16 val)
{
    auto *priv = static_cast<struct ar8xxx_priv *>(bus->priv);
    return priv->chip->phy_write(priv, phy, reg, val);
}

static const struct {
    const char *compatible;
    const struct ar8xxx_chip_desc *chip;
} ar8xxx_mdio_match[] = {
    {"qca,ar7240sw", &ar7240sw_chip},
    {"qca,ar8229", &ar8229_chip},
    {"qca,ar8236", &ar8236_chip},
    {"qca,ar8327", &ar8327_chip},
};

int ar8xxx_mdio_probe(struct mdio_device *mdiodev)
{
    const struct ar8xxx_chip_desc *chip = nullptr;
    for (auto &m : ar8xxx_mdio_match)
        if (of_device_is_compatible(mdiodev->of_node, m.compatible)) {
            chip = m.chip;
            break;
        }
    if (!chip)
        return -EINVAL;

    struct ar8xxx_priv *priv = ar8xxx_create(mdiodev->bus);
    priv->chip = chip;
    priv->of_node = mdiodev->of_node;
    int ret;

    if (chip->phy_read && chip->phy_write) {
        auto *bus = new mii_bus{};
        bus->name = "ar8xxx-mdio";
        bus->id = "ar8xxx-mdio";
        bus->read = ar8xxx_phy_bus_read;
        bus->write = ar8xxx_phy_bus_write;
        bus->priv = priv;
        bus->of_node = of_get_child_by_name(mdiodev->of_node, "mdio-bus");
        priv->sw_mii_bus = bus;
    }

    ar8xxx_read_dt(priv, mdiodev->of_node);
    if (of_property_read_bool(mdiodev->of_node, "qca,phy4-mii-enable"))
        priv->phy4_mii = true;

    ret = ar8xxx_register(priv, nullptr);
    if (ret) {
        ar8xxx_free(priv);
        return ret;
    }
    mdiodev->driver_data = priv;
    ret = ar8xxx_start(priv);
    if (ret) {
        unregister_switch(&priv->dev);
        mdiodev->driver_data = nullptr;
        ar8xxx_free(priv);
        return ret;
    }
    return 0;
}

void ar8xxx_mdio_remove(struct mdio_device *mdiodev)
{
    auto *priv = static_cast<struct ar8xxx_priv *>(mdiodev->driver_data);
    if (!priv)
        return;
    unregister_switch(&priv->dev);
    mdiodev->driver_data = nullptr;
    ar8xxx_free(priv);
}

const struct phy_driver ar8xxx_phy_driver = {
    AR8XXX_PHY_ID,
    AR8XXX_PHY_ID_MASK,
    "Atheros AR8216/AR8236/AR8316",
    ar8xxx_phy_probe,
    ar8xxx_phy_config_init,
    ar8xxx_phy_detach,
    ar8xxx_phy_remove,
};

static const char *const ar8xxx_mdio_compatibles[] = {
    "qca,ar7240sw", "qca,ar8229", "qca,ar8236", "qca,ar8327", nullptr,
};

const struct mdio_driver ar8xxx_mdio_driver = {
    "ar8xxx-switch",
    ar8xxx_mdio_compatibles,
    ar8xxx_mdio_probe,
    ar8xxx_mdio_remove,
};
