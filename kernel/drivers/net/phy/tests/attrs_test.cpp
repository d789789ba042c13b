// Attribute handlers' checks, mirroring and the framework's dispatch rules.
#include <climits>

#include "switch_fixture.h"

namespace
{

// Tests attribute reads and writes on two levels. Tests built on SwitchTest probe the driver on a
// simulated chip, write attributes by name and compare return codes, values read back, registers
// and stored state. The Framework tests register a fake_switch and send messages straight to
// swconfig_dispatch; its handlers record their calls, so a test can tell what dispatch refused
// from what reached the driver. The switch must be probed or registered before an attribute is
// touched.
struct mirror_case {
	const char *name;
	const char *chip;
	int src, mon;
	bool rx, tx;
	// 15 is the field's all-ones value for no monitor, so the cases with 15 have -1 in both port
	// columns. 0 cannot mean that, because port 0 is a real monitor in rx_only.
	u32 monitor_field;    // expected
	int rx_port, tx_port; // port with the mirror bit, -1 none
};

class Mirror : public SwitchTest, public ::testing::WithParamInterface<mirror_case>
{
      protected:
	bool is_8327() { return std::string(GetParam().chip) == "ar8327"; }
	u32 monitor()
	{
		return (reg(is_8327() ? AR8327_REG_FWD_CTRL0 : AR8216_REG_GLOBAL_CPUPORT) >> 4) &
		       0xf;
	}
	bool rx_bit(int p)
	{
		return is_8327() ? reg(AR8327_REG_PORT_LOOKUP(p)) & AR8327_PORT_LOOKUP_ING_MIRROR_EN
		                 : reg(AR8216_REG_PORT_CTRL(p)) & AR8216_PORT_CTRL_MIRROR_RX;
	}
	bool tx_bit(int p)
	{
		return is_8327() ? reg(AR8327_REG_PORT_HOL_CTRL1(p)) &
		                           AR8327_PORT_HOL_CTRL1_EG_MIRROR_EN
		                 : reg(AR8216_REG_PORT_CTRL(p)) & AR8216_PORT_CTRL_MIRROR_TX;
	}
};

TEST_P(Mirror, SettersProgramAtOnce)
{
	const mirror_case &c = GetParam();
	probe(c.chip);
	// Start from a working mirror so that leaving it is visible too.
	ASSERT_EQ(set_global("enable_mirror_rx", 1), 0);
	ASSERT_EQ(set_global("enable_mirror_tx", 1), 0);
	ASSERT_EQ(set_global("mirror_source_port", 1), 0);
	ASSERT_EQ(set_global("mirror_monitor_port", 3), 0);
	ASSERT_EQ(monitor(), 3u);
	ASSERT_TRUE(rx_bit(1) && tx_bit(1));

	// No apply() follows these writes until the checks are done, so each setter must program the
	// chip itself. In the first case, source 2 is paired with the old monitor 3 and then with 5;
	// only the end state is compared.
	EXPECT_EQ(set_global("enable_mirror_rx", c.rx), 0);
	EXPECT_EQ(set_global("enable_mirror_tx", c.tx), 0);
	EXPECT_EQ(set_global("mirror_source_port", c.src), 0);
	// A monitor port that the chip lacks, such as 6 on the ar8216, still returns 0; it turns
	// mirroring off instead of failing the write.
	EXPECT_EQ(set_global("mirror_monitor_port", c.mon), 0);
	EXPECT_EQ(monitor(), c.monitor_field);
	int ports = is_8327() ? 7 : 6;
	for (int p = 0; p < ports; p++) {
		// Looking at each port catches a bit left on port 1 by the starting mirror. An expected -1
		// equals no p, so then each bit must be clear.
		EXPECT_EQ(rx_bit(p), p == c.rx_port) << "port " << p;
		EXPECT_EQ(tx_bit(p), p == c.tx_port) << "port " << p;
	}
	// Reads give the stored number, not the effective one: INT_MIN reads back as INT_MIN although
	// mirroring is off.
	EXPECT_EQ(get_int(SWITCH_SCOPE_GLOBAL, 0, "mirror_source_port"), c.src);
	EXPECT_EQ(get_int(SWITCH_SCOPE_GLOBAL, 0, "mirror_monitor_port"), c.mon);
	// Apply programs the same again.
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(monitor(), c.monitor_field);
}

// The limits differ by chip: monitor 6 turns mirroring off on the ar8216 but works on the ar8327,
// where 7 is the first that does not. Equal source and monitor also turn it off. In tx_only,
// source 4 and monitor 1 give field 1, a tx bit on port 4 and no rx bit.
INSTANTIATE_TEST_SUITE_P(
        Cases, Mirror,
        ::testing::Values(
                mirror_case{ "both", "ar8216", 2, 5, true, true, 5, 2, 2 },
                mirror_case{ "rx_only", "ar8216", 5, 0, true, false, 0, 5, -1 },
                mirror_case{ "tx_only", "ar8236", 4, 1, false, true, 1, -1, 4 },
                mirror_case{ "same_port", "ar8216", 2, 2, true, true, 15, -1, -1 },
                mirror_case{ "monitor_6", "ar8216", 2, 6, true, true, 15, -1, -1 },
                mirror_case{ "negative_source", "ar8216", -1, 2, true, true, 15, -1, -1 },
                mirror_case{ "negative_monitor", "ar8229", 1, -3, true, true, 15, -1, -1 },
                mirror_case{ "ar7240_port5", "ar7240", 5, 0, true, true, 0, 5, 5 },
                mirror_case{ "ar8327_port6", "ar8327", 3, 6, true, true, 6, 3, 3 },
                mirror_case{ "ar8327_monitor_7", "ar8327", 3, 7, true, true, 15, -1, -1 },
                mirror_case{ "ar8327_same_port", "ar8327", 6, 6, true, true, 15, -1, -1 },
                mirror_case{ "ar8327_min_int", "ar8327", INT_MIN, 0, true, true, 15, -1, -1 }),
        [](const auto &info) { return std::string(info.param.name); });

struct int_check_case {
	const char *name;
	int scope;
	u32 index;
	const char *attr;
	int value;
	int expect;
};

class Ar8327Checks : public SwitchTest, public ::testing::WithParamInterface<int_check_case>
{
};

TEST_P(Ar8327Checks, RefusedWritesChangeNothing)
{
	const int_check_case &c = GetParam();
	probe("ar8327");
	auto *data = static_cast<ar8327_data *>(priv->chip_data);
	std::vector<u8> before = config_bytes();
	// A copy of the whole struct is needed; a second pointer would follow the write and the
	// comparison could not fail.
	ar8327_data data_before = *data;
	int ret = set(c.scope, c.index, c.attr, c.value);
	EXPECT_EQ(ret, c.expect);
	if (ret) {
		EXPECT_EQ(config_bytes(), before);
		EXPECT_EQ(memcmp(&data_before, data, sizeof(*data)), 0);
	} else if (std::string(c.attr) != "enable_eee" || (c.index != 0 && c.index != 6)) {
		// enable_eee reads back as 0 or 1, so 42 on port 1 gives 1, while the other attributes
		// give the number written. The condition above leaves out enable_eee on ports 0 and 6,
		// which the table expects to be refused.
		EXPECT_EQ(get_int(c.scope, c.index, c.attr),
		          c.attr == std::string("enable_eee") ? c.value != 0 : c.value);
	}
}

// The rows sit on both sides of each limit: arl_age_time takes 4 to 458748, and vlan_prio stops at
// 7. Ports 0 and 6 exist but do not support the two port attributes, hence -EOPNOTSUPP; port 7
// lies beyond the seven ports and gives -EINVAL.
INSTANTIATE_TEST_SUITE_P(
        Cases, Ar8327Checks,
        ::testing::Values(
                int_check_case{ "age_3", SWITCH_SCOPE_GLOBAL, 0, "arl_age_time", 3, -EINVAL },
                int_check_case{ "age_4", SWITCH_SCOPE_GLOBAL, 0, "arl_age_time", 4, 0 },
                int_check_case{ "age_458748", SWITCH_SCOPE_GLOBAL, 0, "arl_age_time", 458748, 0 },
                int_check_case{ "age_458749", SWITCH_SCOPE_GLOBAL, 0, "arl_age_time", 458749,
                                -EINVAL },
                int_check_case{ "age_negative", SWITCH_SCOPE_GLOBAL, 0, "arl_age_time", -4,
                                -EINVAL },
                int_check_case{ "age_int_max", SWITCH_SCOPE_GLOBAL, 0, "arl_age_time", INT_MAX,
                                -EINVAL },
                int_check_case{ "prio_port0", SWITCH_SCOPE_PORT, 0, "vlan_prio", 3, -EOPNOTSUPP },
                int_check_case{ "prio_port6", SWITCH_SCOPE_PORT, 6, "vlan_prio", 3, -EOPNOTSUPP },
                int_check_case{ "prio_port7", SWITCH_SCOPE_PORT, 7, "vlan_prio", 3, -EINVAL },
                int_check_case{ "prio_8", SWITCH_SCOPE_PORT, 3, "vlan_prio", 8, -EINVAL },
                int_check_case{ "prio_negative", SWITCH_SCOPE_PORT, 3, "vlan_prio", -1, -EINVAL },
                int_check_case{ "prio_7", SWITCH_SCOPE_PORT, 5, "vlan_prio", 7, 0 },
                int_check_case{ "prio_1", SWITCH_SCOPE_PORT, 1, "vlan_prio", 1, 0 },
                int_check_case{ "eee_port0", SWITCH_SCOPE_PORT, 0, "enable_eee", 1, -EOPNOTSUPP },
                int_check_case{ "eee_port6", SWITCH_SCOPE_PORT, 6, "enable_eee", 1, -EOPNOTSUPP },
                int_check_case{ "eee_port7", SWITCH_SCOPE_PORT, 7, "enable_eee", 1, -EINVAL },
                int_check_case{ "eee_port5", SWITCH_SCOPE_PORT, 5, "enable_eee", 1, 0 },
                int_check_case{ "eee_port1_big", SWITCH_SCOPE_PORT, 1, "enable_eee", 42, 0 }),
        [](const auto &info) { return std::string(info.param.name); });

TEST_F(SwitchTest, EeeFlagLandsOnThePhyBehindThePort)
{
	probe("ar8337");
	ASSERT_EQ(set_port(5, "enable_eee", 1), 0);
	auto *data = static_cast<ar8327_data *>(priv->chip_data);
	// The flags are indexed by PHY, the port number less one, so port 5 sets entry 4. The loop
	// catches a write that lands on another entry.
	EXPECT_TRUE(data->eee_enabled[4]);
	for (int i = 0; i < 4; i++)
		EXPECT_FALSE(data->eee_enabled[i]);
}

TEST_F(SwitchTest, IntegerValuesBeyondTheDeclaredMaximumReachTheHandler)
{
	probe("ar8216");
	// The framework passes 7 on and the handler folds it to a flag, so the write succeeds and 1 is
	// read back. A range check in the framework would break this.
	EXPECT_EQ(set_global("enable_vlan", 7), 0);
	EXPECT_EQ(get_int(SWITCH_SCOPE_GLOBAL, 0, "enable_vlan"), 1);
}

struct list_case {
	const char *chip;
	int scope;
	std::vector<std::string> names;
};

class AttributeLists : public SwitchTest, public ::testing::WithParamInterface<list_case>
{
};

TEST_P(AttributeLists, InOrderWithTheFrameworksOwnLast)
{
	probe(GetParam().chip);
	std::vector<swconfig_attr_info> attrs;
	ASSERT_EQ(swconfig_list_attrs(ctx.swdev, GetParam().scope, &attrs), 0);
	std::vector<std::string> names;
	for (auto &a : attrs)
		names.push_back(a.name);
	EXPECT_EQ(names, GetParam().names);
}

// apply and reset close the global lists, pvid and link the port lists, ports the VLAN lists. The
// comparison covers order and length, so a new driver attribute needs its exact place here, as
// arl_age_time has between mirror_source_port and arl_table on the ar8327.
INSTANTIATE_TEST_SUITE_P(
        Sets, AttributeLists,
        ::testing::Values(list_case{ "ar8216",
                                     SWITCH_SCOPE_GLOBAL,
                                     { "enable_vlan", "reset_mibs", "ar8xxx_mib_poll_interval",
                                       "ar8xxx_mib_type", "enable_mirror_rx", "enable_mirror_tx",
                                       "mirror_monitor_port", "mirror_source_port", "arl_table",
                                       "flush_arl_table", "apply", "reset" } },
                          list_case{ "ar8216",
                                     SWITCH_SCOPE_PORT,
                                     { "reset_mib", "mib", "flush_arl_table", "pvid", "link" } },
                          list_case{ "ar8216", SWITCH_SCOPE_VLAN, { "vid", "ports" } },
                          list_case{ "ar8327",
                                     SWITCH_SCOPE_GLOBAL,
                                     { "enable_vlan", "reset_mibs", "ar8xxx_mib_poll_interval",
                                       "ar8xxx_mib_type", "enable_mirror_rx", "enable_mirror_tx",
                                       "mirror_monitor_port", "mirror_source_port", "arl_age_time",
                                       "arl_table", "flush_arl_table", "igmp_snooping", "igmp_v3",
                                       "apply", "reset" } },
                          list_case{ "ar8327",
                                     SWITCH_SCOPE_PORT,
                                     { "reset_mib", "mib", "enable_eee", "flush_arl_table",
                                       "igmp_snooping", "vlan_prio", "pvid", "link" } },
                          list_case{ "ar8327", SWITCH_SCOPE_VLAN, { "vid", "ports" } }),
        [](const auto &info) {
	        return std::string(info.param.chip) + "_" + std::to_string(info.param.scope);
        });

TEST_F(SwitchTest, PortLinkAndMibReadThroughTheFramework)
{
	probe("ar8316");
	swconfig_reply r;
	ASSERT_EQ(get(SWITCH_SCOPE_PORT, 0, "link", &r), 0);
	EXPECT_TRUE(r.link.link);
	EXPECT_EQ(r.link.speed, 1000);
	EXPECT_TRUE(r.link.duplex);
	EXPECT_TRUE(r.link.tx_flow && r.link.rx_flow);
	ASSERT_EQ(get(SWITCH_SCOPE_PORT, 2, "link", &r), 0);
	EXPECT_FALSE(r.link.link);
	ASSERT_EQ(get(SWITCH_SCOPE_PORT, 1, "mib", &r), 0);
	EXPECT_EQ(r.s.rfind("Port 1 MIB counters\n", 0), 0u);
	EXPECT_NE(r.s.find("TxLateCol"), std::string::npos);
	ASSERT_EQ(get(SWITCH_SCOPE_GLOBAL, 0, "arl_table", &r), 0);
	EXPECT_EQ(r.s, "address resolution table\n");
}

// ---- the framework alone, with a small recording driver ----

struct fake_switch {
	// Embedded, not a pointer, because container_of in fake_of() works back from this member to
	// the struct around it.
	switch_device dev;
	int calls = 0;
	// Sampled inside fake_set_int, since dispatch has released the mutex before a test can look.
	bool lock_held = false;
	int last_int = 0;
	std::vector<switch_port> last_ports;
};

fake_switch *fake_of(switch_device *d)
{
	return container_of(d, fake_switch, dev);
}

int fake_set_int(switch_device *d, const switch_attribute *, switch_value *v)
{
	fake_switch *f = fake_of(d);
	f->calls++;
	f->lock_held = mutex_is_locked(&d->sw_mutex);
	f->last_int = v->value.i;
	return 0;
}

int fake_get_int(switch_device *d, const switch_attribute *, switch_value *v)
{
	fake_of(d)->calls++;
	v->value.i = fake_of(d)->last_int;
	return 0;
}

int fake_set_ports(switch_device *d, switch_value *v)
{
	fake_switch *f = fake_of(d);
	f->calls++;
	f->last_ports.assign(v->value.ports, v->value.ports + v->len);
	return 0;
}

int fake_apply(switch_device *d)
{
	fake_of(d)->calls++;
	// No refusal tested here expects -EIO, so seeing it at the caller shows that the driver's own
	// result came through.
	return -EIO;
}

// Messages address these entries by position. The second one has working handlers too and is
// disabled by its leading 1, so a refusal of id 1 comes from that mark and not from a missing
// handler.
const switch_attribute fake_globals[] = {
	{ 0, SWITCH_TYPE_INT, "knob", "A knob", fake_set_int, fake_get_int, 0, 0, 1 },
	{ 1, SWITCH_TYPE_INT, "hidden", "Disabled", fake_set_int, fake_get_int, 0, 0, 1 },
};
const switch_attribute fake_port[] = {
	{ 0, SWITCH_TYPE_INT, "port_knob", "", fake_set_int, fake_get_int, 0, 0, 1 },
};
const switch_attribute fake_vlan[] = {
	{ 0, SWITCH_TYPE_INT, "vlan_knob", "", fake_set_int, fake_get_int, 0, 0, 1 },
};

// The initialisers go by position, so a moved entry binds its handler to another operation, and
// the counts must match the arrays. The null slots are operations that this driver lacks;
// reset_missing, pvid_missing and ports_get_missing rely on them.
const switch_dev_ops fake_ops = {
	{ fake_globals, 2 },
	{ fake_port, 1 },
	{ fake_vlan, 1 },
	nullptr,
	fake_set_ports,
	nullptr,
	nullptr,
	fake_apply,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
};

class Framework : public ::testing::Test
{
      protected:
	fake_switch fs;
	void SetUp() override
	{
		fs.dev.ops = &fake_ops;
		// Valid ports are 0 to 2 and valid VLANs 0 to 3. The refusal table uses 3 and 4, the first
		// indexes outside.
		fs.dev.ports = 3;
		fs.dev.vlans = 4;
		fs.dev.name = "fake";
		ASSERT_EQ(register_switch(&fs.dev, nullptr), 0);
	}
	void TearDown() override
	{
		unregister_switch(&fs.dev);
		// The capability is global state. A test that took it away would otherwise make writes in
		// later tests fail with -EPERM.
		kernel_set_net_admin(true);
	}
	int run(int cmd, int scope, u32 idx, int id, int value = 0,
	        std::vector<switch_port> ports = {})
	{
		swconfig_msg m;
		m.cmd = cmd;
		m.scope = scope;
		m.port_vlan = idx;
		m.attr_id = id;
		m.i = value;
		m.ports = std::move(ports);
		swconfig_reply r;
		return swconfig_dispatch(&fs.dev, &m, &r);
	}
};

TEST_F(Framework, RegistersWithTheNextFreeName)
{
	EXPECT_STREQ(fs.dev.devname, "switch0");
	EXPECT_EQ(swconfig_find("switch0"), &fs.dev);
	fake_switch other;
	other.dev.ops = &fake_ops;
	other.dev.ports = 2;
	ASSERT_EQ(register_switch(&other.dev, nullptr), 0);
	EXPECT_STREQ(other.dev.devname, "switch1");
	// The framework still points to this local object, so it has to be unregistered before the
	// test returns.
	unregister_switch(&other.dev);
	EXPECT_EQ(swconfig_find("switch1"), nullptr);
}

TEST_F(Framework, HandlersRunUnderTheSwitchMutexWithTheValueUnchecked)
{
	EXPECT_EQ(run(SWCONFIG_CMD_SET, SWITCH_SCOPE_GLOBAL, 0, 0, 99), 0);
	EXPECT_EQ(fs.calls, 1);
	EXPECT_TRUE(fs.lock_held);
	EXPECT_EQ(fs.last_int, 99);
	EXPECT_FALSE(mutex_is_locked(&fs.dev.sw_mutex));
}

struct refusal_case {
	const char *name;
	bool admin;
	int cmd, scope;
	u32 idx;
	int id;
	int expect;
};

class FrameworkRefusals : public Framework, public ::testing::WithParamInterface<refusal_case>
{
};

TEST_P(FrameworkRefusals, NoHandlerRuns)
{
	const refusal_case &c = GetParam();
	kernel_set_net_admin(c.admin);
	EXPECT_EQ(run(c.cmd, c.scope, c.idx, c.id, 1), c.expect);
	// The right error code alone would not show that the refusal came before the driver was
	// entered; the untouched counter does.
	EXPECT_EQ(fs.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, FrameworkRefusals,
        ::testing::Values(refusal_case{ "set_without_capability", false, SWCONFIG_CMD_SET,
                                        SWITCH_SCOPE_GLOBAL, 0, 0, -EPERM },
                          refusal_case{ "apply_without_capability", false, SWCONFIG_CMD_SET,
                                        SWITCH_SCOPE_GLOBAL, 0, SWITCH_ATTR_GLOBAL_APPLY, -EPERM },
                          refusal_case{ "port_out_of_range", true, SWCONFIG_CMD_SET,
                                        SWITCH_SCOPE_PORT, 3, 0, -EINVAL },
                          refusal_case{ "port_get_out_of_range", true, SWCONFIG_CMD_GET,
                                        SWITCH_SCOPE_PORT, 3, 0, -EINVAL },
                          refusal_case{ "vlan_out_of_range", true, SWCONFIG_CMD_SET,
                                        SWITCH_SCOPE_VLAN, 4, 0, -EINVAL },
                          refusal_case{ "disabled", true, SWCONFIG_CMD_SET, SWITCH_SCOPE_GLOBAL, 0,
                                        1, -EINVAL },
                          refusal_case{ "unknown_id", true, SWCONFIG_CMD_GET, SWITCH_SCOPE_GLOBAL,
                                        0, 7, -EINVAL },
                          refusal_case{ "reset_missing", true, SWCONFIG_CMD_SET,
                                        SWITCH_SCOPE_GLOBAL, 0, SWITCH_ATTR_GLOBAL_RESET, -EINVAL },
                          refusal_case{ "pvid_missing", true, SWCONFIG_CMD_SET, SWITCH_SCOPE_PORT,
                                        0, SWITCH_ATTR_PORT_PVID, -EINVAL },
                          refusal_case{ "ports_get_missing", true, SWCONFIG_CMD_GET,
                                        SWITCH_SCOPE_VLAN, 0, SWITCH_ATTR_VLAN_PORTS, -EINVAL }),
        [](const auto &info) { return std::string(info.param.name); });

TEST_F(Framework, GetNeedsNoCapability)
{
	kernel_set_net_admin(false);
	EXPECT_EQ(run(SWCONFIG_CMD_GET, SWITCH_SCOPE_GLOBAL, 0, 0), 0);
}

TEST_F(Framework, PortListsKeepOnlyTheTaggedFlagAndFitThePortCount)
{
	// Three entries are exactly the port count. The extra flag bits must be dropped: the first
	// entry keeps only its tagged bit, and the 2 in the second becomes 0.
	std::vector<switch_port> ports = { { 0, SWITCH_PORT_FLAG_TAGGED | 1 },
		                           { 2, 2 },
		                           { 77, 0 } };
	EXPECT_EQ(run(SWCONFIG_CMD_SET, SWITCH_SCOPE_VLAN, 1, SWITCH_ATTR_VLAN_PORTS, 0, ports), 0);
	ASSERT_EQ(fs.last_ports.size(), 3u);
	EXPECT_EQ(fs.last_ports[0].flags, SWITCH_PORT_FLAG_TAGGED);
	EXPECT_EQ(fs.last_ports[1].flags, 0u);
	EXPECT_EQ(fs.last_ports[2].id, 77u); // ids are the driver's to check
	ports.push_back({ 1, 0 });
	// The accepted write has already counted one call, so the counter restarts to show that the
	// four-entry list does not reach the driver.
	fs.calls = 0;
	EXPECT_EQ(run(SWCONFIG_CMD_SET, SWITCH_SCOPE_VLAN, 1, SWITCH_ATTR_VLAN_PORTS, 0, ports),
	          -EINVAL);
	EXPECT_EQ(fs.calls, 0);
}

TEST_F(Framework, ApplyReturnsTheDriversResult)
{
	EXPECT_EQ(run(SWCONFIG_CMD_SET, SWITCH_SCOPE_GLOBAL, 0, SWITCH_ATTR_GLOBAL_APPLY), -EIO);
}

TEST_F(Framework, UnregisteredSwitchIsGone)
{
	unregister_switch(&fs.dev);
	EXPECT_EQ(run(SWCONFIG_CMD_GET, SWITCH_SCOPE_GLOBAL, 0, 0), -ENODEV);
}

} // namespace
