// Balanced binary search tree (AVL) with an embedded node.
//
// An `avl_node` lives inside its owner's record and points at the owner's
// key; the tree orders nodes with its comparator.  All nodes are also
// threaded on a list in key order, so ordered walks and next/prev are O(1)
// and insert/find/delete O(log n).  With duplicates allowed, nodes of equal
// keys are kept in insertion order.
#pragma once

#include <cstddef>

#include "list.h"

// Compare two keys: <0, 0 or >0.  `ptr` is the tree's cmp_ptr.
typedef int (*avl_tree_comp)(const void *k1, const void *k2, void *ptr);

struct avl_node {
	struct list_head list; // position in the ordered list of the tree
	struct avl_node *parent;
	struct avl_node *left;
	struct avl_node *right;
	const void *key;     // set by the owner before avl_insert()
	signed char balance; // height(right) - height(left)
};

struct avl_tree {
	struct list_head list_head; // all nodes in key order
	struct avl_node *root;
	unsigned int count;
	bool allow_dups;
	avl_tree_comp comp;
	void *cmp_ptr;
};

enum avl_find_mode { AVL_FIND_EQUAL, AVL_FIND_LESSEQUAL, AVL_FIND_GREATEREQUAL };

// Initialise an empty tree.
void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr);

// Node whose key compares equal to `key` (the first of equal ones), or NULL.
struct avl_node *avl_find(const struct avl_tree *tree, const void *key);

// The greatest node whose key is <= `key` / the least whose key is >= `key`,
// or NULL.  Among equal keys: the last (lessequal) / the first (greaterequal).
struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key);
struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key);

// Insert `node` (its key already set).  Returns 0, or -1 when the key is
// present and the tree allows no duplicates (the tree is unchanged).
int avl_insert(struct avl_tree *tree, struct avl_node *node);

// Remove `node`, which must be in the tree.
void avl_delete(struct avl_tree *tree, struct avl_node *node);

// Comparator for NUL-terminated string keys.
int avl_strcmp(const void *k1, const void *k2, void *ptr);

// Comparator for keys that point at unsigned 32-bit numbers.
int avl_u32cmp(const void *k1, const void *k2, void *ptr);

static inline bool avl_is_empty(const struct avl_tree *tree)
{
	return tree->count == 0;
}

static inline bool avl_is_first(const struct avl_tree *tree, const struct avl_node *node)
{
	return tree->list_head.next == &node->list;
}

static inline bool avl_is_last(const struct avl_tree *tree, const struct avl_node *node)
{
	return tree->list_head.prev == &node->list;
}

// First / last node in key order, NULL when empty.
static inline struct avl_node *avl_first(const struct avl_tree *tree)
{
	return avl_is_empty(tree) ? NULL
	                          : container_of(tree->list_head.next, struct avl_node, list);
}

static inline struct avl_node *avl_last(const struct avl_tree *tree)
{
	return avl_is_empty(tree) ? NULL
	                          : container_of(tree->list_head.prev, struct avl_node, list);
}

// Next / previous node in key order, NULL at the end.
static inline struct avl_node *avl_next(const struct avl_tree *tree, const struct avl_node *node)
{
	return avl_is_last(tree, node) ? NULL
	                               : container_of(node->list.next, struct avl_node, list);
}

static inline struct avl_node *avl_prev(const struct avl_tree *tree, const struct avl_node *node)
{
	return avl_is_first(tree, node) ? NULL
	                                : container_of(node->list.prev, struct avl_node, list);
}

// ---- element helpers: `element` is a pointer to the owner type, `member`
// the name of its avl_node field.

#define __avl_element(node, element, member) container_of_safe(node, __typeof__(*(element)), member)

// element = owner of the node with `key`, or NULL.
#define avl_find_element(tree, key, element, member)                                               \
	(__avl_element(avl_find(tree, key), element, member))

#define avl_find_le_element(tree, key, element, member)                                            \
	(__avl_element(avl_find_lessequal(tree, key), element, member))

#define avl_find_ge_element(tree, key, element, member)                                            \
	(__avl_element(avl_find_greaterequal(tree, key), element, member))

// First / last element of a non-empty tree.
#define avl_first_element(tree, element, member)                                                   \
	container_of((tree)->list_head.next, __typeof__(*(element)), member.list)

#define avl_last_element(tree, element, member)                                                    \
	container_of((tree)->list_head.prev, __typeof__(*(element)), member.list)

// Following / preceding element (check with avl_is_last/avl_is_first first).
#define avl_next_element(element, member)                                                          \
	container_of((&(element)->member.list)->next, __typeof__(*(element)), member.list)

#define avl_prev_element(element, member)                                                          \
	container_of((&(element)->member.list)->prev, __typeof__(*(element)), member.list)

// Walk all elements in key order / reverse order.
#define avl_for_each_element(tree, element, member)                                                \
	list_for_each_entry(element, &(tree)->list_head, member.list)

#define avl_for_each_element_reverse(tree, element, member)                                        \
	list_for_each_entry_reverse(element, &(tree)->list_head, member.list)

// Walk in key order; the current element may be deleted (and freed).
// `ptr` is a spare pointer of the element type.
#define avl_for_each_element_safe(tree, element, member, ptr)                                      \
	list_for_each_entry_safe(element, ptr, &(tree)->list_head, member.list)

#define avl_for_each_element_reverse_safe(tree, element, member, ptr)                              \
	list_for_each_entry_safe_reverse(element, ptr, &(tree)->list_head, member.list)

// Delete every element, leaving element pointing at each one in turn after
// it was deleted, so the body can free it:
//   avl_remove_all_elements(&tree, e, node, tmp) free(e);
#define avl_remove_all_elements(tree, element, member, ptr)                                        \
	for (element = avl_first_element(tree, element, member),                                   \
	    ptr = avl_next_element(element, member), INIT_LIST_HEAD(&(tree)->list_head),           \
	    (tree)->root = NULL, (tree)->count = 0;                                                \
	     &(element)->member.list != &(tree)->list_head;                                        \
	     element = ptr, ptr = avl_next_element(ptr, member))
