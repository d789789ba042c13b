// The AR8216-family driver's probes: the PHY-driver path, which tells the
// chip by its version register, and the MDIO-device path, which picks the
// chip record by device-tree compatible; the per-switch state's life, the
// switch's registration, the PHY glue and the internal-PHY bus.
#include <algorithm>
#include <vector>

#include "ar8216.h"

// ---------------------------------------------------------------------------
// Chip records by version
// ---------------------------------------------------------------------------

const struct ar8xxx_chip_desc *ar8xxx_chip_by_version(u8 ver)
{
	// A version with no case here gives nullptr, which ar8xxx_id_chip turns into -ENODEV, so this
	// switch decides which chips the PHY path accepts.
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
// Probes
// ---------------------------------------------------------------------------

static std::vector<ar8xxx_priv *> g_ar8xxx_devs;

// The braces value-initialise the state. ar8xxx_free tests or deletes pointers that a failed probe
// may not have reached, so they have to start out null.
static ar8xxx_priv *ar8xxx_create(struct mii_bus *bus)
{
	auto *priv = new ar8xxx_priv{};
	priv->mii_bus = bus;
	// Set up at creation because every failure path ends in ar8xxx_free, which calls
	// ar8xxx_mib_stop even if polling was never started.
	INIT_DELAYED_WORK(&priv->mib_work, ar8xxx_mib_work_func);
	return priv;
}

// Serves removal and failed probes alike. It does not unregister the switch: once register_switch
// has succeeded, the caller must call unregister_switch first, because the framework's list points
// at priv->dev inside this allocation.
static void ar8xxx_free(struct ar8xxx_priv *priv)
{
	if (!priv)
		return;
	ar8xxx_mib_stop(priv);
	// The chip is still null when identification failed, and then there is no record to take a
	// cleanup from.
	if (priv->chip && priv->chip->cleanup)
		priv->chip->cleanup(priv);
	delete[] priv->mib_stats;
	if (priv->sw_mii_bus)
		delete priv->sw_mii_bus;
	delete priv;
}

// Reads the control register eleven times and accepts the chip only if the low 16 bits agree each
// time and no read is all ones, which is what a bus gives when nothing answers. The upper half may
// change between reads. Success sets chip_ver, chip_rev and chip.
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
	// The version sits above the revision: an id of 0x1302 gives version 0x13 and revision 0x02.
	priv->chip_ver = u8((id & AR8216_CTRL_VERSION) >> 8);
	priv->chip_rev = u8(id & AR8216_CTRL_REVISION);
	priv->chip = ar8xxx_chip_by_version(priv->chip_ver);
	if (!priv->chip) {
		pr_err("ar8216: Unknown Atheros device [ver=%d, rev=%d]", priv->chip_ver,
		       priv->chip_rev);
		return -ENODEV;
	}
	return 0;
}

static void ar8xxx_read_dt(struct ar8xxx_priv *priv, const device_node *np)
{
	u32 interval = 0;
	// A nonzero result means the property could not be read, and the interval is then 0.
	if (of_property_read_u32(np, "qca,mib-poll-interval", &interval))
		interval = 0;
	priv->mib_poll_interval = interval;
}

// Needs priv->chip and priv->phy4_mii to be final, since both shape what the framework sees. On
// failure the caller still owns priv and frees it.
static int ar8xxx_register(struct ar8xxx_priv *priv, struct net_device *netdev)
{
	const struct ar8xxx_chip_desc *chip = priv->chip;
	struct switch_device *swdev = &priv->dev;
	swdev->name = chip->name;
	swdev->vlans = chip->vlans;
	swdev->ports = chip->ports;
	swdev->ops = chip->switch_ops;
	swdev->cpu_port = 0;
	// One port fewer is offered in this mode: a record with 7 ports registers 6.
	if (priv->phy4_mii)
		swdev->ports--;
	// Sized by the chip's full port count rather than the reduced swdev->ports, and zeroed by the
	// trailing parentheses.
	priv->mib_stats = new u64[size_t(chip->ports) * chip->mib_count]();
	int ret = register_switch(swdev, netdev);
	if (ret)
		return ret;
	pr_info("%s: %s rev. %u switch registered on %s", swdev->devname, chip->name,
	        unsigned(priv->chip_rev),
	        priv->mii_bus->id.empty() ? priv->mii_bus->name.c_str()
	                                  : priv->mii_bus->id.c_str());
	return 0;
}

