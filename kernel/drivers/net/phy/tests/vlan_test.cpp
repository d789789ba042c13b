// VLAN configuration through the framework and its programming on each layout.
#include "switch_fixture.h"

namespace
{

class Ar8216Set : public SwitchTest
{
      protected:
	// Index 1 = VID 1 with {0 tagged, 1, 2}, index 2 = VID 2 with {0 tagged, 3}.
	void two_vlans()
	{
		ASSERT_EQ(set_global("enable_vlan", 1), 0);
		ASSERT_EQ(set_vlan(1, "vid", 1), 0);
		ASSERT_EQ(set_ports(1, "0t 1 2"), 0);
		ASSERT_EQ(set_vlan(2, "vid", 2), 0);
		ASSERT_EQ(set_ports(2, "0t 3"), 0);
	}
};

TEST_F(Ar8216Set, TwoVlanExampleRecordsTaggingAndDefaults)
{
	probe("ar8216");
	two_vlans();
	EXPECT_EQ(priv->tagged_ports, 0x01);
	EXPECT_EQ(priv->pvid[0], 0);
	EXPECT_EQ(priv->pvid[1], 1);
	EXPECT_EQ(priv->pvid[2], 1);
	EXPECT_EQ(priv->pvid[3], 2);
	EXPECT_EQ(get_ports(1), "0t 1 2");
	EXPECT_EQ(get_ports(2), "0t 3");
	EXPECT_EQ(get_int(SWITCH_SCOPE_PORT, 3, "pvid"), 2);
}

struct example_reg {
	u32 reg;
	u32 val;
};

struct example_case {
	const char *chip;
	std::vector<example_reg> regs;
};

class TwoVlanLayouts : public Ar8216Set, public ::testing::WithParamInterface<example_case>
{
};

TEST_P(TwoVlanLayouts, ApplyLoadsTheTableAndProgramsEveryPort)
{
	probe(GetParam().chip);
	two_vlans();
	ar8xxx_sim_clear_trace(&sim());
	ASSERT_EQ(apply(), 0);
	// Flush, then the two loads with their member masks.
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), AR8216_REG_VTU),
	          (std::vector<u32>{ 0x9, 0x1000a, 0x2000a }));
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), AR8216_REG_VTU_DATA),
	          (std::vector<u32>{ 0x807, 0x809 }));
	for (auto &r : GetParam().regs)
		EXPECT_EQ(reg(r.reg), r.val) << GetParam().chip << " reg 0x" << std::hex << r.reg;
}

// Masks: port 0 0x0e, port 1 0x05, port 2 0x03, port 3 0x01, ports 4 and 5 none.
INSTANTIATE_TEST_SUITE_P(Chips, TwoVlanLayouts,
                         ::testing::Values(example_case{ "ar8216",
                                                         { { 0x104, 0x4a04 },
                                                           { 0x108, 0xc00e0000 },
                                                           { 0x204, 0x4104 },
                                                           { 0x208, 0xc0050001 },
                                                           { 0x304, 0x4104 },
                                                           { 0x308, 0xc0030001 },
                                                           { 0x404, 0x4104 },
                                                           { 0x408, 0xc0010002 },
                                                           { 0x508, 0xc0000000 },
                                                           { 0x608, 0xc0000000 } } },
                                           // No CPU-port header on the AR8316.
                                           example_case{ "ar8316",
                                                         { { 0x104, 0x4204 },
                                                           { 0x108, 0xc00e0000 },
                                                           { 0x208, 0xc0050001 },
                                                           { 0x408, 0xc0010002 } } },
                                           example_case{ "ar7240",
                                                         { { 0x104, 0x4204 },
                                                           { 0x108, 0xc00e0000 },
                                                           { 0x308, 0xc0030001 } } },
                                           example_case{ "ar8236",
                                                         { { 0x104, 0x4204 },
                                                           { 0x108, 0x00000000 },
                                                           { 0x10c, 0xc00e0000 },
                                                           { 0x204, 0x4104 },
                                                           { 0x208, 0x00010000 },
                                                           { 0x20c, 0xc0050000 },
                                                           { 0x308, 0x00010000 },
                                                           { 0x30c, 0xc0030000 },
                                                           { 0x408, 0x00020000 },
                                                           { 0x40c, 0xc0010000 },
                                                           { 0x50c, 0xc0000000 },
                                                           { 0x60c, 0xc0000000 } } },
                                           example_case{ "ar8229",
                                                         { { 0x104, 0x4204 },
                                                           { 0x10c, 0xc00e0000 },
                                                           { 0x208, 0x00010000 },
                                                           { 0x40c, 0xc0010000 } } }),
                         [](const auto &info) { return std::string(info.param.chip); });

