// Start, reset and apply sequences, port defaults and global defaults.
#include "switch_fixture.h"

namespace
{

// Where a chip keeps the member mask and default VID of a port, so that one test body serves all
// layouts. ar8216 holds both in one register, the mask from bit 16 and the VID from bit 0. ar8236
// uses two registers, each field from bit 16, and ar8327 two registers, each from bit 0.
struct layout_case {
	const char *chip;
	// Registers that carry the member mask and the default VID of port p.
	u32 (*mask_reg)(int p);
	int mask_shift;
	u32 (*vid_reg)(int p);
	int vid_shift;
	int ports;
};

// These wrappers give the table plain function pointers to hold. The start test also compares such
// a pointer with ar8327_lookup to tell the register families apart.
u32 ar8216_vlan(int p)
{
	return AR8216_REG_PORT_VLAN(p);
}
u32 ar8236_vlan2(int p)
{
	return AR8236_REG_PORT_VLAN2(p);
}
u32 ar8327_lookup(int p)
{
	return AR8327_REG_PORT_LOOKUP(p);
}
u32 ar8327_vlan0(int p)
{
	return AR8327_REG_PORT_VLAN0(p);
}

const layout_case layouts[] = {
	{ "ar8216", ar8216_vlan, 16, ar8216_vlan, 0, 6 },
	{ "ar8316", ar8216_vlan, 16, ar8216_vlan, 0, 6 },
	{ "ar7240", ar8216_vlan, 16, ar8216_vlan, 0, 5 },
	{ "ar8236", ar8236_vlan2, 16, ar8216_vlan, 16, 6 },
	{ "ar8229", ar8236_vlan2, 16, ar8216_vlan, 16, 6 },
	{ "ar8327", ar8327_lookup, 0, ar8327_vlan0, 0, 7 },
	{ "ar8337", ar8327_lookup, 0, ar8327_vlan0, 0, 7 },
};

class Layouts : public SwitchTest, public ::testing::WithParamInterface<layout_case>
{
      protected:
	// Seven bits are kept whatever the chip, so on a chip with five or six ports a stray bit above
	// the last port also fails the comparison.
	u32 mask_of(int p) { return (reg(GetParam().mask_reg(p)) >> GetParam().mask_shift) & 0x7f; }
	u32 vid_of(int p) { return (reg(GetParam().vid_reg(p)) >> GetParam().vid_shift) & 0xfff; }
};

TEST_P(Layouts, StartIsolatesEveryPortAroundTheCpuPort)
{
	const layout_case &c = GetParam();
	probe(c.chip);
	EXPECT_EQ(ctx.swdev->ports, c.ports);
	EXPECT_FALSE(priv->initialising);
	// Port 0 is the CPU port. With six ports this is 0x3f without bit 0, so 0x3e: the CPU port
	// reaches all the others, and each of those reaches only port 0, which is mask 1.
	u32 all_but_cpu = ((1u << c.ports) - 1) & ~1u;
	EXPECT_EQ(mask_of(0), all_but_cpu);
	for (int p = 1; p < c.ports; p++)
		EXPECT_EQ(mask_of(p), 1u) << "port " << p;
	if (c.mask_reg != ar8327_lookup) {
		// VLAN mode off on the AR8216 family: own port number as default
		// VID, egress mode 0, ingress mode 0.
		for (int p = 0; p < c.ports; p++) {
			EXPECT_EQ(vid_of(p), u32(p)) << "port " << p;
			EXPECT_EQ((reg(AR8216_REG_PORT_CTRL(p)) >> 8) & 3, 0u);
			EXPECT_EQ(reg(c.mask_reg(p)) >> 30, 0u);
		}
	}
}

// A start leaves the ports isolated around the CPU port, but a later reset leaves all masks at 0.
// It also drops the stored VLAN settings and puts the age time back to 300 seconds.
TEST_P(Layouts, ResetAfterConfigurationLeavesEveryMemberMaskEmpty)
{
	const layout_case &c = GetParam();
	probe(c.chip);
	ASSERT_EQ(set_global("enable_vlan", 1), 0);
	ASSERT_EQ(set_ports(1, "0t 1 2"), 0);
	ASSERT_EQ(apply(), 0);
	// The mask must be non-zero here, or the zeros found after the reset would show nothing.
	ASSERT_NE(mask_of(1), 0u);
	ASSERT_EQ(reset(), 0);
	for (int p = 0; p < c.ports; p++)
		EXPECT_EQ(mask_of(p), 0u) << "port " << p;
	EXPECT_FALSE(priv->vlan_enabled);
	EXPECT_EQ(priv->vlan_members[1], 0);
	EXPECT_EQ(priv->arl_age_time, 300);
}

INSTANTIATE_TEST_SUITE_P(Chips, Layouts, ::testing::ValuesIn(layouts),
                         [](const auto &info) { return std::string(info.param.chip); });

TEST_F(SwitchTest, ApplyDuringStartProgramsPortsInOrder)
{
	probe("ar8216");
	ar8xxx_sim_clear_trace(&sim());
	// The flag is raised by hand so that apply takes its start-up path, which isolates the ports
	// around the CPU port. It is lowered again before the results are checked.
	priv->initialising = true;
	ASSERT_EQ(apply(), 0);
	priv->initialising = false;
	std::vector<u32> vlan_regs;
	// Keeps the read-modify-writes of the port VLAN registers: low byte 0x08 between 0x100 and
	// 0x6ff, which is 0x108 + 0x100 * p for ports 0 to 5. They are collected in trace order, so
	// the comparison also proves the order of programming.
	for (auto &a : sim().trace)
		if (a.op == 'M' && (a.reg & 0xff) == 0x08 && a.reg >= 0x100 && a.reg < 0x700)
			vlan_regs.push_back(a.reg);
	EXPECT_EQ(vlan_regs, (std::vector<u32>{ 0x108, 0x208, 0x308, 0x408, 0x508, 0x608 }));
	EXPECT_EQ(reg(0x108), 0x003e0000u);
	for (u32 p = 1; p < 6; p++)
		EXPECT_EQ(reg(AR8216_REG_PORT_VLAN(p)), 0x00010000u | p);
}

struct cpu_status_case {
	const char *chip;
	u32 status;
};

class CpuPortStatus : public SwitchTest, public ::testing::WithParamInterface<cpu_status_case>
{
};

TEST_P(CpuPortStatus, WrittenAtReset)
{
	probe(GetParam().chip);
	EXPECT_EQ(reg(AR8216_REG_PORT_STATUS(0)), GetParam().status);
	for (int p = 1; p < ctx.swdev->ports; p++)
		EXPECT_EQ(reg(AR8216_REG_PORT_STATUS(p)), 0x200u) << "port " << p;
	EXPECT_EQ(reg(AR8216_REG_PORT_CTRL(0)) & 0xffff, 0x4004u);
}

INSTANTIATE_TEST_SUITE_P(Chips, CpuPortStatus,
                         ::testing::Values(cpu_status_case{ "ar8216", 0x14d },
                                           cpu_status_case{ "ar8236", 0x14d },
                                           cpu_status_case{ "ar8316", 0x17e },
                                           cpu_status_case{ "ar8229", 0x17e },
                                           cpu_status_case{ "ar7240", 0x17e }),
                         [](const auto &info) { return std::string(info.param.chip); });

TEST_F(SwitchTest, Ar8327PortDefaultsUseTheBoardsCpuPortValues)
{
	swsim_options o;
	// 0x7c and 0x94 are the status registers of ports 0 and 6. Their values are kept in
	// ar8327_data and written at reset, while 0x10 is an ordinary register that takes its value
	// directly.
	o.initvals = { { 0x7c, 0x7e }, { 0x94, 0x4e }, { 0x10, 0x40000000 } };
	probe("ar8327", o);
	EXPECT_EQ(reg(AR8327_REG_PORT_STATUS(0)), 0x7eu);
	EXPECT_EQ(reg(AR8327_REG_PORT_STATUS(6)), 0x4eu);
	for (int p = 1; p <= 5; p++) {
		EXPECT_EQ(reg(AR8327_REG_PORT_STATUS(p)), 0x1200u);
		EXPECT_EQ(reg(AR8327_REG_PORT_HEADER(p)), 0u);
	}
	// Other pairs are written as given.
	EXPECT_EQ(reg(0x10), 0x40000000u);
	auto *data = static_cast<ar8327_data *>(priv->chip_data);
	EXPECT_EQ(data->port0_status, 0x7eu);
	EXPECT_EQ(data->port6_status, 0x4eu);
	// The kept values are never written by the board step itself.
	swsim_teardown(&ctx);
	probe("ar8327", o);
	// The second probe() has emptied the trace, so the list below holds only what this reset
	// writes: a single 0x7e for port 0.
	ASSERT_EQ(reset(), 0);
	std::vector<u32> p0 = ar8xxx_sim_writes(&sim(), 0x7c);
	EXPECT_EQ(p0, (std::vector<u32>{ 0x7e }));
}

TEST_F(SwitchTest, Ar8327BoardPairsForInvalidRegistersAreSkipped)
{
	swsim_options o;
	// 0x7e is not a multiple of four and 0x40000 lies just past the last register, 0x3fffc, so
	// both are dropped. The valid 0x10 comes last to show that a bad pair does not stop the ones
	// after it.
	o.initvals = { { 0x7e, 0x11 }, { 0x40000, 0x22 }, { 0x10, 0x33 } };
	probe("ar8337", o);
	EXPECT_EQ(reg(0x7c), 0u);
	EXPECT_EQ(reg(0x0), 0x1302u); // no wrap-around into register 0
	EXPECT_EQ(reg(0x10), 0x33u);
}

struct global_case {
	const char *chip;
	u32 reg;
	u32 val;
};

class GlobalDefaults : public SwitchTest, public ::testing::WithParamInterface<global_case>
{
};

TEST_P(GlobalDefaults, HoldAfterStart)
{
	probe(GetParam().chip);
	EXPECT_EQ(reg(GetParam().reg), GetParam().val)
	        << GetParam().chip << " reg 0x" << std::hex << GetParam().reg;
}

// The age field is part of several of these words: 0x2b is 43, so 0x6002b and 0x1e002b carry the
// same 300 second default as the plain 43.
INSTANTIATE_TEST_SUITE_P(
        Chips, GlobalDefaults,
        ::testing::Values(
                global_case{ "ar8216", 0x38, 0xc000050e }, global_case{ "ar8216", 0x30, 1528 },
                global_case{ "ar8216", 0x5c, 43 }, global_case{ "ar8236", 0x30, 9028 },
                global_case{ "ar8236", 0x5c, BIT(20) | 43 },
                global_case{ "ar8236", 0x2c, 0x02010001 },
                global_case{ "ar8236", 0x80, 0x40000000 }, global_case{ "ar8229", 0x78, 0x1f0 },
                global_case{ "ar8229", 0x70, 0xfa50 }, global_case{ "ar8229", 0x5c, 0x6002b },
                global_case{ "ar8229", 0x3c, BIT(15) }, global_case{ "ar8229", 0x2c, 0x02010001 },
                global_case{ "ar8229", 0x30, 0x3fff }, global_case{ "ar8229", 0x80, BIT(30) },
                global_case{ "ar8229", 0x4, 0x40 }, global_case{ "ar8316", 0x38, 0xc000050e },
                global_case{ "ar8316", 0x2c, 0x003f003f }, global_case{ "ar8316", 0x30, 9028 },
                global_case{ "ar8316", 0x80, 0x40000000 }, global_case{ "ar7240", 0x78, 0x1f0 },
                global_case{ "ar7240", 0x70, 0xfa50 }, global_case{ "ar7240", 0x5c, 0x1e002b },
                global_case{ "ar7240", 0x2c, BIT(26) }, global_case{ "ar7240", 0x30, 0x7ff },
                global_case{ "ar7240", 0x600, 0 }, global_case{ "ar8327", 0x620, 0x4f0 },
                global_case{ "ar8327", 0x624, 0x7f7f7f }, global_case{ "ar8327", 0x78, 9028 },
                global_case{ "ar8327", 0x30, 1 }, global_case{ "ar8327", 0x618, 43 },
                global_case{ "ar8337", 0x620, 0x4f0 }, global_case{ "ar8337", 0x100, 0x1550 }),
        [](const auto &info) {
	        char buf[64];
	        // gtest accepts only letters, digits and underscores in a name and needs each one to
	        // be unique. Chip and hex register, as in ar8216_38, satisfy both as long as no pair
	        // is listed twice.
	        snprintf(buf, sizeof(buf), "%s_%x", info.param.chip, unsigned(info.param.reg));
	        return std::string(buf);
        });

struct age_case {
	const char *chip;
	int age;
	u32 reg;
	u32 field;
};

class AgeTime : public SwitchTest, public ::testing::WithParamInterface<age_case>
{
};

TEST_P(AgeTime, WrittenInSevenSecondUnitsAtApply)
{
	probe(GetParam().chip);
	priv->arl_age_time = GetParam().age; // the AR8216 set has no attribute for it
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(reg(GetParam().reg) & 0xffff, GetParam().field);
}

// Ages are rounded to the nearest unit of 7 seconds: 300 / 7 is about 42.9, so 43, and 4 / 7 is
// about 0.57, so 1 and not 0. 458748 is 65535 * 7 + 3, the largest age that still rounds to
// 0xffff; one second more would round to 65536, which does not fit 16 bits.
INSTANTIATE_TEST_SUITE_P(
        Values, AgeTime,
        ::testing::Values(age_case{ "ar8216", 300, 0x5c, 43 }, age_case{ "ar8216", 4, 0x5c, 1 },
                          age_case{ "ar8327", 300, 0x618, 43 }, age_case{ "ar8327", 4, 0x618, 1 },
                          age_case{ "ar8327", 458748, 0x618, 0xffff }),
        [](const auto &info) {
	        return std::string(info.param.chip) + "_" + std::to_string(info.param.age) + "s";
        });

TEST_F(SwitchTest, VlanTableTimeOutDropsTheLoadAndApplyStillSucceeds)
{
	probe("ar8216");
	ASSERT_EQ(set_global("enable_vlan", 1), 0);
	ASSERT_EQ(set_ports(1, "0t 1"), 0);
	// The bit is stuck only after the settings are stored, and trace and log are cleared last, so
	// what follows comes from apply alone. The wait for the busy bit precedes the writes, so a
	// time-out leaves both VLAN table registers unwritten.
	ar8xxx_sim_set_stuck(&sim(), AR8216_REG_VTU, AR8216_VTU_ACTIVE);
	ar8xxx_sim_clear_trace(&sim());
	kernel_log_clear();
	EXPECT_EQ(apply(), 0);
	EXPECT_TRUE(ar8xxx_sim_writes(&sim(), AR8216_REG_VTU_DATA).empty());
	EXPECT_TRUE(ar8xxx_sim_writes(&sim(), AR8216_REG_VTU).empty());
	// One line each for the flush and the load.
	ASSERT_EQ(kernel_log_lines().size(), 2u);
	EXPECT_EQ(kernel_log_lines()[0].level, LOGLEVEL_ERR);
	// Ports are still programmed.
	EXPECT_EQ((reg(AR8216_REG_PORT_VLAN(1)) >> 16) & 0x3f, 0x01u);
}

TEST_F(SwitchTest, AddressTableFlushTimeOutWritesNothingAndReturnsTheError)
{
	probe("ar8327");
	// Both kinds of flush wait for the busy bit before they write, and unlike apply with the VLAN
	// table they hand the time-out to the caller.
	ar8xxx_sim_set_stuck(&sim(), AR8327_REG_ATU_FUNC, AR8327_ATU_FUNC_BUSY);
	ar8xxx_sim_clear_trace(&sim());
	EXPECT_EQ(set_global("flush_arl_table"), -ETIMEDOUT);
	EXPECT_EQ(set_port(2, "flush_arl_table"), -ETIMEDOUT);
	EXPECT_TRUE(ar8xxx_sim_writes(&sim(), AR8327_REG_ATU_FUNC).empty());
	// Reset goes on past a failed flush.
	EXPECT_EQ(reset(), 0);
}

struct flush_case {
	const char *chip;
	u32 reg;
	u32 all;
	u32 port3;
};

class ArlFlush : public SwitchTest, public ::testing::WithParamInterface<flush_case>
{
};

TEST_P(ArlFlush, WritesTheOperationWords)
{
	probe(GetParam().chip);
	ASSERT_EQ(set_global("flush_arl_table"), 0);
	ASSERT_EQ(set_port(3, "flush_arl_table"), 0);
	// The port number sits from bit 8: 0x30d is 3 << 8 | 0xd, and 0x80000305 is 3 << 8 | 5 with
	// bit 31 set. The whole list is compared, so an extra or reordered write fails too.
	EXPECT_EQ(ar8xxx_sim_writes(&sim(), GetParam().reg),
	          (std::vector<u32>{ GetParam().all, GetParam().port3 }));
}

INSTANTIATE_TEST_SUITE_P(Chips, ArlFlush,
                         ::testing::Values(flush_case{ "ar8216", 0x50, 0x9, 0x30d },
                                           flush_case{ "ar8327", 0x60c, 0x80000001, 0x80000305 }),
                         [](const auto &info) { return std::string(info.param.chip); });

TEST_F(SwitchTest, Ar8327ApplyEndsWithTheEeeStep)
{
	probe("ar8327");
	ASSERT_EQ(set_port(2, "enable_eee", 1), 0); // PHY 1
	ASSERT_EQ(apply(), 0);
	// A set bit turns EEE off for PHY n, at bit 4 + 2 * n. All five off is 0x1550; with PHY 1 on,
	// bit 6 is missing, which leaves 0x1510.
	EXPECT_EQ(reg(AR8327_REG_EEE_CTRL), u32(BIT(4) | BIT(8) | BIT(10) | BIT(12)));
	ASSERT_EQ(set_port(2, "enable_eee", 0), 0);
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(reg(AR8327_REG_EEE_CTRL), 0x1550u);
	// Reset clears every flag again.
	ASSERT_EQ(set_port(1, "enable_eee", 1), 0);
	ASSERT_EQ(reset(), 0);
	EXPECT_EQ(reg(AR8327_REG_EEE_CTRL), 0x1550u);
}

TEST_F(SwitchTest, MibPollingStartsOnlyWithAnInterval)
{
	probe("ar8216");
	EXPECT_FALSE(delayed_work_pending(&priv->mib_work));
	swsim_teardown(&ctx);

	swsim_options o;
	o.have_mib_poll_interval = true;
	o.mib_poll_interval = 500;
	probe("ar8229", o);
	EXPECT_EQ(priv->mib_poll_interval, 500u);
	ASSERT_TRUE(delayed_work_pending(&priv->mib_work));
	EXPECT_EQ(priv->mib_work.due_ns - kernel_clock_ns(), 500000000u);
	// The work captures the counters and queues itself again.
	ar8xxx_sim_mib_count(&sim(), 2, 15 * 4, 1234, true); // port 2 RxGoodByte
	// msleep only moves the clock to the due time. The work runs when workqueue_run_due() is
	// called, which reports one item run. The trace is cleared in between, so the write found
	// below belongs to the capture.
	msleep(500);
	ar8xxx_sim_clear_trace(&sim());
	EXPECT_EQ(workqueue_run_due(), 1);
	EXPECT_FALSE(ar8xxx_sim_writes(&sim(), AR8216_REG_MIB_FUNC).empty());
	EXPECT_TRUE(delayed_work_pending(&priv->mib_work));
	switch_port_stats st{};
	ASSERT_EQ(ctx.swdev->ops->get_port_stats(ctx.swdev, 2, &st), 0);
	EXPECT_EQ(st.rx_bytes, 1234u);
	// Stopping through the attribute.
	ASSERT_EQ(set_global("ar8xxx_mib_poll_interval", 0), 0);
	EXPECT_FALSE(delayed_work_pending(&priv->mib_work));
}

} // namespace
