// Switch configuration framework dispatch.
#include "swconfig.h"

#include <cstdio>
#include <cstring>

// Holds plain pointers and owns nothing: a device must be unregistered before its memory goes
// away.
static std::vector<switch_device *> g_switches;

int register_switch(struct switch_device *dev, struct net_device *netdev)
{
	if (!dev->ops || dev->ports <= 0 || dev->ports > 32 || dev->vlans < 0)
		return -EINVAL;
	if (dev->registered)
		return -EBUSY;
	// The lowest free number names the device.
	int id = 0;
	// The list is not sorted by number, so each collision restarts the scan. With devices listed
	// as 1, 0 the id goes from 0 to 1 on the first pass and to 2 on the second, and the third pass
	// finds it free.
	for (bool taken = true; taken;) {
		taken = false;
		for (auto *d : g_switches)
			if (d->id == id) {
				taken = true;
				id++;
				break;
			}
	}
	dev->id = id;
	snprintf(dev->devname, sizeof(dev->devname), "switch%d", id);
	dev->netdev = netdev;
	// One entry per port. Dispatch lends this buffer to handlers for port lists, so its size is
	// also the longest list that can pass.
	dev->portbuf.assign(size_t(dev->ports), switch_port{ 0, 0 });
	dev->registered = true;
	g_switches.push_back(dev);
	return 0;
}

// Does nothing for a device that is not registered. It takes sw_mutex, so a dispatch holding the
// lock finishes first; for the same reason an attribute handler, which runs under that lock, must
// not call it.
void unregister_switch(struct switch_device *dev)
{
	if (!dev->registered)
		return;
	mutex_lock(&dev->sw_mutex);
	for (size_t i = 0; i < g_switches.size(); i++)
		if (g_switches[i] == dev) {
			g_switches.erase(g_switches.begin() + long(i));
			break;
		}
	dev->registered = false;
	mutex_unlock(&dev->sw_mutex);
}

struct switch_device *swconfig_find(const char *devname)
{
	for (auto *d : g_switches)
		if (!strcmp(d->devname, devname))
			return d;
	return nullptr;
}

// ---- the framework's own attributes ----

static int swconfig_apply(struct switch_device *dev, const struct switch_attribute *,
                          struct switch_value *)
{
	// This and the wrappers below call their operation without a null check, because lookup_attr
	// returns a framework attribute only when default_offered finds the operation present.
	return dev->ops->apply_config(dev);
}

static int swconfig_reset(struct switch_device *dev, const struct switch_attribute *,
                          struct switch_value *)
{
	return dev->ops->reset_switch(dev);
}

static int swconfig_set_pvid(struct switch_device *dev, const struct switch_attribute *,
                             struct switch_value *val)
{
	return dev->ops->set_port_pvid(dev, val->port_vlan, val->value.i);
}

static int swconfig_get_pvid(struct switch_device *dev, const struct switch_attribute *,
                             struct switch_value *val)
{
	return dev->ops->get_port_pvid(dev, val->port_vlan, &val->value.i);
}

static int swconfig_get_link(struct switch_device *dev, const struct switch_attribute *,
                             struct switch_value *val)
{
	return dev->ops->get_port_link(dev, val->port_vlan, val->value.link);
}

static int swconfig_set_link(struct switch_device *dev, const struct switch_attribute *,
                             struct switch_value *val)
{
	return dev->ops->set_port_link(dev, val->port_vlan, val->value.link);
}

static int swconfig_set_ports(struct switch_device *dev, const struct switch_attribute *,
                              struct switch_value *val)
{
	return dev->ops->set_vlan_ports(dev, val);
}

static int swconfig_get_ports(struct switch_device *dev, const struct switch_attribute *,
                              struct switch_value *val)
{
	return dev->ops->get_vlan_ports(dev, val);
}

// Position matters in these default tables: default_offered decides by index and scope_lists
// states each table's length, so adding or moving an entry means changing both.
static const struct switch_attribute default_global[] = {
	{ 0, SWITCH_TYPE_NOVAL, "apply", "Activate changes in the hardware", swconfig_apply,
	  nullptr, 0, 0, 0 },
	{ 0, SWITCH_TYPE_NOVAL, "reset", "Reset the switch", swconfig_reset, nullptr, 0, 0, 0 },
};

static const struct switch_attribute default_port[] = {
	{ 0, SWITCH_TYPE_INT, "pvid", "Primary VLAN ID", swconfig_set_pvid, swconfig_get_pvid, 0, 0,
	  0 },
	{ 0, SWITCH_TYPE_LINK, "link", "Get port link information", swconfig_set_link,
	  swconfig_get_link, 0, 0, 0 },
};

