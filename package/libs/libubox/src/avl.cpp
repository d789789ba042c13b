/*
 * Keeps nodes supplied by the caller ordered by key, in a height-balanced binary tree and, in the
 * same order, on a circular list. Searches descend from the root using the tree's comparison
 * callback. Insertion links a leaf, puts it beside its parent on the list and then walks upward
 * adjusting balance factors; deletion unlinks or swaps out a node and walks upward likewise.
 * Rotations change only tree links, so the list order survives them. Nodes are neither allocated
 * nor freed here.
 */
#include "libubox/avl.h"

#include <cstdint>
#include <cstring>

namespace
{

// `old` must still be linked below `parent`, since its side is found by pointer. `n` may be NULL,
// and its parent link is left to the caller.
void replace_child(struct avl_tree *tree, struct avl_node *parent, struct avl_node *old,
                   struct avl_node *n)
{
	if (!parent)
		tree->root = n;
	else if (parent->left == old)
		parent->left = n;
	else
		parent->right = n;
}

// Balance factors are height(right) - height(left); the updates below hold
// for any balance of the two nodes involved.
void rotate_left(struct avl_tree *tree, struct avl_node *x)
{
	struct avl_node *y = x->right;

	x->right = y->left;
	if (y->left)
		y->left->parent = x;
	y->parent = x->parent;
	replace_child(tree, x->parent, x, y);
	y->left = x;
	x->parent = y;

	// With x at +2 and y at +1 both end at 0; with y at 0, x ends at +1 and y at -1. yb needs the
	// new xb, so the order matters.
	int xb = x->balance - 1 - (y->balance > 0 ? y->balance : 0);
	int yb = y->balance - 1 + (xb < 0 ? xb : 0);
	x->balance = (signed char)xb;
	y->balance = (signed char)yb;
}

void rotate_right(struct avl_tree *tree, struct avl_node *x)
{
	struct avl_node *y = x->left;

	x->left = y->right;
	if (y->right)
		y->right->parent = x;
	y->parent = x->parent;
	replace_child(tree, x->parent, x, y);
	y->right = x;
	x->parent = y;

	int xb = x->balance + 1 - (y->balance < 0 ? y->balance : 0);
	int yb = y->balance + 1 + (xb > 0 ? xb : 0);
	x->balance = (signed char)xb;
	y->balance = (signed char)yb;
}

// Restore balance at a node whose factor is +-2; returns the new root of
// that subtree.
struct avl_node *rebalance(struct avl_tree *tree, struct avl_node *p)
{
	if (p->balance > 0) {
		// A child leaning the other way is rotated first: with p at +2 and the child at -1, a
		// single left rotation would leave the new root at -2.
		if (p->right->balance < 0)
			rotate_right(tree, p->right);
		rotate_left(tree, p);
	} else {
		if (p->left->balance > 0)
			rotate_left(tree, p->left);
		rotate_right(tree, p);
	}
	return p->parent;
}

// `n` was just linked below its parent as a leaf.
void retrace_insert(struct avl_tree *tree, struct avl_node *n)
{
	struct avl_node *p = n->parent;

	while (p) {
		p->balance += (p->left == n) ? -1 : 1;
		// The leaf filled the shorter side, so this subtree's height is unchanged and no ancestor
		// is affected.
		if (p->balance == 0)
			return;
		if (p->balance == 1 || p->balance == -1) {
			n = p;
			p = p->parent;
			continue;
		}
		// One rebalance brings the subtree back to its height before the insertion, so the walk
		// ends.
		rebalance(tree, p);
		return;
	}
}

// The subtree on side `left` of `p` became one level lower.
void retrace_delete(struct avl_tree *tree, struct avl_node *p, bool left)
{
	while (p) {
		// Parent and side are read first because rebalancing moves p down.
		struct avl_node *parent = p->parent;
		bool pleft = parent && parent->left == p;

		p->balance += left ? 1 : -1;
		if (p->balance == 1 || p->balance == -1)
			return;
		if (p->balance != 0) {
			struct avl_node *s = p->balance > 0 ? p->right : p->left;
			// Saved before the rotation alters it. A sibling at 0 means the rotated subtree keeps
			// its height; otherwise it lost a level and the walk goes on.
			int sb = s->balance;

			rebalance(tree, p);
			if (sb == 0)
				return;
		}
		left = pleft;
		p = parent;
	}
}

} // namespace

