// Test fixture: a switch on the simulated chip, driven through the
// framework's dispatch as the configuration interface drives it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ar8216.h"
#include "ar8xxx_sim.h"
#include "swsim_script.h"

// A test calls probe() before it uses the other helpers, since priv is null until then. Settings
// go through swconfig_dispatch, while sim() and reg() look at the simulated chip directly, so a
// result can be checked without the driver's own read path.
class SwitchTest : public ::testing::Test
{
      protected:
	swsim_ctx ctx;
	ar8xxx_priv *priv = nullptr;

	// The options are taken by value, so a test can use the same ones for a second probe. The
	// return type is void because ASSERT_EQ needs that. Trace and log are cleared last, so that a
	// test counts only its own accesses and messages.
	void probe(const char *chip, swsim_options o = {})
	{
		o.chip = chip;
		std::string out;
		ASSERT_EQ(swsim_setup(&ctx, o, &out), 0) << chip;
		priv = swdev_to_ar8xxx(ctx.swdev);
		ar8xxx_sim_clear_trace(&ctx.sim);
		kernel_log_clear();
	}

	// The log and the admin setting are not part of ctx and would carry over, so they are put back
	// here for the next test.
	void TearDown() override
	{
		swsim_teardown(&ctx);
		kernel_log_clear();
		kernel_set_net_admin(true);
	}

	ar8xxx_sim &sim() { return ctx.sim; }
	u32 reg(u32 r) { return ar8xxx_sim_reg(&ctx.sim, r); }

	// Looks the name up in the device's own attribute list. An unknown name gives -1, which set()
	// and get() pass on to the dispatcher.
	int attr_id(int scope, const char *name)
	{
		std::vector<swconfig_attr_info> attrs;
		EXPECT_EQ(swconfig_list_attrs(ctx.swdev, scope, &attrs), 0);
		for (auto &a : attrs)
			if (a.name == name)
				return a.id;
		return -1;
	}

	int set(int scope, u32 idx, const char *name, int value = 0)
	{
		swconfig_msg m;
		m.cmd = SWCONFIG_CMD_SET;
		m.scope = scope;
		m.port_vlan = idx;
		m.attr_id = attr_id(scope, name);
		m.i = value;
		swconfig_reply r;
		return swconfig_dispatch(ctx.swdev, &m, &r);
	}

	int get(int scope, u32 idx, const char *name, swconfig_reply *r)
	{
		swconfig_msg m;
		m.cmd = SWCONFIG_CMD_GET;
		m.scope = scope;
		m.port_vlan = idx;
		m.attr_id = attr_id(scope, name);
		return swconfig_dispatch(ctx.swdev, &m, r);
	}

	int get_int(int scope, u32 idx, const char *name)
	{
		swconfig_reply r;
		EXPECT_EQ(get(scope, idx, name, &r), 0) << name;
		return r.i;
	}

	int set_global(const char *name, int v = 0) { return set(SWITCH_SCOPE_GLOBAL, 0, name, v); }
	int set_port(u32 port, const char *name, int v = 0)
	{
		return set(SWITCH_SCOPE_PORT, port, name, v);
	}
	int set_vlan(u32 idx, const char *name, int v)
	{
		return set(SWITCH_SCOPE_VLAN, idx, name, v);
	}

	int set_ports(u32 idx, const char *list)
	{
		swconfig_msg m;
		m.cmd = SWCONFIG_CMD_SET;
		m.scope = SWITCH_SCOPE_VLAN;
		m.port_vlan = idx;
		m.attr_id = SWITCH_ATTR_VLAN_PORTS;
		EXPECT_EQ(swsim_parse_ports(list, &m.ports), 0) << list;
		swconfig_reply r;
		return swconfig_dispatch(ctx.swdev, &m, &r);
	}

	std::string get_ports(u32 idx)
	{
		swconfig_msg m;
		m.cmd = SWCONFIG_CMD_GET;
		m.scope = SWITCH_SCOPE_VLAN;
		m.port_vlan = idx;
		m.attr_id = SWITCH_ATTR_VLAN_PORTS;
		swconfig_reply r;
		EXPECT_EQ(swconfig_dispatch(ctx.swdev, &m, &r), 0);
		std::string s;
		for (auto &p : r.ports) {
			if (!s.empty())
				s += ' ';
			s += std::to_string(p.id) +
			     ((p.flags & SWITCH_PORT_FLAG_TAGGED) ? "t" : "");
		}
		return s;
	}

	int apply() { return set_global("apply"); }
	int reset() { return set_global("reset"); }

	// The configuration block as bytes, to show a refused write changed nothing.
	std::vector<u8> config_bytes()
	{
		// The range runs from vlan_enabled to the end of vlan_prio, so it depends on the order of
		// members in ar8xxx_priv: a field moved out of that span is no longer compared.
		const u8 *first = reinterpret_cast<const u8 *>(&priv->vlan_enabled);
		const u8 *end =
		        reinterpret_cast<const u8 *>(&priv->vlan_prio) + sizeof(priv->vlan_prio);
		return std::vector<u8>(first, end);
	}

	// The whole text must match, not a part of it. A negative level accepts a line of any level.
	bool log_has(const std::string &text, int level = -1)
	{
		for (auto &l : kernel_log_lines())
			if (l.text == text && (level < 0 || l.level == level))
				return true;
		return false;
	}
};
