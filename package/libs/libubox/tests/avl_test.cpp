/*
 * Checks the AVL tree from two sides: its internal shape, and its answers compared with a
 * std::multimap or with hand-written expectations. Objects embed their own tree node and the
 * node's key points into the same object, so everything inserted has to stay at a fixed address
 * while linked. The structure check walks the nodes recursively, then compares that order with the
 * linked list threaded through the same nodes. The randomized test runs it periodically and the
 * sorted-insert test after each bulk change, while the string test relies on lookups and walks
 * alone.
 */
#include <gtest/gtest.h>

#include <libubox/avl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

struct item {
	struct avl_node node;
	uint32_t id;
	int serial;
};

// Height of a subtree, checking parent links, balance factors, the AVL
// bound and key order on the way.
int check_subtree(const struct avl_tree *t, const struct avl_node *n, const struct avl_node *parent)
{
	// An empty subtree has height 0 and a leaf 1, so a missing child needs no special case in the
	// balance arithmetic below. This function returns a value, which rules out the ASSERT macros,
	// hence EXPECT throughout.
	if (!n)
		return 0;
	EXPECT_EQ(n->parent, parent);
	if (n->left) {
		// Equality is allowed on both sides because rotations can move equal keys to either side
		// of each other.
		EXPECT_LE(t->comp(n->left->key, n->key, t->cmp_ptr), 0);
	}
	if (n->right) {
		EXPECT_GE(t->comp(n->right->key, n->key, t->cmp_ptr), 0);
	}
	int hl = check_subtree(t, n->left, n);
	int hr = check_subtree(t, n->right, n);
	// The stored balance is right height minus left height: a node with only a right leaf must
	// hold 1, one with only a left leaf -1.
	EXPECT_EQ(n->balance, hr - hl);
	EXPECT_LE(std::abs(hr - hl), 1);
	return 1 + std::max(hl, hr);
}

void in_order(const struct avl_node *n, std::vector<const struct avl_node *> &out)
{
	if (!n)
		return;
	in_order(n->left, out);
	out.push_back(n);
	in_order(n->right, out);
}

void check_tree(const struct avl_tree *t)
{
	int h = check_subtree(t, t->root, nullptr);
	// An AVL tree of n nodes is at most ~1.44 log2(n+2) high.
	if (t->count) {
		// With 4096 nodes the limit is about 1.45 * 12 + 1, or 18.4, so a height of 19 would fail.
		EXPECT_LE(h, 1.45 * std::log2(t->count + 2.0) + 1);
	}
	std::vector<const struct avl_node *> nodes;
	in_order(t->root, nodes);
	ASSERT_EQ(nodes.size(), t->count);
	size_t i = 0;
	const struct list_head *p;
	list_for_each(p, &t->list_head)
	{
		// A list longer than the tree would index past the vector, so the walk stops here; a
		// shorter list is caught by the final count.
		ASSERT_LT(i, nodes.size());
		EXPECT_EQ(p, &nodes[i]->list) << "list order differs from tree order at " << i;
		i++;
	}
	EXPECT_EQ(i, nodes.size());
}

// The ratio of ops to key_range sets how often keys collide: 5000 operations on 16 keys hit
// duplicates constantly, 20000 on 100000 keys rarely.
struct RandomCase {
	const char *name;
	bool dups;
	uint32_t key_range;
	int ops;
};

void PrintTo(const RandomCase &c, std::ostream *os)
{
	*os << c.name;
}

class AvlRandom : public ::testing::TestWithParam<RandomCase>
{
};

TEST_P(AvlRandom, MatchesMultimap)
{
	const RandomCase &c = GetParam();
	struct avl_tree tree;
	avl_init(&tree, avl_u32cmp, c.dups, nullptr);

	std::multimap<uint32_t, item *> model;
	std::vector<std::unique_ptr<item>> pool;
	// The fixed seed makes a failure repeat with the same sequence of operations.
	std::mt19937 rng(1234);
	int serial = 0;

	for (int op = 0; op < c.ops; op++) {
		uint32_t k = rng() % c.key_range;
		// About two thirds of the operations insert and one third look up and delete, so the tree
		// grows while deletions still hit populated keys.
		if (rng() % 3 != 0) {
			// Each item gets its own heap allocation because the pool vector moves its elements
			// when it grows, while the tree and the model keep raw pointers to the items.
			auto it = std::make_unique<item>();
			it->id = k;
			it->serial = serial++;
			it->node.key = &it->id;
			int ret = avl_insert(&tree, &it->node);
			// A refused item is destroyed by the continue, so the tree must not have linked any
			// part of it.
			if (!c.dups && model.count(k)) {
				EXPECT_EQ(ret, -1);
				continue;
			}
			ASSERT_EQ(ret, 0);
			// A multimap places a new equal key after the existing ones, which gives the model the
			// same oldest-first order the tree is expected to keep.
			model.emplace(k, it.get());
			pool.push_back(std::move(it));
		} else {
			auto range = model.equal_range(k);
			struct avl_node *n = avl_find(&tree, &k);
			if (range.first == range.second) {
				EXPECT_EQ(n, nullptr);
				continue;
			}
			ASSERT_NE(n, nullptr);
			// avl_find returns the first (oldest) of equal keys.
			EXPECT_EQ(n, &range.first->second->node);
			avl_delete(&tree, n);
			model.erase(range.first);
		}
		if (op % 97 == 0)
			check_tree(&tree);
		ASSERT_EQ(tree.count, model.size());
	}
	check_tree(&tree);

	// Ordered walk equals the model's order (equal keys in insertion order).
	std::vector<item *> walked;
	item *e;
	avl_for_each_element(&tree, e, node) walked.push_back(e);
	std::vector<item *> expected;
	for (auto &kv : model)
		expected.push_back(kv.second);
	EXPECT_EQ(walked, expected);

	// Neighbour lookups against the model.
	for (uint32_t k = 0; k < c.key_range + 2; k++) {
		// The last two values of k lie above every possible key, so the greater-or-equal search
		// must return null there. For keys 3, 3, 7 a search at 3 gives the newer 3 for
		// less-or-equal and the older 3 for greater-or-equal.
		struct avl_node *le = avl_find_lessequal(&tree, &k);
		auto ub = model.upper_bound(k);
		if (ub == model.begin())
			EXPECT_EQ(le, nullptr);
		else
			EXPECT_EQ(le, &std::prev(ub)->second->node) << k;

		struct avl_node *ge = avl_find_greaterequal(&tree, &k);
		auto lb = model.lower_bound(k);
		if (lb == model.end())
			EXPECT_EQ(ge, nullptr);
		else
			EXPECT_EQ(ge, &lb->second->node) << k;
	}

	// Delete everything through the safe walk.
	item *tmp;
	// The walk saves the successor in tmp before the body unlinks e; the items themselves remain
	// owned by the pool.
	avl_for_each_element_safe(&tree, e, node, tmp) avl_delete(&tree, &e->node);
	EXPECT_TRUE(avl_is_empty(&tree));
	EXPECT_EQ(tree.root, nullptr);
	EXPECT_TRUE(list_empty(&tree.list_head));
}

