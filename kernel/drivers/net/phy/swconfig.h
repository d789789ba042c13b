// Switch configuration framework: switch devices, their attribute lists and
// the dispatch of get/set commands to a driver's handlers.
#pragma once

#include <string>
#include <vector>

#include "../kernel_services/kernel.h"
#include "../kernel_services/netdevice.h"

struct switch_device;
struct switch_value;

enum switch_val_type {
	SWITCH_TYPE_UNSPEC = 0,
	SWITCH_TYPE_INT = 1,
	SWITCH_TYPE_STRING = 2,
	SWITCH_TYPE_PORTS = 3,
	SWITCH_TYPE_LINK = 4,
	SWITCH_TYPE_NOVAL = 5,
};

// The three scopes an attribute belongs to.
enum switch_scope {
	SWITCH_SCOPE_GLOBAL = 0,
	SWITCH_SCOPE_PORT = 1,
	SWITCH_SCOPE_VLAN = 2,
};

// A member port in a VLAN list; flags value 4 (bit 2) marks it tagged.
#define SWITCH_PORT_FLAG_TAGGED 4u
struct switch_port {
	u32 id;
	u32 flags;
};

enum switch_port_speed {
	SWITCH_PORT_SPEED_UNKNOWN = 0,
	SWITCH_PORT_SPEED_10 = 10,
	SWITCH_PORT_SPEED_100 = 100,
	SWITCH_PORT_SPEED_1000 = 1000,
};

struct switch_port_link {
	bool link;
	bool duplex;
	bool aneg;
	bool tx_flow;
	bool rx_flow;
	int speed;
};

struct switch_port_stats {
	u64 tx_bytes;
	u64 rx_bytes;
};

struct switch_value {
	const struct switch_attribute *attr;
	int port_vlan; // port number or VLAN table index
	int len;       // list length for ports values
	union {
		const char *s;
		int i;
		struct switch_port *ports;
		struct switch_port_link *link;
	} value;
};

struct switch_attribute {
	int disabled;
	int type;
	const char *name;
	const char *description;
	int (*set)(struct switch_device *dev, const struct switch_attribute *attr,
	           struct switch_value *val);
	int (*get)(struct switch_device *dev, const struct switch_attribute *attr,
	           struct switch_value *val);
	int id;  // left 0 by drivers
	int ofs; // left 0 by drivers
	int max; // declared maximum (informational)
};

struct switch_attrlist {
	const struct switch_attribute *attr;
	unsigned int n_attr;
};

struct switch_dev_ops {
	struct switch_attrlist attr_global, attr_port, attr_vlan;

	int (*get_vlan_ports)(struct switch_device *dev, struct switch_value *val);
	int (*set_vlan_ports)(struct switch_device *dev, struct switch_value *val);
	int (*get_port_pvid)(struct switch_device *dev, int port, int *val);
	int (*set_port_pvid)(struct switch_device *dev, int port, int val);
	int (*apply_config)(struct switch_device *dev);
	int (*reset_switch)(struct switch_device *dev);
	int (*get_port_link)(struct switch_device *dev, int port, struct switch_port_link *link);
	int (*set_port_link)(struct switch_device *dev, int port, struct switch_port_link *link);
	int (*get_port_stats)(struct switch_device *dev, int port, struct switch_port_stats *stats);
};

struct switch_device {
	const struct switch_dev_ops *ops = nullptr;
	char devname[24] = {};      // "switch%d", given by register_switch
	const char *name = nullptr; // chip name
	struct net_device *netdev = nullptr;
	int ports = 0;
	int vlans = 0;
	int cpu_port = 0;
	int id = -1;
	struct mutex sw_mutex;
	bool registered = false;
	// Buffer the framework lends to handlers for one command's port list.
	std::vector<struct switch_port> portbuf;
};

int register_switch(struct switch_device *dev, struct net_device *netdev);
void unregister_switch(struct switch_device *dev);
// The registered switch with that device name, or nullptr.
struct switch_device *swconfig_find(const char *devname);

// Ids from here up are the framework's own attributes.
#define SWITCH_ATTR_DEFAULTS_OFFSET 0x1000
enum {
	SWITCH_ATTR_GLOBAL_APPLY = SWITCH_ATTR_DEFAULTS_OFFSET,
	SWITCH_ATTR_GLOBAL_RESET,
	SWITCH_ATTR_PORT_PVID = SWITCH_ATTR_DEFAULTS_OFFSET,
	SWITCH_ATTR_PORT_LINK,
	SWITCH_ATTR_VLAN_PORTS = SWITCH_ATTR_DEFAULTS_OFFSET,
};

// One entry of an attribute listing.
struct swconfig_attr_info {
	int id;
	int type;
	std::string name;
	std::string description;
	int max;
};

// The attributes offered in a scope (the driver's, then the framework's own
// ones whose operation exists); disabled ones are left out.
int swconfig_list_attrs(struct switch_device *dev, int scope, std::vector<swconfig_attr_info> *out);

// One command as it arrives from the configuration interface.
enum swconfig_cmd_kind { SWCONFIG_CMD_GET = 0, SWCONFIG_CMD_SET = 1 };
struct swconfig_msg {
	int cmd;
	int scope;
	u32 port_vlan; // port number or VLAN table index for those scopes
	int attr_id;
	// Set values, read according to the attribute's type.
	int i = 0;
	std::string s;
	std::vector<struct switch_port> ports;
};

// A get command's answer.
struct swconfig_reply {
	int type = SWITCH_TYPE_UNSPEC;
	int i = 0;
	std::string s;
	std::vector<struct switch_port> ports;
	struct switch_port_link link {
	};
};

// Runs one command under the switch's sw_mutex: 0 or a negative error.
int swconfig_dispatch(struct switch_device *dev, const struct swconfig_msg *msg,
                      struct swconfig_reply *reply);
