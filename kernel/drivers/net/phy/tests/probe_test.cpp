// Probe paths, hardware initialisation and internal PHY access.
#include "switch_fixture.h"

#include <cctype>
#include <cstring>

namespace
{

// A chip on the PHY-driver path, set up by hand so the chip can misbehave
// before the probe reads it.
class PhyProbe : public ::testing::Test
{
      protected:
	ar8xxx_sim sim;
	device_node node;
	net_device netdev;
	// Value-initialised so that priv starts as null; TearDown removes the driver only if a probe
	// has set it.
	phy_device phydev{};

	void SetUp() override
	{
		kernel_log_clear();
		netdev.name = "eth0";
	}
	// Tests that need a misbehaving chip or another interface mode change it after this call and
	// before the probe, because this sets the interface and initialises the simulator.
	void start(u16 chip_id)
	{
		ar8xxx_sim_init(&sim, chip_id, "mdio.0");
		phydev.bus = &sim.bus;
		phydev.mdio_addr = 0;
		phydev.interface = PHY_INTERFACE_MODE_RGMII;
		phydev.attached_dev = &netdev;
		phydev.of_node = &node;
	}
	void TearDown() override
	{
		// A refused probe leaves priv null, and there is nothing to remove then.
		if (phydev.priv)
			ar8xxx_phy_remove(&phydev);
		kernel_log_clear();
	}
	ar8xxx_priv *priv() { return static_cast<ar8xxx_priv *>(phydev.priv); }
	bool log_has(const std::string &text)
	{
		for (auto &l : kernel_log_lines())
			if (l.text == text)
				return true;
		return false;
	}
};

struct version_case {
	u16 id;
	const char *name;
	int ports, vlans;
	bool started_at_probe;
};

class PhyProbeVersions : public PhyProbe, public ::testing::WithParamInterface<version_case>
{
};

TEST_P(PhyProbeVersions, PicksTheRecordByVersion)
{
	const version_case &c = GetParam();
	start(c.id);
	ASSERT_EQ(ar8xxx_phy_probe(&phydev), 0);
	ar8xxx_priv *p = priv();
	EXPECT_STREQ(p->dev.name, c.name);
	EXPECT_EQ(p->dev.ports, c.ports);
	EXPECT_EQ(p->dev.vlans, c.vlans);
	EXPECT_EQ(p->dev.cpu_port, 0);
	// The id carries the version in its high byte and the revision in its low byte: 0x1204 is
	// version 0x12, revision 4.
	EXPECT_EQ(p->chip_ver, c.id >> 8);
	EXPECT_EQ(p->chip_rev, c.id & 0xff);
	// The probe reads the id register eleven times and accepts only equal values. The count also
	// holds for the chips started at probe, so their start adds no read of register 0.
	EXPECT_EQ(ar8xxx_sim_reads(&sim, 0), 11u);
	char line[128];
	snprintf(line, sizeof(line), "switch0: %s rev. %u switch registered on mdio.0", c.name,
	         unsigned(c.id & 0xff));
	EXPECT_TRUE(log_has(line)) << line;
	// Without start at probe, nothing is programmed until the CPU PHY is configured.
	EXPECT_EQ(p->hw_initialised, c.started_at_probe);
	ASSERT_EQ(ar8xxx_phy_config_init(&phydev), 0);
	EXPECT_TRUE(p->hw_initialised);
	EXPECT_FALSE(p->initialising);
}

INSTANTIATE_TEST_SUITE_P(Chips, PhyProbeVersions,
                         ::testing::Values(version_case{ 0x0101, "Atheros AR8216", 6, 16, false },
                                           version_case{ 0x0302, "Atheros AR8236", 6, 16, false },
                                           version_case{ 0x1001, "Atheros AR8316", 6, 128, false },
                                           version_case{ 0x1204, "Atheros AR8327", 7, 4096, true },
                                           version_case{ 0x1302, "Atheros AR8337", 7, 4096, true }),
                         [](const auto &info) {
	                         // The model: the name's last word, in lower case.
	                         std::string model = strrchr(info.param.name, ' ') + 1;
	                         // This gives names such as ar8216; the full chip name has a space,
	                         // which a test name may not contain.
	                         for (char &ch : model)
		                         ch = static_cast<char>(
		                                 tolower(static_cast<unsigned char>(ch)));
	                         return model;
                         });

struct bad_id_case {
	const char *name;
	u16 id;
	bool absent;
	// Number of reads that still see the first id; 0 means that it does not change.
	unsigned change_after;
	const char *message;
};

class PhyProbeRefused : public PhyProbe, public ::testing::WithParamInterface<bad_id_case>
{
};

TEST_P(PhyProbeRefused, NoSuchDevice)
{
	const bad_id_case &c = GetParam();
	start(c.id);
	sim.absent = c.absent;
	sim.id_change_after = c.change_after;
	EXPECT_EQ(ar8xxx_phy_probe(&phydev), -ENODEV);
	EXPECT_EQ(phydev.priv, nullptr);
	EXPECT_EQ(swconfig_find("switch0"), nullptr);
	if (c.message) {
		EXPECT_TRUE(log_has(c.message));
	} else {
		EXPECT_TRUE(kernel_log_lines().empty());
	}
}

// An id that reads steadily but is unknown is reported, with 0x0205 shown as ver=2, rev=5. The
// last three rows use ids of supported chips, so only the missing or changing answer can be the
// cause, and they are refused silently. With change_after 10 the eleventh and last read is the
// first to differ; with 1 it is the second.
INSTANTIATE_TEST_SUITE_P(
        Cases, PhyProbeRefused,
        ::testing::Values(bad_id_case{ "unknown", 0x0205, false, 0,
                                       "ar8216: Unknown Atheros device [ver=2, rev=5]" },
                          bad_id_case{ "unknown_zero", 0x0000, false, 0,
                                       "ar8216: Unknown Atheros device [ver=0, rev=0]" },
                          bad_id_case{ "all_ones", 0x0101, true, 0, nullptr },
                          bad_id_case{ "changes_on_last_read", 0x0101, false, 10, nullptr },
                          bad_id_case{ "changes_on_second_read", 0x1001, false, 1, nullptr }),
        [](const auto &info) { return std::string(info.param.name); });

TEST_F(PhyProbe, StableForElevenReadsIsAccepted)
{
	start(0x0101);
	sim.id_change_after = 11; // would change on a twelfth read
	EXPECT_EQ(ar8xxx_phy_probe(&phydev), 0);
}

TEST_F(PhyProbe, OtherPhysShareTheStateAndOnlyTheCpuPhyStarts)
{
	start(0x0101);
	ASSERT_EQ(ar8xxx_phy_probe(&phydev), 0);
	phy_device phy1 = phydev;
	// The copied pointer has to go, or the comparison below would pass without the second probe
	// doing anything.
	phy1.priv = nullptr;
	phy1.mdio_addr = 1;
	ASSERT_EQ(ar8xxx_phy_probe(&phy1), 0);
	EXPECT_EQ(phy1.priv, phydev.priv);
	EXPECT_EQ(priv()->use_count, 2);
	ASSERT_EQ(ar8xxx_phy_config_init(&phy1), 0);
	// Configuring address 1 succeeds but starts nothing; that is left to address 0.
	EXPECT_FALSE(priv()->hw_initialised);
	// phy1 gives back only its own reference. phydev keeps the state alive until TearDown.
	ar8xxx_phy_remove(&phy1);
	EXPECT_EQ(priv()->use_count, 1);
}

TEST_F(PhyProbe, EveryCpuPhyConfigurationResetsTheConfiguration)
{
	start(0x1001);
	ASSERT_EQ(ar8xxx_phy_probe(&phydev), 0);
	ASSERT_EQ(ar8xxx_phy_config_init(&phydev), 0);
	// Written directly into the driver's state, to have something that the second configuration
	// must clear.
	priv()->vlan_enabled = true;
	priv()->vlan_members[3] = 0x7;
	ASSERT_EQ(ar8xxx_phy_config_init(&phydev), 0);
	EXPECT_FALSE(priv()->vlan_enabled);
	EXPECT_EQ(priv()->vlan_members[3], 0);
}

struct ar8316_mode_case {
	phy_interface_t mode;
	int expect;
	// Compared only when expect is 0; a refused mode has no expected register value.
	u32 reg8;
	const char *message;
};

class Ar8316Modes : public PhyProbe, public ::testing::WithParamInterface<ar8316_mode_case>
{
};

TEST_P(Ar8316Modes, InterfaceFromTheAttachedPhy)
{
	start(0x1001);
	// This comes after start(), which sets RGMII, and before the configuration that acts on the
	// mode.
	phydev.interface = GetParam().mode;
	ASSERT_EQ(ar8xxx_phy_probe(&phydev), 0);
	EXPECT_EQ(ar8xxx_phy_config_init(&phydev), GetParam().expect);
	if (!GetParam().expect) {
		EXPECT_EQ(ar8xxx_sim_reg(&sim, 0x8), GetParam().reg8);
	}
	EXPECT_TRUE(log_has(GetParam().message));
	// The probe itself succeeds for the unsupported mode as well; the configuration fails and must
	// leave the switch marked as not initialised.
	EXPECT_EQ(priv()->hw_initialised, GetParam().expect == 0);
}

INSTANTIATE_TEST_SUITE_P(
        Modes, Ar8316Modes,
        ::testing::Values(ar8316_mode_case{ PHY_INTERFACE_MODE_RGMII, 0, AR8316_POSTRIP_MAC0_RGMII,
                                            "ar8316: Using port 4 as switch port" },
                          ar8316_mode_case{ PHY_INTERFACE_MODE_GMII, 0, 0,
                                            "ar8316: Using port 4 as switch port" },
                          ar8316_mode_case{ PHY_INTERFACE_MODE_MII, 0, AR8316_POSTRIP_PHY4_MII,
                                            "ar8316: Using port 4 as PHY" },
                          ar8316_mode_case{ PHY_INTERFACE_MODE_SGMII, -EINVAL, 0,
                                            "ar8316: unsupported mii mode: 6." }),
        [](const auto &info) {
	        switch (info.param.mode) {
	        case PHY_INTERFACE_MODE_RGMII: return std::string("rgmii");
	        case PHY_INTERFACE_MODE_GMII: return std::string("gmii");
	        case PHY_INTERFACE_MODE_MII: return std::string("mii");
	        case PHY_INTERFACE_MODE_SGMII: return std::string("sgmii");
	        default: return "mode" + std::to_string(info.param.mode);
	        }
        });

// ---- the MDIO-device path ----

struct compat_case {
	const char *chip;
	const char *name;
	int ports;
	// One less than ports in each row, since PHY 4 then serves its own MII interface and not a
	// switch port.
	int ports_phy4;
	bool internal_bus;
};

class MdioProbe : public SwitchTest, public ::testing::WithParamInterface<compat_case>
{
};

TEST_P(MdioProbe, PicksTheRecordByCompatibleAndStartsAtOnce)
{
	const compat_case &c = GetParam();
	probe(c.chip);
	EXPECT_STREQ(ctx.swdev->name, c.name);
	EXPECT_EQ(ctx.swdev->ports, c.ports);
	// No configuration call follows the probe here, unlike on the PHY-driver path, so the hardware
	// must already be set up.
	EXPECT_TRUE(priv->hw_initialised);
	EXPECT_EQ(priv->sw_mii_bus != nullptr, c.internal_bus);
	if (c.internal_bus) {
		EXPECT_EQ(priv->sw_mii_bus->name, "ar8xxx-mdio");
	}
}

TEST_P(MdioProbe, Phy4MiiLowersThePortCount)
{
	const compat_case &c = GetParam();
	swsim_options o;
	o.phy4_mii = true;
	probe(c.chip, o);
	EXPECT_TRUE(priv->phy4_mii);
	EXPECT_EQ(ctx.swdev->ports, c.ports_phy4);
}

INSTANTIATE_TEST_SUITE_P(Compatibles, MdioProbe,
                         ::testing::Values(compat_case{ "ar7240", "Atheros AR724X/AR933X built-in",
                                                        5, 4, true },
                                           compat_case{ "ar8229", "Atheros AR8229", 6, 5, true },
                                           compat_case{ "ar8236", "Atheros AR8236", 6, 5, false },
                                           compat_case{ "ar8327", "Atheros AR8327", 7, 6, false }),
                         [](const auto &info) { return std::string(info.param.chip); });

TEST(DriverRecords, MatchByPhyIdAndCompatible)
{
	EXPECT_STREQ(ar8xxx_phy_driver.name, "Atheros AR8216/AR8236/AR8316");
	EXPECT_STREQ(ar8xxx_mdio_driver.name, "ar8xxx-switch");
	// The upper half of the id decides: 0x004d0000 and 0x004dd041 both match, while 0x0000d041
	// does not, although its lower half equals that of a match.
	struct id_case {
		u32 id;
		bool match;
	} ids[] = { { 0x004d0000, true },
		    { 0x004dd041, true },
		    { 0x004e0000, false },
		    { 0x0000d041, false } };
	for (auto &c : ids) {
		phy_device pd{};
		pd.phy_id = c.id;
		EXPECT_EQ(phy_driver_matches(&ar8xxx_phy_driver, &pd), c.match) << std::hex << c.id;
	}
	for (const char *compat : { "qca,ar7240sw", "qca,ar8229", "qca,ar8236", "qca,ar8327" }) {
		device_node np;
		// The known string comes second, so matching must go through the whole list and not just
		// its first entry.
		np.compatible = { "vendor,other", compat };
		mdio_device md{ nullptr, 0x1f, &np, nullptr };
		EXPECT_TRUE(mdio_driver_matches(&ar8xxx_mdio_driver, &md)) << compat;
	}
	device_node np;
	// This chip is picked by its id on the PHY-driver path; the MDIO driver must leave it alone.
	np.compatible = { "qca,ar8216" };
	mdio_device md{ nullptr, 0x1f, &np, nullptr };
	EXPECT_FALSE(mdio_driver_matches(&ar8xxx_mdio_driver, &md));
}

TEST_F(SwitchTest, MdioProbeRefusesAnUnknownCompatible)
{
	ar8xxx_sim_init(&ctx.sim, 0);
	device_node np;
	np.compatible = { "qca,ar9999" };
	mdio_device md{ &ctx.sim.bus, 0x1f, &np, nullptr };
	// The probe is called without the matching step, so it has to refuse the string itself and
	// must leave no switch registered.
	EXPECT_EQ(ar8xxx_mdio_probe(&md), -EINVAL);
	EXPECT_EQ(swconfig_find("switch0"), nullptr);
}

struct ar8229_mode_case {
	const char *mode;
	bool phy4;
	int expect;
	u32 reg4;
};

class Ar8229Modes : public SwitchTest, public ::testing::WithParamInterface<ar8229_mode_case>
{
};

TEST_P(Ar8229Modes, PhyModeChoosesTheInterfaceRegister)
{
	const ar8229_mode_case &c = GetParam();
	swsim_options o;
	o.chip = "ar8229";
	o.phy_mode = c.mode;
	o.phy4_mii = c.phy4;
	std::string out;
	// Called directly rather than through probe(), because the rejected modes need the return
	// code.
	EXPECT_EQ(swsim_setup(&ctx, o, &out), c.expect);
	if (c.expect) {
		EXPECT_TRUE(log_has("ar8229: unsupported mii mode", LOGLEVEL_ERR));
		EXPECT_EQ(swconfig_find("switch0"), nullptr);
		return;
	}
	// Setup was called directly, so the fixture's priv has to be filled in here.
	priv = swdev_to_ar8xxx(ctx.swdev);
	EXPECT_EQ(reg(0x4), c.reg4);
	EXPECT_EQ(reg(0x8), c.phy4 ? 0x10000000u : 0u);
	// Port 5 is the PHY-4 MII port then: status 0 and no port defaults.
	EXPECT_EQ(reg(0x600), c.phy4 ? 0u : 0x200u);
}

// gmii gives 0x40 with or without PHY 4 on MII, so register 4 follows the mode while register 8
// follows the PHY-4 option.
INSTANTIATE_TEST_SUITE_P(Modes, Ar8229Modes,
                         ::testing::Values(ar8229_mode_case{ "gmii", false, 0, 0x40 },
                                           ar8229_mode_case{ "gmii", true, 0, 0x40 },
                                           ar8229_mode_case{ "mii", true, 0, 0x400 },
                                           ar8229_mode_case{ "rgmii", false, -EINVAL, 0 },
                                           ar8229_mode_case{ "nonsense", true, -EINVAL, 0 }),
                         [](const auto &info) {
	                         return std::string(info.param.mode) +
	                                (info.param.phy4 ? "_phy4" : "");
                         });

TEST_F(SwitchTest, HardwareInitSoftResetsAndBringsUpThePhys)
{
	swsim_options o;
	o.chip = "ar8229";
	std::string out;
	ASSERT_EQ(swsim_setup(&ctx, o, &out), 0);
	priv = swdev_to_ar8xxx(ctx.swdev);
	// Soft reset first, then each PHY through the MDIO master register:
	// advertisement 0x0de0, control 0x9000 (no gigabit advertisement here).
	for (int phy = 0; phy < 5; phy++) {
		EXPECT_EQ(ctx.sim.phy_regs[phy][MII_ADVERTISE], 0x0de0) << phy;
		EXPECT_EQ(ctx.sim.phy_regs[phy][MII_CTRL1000], 0) << phy;
		// Bit 15 of the control register clears itself when the reset is done, so the 0x9000
		// written reads as 0x1000, which is autonegotiation enabled.
		EXPECT_EQ(ctx.sim.phy_regs[phy][MII_BMCR], 0x1000) << phy; // reset done
	}
	// A second start does not reset the chip again.
	ar8xxx_sim_clear_trace(&ctx.sim);
	// The trace was emptied just before, so a write to register 0 could only come from this second
	// start.
	ASSERT_EQ(ar8xxx_start(priv), 0);
	EXPECT_TRUE(ar8xxx_sim_writes(&ctx.sim, 0).empty());
}

TEST_F(PhyProbe, GigabitChipsAdvertise1000FullOnTheSwitchBus)
{
	start(0x1001);
	phydev.interface = PHY_INTERFACE_MODE_RGMII;
	ASSERT_EQ(ar8xxx_phy_probe(&phydev), 0);
	ASSERT_EQ(ar8xxx_phy_config_init(&phydev), 0);
	for (int phy = 0; phy < 5; phy++) {
		EXPECT_EQ(sim.phy_regs[phy][MII_ADVERTISE], 0x0de0);
		// 0x0200 advertises 1000BASE-T full duplex; the ar8229 test above expects 0 in the same
		// register.
		EXPECT_EQ(sim.phy_regs[phy][MII_CTRL1000], 0x0200);
	}
	// The AR8316 sets up its interface without a soft reset.
	EXPECT_TRUE(ar8xxx_sim_writes(&sim, 0).empty());
}

// ---- internal PHY access through register 0x98 ----

TEST_F(SwitchTest, InternalPhyAccessGoesThroughTheMasterRegister)
{
	probe("ar7240");
	mii_bus *bus = priv->sw_mii_bus;
	ASSERT_NE(bus, nullptr);
	EXPECT_EQ(mdiobus_write(bus, 2, 4, 0x1234), 0);
	// One word carries the whole access: 2 << 21 is 0x00400000 for the PHY, 4 << 16 is 0x00040000
	// for the register, and with the data this makes 0xc0441234.
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), 0x98),
	          (std::vector<u32>{ 0xc0000000u | (2u << 21) | (4u << 16) | 0x1234u }));
	EXPECT_EQ(sim().phy_regs[2][4], 0x1234);
	// Without this, the write recorded above would also be in the list compared for the read.
	ar8xxx_sim_clear_trace(&sim());
	EXPECT_EQ(mdiobus_read(bus, 2, 4), 0x1234);
	// A read differs by bit 27 and carries no data, which makes 0xc8440000.
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), 0x98),
	          (std::vector<u32>{ 0xc8000000u | (2u << 21) | (4u << 16) }));
}