INSTANTIATE_TEST_SUITE_P(Cases, AvlRandom,
                         ::testing::Values(RandomCase{ "unique_sparse", false, 100000, 20000 },
                                           RandomCase{ "unique_dense", false, 64, 5000 },
                                           RandomCase{ "dups_dense", true, 16, 5000 },
                                           RandomCase{ "dups_sparse", true, 5000, 20000 }),
                         [](const ::testing::TestParamInfo<RandomCase> &i) {
	                         return std::string(i.param.name);
                         });

struct named {
	struct avl_node node;
	std::string name;
};

TEST(Avl, StringKeysWalkNextPrevAndFirstLast)
{
	struct avl_tree tree;
	avl_init(&tree, avl_strcmp, false, nullptr);
	EXPECT_EQ(avl_first(&tree), nullptr);
	EXPECT_EQ(avl_last(&tree), nullptr);

	const char *names[] = { "wan", "lan", "guest", "dmz", "vpn" };
	named items[5];
	for (int i = 0; i < 5; i++) {
		items[i].name = names[i];
		// The key points at the string's own buffer, so the name must be set first and neither
		// changed nor moved while the node is linked.
		items[i].node.key = items[i].name.c_str();
		ASSERT_EQ(avl_insert(&tree, &items[i].node), 0);
	}
	named dup;
	dup.name = "lan";
	dup.node.key = dup.name.c_str();
	// The duplicate holds the same text at another address, so the refusal shows that contents are
	// compared, not pointers.
	EXPECT_EQ(avl_insert(&tree, &dup.node), -1);
	EXPECT_EQ(tree.count, 5u);

	named *e = avl_find_element(&tree, "guest", e, node);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->name, "guest");
	EXPECT_EQ(avl_find_element(&tree, "nope", e, node), nullptr);

	std::vector<std::string> fwd, back;
	for (struct avl_node *n = avl_first(&tree); n; n = avl_next(&tree, n))
		fwd.push_back((const char *)n->key);
	for (struct avl_node *n = avl_last(&tree); n; n = avl_prev(&tree, n))
		back.push_back((const char *)n->key);
	EXPECT_EQ(fwd, (std::vector<std::string>{ "dmz", "guest", "lan", "vpn", "wan" }));
	std::reverse(back.begin(), back.end());
	EXPECT_EQ(back, fwd);

	EXPECT_EQ(avl_first_element(&tree, e, node)->name, "dmz");
	EXPECT_EQ(avl_last_element(&tree, e, node)->name, "wan");
	// No key equals "h", which sorts between "guest" and "lan", so the two searches must land on
	// different neighbours.
	e = avl_find_ge_element(&tree, "h", e, node);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->name, "lan");
	e = avl_find_le_element(&tree, "h", e, node);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->name, "guest");

	named *tmp;
	int n = 0;
	avl_remove_all_elements(&tree, e, node, tmp) n++;
	EXPECT_EQ(n, 5);
	EXPECT_TRUE(avl_is_empty(&tree));
	EXPECT_EQ(avl_first(&tree), nullptr);
}

TEST(Avl, AscendingAndDescendingInsertStayBalanced)
{
	for (bool desc : { false, true }) {
		struct avl_tree tree;
		avl_init(&tree, avl_u32cmp, false, nullptr);
		// Sized once and not resized afterwards, so node and key addresses stay valid for the
		// whole pass.
		std::vector<item> items(4096);
		for (size_t i = 0; i < items.size(); i++) {
			// Ascending keys run 0 to 4095 and descending ones 4096 to 1; without rebalancing
			// either order would degenerate into a chain.
			items[i].id = desc ? (uint32_t)(items.size() - i) : (uint32_t)i;
			items[i].node.key = &items[i].id;
			ASSERT_EQ(avl_insert(&tree, &items[i].node), 0);
		}
		check_tree(&tree);
		for (size_t i = 0; i < items.size(); i += 2)
			avl_delete(&tree, &items[i].node);
		check_tree(&tree);
		EXPECT_EQ(tree.count, items.size() / 2);
	}
}

} // namespace
