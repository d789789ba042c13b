// Host stand-in for socket buffers: a data area inside a larger buffer, with
// free head-room in front of it that push/pull move into and out of.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel.h"

enum gfp_t { GFP_KERNEL = 0, GFP_ATOMIC = 1 };

struct sk_buff {
	std::vector<u8> buf;
	size_t data_off = 0; // start of the frame within buf
	size_t len = 0;      // frame length
	u8 *data() { return buf.data() + data_off; }
	const u8 *data() const { return buf.data() + data_off; }
};

// A buffer with the given head-room and the frame copied in, or nullptr.
sk_buff *alloc_skb_frame(const u8 *frame, size_t len, size_t headroom);
void kfree_skb(sk_buff *skb);
size_t skb_headroom(const sk_buff *skb);
u8 *skb_push(sk_buff *skb, size_t n); // caller ensured head-room
u8 *skb_pull(sk_buff *skb, size_t n); // nullptr when shorter than n
// Reallocates the buffer with nhead more bytes in front and ntail at the
// end; the frame keeps its contents. 0 or -ENOMEM (the buffer is unchanged).
int pskb_expand_head(sk_buff *skb, size_t nhead, size_t ntail, gfp_t gfp);

// Test hook: the next n allocations fail.
void skb_fail_next_allocs(unsigned n);
// Buffers currently allocated (leak checks in tests).
long skb_live_count();
