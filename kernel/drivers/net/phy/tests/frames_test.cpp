// The AR8216 CPU-port header and its frame hooks.
#include "switch_fixture.h"

namespace
{

// Sends frames through the AR8216's receive and transmit hooks and compares the bytes that come
// out. The Frames fixture turns on VLAN mode with ports 0 and 2 tagged and port 3 untagged, the
// state that the expected tags depend on. Received frames go through eth_type_trans, sent ones
// through dev_xmit_prepare, and TearDown checks that no buffer is left over.
std::vector<u8> bytes(std::initializer_list<int> l)
{
	std::vector<u8> v;
	for (int b : l)
		v.push_back(u8(b));
	return v;
}

// A tagged frame: addresses, 0x8100, TCI, type 0x0800, payload.
std::vector<u8> tagged_frame(u16 tci)
{
	std::vector<u8> f(12, 0xaa);
	f.insert(f.end(), { 0x81, 0x00, u8(tci >> 8), u8(tci), 0x08, 0x00, 0x45, 0x00 });
	return f;
}

class Frames : public SwitchTest
{
      protected:
	void SetUp() override
	{
		probe("ar8216");
		// Port 3 untagged in index 4 (VID 100), port 2 tagged, CPU port tagged.
		ASSERT_EQ(set_vlan(4, "vid", 100), 0);
		ASSERT_EQ(set_ports(4, "0t 2t 3"), 0);
		ASSERT_EQ(set_global("enable_vlan", 1), 0);
		ASSERT_EQ(apply(), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(skb_live_count(), 0);
		// An injected failure that was not used up must not reach the next test.
		skb_fail_next_allocs(0);
		SwitchTest::TearDown();
	}
	std::vector<u8> rx(const std::vector<u8> &wire)
	{
		sk_buff *skb = alloc_skb_frame(wire.data(), wire.size(), 0);
		// The receive hook runs inside this call. skb->data still starts at the addresses
		// afterwards, so the result compares with a whole frame.
		eth_type_trans(skb, &ctx.netdev);
		std::vector<u8> out(skb->data(), skb->data() + skb->len);
		kfree_skb(skb);
		return out;
	}
};

TEST_F(Frames, HooksAreAttachedToTheCpuPortDevice)
{
	EXPECT_EQ(ctx.netdev.phy_ptr, priv);
	EXPECT_NE(ctx.netdev.priv_flags & IFF_NO_IP_ALIGN, 0u);
	EXPECT_EQ(ctx.netdev.eth_mangle_rx, ar8216_header_rx);
	EXPECT_EQ(ctx.netdev.eth_mangle_tx, ar8216_header_tx);
	// The CPU port carries the header bit in VLAN mode.
	EXPECT_NE(reg(AR8216_REG_PORT_CTRL(0)) & AR8216_PORT_CTRL_HEADER, 0u);
	ar8xxx_phy_detach(&ctx.phydev);
	EXPECT_EQ(ctx.netdev.phy_ptr, nullptr);
	EXPECT_EQ(ctx.netdev.priv_flags & IFF_NO_IP_ALIGN, 0u);
	EXPECT_EQ(ctx.netdev.eth_mangle_rx, nullptr);
	EXPECT_EQ(ctx.netdev.eth_mangle_tx, nullptr);
}

struct rx_case {
	const char *name;
	u8 header0;
	u16 tci_in;
	u16 tci_out;
};

class FramesRx : public Frames, public ::testing::WithParamInterface<rx_case>
{
};

// The high four bits of the first header byte do not count: 0x03 and 0xf3 both mean port 3. On an
// untagged port the low 12 bits of the TCI become its default VID, so 0xb007 turns into 0xb064
// with its priority kept. Port 5, which is in no VLAN here, gets VID 0, and 0x3050 turns into
// 0x3000.
TEST_P(FramesRx, HeaderRemovedAndUntaggedPortsGetTheirDefaultVid)
{
	std::vector<u8> wire = bytes({ GetParam().header0, 0x80 });
	std::vector<u8> f = tagged_frame(GetParam().tci_in);
	wire.insert(wire.end(), f.begin(), f.end());
	EXPECT_EQ(rx(wire), tagged_frame(GetParam().tci_out));
}

// 0xb007: priority 5, drop-eligible, VID 7; VID 100 is 0x064.
INSTANTIATE_TEST_SUITE_P(Ports, FramesRx,
                         ::testing::Values(rx_case{ "untagged_port", 0x03, 0xb007, 0xb064 },
                                           rx_case{ "untagged_port_high_bits", 0xf3, 0x0fff,
                                                    0x0064 },
                                           rx_case{ "tagged_port", 0x02, 0xb007, 0xb007 },
                                           rx_case{ "cpu_port_tagged", 0x00, 0x2123, 0x2123 },
                                           rx_case{ "default_index_0", 0x05, 0x3050, 0x3000 }),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Frames, UntaggedFrameLosesOnlyTheHeader)
{
	std::vector<u8> plain(12, 0x11);
	plain.insert(plain.end(), { 0x08, 0x00, 0x45 });
	std::vector<u8> wire = bytes({ 0x03, 0x80 });
	wire.insert(wire.end(), plain.begin(), plain.end());
	EXPECT_EQ(rx(wire), plain);
}

TEST_F(Frames, ShortFramesAreNotRewritten)
{
	EXPECT_EQ(rx(bytes({ 0x03 })), bytes({ 0x03 }));
	// Header plus a type field but no room for a tag.
	std::vector<u8> wire = bytes({ 0x03, 0x80 });
	// With 0x8100 and one more byte this makes 15 bytes, one short of a complete tag at 16. The
	// header still goes, but no VID is written.
	std::vector<u8> body(12, 0);
	body.insert(body.end(), { 0x81, 0x00, 0x00 });
	wire.insert(wire.end(), body.begin(), body.end());
	EXPECT_EQ(rx(wire), body);
}

TEST_F(Frames, VlanModeOffLeavesBothDirectionsAlone)
{
	// No apply() follows: the hooks stop as soon as the flag is cleared. Both directions then
	// leave the frame as it is, and transmit returns the same buffer.
	ASSERT_EQ(set_global("enable_vlan", 0), 0);
	std::vector<u8> f = tagged_frame(0x0007);
	EXPECT_EQ(rx(f), f);
	sk_buff *skb = alloc_skb_frame(f.data(), f.size(), 0);
	sk_buff *out = dev_xmit_prepare(skb, &ctx.netdev);
	ASSERT_EQ(out, skb);
	EXPECT_EQ(std::vector<u8>(out->data(), out->data() + out->len), f);
	kfree_skb(out);
}

struct tx_case {
	const char *name;
	size_t headroom;
	bool expands;
};

class FramesTx : public Frames, public ::testing::WithParamInterface<tx_case>
{
};

TEST_P(FramesTx, HeaderPrepended)
{
	std::vector<u8> f = tagged_frame(0x0001);
	sk_buff *skb = alloc_skb_frame(f.data(), f.size(), GetParam().headroom);
	size_t size_before = skb->buf.size();
	sk_buff *out = dev_xmit_prepare(skb, &ctx.netdev);
	ASSERT_NE(out, nullptr);
	std::vector<u8> expect = bytes({ 0x10, 0x80 });
	expect.insert(expect.end(), f.begin(), f.end());
	EXPECT_EQ(std::vector<u8>(out->data(), out->data() + out->len), expect);
	// The header needs two bytes of headroom: 0 and 1 force a larger buffer, 2 and 64 do not.
	EXPECT_EQ(out->buf.size() > size_before, GetParam().expands);
	kfree_skb(out);
}

INSTANTIATE_TEST_SUITE_P(Headroom, FramesTx,
                         ::testing::Values(tx_case{ "none", 0, true }, tx_case{ "one", 1, true },
                                           tx_case{ "two", 2, false },
                                           tx_case{ "plenty", 64, false }),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Frames, FailedExpansionFreesAndDropsTheFrame)
{
	std::vector<u8> f = tagged_frame(0x0001);
	sk_buff *skb = alloc_skb_frame(f.data(), f.size(), 0);
	// Set after the frame is allocated, so that the failure hits the expansion for the header. The
	// frame is already freed when null comes back; freeing it here too would be a double free.
	skb_fail_next_allocs(1);
	kernel_log_clear();
	EXPECT_EQ(dev_xmit_prepare(skb, &ctx.netdev), nullptr);
	EXPECT_EQ(skb_live_count(), 0);
	EXPECT_TRUE(kernel_log_lines().empty());
}

TEST_F(SwitchTest, OnlyTheAr8216GetsHooks)
{
	probe("ar8316");
	EXPECT_EQ(ctx.netdev.eth_mangle_tx, nullptr);
	EXPECT_EQ(ctx.netdev.priv_flags & IFF_NO_IP_ALIGN, 0u);
	ASSERT_EQ(set_global("enable_vlan", 1), 0);
	ASSERT_EQ(apply(), 0);
	// Unlike on the AR8216 above, the CPU port has no header bit even in VLAN mode, because no
	// hook would strip the header.
	EXPECT_EQ(reg(AR8216_REG_PORT_CTRL(0)) & AR8216_PORT_CTRL_HEADER, 0u);
}

} // namespace