void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr)
{
	INIT_LIST_HEAD(&tree->list_head);
	tree->root = NULL;
	tree->count = 0;
	tree->allow_dups = allow_dups;
	tree->comp = comp;
	tree->cmp_ptr = ptr;
}

struct avl_node *avl_find(const struct avl_tree *tree, const void *key)
{
	struct avl_node *n = tree->root, *found = NULL;

	while (n) {
		int c = tree->comp(key, n->key, tree->cmp_ptr);
		if (c == 0) {
			// With duplicates allowed, the search continues left to reach the first equal node.
			found = n;
			if (!tree->allow_dups)
				break;
		}
		n = c <= 0 ? n->left : n->right;
	}
	return found;
}

struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key)
{
	struct avl_node *n = tree->root, *found = NULL;

	while (n) {
		int c = tree->comp(key, n->key, tree->cmp_ptr);
		if (c >= 0) {
			// Best candidate so far; a closer one can only lie to the right. Among keys 10, 20,
			// 30, searching 25 yields 20.
			found = n;
			n = n->right;
		} else {
			n = n->left;
		}
	}
	return found;
}

struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key)
{
	struct avl_node *n = tree->root, *found = NULL;

	while (n) {
		int c = tree->comp(key, n->key, tree->cmp_ptr);
		if (c <= 0) {
			found = n;
			n = n->left;
		} else {
			n = n->right;
		}
	}
	return found;
}

// Returns -1 for a refused duplicate, with tree, list and count untouched but the node's child
// links and balance already reset.
int avl_insert(struct avl_tree *tree, struct avl_node *node)
{
	node->left = node->right = NULL;
	node->balance = 0;

	if (!tree->root) {
		node->parent = NULL;
		tree->root = node;
		list_add(&node->list, &tree->list_head);
		tree->count++;
		return 0;
	}

	struct avl_node *p = tree->root;
	for (;;) {
		int c = tree->comp(node->key, p->key, tree->cmp_ptr);
		if (c == 0 && !tree->allow_dups)
			return -1;
		// Equal keys go right: they follow in insertion order.
		struct avl_node **link = c < 0 ? &p->left : &p->right;
		if (*link) {
			p = *link;
			continue;
		}
		*link = node;
		node->parent = p;
		// A new leaf's neighbour in key order is its parent.
		if (c < 0)
			list_add_tail(&node->list, &p->list);
		else
			list_add(&node->list, &p->list);
		break;
	}

	tree->count++;
	retrace_insert(tree, node);
	return 0;
}

void avl_delete(struct avl_tree *tree, struct avl_node *n)
{
	if (n->left && n->right) {
		// Put the in-order successor (leftmost of the right subtree) in
		// n's place; the structure shrinks where the successor was.
		struct avl_node *s = n->right, *rp;
		bool rleft;

		while (s->left)
			s = s->left;

		// The successor keeps its own right subtree here, so the lost level is on its right side.
		if (s->parent == n) {
			rp = s;
			rleft = false;
		} else {
			struct avl_node *sp = s->parent;

			sp->left = s->right;
			if (s->right)
				s->right->parent = sp;
			s->right = n->right;
			n->right->parent = s;
			rp = sp;
			rleft = true;
		}
		s->left = n->left;
		n->left->parent = s;
		s->parent = n->parent;
		replace_child(tree, n->parent, n, s);
		// Must precede the retrace, which may pass through s and adjust this factor.
		s->balance = n->balance;
		retrace_delete(tree, rp, rleft);
	} else {
		struct avl_node *child = n->left ? n->left : n->right;
		struct avl_node *p = n->parent;
		// Taken before the replacement, after which p no longer points to n.
		bool left = p && p->left == n;

		replace_child(tree, p, n, child);
		if (child)
			child->parent = p;
		retrace_delete(tree, p, left);
	}

	list_del(&n->list);
	n->parent = n->left = n->right = NULL;
	tree->count--;
}

int avl_strcmp(const void *k1, const void *k2, void *)
{
	return strcmp((const char *)k1, (const char *)k2);
}

int avl_u32cmp(const void *k1, const void *k2, void *)
{
	uint32_t a = *(const uint32_t *)k1, b = *(const uint32_t *)k2;
	// Compared rather than subtracted: 0 - 4000000000 wraps to 294967296, which has the wrong
	// sign.
	return a < b ? -1 : a > b ? 1 : 0;
}
