// Arena blocks: getting, keeping and giving back the blocks that pieces
// are carved from, and pieces of a stricter alignment than the arena's.
// The common carving is inline in arena.h.

#include "libubox/arena.h"

#include <cstdlib>

namespace
{

constexpr size_t MAX_ALIGN = alignof(std::max_align_t);

bool usable(const struct arena *a)
{
	return a->align && !(a->align & (a->align - 1)) && a->align <= MAX_ALIGN &&
	       a->block_size <= SIZE_MAX / 2;
}

// Data bytes of a standard block: a multiple of the arena's alignment.
size_t standard_size(const struct arena *a)
{
	return (a->block_size + a->align - 1) & ~(a->align - 1);
}

// A new block with room for need bytes (a multiple of the arena's
// alignment), not yet used.  A need beyond a quarter of a standard block
// gets a block of its own behind the block being filled, which stays the
// one being filled.
arena_block *new_block(struct arena *a, size_t need)
{
	size_t standard = standard_size(a);
	bool own = need > standard / 4;
	size_t data = own ? need : standard;
	void *mem = a->block_alloc ? a->block_alloc(sizeof(arena_block) + data)
	                           : malloc(sizeof(arena_block) + data);
	if (!mem)
		return nullptr;
	auto *b = static_cast<arena_block *>(mem);
	b->size = data;
	b->used = 0;
	if (own && a->head) {
		b->next = a->head->next;
		a->head->next = b;
	} else {
		b->next = a->head;
		a->head = b;
	}
	a->bytes += data;
	return b;
}

void block_put(struct arena *a, struct arena_block *b)
{
	if (a->block_free)
		a->block_free(b);
	else
		free(b);
}

size_t offset_aligned(const arena_block *b, size_t from, size_t align)
{
	uintptr_t base = reinterpret_cast<uintptr_t>(b->data);
	return ((base + from + align - 1) & ~uintptr_t(align - 1)) - base;
}

} // namespace

void arena_init(struct arena *a, size_t block_size, size_t align)
{
	*a = arena{};
	a->block_size = block_size;
	a->align = align;
}

void *arena_alloc_block(struct arena *a, size_t size)
{
	if (!usable(a) || size > SIZE_MAX / 2)
		return nullptr;
	size = (size + a->align - 1) & ~(a->align - 1);
	arena_block *b = new_block(a, size);
	if (!b)
		return nullptr;
	b->used = size;
	return b->data;
}

void *arena_alloc_aligned(struct arena *a, size_t size, size_t align)
{
	if (align <= a->align)
		return arena_alloc(a, size);
	if ((align & (align - 1)) || !usable(a) || size > SIZE_MAX / 4 || align > SIZE_MAX / 4)
		return nullptr;
	size_t rounded = (size + a->align - 1) & ~(a->align - 1);
	arena_block *b = a->head;
	size_t at;
	if (b && (at = offset_aligned(b, b->used, align)) <= b->size && rounded <= b->size - at) {
		b->used = at + rounded;
		return memset(b->data + at, 0, size);
	}
	// Blocks are aligned for std::max_align_t; room to move the piece up.
	size_t slack = align > MAX_ALIGN ? align - MAX_ALIGN : 0;
	b = new_block(a, rounded + slack);
	if (!b)
		return nullptr;
	at = offset_aligned(b, 0, align);
	b->used = at + rounded;
	return memset(b->data + at, 0, size);
}

void arena_reset(struct arena *a)
{
	size_t standard = standard_size(a);
	arena_block *b = a->head;
	a->head = nullptr;
	a->bytes = 0;
	while (b) {
		arena_block *n = b->next;
		if (!a->head && b->size == standard) {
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