TEST_F(Ar8216Set, UntaggedListingMovesThePortAndTaggedIsPerPort)
{
	probe("ar8216");
	ASSERT_EQ(set_ports(1, "1 2"), 0);
	ASSERT_EQ(set_ports(3, "1 4"), 0);
	ASSERT_EQ(set_ports(5, "1"), 0);
	// Port 1 now belongs to index 5 only and defaults to it.
	EXPECT_EQ(get_ports(1), "2");
	EXPECT_EQ(get_ports(3), "4");
	EXPECT_EQ(get_ports(5), "1");
	EXPECT_EQ(priv->pvid[1], 5);
	// Tagged anywhere makes the port send every VLAN tagged.
	ASSERT_EQ(set_ports(7, "1t"), 0);
	EXPECT_EQ(get_ports(5), "1t");
	EXPECT_EQ(get_ports(7), "1t");
	EXPECT_EQ(priv->pvid[1], 5);
}

TEST_F(Ar8216Set, MembersInATableEntryRestrictMasksEvenWithVlanModeOff)
{
	probe("ar8216");
	ASSERT_EQ(set_ports(1, "0 1"), 0);
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ((reg(0x108) >> 16) & 0x3f, 0x02u);
	EXPECT_EQ((reg(0x208) >> 16) & 0x3f, 0x01u);
	EXPECT_EQ((reg(0x308) >> 16) & 0x3f, 0u);
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), AR8216_REG_VTU_DATA), (std::vector<u32>{ 0x803 }));
}

// ---- AR8327 ----

TEST_F(SwitchTest, Ar8327SetTaggedOnlyCountsInThePortsOwnDefault)
{
	probe("ar8327");
	ASSERT_EQ(set_ports(1, "4"), 0);  // index a = 1
	ASSERT_EQ(set_ports(2, "4t"), 0); // index b = 2
	EXPECT_EQ(priv->pvid[4], 1);
	EXPECT_EQ(priv->tagged_ports & BIT(4), 0u);
	EXPECT_EQ(get_ports(2), "4t");
	EXPECT_EQ(get_ports(1), "4");
	// Tagged in its own default: the bit is set; no entry loses the port.
	ASSERT_EQ(set_ports(1, "4t"), 0);
	EXPECT_NE(priv->tagged_ports & BIT(4), 0u);
	EXPECT_EQ(get_ports(1), "4t");
	EXPECT_EQ(get_ports(2), "4t");
	// Untagged elsewhere moves the default but keeps the other entries.
	ASSERT_EQ(set_ports(3, "4"), 0);
	EXPECT_EQ(priv->pvid[4], 3);
	EXPECT_EQ(priv->tagged_ports & BIT(4), 0u);
	EXPECT_EQ(priv->vlan_members[1], BIT(4));
	EXPECT_EQ(get_ports(1), "4t");
}