static const struct switch_attribute default_vlan[] = {
	{ 0, SWITCH_TYPE_PORTS, "ports", "VLAN port mapping", swconfig_set_ports,
	  swconfig_get_ports, 0, 0, 0 },
};

// Whether the operation set offers framework attribute i of a scope, and
// with which of its directions.
static bool default_offered(const struct switch_dev_ops *ops, int scope, unsigned i, bool set)
{
	switch (scope) {
	case SWITCH_SCOPE_GLOBAL:
		// Global framework attributes are actions, so they are offered for set and never for get.
		return i == 0 ? set && ops->apply_config : set && ops->reset_switch;
	case SWITCH_SCOPE_PORT:
		if (i == 0)
			return set ? ops->set_port_pvid != nullptr : ops->get_port_pvid != nullptr;
		return set ? ops->set_port_link != nullptr : ops->get_port_link != nullptr;
	case SWITCH_SCOPE_VLAN:
		return set ? ops->set_vlan_ports != nullptr : ops->get_vlan_ports != nullptr;
	}
	return false;
}

// Listing uses this so that an attribute with only one direction still appears.
static bool default_any(const struct switch_dev_ops *ops, int scope, unsigned i)
{
	return default_offered(ops, scope, i, true) || default_offered(ops, scope, i, false);
}

// Any scope other than global and port falls through to the VLAN lists, so callers must check the
// range first, as both do.
static void scope_lists(const struct switch_device *dev, int scope, const switch_attrlist **drv,
                        const switch_attribute **defs, unsigned *n_defs)
{
	switch (scope) {
	case SWITCH_SCOPE_GLOBAL:
		*drv = &dev->ops->attr_global;
		*defs = default_global;
		*n_defs = 2;
		break;
	case SWITCH_SCOPE_PORT:
		*drv = &dev->ops->attr_port;
		*defs = default_port;
		*n_defs = 2;
		break;
	default:
		*drv = &dev->ops->attr_vlan;
		*defs = default_vlan;
		*n_defs = 1;
		break;
	}
}

// An invalid scope leaves the output list untouched; otherwise its old content is replaced.
int swconfig_list_attrs(struct switch_device *dev, int scope, std::vector<swconfig_attr_info> *out)
{
	if (scope < SWITCH_SCOPE_GLOBAL || scope > SWITCH_SCOPE_VLAN)
		return -EINVAL;
	const switch_attrlist *drv;
	const switch_attribute *defs;
	unsigned n_defs;
	mutex_lock(&dev->sw_mutex);
	scope_lists(dev, scope, &drv, &defs, &n_defs);
	out->clear();
	for (unsigned i = 0; i < drv->n_attr; i++) {
		const switch_attribute *a = &drv->attr[i];
		// Disabled entries are skipped but keep their index, so ids stay valid for lookup_attr: if
		// the second of three is disabled, ids 0 and 2 are listed.
		if (a->disabled)
			continue;
		out->push_back(
		        { int(i), a->type, a->name, a->description ? a->description : "", a->max });
	}
	for (unsigned i = 0; i < n_defs; i++)
		if (default_any(dev->ops, scope, i))
			out->push_back({ SWITCH_ATTR_DEFAULTS_OFFSET + int(i), defs[i].type,
			                 defs[i].name, defs[i].description, 0 });
	mutex_unlock(&dev->sw_mutex);
	return 0;
}

// The attribute with that id in the scope, or nullptr (also when disabled
// or when the operation behind a framework attribute is missing).
static const switch_attribute *lookup_attr(struct switch_device *dev, int scope, int id, bool set)
{
	const switch_attrlist *drv;
	const switch_attribute *defs;
	unsigned n_defs;
	scope_lists(dev, scope, &drv, &defs, &n_defs);
	const switch_attribute *a = nullptr;
	// Ids from the offset upwards belong to the framework and lower ones index the driver's list.
	// A missing framework operation gives nullptr here and so -EINVAL, while a driver attribute
	// without the wanted handler is returned and later gives -EOPNOTSUPP.
	if (id >= SWITCH_ATTR_DEFAULTS_OFFSET) {
		unsigned i = unsigned(id - SWITCH_ATTR_DEFAULTS_OFFSET);
		if (i < n_defs && default_offered(dev->ops, scope, i, set))
			a = &defs[i];
	} else if (id >= 0 && unsigned(id) < drv->n_attr) {
		a = &drv->attr[id];
	}
	if (!a || a->disabled)
		return nullptr;
	return a;
}

