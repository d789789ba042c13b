// Throughput of the hot paths: building and parsing bus-sized messages,
// AVL lookups and timer arming.
#include <benchmark/benchmark.h>

#include <libubox/avl.h>
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

// Starts the message afresh on each call, so one buffer can serve many rounds. Tables and arrays
// close in the reverse order of opening, each with the cookie its open call returned.
void build_status(struct blob_buf *b)
{
	blobmsg_buf_init(b);
	blobmsg_add_string(b, "interface", "lan");
	blobmsg_add_bool(b, "up", true);
	blobmsg_add_u32(b, "uptime", 12345);
	void *a = blobmsg_open_array(b, "ipv4-address");
	for (int i = 0; i < 4; i++) {
		void *t = blobmsg_open_table(b, nullptr);
		blobmsg_add_string(b, "address", "192.168.1.1");
		blobmsg_add_u32(b, "mask", 24);
		blobmsg_close_table(b, t);
	}
	blobmsg_close_array(b, a);
	void *a6 = blobmsg_open_array(b, "ipv6-address");
	blobmsg_close_array(b, a6);
}

void BM_BlobmsgBuild(benchmark::State &state)
{
	struct blob_buf b = {};
	for (auto _ : state) {
		build_status(&b);
		benchmark::DoNotOptimize(b.head);
	}
	// Every round builds the same message, so the length of the last one stands for all.
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)blob_pad_len(b.head));
	blob_buf_free(&b);
}
BENCHMARK(BM_BlobmsgBuild);

void BM_BlobmsgParse(benchmark::State &state)
{
	// The last name is not in the message and its slot stays empty, while "up" and "uptime" are in
	// the message but match no entry; the parser meets both cases.
	static const struct blobmsg_policy pol[] = {
		{ "interface", BLOBMSG_TYPE_STRING },
		{ "ipv4-address", BLOBMSG_TYPE_ARRAY },
		{ "ipv6-address", BLOBMSG_TYPE_ARRAY },
		{ "ipv6-prefix-assignment", BLOBMSG_TYPE_ARRAY },
	};
	struct blob_buf b = {};
	build_status(&b);
	struct blob_attr *tb[4];
	for (auto _ : state) {
		blobmsg_parse(pol, 4, tb, blob_data(b.head), (unsigned)blob_len(b.head));
		benchmark::DoNotOptimize(tb);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)blob_len(b.head));
	blob_buf_free(&b);
}
BENCHMARK(BM_BlobmsgParse);

void BM_BlobParseUntrusted(benchmark::State &state)
{
	// Indexed by attribute id: the ids put below, 1, 3, 4 and 7, meet INT32, INT32, STRING and
	// NESTED, so four of the 14 slots get filled.
	static const struct blob_attr_info policy[14] = {
		{ BLOB_ATTR_UNSPEC, 0, 0, nullptr }, { BLOB_ATTR_INT32, 0, 0, nullptr },
		{ BLOB_ATTR_STRING, 0, 0, nullptr }, { BLOB_ATTR_INT32, 0, 0, nullptr },
		{ BLOB_ATTR_STRING, 0, 0, nullptr }, { BLOB_ATTR_INT32, 0, 0, nullptr },
		{ BLOB_ATTR_NESTED, 0, 0, nullptr }, { BLOB_ATTR_NESTED, 0, 0, nullptr },
		{ BLOB_ATTR_INT32, 0, 0, nullptr },  { BLOB_ATTR_INT8, 0, 0, nullptr },
		{ BLOB_ATTR_INT8, 0, 0, nullptr },   { BLOB_ATTR_NESTED, 0, 0, nullptr },
		{ BLOB_ATTR_STRING, 0, 0, nullptr }, { BLOB_ATTR_STRING, 0, 0, nullptr },
	};
	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	blob_put_u32(&b, 3, 0x1234);
	blob_put_string(&b, 4, "status");
	blob_put_u32(&b, 1, 0);
	void *n = blob_nest_start(&b, 7);
	blobmsg_add_string(&b, "interface", "lan");
	blob_nest_end(&b, n);
	struct blob_attr *tb[14];
	for (auto _ : state) {
		blob_parse_untrusted(b.head, blob_pad_len(b.head), tb, policy, 14);
		benchmark::DoNotOptimize(tb);
	}
	blob_buf_free(&b);
}
BENCHMARK(BM_BlobParseUntrusted);

struct obj {
	struct avl_node node;
	uint32_t id;
};

void BM_AvlFind(benchmark::State &state)
{
	size_t n = (size_t)state.range(0);
	struct avl_tree tree;
	avl_init(&tree, avl_u32cmp, false, nullptr);
	// Sized once: the tree keeps pointers to the nodes and their keys, so the vector must not
	// reallocate after the first insert.
	std::vector<obj> objs(n);
	std::mt19937 rng(7);
	for (size_t i = 0; i < n; i++) {
		objs[i].id = (uint32_t)rng();
		objs[i].node.key = &objs[i].id;
		// A repeated random key is refused and its node stays out of the tree, but looking that
		// key up still finds the equal node.
		avl_insert(&tree, &objs[i].node);
	}
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(avl_find(&tree, &objs[i].id));
		i = (i + 1) % n;
	}
}
BENCHMARK(BM_AvlFind)->Arg(1000)->Arg(100000);

void BM_AvlInsertDelete(benchmark::State &state)
{
	size_t n = (size_t)state.range(0);
	struct avl_tree tree;
	avl_init(&tree, avl_u32cmp, false, nullptr);
	std::vector<obj> objs(n);
	for (size_t i = 0; i < n; i++) {
		// The multiplier is odd, so different i give different 32-bit keys (i = 2 gives 5308871522
		// - 4294967296 = 1013904226). Every node is therefore in the tree, as avl_delete requires.
		objs[i].id = (uint32_t)(i * 2654435761u);
		objs[i].node.key = &objs[i].id;
		avl_insert(&tree, &objs[i].node);
	}
	size_t i = 0;
	for (auto _ : state) {
		avl_delete(&tree, &objs[i].node);
		avl_insert(&tree, &objs[i].node);
		i = (i + 1) % n;
	}
}
BENCHMARK(BM_AvlInsertDelete)->Arg(1000)->Arg(100000);

void BM_TimeoutSetCancel(benchmark::State &state)
{
	uloop_init();
	// The elements start zeroed, and the vector keeps its size while uloop holds pointers to them.
	std::vector<struct uloop_timeout> armed((size_t)state.range(0));
	for (size_t i = 0; i < armed.size(); i++)
		uloop_timeout_set(&armed[i], (int)(1000 + i));
	struct uloop_timeout t = {};
	for (auto _ : state) {
		uloop_timeout_set(&t, 500);
		uloop_timeout_cancel(&t);
	}
	// Cancelled before the vector is destroyed, so that uloop keeps no pointers to freed timers.
	for (auto &a : armed)
		uloop_timeout_cancel(&a);
	uloop_done();
}
BENCHMARK(BM_TimeoutSetCancel)->Arg(0)->Arg(100);

} // namespace

BENCHMARK_MAIN();