// Entries used here and there in the 4,096-entry table, at either side of
// every eight-entry boundary and at its end: each is loaded once, in index
// order, and the ports' masks cover all of them.
TEST_F(SwitchTest, Ar8327ApplyLoadsEveryUsedEntryWhereverItLies)
{
	probe("ar8327");
	ASSERT_EQ(set_global("enable_vlan", 1), 0);
	const u32 used[] = { 0, 7, 8, 9, 15, 16, 1000, 2048, 2064, 4087, 4088, 4095 };
	std::vector<u32> loads{ 0x80000001 };
	for (u32 k = 0; k < std::size(used); k++) {
		ASSERT_EQ(set_vlan(used[k], "vid", int(100 + k)), 0);
		ASSERT_EQ(set_ports(used[k], k == std::size(used) - 1 ? "0t 6" : "0t 1t"), 0);
		loads.push_back(0x80000002u | ((100 + k) << 16));
	}
	ar8xxx_sim_clear_trace(&sim());
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), AR8327_REG_VTU_FUNC1), loads);
	EXPECT_EQ(reg(AR8327_REG_PORT_LOOKUP(0)) & 0x7f, 0x42u);
	EXPECT_EQ(reg(AR8327_REG_PORT_LOOKUP(6)) & 0x7f, 0x01u);
}

struct vtu_case {
	const char *name;
	bool vlan_on;
	u32 vid10_entry;
	u32 vid20_entry;
};

class Ar8327VlanEntries : public SwitchTest, public ::testing::WithParamInterface<vtu_case>
{
};

TEST_P(Ar8327VlanEntries, EgressModesPerPort)
{
	probe("ar8327");
	ASSERT_EQ(set_global("enable_vlan", GetParam().vlan_on), 0);
	ASSERT_EQ(set_vlan(1, "vid", 10), 0);
	ASSERT_EQ(set_ports(1, "0t 4"), 0);
	ASSERT_EQ(set_vlan(2, "vid", 20), 0);
	ASSERT_EQ(set_ports(2, "0t 4t"), 0);
	ar8xxx_sim_clear_trace(&sim());
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), AR8327_REG_VTU_FUNC0),
	          (std::vector<u32>{ GetParam().vid10_entry, GetParam().vid20_entry }));
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), AR8327_REG_VTU_FUNC1),
	          (std::vector<u32>{ 0x80000001, 0x800a0002, 0x80140002 }));
}

// Port 4: 1 in VID 10 (its default), 2 in VID 20; port 0 (tagged, default
// elsewhere) 2; non-members 3. VLAN mode off: members 0.
INSTANTIATE_TEST_SUITE_P(Modes, Ar8327VlanEntries,
                         ::testing::Values(vtu_case{ "on", true, 0x1bdfe0, 0x1befe0 },
                                           vtu_case{ "off", false, 0x1bcfc0, 0x1bcfc0 }),
                         [](const auto &info) { return std::string(info.param.name); });

struct prio_case {
	const char *name;
	bool vlan_on;
	int prio;
	u32 vlan0;
	u32 vlan1;
	u32 lookup;
};

class Ar8327PortSetup : public SwitchTest, public ::testing::WithParamInterface<prio_case>
{
};

TEST_P(Ar8327PortSetup, DefaultVidPriorityAndLookup)
{
	probe("ar8327");
	const prio_case &c = GetParam();
	ASSERT_EQ(set_global("enable_vlan", c.vlan_on), 0);
	ASSERT_EQ(set_vlan(1, "vid", 10), 0);
	ASSERT_EQ(set_ports(1, "0t 3"), 0);
	ASSERT_EQ(set_port(3, "vlan_prio", c.prio), 0);
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(reg(AR8327_REG_PORT_VLAN0(3)), c.vlan0);
	EXPECT_EQ(reg(AR8327_REG_PORT_VLAN1(3)), c.vlan1);
	EXPECT_EQ(reg(AR8327_REG_PORT_LOOKUP(3)), c.lookup);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, Ar8327PortSetup,
        ::testing::Values(prio_case{ "prio5", true, 5, (10u << 16) | 10u | (5u << 13) | (5u << 29),
                                     0x50, 0x140301 },
                          prio_case{ "prio0", true, 0, (10u << 16) | 10u, 0x40, 0x140301 },
                          prio_case{ "off", false, 5, (10u << 16) | 10u, 0x3040, 0x140001 }),
        [](const auto &info) { return std::string(info.param.name); });

// ---- refused values change nothing ----

struct refused_case {
	const char *chip;
	const char *what;
	int scope;
	u32 index;
	const char *list; // ports list, or nullptr for "vid"
	int vid;
};

