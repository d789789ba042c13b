// Register mapping onto MDIO, half order, locking and busy-bit waits.
#include "switch_fixture.h"

namespace
{

// One register address and the MDIO location it maps to: the page sent to address 0x18, then the
// device address and the register number of the low half. The high half follows at mdio_reg + 1.
struct mapping_case {
	u32 reg;
	u16 page;
	int addr;
	int mdio_reg;
};

class RegMapping : public SwitchTest, public ::testing::WithParamInterface<mapping_case>
{
};

TEST_P(RegMapping, ReadSelectsPageThenLowThenHighHalf)
{
	probe("ar8216");
	const mapping_case &c = GetParam();
	ar8xxx_sim_set_reg(&sim(), c.reg, 0xcafe1234);
	EXPECT_EQ(ar8xxx_reg_read(priv, int(c.reg)), 0xcafe1234u);

	const auto &log = sim().mdio_log;
	// The count is exact: one page write and two 16-bit reads. The two halves of 0xcafe1234
	// differ, so swapping low and high would show.
	ASSERT_EQ(log.size(), 3u);
	EXPECT_TRUE(log[0].write);
	EXPECT_EQ(log[0].addr, 0x18);
	EXPECT_EQ(log[0].reg, 0);
	EXPECT_EQ(log[0].val, c.page);
	EXPECT_FALSE(log[1].write);
	EXPECT_EQ(log[1].addr, c.addr);
	EXPECT_EQ(log[1].reg, c.mdio_reg);
	EXPECT_EQ(log[1].val, 0x1234);
	EXPECT_EQ(log[2].addr, c.addr);
	EXPECT_EQ(log[2].reg, c.mdio_reg + 1);
	EXPECT_EQ(log[2].val, 0xcafe);
}

// The address splits from the bottom: bits 1 to 5 give the MDIO register, bits 6 to 8 are added to
// 0x10 for the device address, and bits 9 up are the page. For 0x660 that is 16, 1 (so 0x11) and
// 3. 0x3fffc is the highest aligned register and takes each part to its limit.
INSTANTIATE_TEST_SUITE_P(Examples, RegMapping,
                         ::testing::Values(mapping_case{ 0x104, 0, 0x14, 2 },
                                           mapping_case{ 0x660, 3, 0x11, 16 },
                                           mapping_case{ 0x974, 4, 0x15, 26 },
                                           mapping_case{ 0x3fffc, 0x1ff, 0x17, 30 }),
                         [](const auto &info) { return "reg" + std::to_string(info.param.reg); });

struct order_case {
	const char *chip;
	bool low_first;
};

class HalfOrder : public SwitchTest, public ::testing::WithParamInterface<order_case>
{
};

TEST_P(HalfOrder, WriteSendsHalvesInTheChipsOrder)
{
	probe(GetParam().chip);
	ar8xxx_reg_write(priv, 0x104, 0x12345678);
	const auto &log = sim().mdio_log;
	ASSERT_EQ(log.size(), 3u);
	// 0x12345678 splits into 0x1234, the high half at MDIO register 3, and 0x5678, the low half at
	// register 2. Entry 0 of the log is the page write, so the halves are entries 1 and 2.
	u16 first = GetParam().low_first ? 0x5678 : 0x1234;
	u16 second = GetParam().low_first ? 0x1234 : 0x5678;
	EXPECT_EQ(log[1].reg, GetParam().low_first ? 2 : 3);
	EXPECT_EQ(log[1].val, first);
	EXPECT_EQ(log[2].reg, GetParam().low_first ? 3 : 2);
	EXPECT_EQ(log[2].val, second);
	EXPECT_EQ(reg(0x104), 0x12345678u);
}

INSTANTIATE_TEST_SUITE_P(
        Chips, HalfOrder,
        ::testing::Values(order_case{ "ar8216", false }, order_case{ "ar8236", false },
                          order_case{ "ar8229", false }, order_case{ "ar8316", false },
                          order_case{ "ar7240", false }, order_case{ "ar8327", true },
                          order_case{ "ar8337", true }),
        [](const auto &info) { return std::string(info.param.chip); });

TEST_F(SwitchTest, ReadModifyWriteClearsMaskOrsValueUnmaskedAndReturnsIt)
{
	probe("ar8216");
	// 0xffff00f0 with the mask 0xfff0 cleared is 0xffff0000, and or-ing in 0x101 gives 0xffff0101.
	ar8xxx_sim_set_reg(&sim(), 0x30, 0xffff00f0);
	// The value is not masked: bit 0 lies outside the mask and still lands.
	EXPECT_EQ(ar8xxx_reg_rmw(priv, 0x30, 0x0000fff0, 0x00000101), 0xffff0101u);
	EXPECT_EQ(reg(0x30), 0xffff0101u);
	// One page selection for the whole access, recorded as one M entry.
	EXPECT_EQ(sim().page_selects, 1u);
	ASSERT_EQ(sim().trace.size(), 1u);
	EXPECT_EQ(ar8xxx_sim_format(sim().trace[0]), "M 0x00030 0xffff0101");
}

TEST_F(SwitchTest, EveryTransferHoldsTheBusLockAndOnlyReadWriteDisableInterrupts)
{
	probe("ar8216");
	ar8xxx_reg_read(priv, 0x30);
	ar8xxx_reg_write(priv, 0x30, 1);
	// Three transfers for the read and three for the write make six. The read-modify-write adds
	// none, so the counter stays put.
	EXPECT_EQ(sim().irq_off_transfers, 6u);
	ar8xxx_reg_rmw(priv, 0x30, 0, 2);
	EXPECT_EQ(sim().irq_off_transfers, 6u);
	EXPECT_EQ(sim().unlocked_transfers, 0u);
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(SwitchTest, PageSelectWaitsFiveMicroseconds)
{
	probe("ar8216");
	u64 t0 = kernel_clock_ns();
	ar8xxx_reg_read(priv, 0x104);
	EXPECT_EQ(kernel_clock_ns() - t0, 5000u);
}

TEST_F(SwitchTest, WaitBitTimesOutAfterTwentyOneReadsWithItsLogLine)
{
	probe("ar8216");
	ar8xxx_sim_set_stuck(&sim(), 0x40, BIT(3));
	EXPECT_EQ(ar8xxx_wait_bit(priv, 0x40, BIT(3), 0), -ETIMEDOUT);
	EXPECT_EQ(ar8xxx_sim_reads(&sim(), 0x40), 21u);
	// The message prints the whole value read, not the masked one: 9 is the stuck bit 3 plus bit
	// 0.
	EXPECT_TRUE(log_has("ar8216: timeout on reg 00000040: 00000009 & 00000008 != 00000000",
	                    LOGLEVEL_ERR))
	        << (kernel_log_lines().empty() ? "" : kernel_log_lines()[0].text);
}

TEST_F(SwitchTest, WaitBitSucceedsAtOnceWhenTheBitReadsAsExpected)
{
	probe("ar8216");
	ar8xxx_sim_set_reg(&sim(), 0x50, 0x100);
	EXPECT_EQ(ar8xxx_wait_bit(priv, 0x50, 0x100, 0x100), 0);
	EXPECT_EQ(ar8xxx_sim_reads(&sim(), 0x50), 1u);
	EXPECT_TRUE(kernel_log_lines().empty());
}

TEST_F(SwitchTest, WaitClearCountsPollsAndTimesOutSilently)
{
	probe("ar8216");
	ar8xxx_sim_set_stuck(&sim(), 0x98, BIT(31));
	// The last argument is the number of polls, so 5 gives exactly five reads. Unlike
	// ar8xxx_wait_bit, this wait leaves the logging to its caller.
	EXPECT_EQ(ar8xxx_wait_clear(priv, 0x98, BIT(31), 5), -ETIMEDOUT);
	EXPECT_EQ(ar8xxx_sim_reads(&sim(), 0x98), 5u);
	EXPECT_TRUE(kernel_log_lines().empty());
	ar8xxx_sim_set_reg(&sim(), 0x98, 0);
	// The stuck entry is dropped as well as the value, so the second wait starts from a clear bit.
	sim().stuck.clear();
	EXPECT_EQ(ar8xxx_wait_clear(priv, 0x98, BIT(31), 5), 0);
}

} // namespace
