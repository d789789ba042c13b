/*
 * Exercises the intrusive list by linking stack-allocated entries through two heads and comparing
 * the resulting order after every group of operations. The one test is a single running scenario:
 * each step starts from the lists the previous one left, so inserting or reordering steps changes
 * the later expectations. The values helper turns a list into a vector and checks the backward
 * links at the same time.
 */
#include <gtest/gtest.h>

#include <libubox/list.h>

#include <vector>

namespace
{

struct entry {
	struct list_head list;
	int v;
};

std::vector<int> values(struct list_head *h)
{
	std::vector<int> out;
	struct entry *e;
	list_for_each_entry(e, h, list) out.push_back(e->v);
	// The reverse walk must see the same nodes.
	std::vector<int> back;
	// Inserting at the front undoes the reversal: nodes met as 2, 1, 0 end up as 0, 1, 2.
	list_for_each_entry_reverse(e, h, list) back.insert(back.begin(), e->v);
	EXPECT_EQ(out, back);
	return out;
}

TEST(List, AddDelSpliceAndSafeWalks)
{
	LIST_HEAD(a);
	LIST_HEAD(b);
	EXPECT_TRUE(list_empty(&a));
	entry e[6];
	for (int i = 0; i < 6; i++)
		e[i].v = i;

	list_add_tail(&e[1].list, &a);
	list_add_tail(&e[2].list, &a);
	list_add(&e[0].list, &a);
	EXPECT_EQ(values(&a), (std::vector<int>{ 0, 1, 2 }));
	EXPECT_TRUE(list_is_first(&e[0].list, &a));
	EXPECT_TRUE(list_is_last(&e[2].list, &a));
	EXPECT_EQ(list_first_entry(&a, struct entry, list), &e[0]);
	EXPECT_EQ(list_last_entry(&a, struct entry, list), &e[2]);

	list_del(&e[1].list);
	EXPECT_EQ(e[1].list.next, nullptr);
	EXPECT_EQ(e[1].list.prev, nullptr);
	EXPECT_EQ(values(&a), (std::vector<int>{ 0, 2 }));

	list_add_tail(&e[3].list, &b);
	list_add_tail(&e[4].list, &b);
	list_splice_tail_init(&b, &a);
	EXPECT_TRUE(list_empty(&b));
	EXPECT_EQ(values(&a), (std::vector<int>{ 0, 2, 3, 4 }));
	list_splice_tail(&b, &a); // an empty list changes nothing
	EXPECT_EQ(values(&a), (std::vector<int>{ 0, 2, 3, 4 }));

	list_del_init(&e[2].list);
	// Unlike list_del, which leaves null links, this leaves the node pointing at itself, so it can
	// be unlinked again.
	EXPECT_EQ(e[2].list.next, &e[2].list);
	list_del_init(&e[2].list); // twice is harmless
	EXPECT_EQ(values(&a), (std::vector<int>{ 0, 3, 4 }));

	list_move(&e[4].list, &a);
	list_add_tail(&e[5].list, &b);
	list_move_tail(&e[5].list, &a);
	EXPECT_EQ(values(&a), (std::vector<int>{ 4, 0, 3, 5 }));
	list_splice_init(&a, &b);
	EXPECT_EQ(values(&b), (std::vector<int>{ 4, 0, 3, 5 }));
	EXPECT_TRUE(list_empty(&a));

	// Safe walks may unlink the current node.
	struct entry *p, *n;
	// The successor is saved in n before the body runs, since list_del clears the links of p. From
	// 4, 0, 3, 5 this drops 4 and 0.
	list_for_each_entry_safe(p, n, &b, list) if (p->v % 2 == 0) list_del(&p->list);
	EXPECT_EQ(values(&b), (std::vector<int>{ 3, 5 }));
	struct list_head *lp, *ln;
	int count = 0;
	list_for_each_safe(lp, ln, &b)
	{
		list_del_init(lp);
		count++;
	}
	EXPECT_EQ(count, 2);
	EXPECT_TRUE(list_empty(&b));
}

} // namespace
