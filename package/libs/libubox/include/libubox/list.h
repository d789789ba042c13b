// Circular doubly linked lists.  A `list_head` is embedded in its owner's
// record; an empty list is a head whose next and prev point to itself.
// Everything here is inline.
#pragma once

#include <cstddef>

#include "utils.h"

struct list_head {
	struct list_head *next;
	struct list_head *prev;
};

#define LIST_HEAD_INIT(name)                                                                       \
	{                                                                                          \
		&(name), &(name)                                                                   \
	}
#undef LIST_HEAD
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

// Make `list` an empty list (or a node that is on no list).
static inline void INIT_LIST_HEAD(struct list_head *list)
{
	list->next = list;
	list->prev = list;
}

static inline bool list_empty(const struct list_head *head)
{
	return head->next == head;
}

static inline bool list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}

static inline bool list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}

static inline void _list_insert(struct list_head *_new, struct list_head *prev,
                                struct list_head *next)
{
	next->prev = _new;
	_new->next = next;
	_new->prev = prev;
	prev->next = _new;
}

// Add `_new` at the front of `head`.
static inline void list_add(struct list_head *_new, struct list_head *head)
{
	_list_insert(_new, head, head->next);
}

// Add `_new` at the tail of `head`.
static inline void list_add_tail(struct list_head *_new, struct list_head *head)
{
	_list_insert(_new, head->prev, head);
}

static inline void _list_del(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
}

// Unlink `entry`; its links become NULL.
static inline void list_del(struct list_head *entry)
{
	_list_del(entry);
	entry->next = entry->prev = NULL;
}

// Unlink `entry` and make it point to itself again (safe to unlink twice).
static inline void list_del_init(struct list_head *entry)
{
	_list_del(entry);
	INIT_LIST_HEAD(entry);
}

// Move `entry` to the front / tail of `head`.
static inline void list_move(struct list_head *entry, struct list_head *head)
{
	_list_del(entry);
	list_add(entry, head);
}

static inline void list_move_tail(struct list_head *entry, struct list_head *head)
{
	_list_del(entry);
	list_add_tail(entry, head);
}

static inline void _list_splice(const struct list_head *list, struct list_head *prev,
                                struct list_head *next)
{
	struct list_head *first, *last;

	if (list_empty(list))
		return;

	first = list->next;
	last = list->prev;
	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

// Move all nodes of `list` to the front / tail of `head`.  `list` itself
// is left dangling; use the _init variants to leave it empty.
static inline void list_splice(const struct list_head *list, struct list_head *head)
{
	_list_splice(list, head, head->next);
}

static inline void list_splice_tail(struct list_head *list, struct list_head *head)
{
	_list_splice(list, head->prev, head);
}

static inline void list_splice_init(struct list_head *list, struct list_head *head)
{
	_list_splice(list, head, head->next);
	INIT_LIST_HEAD(list);
}

static inline void list_splice_tail_init(struct list_head *list, struct list_head *head)
{
	_list_splice(list, head->prev, head);
	INIT_LIST_HEAD(list);
}

#define list_entry(ptr, type, field)       container_of(ptr, type, field)
#define list_first_entry(ptr, type, field) list_entry((ptr)->next, type, field)
#define list_last_entry(ptr, type, field)  list_entry((ptr)->prev, type, field)
#define list_next_entry(pos, field)        list_entry((pos)->field.next, __typeof__(*(pos)), field)
#define list_prev_entry(pos, field)        list_entry((pos)->field.prev, __typeof__(*(pos)), field)

// Walks from the head's next until the head comes back.  The _safe forms
// allow the current node to be unlinked (or freed) inside the loop.
#define list_for_each(p, head) for (p = (head)->next; p != (head); p = p->next)

#define list_for_each_safe(p, n, head)                                                             \
	for (p = (head)->next, n = p->next; p != (head); p = n, n = p->next)

#define list_for_each_prev(p, h) for (p = (h)->prev; p != (h); p = p->prev)

#define list_for_each_prev_safe(p, n, h)                                                           \
	for (p = (h)->prev, n = p->prev; p != (h); p = n, n = p->prev)

#define list_for_each_entry(p, h, field)                                                           \
	for (p = list_first_entry(h, __typeof__(*p), field); &p->field != (h);                     \
	     p = list_entry(p->field.next, __typeof__(*p), field))

#define list_for_each_entry_safe(p, n, h, field)                                                   \
	for (p = list_first_entry(h, __typeof__(*p), field),                                       \
	    n = list_entry(p->field.next, __typeof__(*p), field);                                  \
	     &p->field != (h); p = n, n = list_entry(n->field.next, __typeof__(*n), field))

#define list_for_each_entry_reverse(p, h, field)                                                   \
	for (p = list_last_entry(h, __typeof__(*p), field); &p->field != (h);                      \
	     p = list_entry(p->field.prev, __typeof__(*p), field))

#define list_for_each_entry_safe_reverse(p, n, h, field)                                           \
	for (p = list_last_entry(h, __typeof__(*p), field),                                        \
	    n = list_entry(p->field.prev, __typeof__(*p), field);                                  \
	     &p->field != (h); p = n, n = list_entry(n->field.prev, __typeof__(*n), field))
