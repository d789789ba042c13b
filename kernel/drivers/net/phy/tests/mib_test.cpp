// MIB counters as the "mib", "reset_mib" and "reset_mibs" attributes and
// the port statistics show them, with a chip that clears its running
// counters on capture and with one that keeps them.
#include "switch_fixture.h"

#include <cstdlib>

namespace
{

struct mib_case {
	const char *chip;
	bool clear_on_capture;
	u32 rx_good_byte; // byte offset of the 64-bit received-bytes counter
};

void PrintTo(const mib_case &c, std::ostream *os)
{
	*os << c.chip << (c.clear_on_capture ? " clearing" : " keeping");
}

class MibCounters : public SwitchTest, public ::testing::WithParamInterface<mib_case>
{
      protected:
	void SetUp() override
	{
		swsim_options o;
		o.have_mib_poll_interval = true;
		o.mib_poll_interval = 500;
		probe(GetParam().chip, o);
		sim().mib_clear_on_capture = GetParam().clear_on_capture;
	}

	// One counter of a port as "mib" shows it; -1 when it is missing.
	long long shown(u32 port, const char *name)
	{
		swconfig_reply r;
		EXPECT_EQ(get(SWITCH_SCOPE_PORT, port, "mib", &r), 0);
		std::string key = "\n" + std::string(name);
		size_t at = r.s.find(key + " ");
		if (at == std::string::npos)
			return -1;
		at = r.s.find(": ", at);
		return at == std::string::npos ? -1
		                               : std::strtoll(r.s.c_str() + at + 2, nullptr, 10);
	}

	// The delayed MIB work runs once.
	void poll()
	{
		msleep(priv->mib_poll_interval);
		EXPECT_EQ(workqueue_run_due(), 1);
	}

	void broadcast(int port, u64 n) { ar8xxx_sim_mib_count(&sim(), port, 0, n); }
	void bytes(int port, u64 n)
	{
		ar8xxx_sim_mib_count(&sim(), port, GetParam().rx_good_byte, n, true);
	}

	u64 rx_bytes(int port)
	{
		switch_port_stats st{};
		EXPECT_EQ(ctx.swdev->ops->get_port_stats(ctx.swdev, port, &st), 0);
		return st.rx_bytes;
	}
};

TEST_P(MibCounters, ResetOfOnePortStartsItFromZero)
{
	broadcast(1, 5);
	broadcast(2, 7);
	EXPECT_EQ(shown(1, "RxBroad"), 5);
	ASSERT_EQ(set_port(1, "reset_mib"), 0);
	EXPECT_EQ(shown(1, "RxBroad"), 0);
	EXPECT_EQ(shown(1, "RxBroad"), 0);
	// The other ports keep what they counted.
	EXPECT_EQ(shown(2, "RxBroad"), 7);
	broadcast(1, 2);
	EXPECT_EQ(shown(1, "RxBroad"), 2);
	EXPECT_EQ(shown(2, "RxBroad"), 7);
}

TEST_P(MibCounters, CountsGoOnAcrossPollsAndReads)
{
	broadcast(3, 4);
	poll();
	EXPECT_EQ(shown(3, "RxBroad"), 4);
	broadcast(3, 1);
	poll();
	broadcast(3, 2);
	EXPECT_EQ(shown(3, "RxBroad"), 7);
	poll();
	EXPECT_EQ(shown(3, "RxBroad"), 7);
	// A 64-bit counter, across its low word's wrap.
	bytes(3, 0xfffffff0u);
	poll();
	bytes(3, 0x20);
	poll();
	EXPECT_EQ(rx_bytes(3), 0x100000010u);
	EXPECT_EQ(shown(3, "RxGoodByte"), 0x100000010ll);
}

TEST_P(MibCounters, ResetOfAllPorts)
{
	broadcast(1, 5);
	broadcast(4, 9);
	bytes(4, 1000);
	poll();
	broadcast(4, 1); // counted after the last poll
	ASSERT_EQ(set_global("reset_mibs"), 0);
	EXPECT_EQ(rx_bytes(4), 0u);
	EXPECT_EQ(shown(1, "RxBroad"), 0);
	EXPECT_EQ(shown(4, "RxBroad"), 0);
	poll();
	EXPECT_EQ(rx_bytes(4), 0u);
	broadcast(4, 3);
	poll();
	EXPECT_EQ(shown(4, "RxBroad"), 3);
}

// A MIB operation that does not complete fails the attribute; what the
// chip counted meanwhile shows once the operations complete again, once.
TEST_P(MibCounters, TimedOutOperationsLoseAndRepeatNothing)
{
	const u32 func = priv->chip->mib_func_reg;
	broadcast(2, 5);
	EXPECT_EQ(shown(2, "RxBroad"), 5);
	broadcast(2, 3);
	ar8xxx_sim_set_stuck(&sim(), func, BIT(17));
	swconfig_reply r;
	EXPECT_EQ(get(SWITCH_SCOPE_PORT, 2, "mib", &r), -ETIMEDOUT);
	EXPECT_EQ(set_port(2, "reset_mib"), -ETIMEDOUT);
	EXPECT_EQ(set_global("reset_mibs"), -ETIMEDOUT);
	poll();
	sim().stuck.erase(func);
	ar8xxx_sim_set_reg(&sim(), func, reg(func) & ~BIT(17));
	EXPECT_EQ(shown(2, "RxBroad"), 8);
	EXPECT_EQ(shown(2, "RxBroad"), 8);
}

INSTANTIATE_TEST_SUITE_P(
        Chips, MibCounters,
        ::testing::Values(mib_case{ "ar8216", true, 14 * 4 }, mib_case{ "ar8216", false, 14 * 4 },
                          mib_case{ "ar8236", true, 15 * 4 }, mib_case{ "ar8236", false, 15 * 4 },
                          mib_case{ "ar8327", true, 15 * 4 }, mib_case{ "ar8327", false, 15 * 4 }),
        [](const auto &info) {
	        return std::string(info.param.chip) +
	               (info.param.clear_on_capture ? "_clearing" : "_keeping");
        });

} // namespace