static ar8xxx_priv *ar8xxx_find_by_bus(struct mii_bus *bus)
{
	for (auto *p : g_ar8xxx_devs)
		if (p->mii_bus == bus)
			return p;
	return nullptr;
}

// Has to run before ar8xxx_free, or the next probe on the same bus would find a dangling pointer
// in the list.
static void ar8xxx_forget(struct ar8xxx_priv *priv)
{
	g_ar8xxx_devs.erase(std::remove(g_ar8xxx_devs.begin(), g_ar8xxx_devs.end(), priv),
	                    g_ar8xxx_devs.end());
}

int ar8xxx_phy_probe(struct phy_device *phydev)
{
	// Every PHY of the chip binds to the one state of its bus.
	if (struct ar8xxx_priv *priv = ar8xxx_find_by_bus(phydev->bus)) {
		// Each bound PHY holds one count, which ar8xxx_phy_remove gives back. With five PHYs the
		// first probe sets 1 and the other four raise it to 5.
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
	// Listed only after registration has succeeded, so the earlier failures can jump to the
	// cleanup without calling ar8xxx_forget.
	g_ar8xxx_devs.push_back(priv);

	if (priv->chip->start_at_probe) {
		priv->phy = phydev;
		ret = ar8xxx_start(priv);
		if (ret) {
			// Both the bus list and the framework hold pointers into priv by now, so both must let
			// go before the state is freed.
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
	// The PHYs share one state, so only address 0 starts the switch; the others succeed without
	// touching it.
	if (phydev->mdio_addr != 0)
		return 0;

	// Set before ar8xxx_start. On chips started at probe it replaces the PHY that happened to
	// probe first.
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
	// The hooks were attached from address 0 alone, so only that PHY takes them off.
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
	// Other PHYs may keep the state alive after this one goes, so the pointer to it must not stay
	// behind.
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
	// The chip's phy_read is called unchecked because ar8xxx_mdio_probe creates this bus only when
	// both phy_read and phy_write exist.
	auto *priv = static_cast<struct ar8xxx_priv *>(bus->priv);
	return priv->chip->phy_read(priv, phy, reg);
}

static int ar8xxx_phy_bus_write(struct mii_bus *bus, int phy, int reg, u16 val)
{
	auto *priv = static_cast<struct ar8xxx_priv *>(bus->priv);
	return priv->chip->phy_write(priv, phy, reg, val);
}

// The first matching row wins. A compatible string needs a row here as well as an entry in
// ar8xxx_mdio_compatibles, because ar8xxx_mdio_probe returns -EINVAL when no row matches.
static const struct {
	const char *compatible;
	const struct ar8xxx_chip_desc *chip;
} ar8xxx_mdio_match[] = {
	{ "qca,ar7240sw", &ar7240sw_chip },
	{ "qca,ar8229", &ar8229_chip },
	{ "qca,ar8236", &ar8236_chip },
	{ "qca,ar8327", &ar8327_chip },
};

// The device tree names the chip, so no version register is read here. The state belongs to this
// one device: it has no use count and is not entered in g_ar8xxx_devs.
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
		// Hands the bus to priv, so ar8xxx_free deletes it on failure as well as on removal.
		priv->sw_mii_bus = bus;
	}

	ar8xxx_read_dt(priv, mdiodev->of_node);
	// Has to be known before ar8xxx_register, which lowers the port count by it.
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
	AR8XXX_PHY_ID,     AR8XXX_PHY_ID_MASK,     "Atheros AR8216/AR8236/AR8316",
	ar8xxx_phy_probe,  ar8xxx_phy_config_init, ar8xxx_phy_detach,
	ar8xxx_phy_remove,
};

// The list ends with nullptr, which must stay last when entries are added.
static const char *const ar8xxx_mdio_compatibles[] = {
	"qca,ar7240sw", "qca,ar8229", "qca,ar8236", "qca,ar8327", nullptr,
};

const struct mdio_driver ar8xxx_mdio_driver = {
	"ar8xxx-switch",
	ar8xxx_mdio_compatibles,
	ar8xxx_mdio_probe,
	ar8xxx_mdio_remove,
};
