// Host stand-in for device-tree nodes and the property lookups the
// switch driver makes.
#pragma once

#include <string>
#include <vector>

#include "kernel.h"

struct property {
	std::string name;
	std::vector<u32> cells; // 32-bit cells, for numeric properties
	std::string str;        // for string properties
	bool is_string = false;
};

struct device_node {
	std::string name;
	std::vector<std::string> compatible;
	std::vector<property> props;
	std::vector<device_node *> children;
};

void of_node_set_u32s(device_node *np, const std::string &name, std::vector<u32> cells);
void of_node_set_string(device_node *np, const std::string &name, const std::string &value);
void of_node_set_flag(device_node *np, const std::string &name);

const property *of_find_property(const device_node *np, const char *name);
bool of_property_read_bool(const device_node *np, const char *name);
// 0, -EINVAL when missing, -EOVERFLOW-like -EINVAL when the property has no cell.
int of_property_read_u32(const device_node *np, const char *name, u32 *out);
int of_property_read_string(const device_node *np, const char *name, const char **out);
bool of_device_is_compatible(const device_node *np, const char *compat);
device_node *of_get_child_by_name(const device_node *np, const char *name);

// Interface modes of an Ethernet PHY connection, as "phy-mode" names them.
enum phy_interface_t {
	PHY_INTERFACE_MODE_NA = 0,
	PHY_INTERFACE_MODE_MII = 1,
	PHY_INTERFACE_MODE_GMII = 2,
	PHY_INTERFACE_MODE_RMII = 3,
	PHY_INTERFACE_MODE_RGMII = 4,
	PHY_INTERFACE_MODE_RGMII_ID = 5,
	PHY_INTERFACE_MODE_SGMII = 6,
};
// Mode from a name ("mii", "gmii", ...); NA for unknown names.
phy_interface_t phy_mode_from_name(const char *name);
// The node's "phy-mode", or NA when missing or unknown.
phy_interface_t of_get_phy_mode(const device_node *np);
