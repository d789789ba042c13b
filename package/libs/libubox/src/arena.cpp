// Arena blocks: getting, keeping and giving back the blocks that pieces
// are carved from.  The carving itself is inline in arena.h.

#include "libubox/arena.h"

#include <cstdlib>

namespace {

void *block_get(struct arena *a, size_t size)
{
	return a->block_alloc ? a->block_alloc(size) : malloc(size);
}

void block_put(struct arena *a, struct arena_block *b)
{
	if (a->block_free)
		a->block_free(b);
	else
		free(b);
}

} // namespace

void arena_init(struct arena *a, size_t block_size, size_t align)
{
	*a = arena{};
	a->block_size = block_size;
	a->align = align;
}

void *arena_alloc_block(struct arena *a, size_t size, size_t align)
{
	// Blocks are aligned for std::max_align_t; a stricter alignment needs
	// room to move the piece up.
	size_t slack = align > alignof(std::max_align_t) ? align - alignof(std::max_align_t) : 0;
	if (size > SIZE_MAX - sizeof(arena_block) - slack)
		return nullptr;
	bool own = size + slack > a->block_size / 4;
	size_t data = own ? size + slack : a->block_size;
	auto *b = static_cast<arena_block *>(block_get(a, sizeof(arena_block) + data));
	if (!b)
		return nullptr;
	b->size = data;
	uintptr_t base = reinterpret_cast<uintptr_t>(b->data);
	size_t at = ((base + align - 1) & ~uintptr_t(align - 1)) - base;
	b->used = at + size;
	if (own && a->head) {
		b->next = a->head->next;
		a->head->next = b;
	} else {
		b->next = a->head;
		a->head = b;
	}
	a->bytes += data;
	return b->data + at;
}

void arena_reset(struct arena *a)
{
	arena_block *b = a->head;
	a->head = nullptr;
	a->bytes = 0;
	while (b) {
		arena_block *n = b->next;
		if (!a->head && b->size == a->block_size) {
			b->used = 0;
			b->next = nullptr;
			a->head = b;
			a->bytes = b->size;
		} else {
			block_put(a, b);
		}
		b = n;
	}
}

void arena_free(struct arena *a)
{
	arena_block *b = a->head;
	while (b) {
		arena_block *n = b->next;
		block_put(a, b);
		b = n;
	}
	a->head = nullptr;
	a->bytes = 0;
}
