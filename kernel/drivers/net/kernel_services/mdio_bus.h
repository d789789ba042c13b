// Host stand-in for an MDIO bus and the PHY and MDIO device records bound
// to it.
#pragma once

#include <string>

#include "kernel.h"
#include "of.h"

struct net_device;

// Standard MII registers used by the driver.
enum {
	MII_BMCR = 0x00,
	MII_BMSR = 0x01,
	MII_ADVERTISE = 0x04,
	MII_CTRL1000 = 0x09,
};
#define BMCR_RESET    0x8000
#define BMCR_ANENABLE 0x1000

struct mii_bus {
	std::string name;
	std::string id;
	// Raw transfers: the caller holds mdio_lock. Read returns the 16-bit
	// value or a negative error.
	int (*read)(struct mii_bus *bus, int addr, int regnum);
	int (*write)(struct mii_bus *bus, int addr, int regnum, u16 val);
	struct mutex mdio_lock;
	void *priv;
	device_node *of_node;
};

// Locked entry points: take mdio_lock around one raw transfer.
int mdiobus_read(struct mii_bus *bus, int addr, int regnum);
int mdiobus_write(struct mii_bus *bus, int addr, int regnum, u16 val);

// A device on an MDIO bus found through the device tree.
struct mdio_device {
	struct mii_bus *bus;
	int addr;
	device_node *of_node;
	void *driver_data;
};

// A PHY on an MDIO bus, bound to a PHY driver.
struct phy_device {
	struct mii_bus *bus;
	int mdio_addr;
	u32 phy_id;
	phy_interface_t interface;
	struct net_device *attached_dev;
	device_node *of_node;
	void *priv;
};

// A PHY driver: bound to PHYs whose id matches under the mask.
struct phy_driver {
	u32 phy_id;
	u32 phy_id_mask;
	const char *name;
	int (*probe)(struct phy_device *phydev);
	int (*config_init)(struct phy_device *phydev);
	void (*detach)(struct phy_device *phydev);
	void (*remove)(struct phy_device *phydev);
};

inline bool phy_driver_matches(const struct phy_driver *drv, const struct phy_device *phydev)
{
	return (phydev->phy_id & drv->phy_id_mask) == (drv->phy_id & drv->phy_id_mask);
}

// A driver for MDIO devices described in the device tree.
struct mdio_driver {
	const char *name;
	const char *const *compatibles; // nullptr-terminated
	int (*probe)(struct mdio_device *mdiodev);
	void (*remove)(struct mdio_device *mdiodev);
};

bool mdio_driver_matches(const struct mdio_driver *drv, const struct mdio_device *mdiodev);