class Refused : public SwitchTest, public ::testing::WithParamInterface<refused_case>
{
};

TEST_P(Refused, InvalidArgumentAndNothingChanges)
{
	const refused_case &c = GetParam();
	probe(c.chip);
	ASSERT_EQ(set_ports(1, "0t 1"), 0);
	std::vector<u8> before = config_bytes();
	if (c.list) {
		EXPECT_EQ(set_ports(c.index, c.list), -EINVAL);
	} else {
		EXPECT_EQ(set_vlan(c.index, "vid", c.vid), -EINVAL);
	}
	EXPECT_EQ(config_bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, Refused,
        ::testing::Values(
                refused_case{ "ar8216", "port6", SWITCH_SCOPE_VLAN, 1, "0 6", 0 },
                refused_case{ "ar8216", "port8", SWITCH_SCOPE_VLAN, 2, "8t", 0 },
                refused_case{ "ar8216", "port_huge", SWITCH_SCOPE_VLAN, 2, "1 4294967295", 0 },
                refused_case{ "ar7240", "port5", SWITCH_SCOPE_VLAN, 1, "5", 0 },
                refused_case{ "ar8327", "port7", SWITCH_SCOPE_VLAN, 1, "2 7", 0 },
                refused_case{ "ar8327", "port31", SWITCH_SCOPE_VLAN, 1, "31t", 0 },
                refused_case{ "ar8216", "vid4095", SWITCH_SCOPE_VLAN, 1, nullptr, 4095 },
                refused_case{ "ar8216", "vid_negative", SWITCH_SCOPE_VLAN, 1, nullptr, -1 },
                refused_case{ "ar8327", "vid65536", SWITCH_SCOPE_VLAN, 1, nullptr, 65536 },
                refused_case{ "ar8327", "vid_index", SWITCH_SCOPE_VLAN, 4096, nullptr, 5 },
                refused_case{ "ar8216", "vid_index", SWITCH_SCOPE_VLAN, 16, nullptr, 5 }),
        [](const auto &info) { return std::string(info.param.chip) + "_" + info.param.what; });

TEST_F(SwitchTest, VidLimitIsAccepted)
{
	probe("ar8316");
	EXPECT_EQ(set_vlan(127, "vid", 4094), 0);
	EXPECT_EQ(get_int(SWITCH_SCOPE_VLAN, 127, "vid"), 4094);
	EXPECT_EQ(set_vlan(0, "vid", 0), 0);
}

struct pvid_case {
	const char *chip;
	u32 port;
	int value;
	int expect;
};

class Pvid : public SwitchTest, public ::testing::WithParamInterface<pvid_case>
{
};

TEST_P(Pvid, IsATableIndexCheckedAgainstTheVlanCount)
{
	probe(GetParam().chip);
	std::vector<u8> before = config_bytes();
	int ret = set_port(GetParam().port, "pvid", GetParam().value);
	EXPECT_EQ(ret, GetParam().expect);
	if (ret) {
		EXPECT_EQ(config_bytes(), before);
	} else {
		EXPECT_EQ(get_int(SWITCH_SCOPE_PORT, GetParam().port, "pvid"), GetParam().value);
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, Pvid,
                         ::testing::Values(pvid_case{ "ar8216", 2, 15, 0 },
                                           pvid_case{ "ar8216", 2, 16, -EINVAL },
                                           pvid_case{ "ar8216", 2, -1, -EINVAL },
                                           pvid_case{ "ar8216", 6, 1, -EINVAL },
                                           pvid_case{ "ar8316", 5, 127, 0 },
                                           pvid_case{ "ar8327", 6, 4095, 0 },
                                           pvid_case{ "ar8327", 6, 4096, -EINVAL }),
                         [](const auto &info) {
	                         const int v = info.param.value;
	                         return std::string(info.param.chip) + "_port" +
	                                std::to_string(info.param.port) + (v < 0 ? "_minus" : "_") +
	                                std::to_string(v < 0 ? -v : v);
                         });

} // namespace
