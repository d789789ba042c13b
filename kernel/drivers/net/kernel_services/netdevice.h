// Host stand-in for the network device record with its frame hook slots.
#pragma once

#include <string>

#include "kernel.h"
#include "skbuff.h"

// Private flag bit 31: the IP-aligned receive allocation skips its 2-byte pad.
#define IFF_NO_IP_ALIGN (1u << 31)

struct net_device {
	std::string name;
	unsigned int priv_flags = 0;
	// Called by the Ethernet type classification of every received frame
	// before the protocol field is read.
	void (*eth_mangle_rx)(struct net_device *dev, struct sk_buff *skb) = nullptr;
	// Called before the transmit routine; nullptr means consumed.
	struct sk_buff *(*eth_mangle_tx)(struct net_device *dev, struct sk_buff *skb) = nullptr;
	// The switch attached behind this device.
	void *phy_ptr = nullptr;
};

// The receive path up to protocol classification: runs the hook and returns
// the frame's type field (0 when too short).
u16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
// The transmit path up to the device's routine: runs the hook; returns the
// frame to send or nullptr when the hook consumed it.
struct sk_buff *dev_xmit_prepare(struct sk_buff *skb, struct net_device *dev);