// Must run with sw_mutex held, since it uses the device's shared port buffer. Message fields are
// checked before any handler runs, and the reply is not touched until the get handler has
// succeeded.
static int dispatch_locked(struct switch_device *dev, const struct swconfig_msg *msg,
                           struct swconfig_reply *reply)
{
	bool set = msg->cmd == SWCONFIG_CMD_SET;
	if (msg->cmd != SWCONFIG_CMD_SET && msg->cmd != SWCONFIG_CMD_GET)
		return -EINVAL;
	// Checked before the attribute is looked up, so a caller without the capability gets -EPERM
	// whatever it tried to set. Reading needs no capability.
	if (set && !capable(CAP_NET_ADMIN))
		return -EPERM;
	if (msg->scope < SWITCH_SCOPE_GLOBAL || msg->scope > SWITCH_SCOPE_VLAN)
		return -EINVAL;

	const switch_attribute *attr = lookup_attr(dev, msg->scope, msg->attr_id, set);
	if (!attr)
		return -EINVAL;

	struct switch_value val {
	};
	val.attr = attr;
	// Stays 0 for global attributes; whatever number the message carries is ignored there.
	val.port_vlan = 0;
	if (msg->scope == SWITCH_SCOPE_PORT) {
		// The cast cannot turn a negative count into a large one, because register_switch refuses
		// such devices. Five ports accept 0 to 4.
		if (msg->port_vlan >= u32(dev->ports))
			return -EINVAL;
		val.port_vlan = int(msg->port_vlan);
	} else if (msg->scope == SWITCH_SCOPE_VLAN) {
		// A device with no VLANs refuses every number here, since no unsigned value is below 0.
		if (msg->port_vlan >= u32(dev->vlans))
			return -EINVAL;
		val.port_vlan = int(msg->port_vlan);
	}

	// Lives on this stack frame, so a handler must not keep the pointer it gets.
	struct switch_port_link link {
	};
	if (set) {
		if (!attr->set)
			return -EOPNOTSUPP;
		switch (attr->type) {
		case SWITCH_TYPE_INT:
			// The declared maximum is informational; handlers check values.
			val.value.i = msg->i;
			break;
		// Points into the message, so it is valid only during the handler call.
		case SWITCH_TYPE_STRING: val.value.s = msg->s.c_str(); break;
		case SWITCH_TYPE_PORTS:
			// The list is held in a buffer of port-count entries; a longer
			// list cannot be represented and is refused whole.
			if (msg->ports.size() > dev->portbuf.size())
				return -EINVAL;
			// Of the flags only the tagged bit is passed on. Entries beyond the list keep values
			// from earlier calls, so handlers must go by val.len.
			for (size_t i = 0; i < msg->ports.size(); i++)
				dev->portbuf[i] = { msg->ports[i].id,
					            msg->ports[i].flags & SWITCH_PORT_FLAG_TAGGED };
			val.value.ports = dev->portbuf.data();
			val.len = int(msg->ports.size());
			break;
		case SWITCH_TYPE_LINK: val.value.link = &link; break;
		case SWITCH_TYPE_NOVAL: break;
		default: return -EINVAL;
		}
		return attr->set(dev, attr, &val);
	}

	if (!attr->get)
		return -EOPNOTSUPP;
	if (attr->type == SWITCH_TYPE_PORTS) {
		// The handler fills the shared buffer and sets len. Starting at 0 means that a handler
		// which leaves len alone reports an empty list.
		val.value.ports = dev->portbuf.data();
		val.len = 0;
	} else if (attr->type == SWITCH_TYPE_LINK) {
		val.value.link = &link;
	}
	int ret = attr->get(dev, attr, &val);
	if (ret)
		return ret;
	reply->type = attr->type;
	switch (attr->type) {
	case SWITCH_TYPE_INT: reply->i = val.value.i; break;
	// A handler may leave the pointer null, and the caller then gets an empty string.
	case SWITCH_TYPE_STRING: reply->s = val.value.s ? val.value.s : ""; break;
	case SWITCH_TYPE_PORTS:
		// The length comes from the driver's handler and bounds the copy below. With five entries,
		// 0 to 5 pass and anything else is refused.
		if (val.len < 0 || size_t(val.len) > dev->portbuf.size())
			return -EINVAL;
		reply->ports.assign(dev->portbuf.begin(), dev->portbuf.begin() + val.len);
		break;
	case SWITCH_TYPE_LINK: reply->link = link; break;
	default: break;
	}
	return 0;
}

// The lock covers the whole handler call, so handlers of one device never overlap through this
// path. They must not call back into functions that take sw_mutex, such as swconfig_list_attrs.
int swconfig_dispatch(struct switch_device *dev, const struct swconfig_msg *msg,
                      struct swconfig_reply *reply)
{
	if (!dev || !dev->registered)
		return -ENODEV;
	mutex_lock(&dev->sw_mutex);
	int ret = dispatch_locked(dev, msg, reply);
	mutex_unlock(&dev->sw_mutex);
	return ret;
}