struct phy_access_case {
	const char *name;
	int phy;
	bool stuck;
	int write_expect;
	int read_expect;
};

class InternalPhyFailures : public SwitchTest, public ::testing::WithParamInterface<phy_access_case>
{
};

TEST_P(InternalPhyFailures, WriteErrorsAndReadAllOnes)
{
	probe("ar8229");
	const phy_access_case &c = GetParam();
	// Bit 31 goes out with each access, and the access is finished once it clears. Held set, it
	// makes the wait run out.
	if (c.stuck)
		ar8xxx_sim_set_stuck(&sim(), 0x98, BIT(31));
	EXPECT_EQ(priv->chip->phy_write(priv, c.phy, 0, 0x1000), c.write_expect);
	// The read has no error code of its own: a refused address and a timeout both give 0xffff, the
	// value in the test's name.
	EXPECT_EQ(priv->chip->phy_read(priv, c.phy, 0), c.read_expect);
	// PHY 5 is the highest address accepted. From 6 on the access is turned down before the master
	// register is touched.
	if (c.phy >= 6) {
		EXPECT_TRUE(ar8xxx_sim_writes(&sim(), 0x98).empty());
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, InternalPhyFailures,
                         ::testing::Values(phy_access_case{ "phy6", 6, false, -EINVAL, 0xffff },
                                           phy_access_case{ "phy31", 31, false, -EINVAL, 0xffff },
                                           phy_access_case{ "timeout", 1, true, -ETIMEDOUT,
                                                            0xffff },
                                           phy_access_case{ "phy5", 5, false, 0, 0x1000 }),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
