// Arena: bump allocation for records and texts that live and die together.
//
// Pieces are carved from large blocks one after the other and are never
// freed one by one: the arena's owner releases them all at once with
// arena_free, or empties the arena for reuse with arena_reset.  A piece
// that does not fit the block being filled starts a new block; one larger
// than a quarter of a block gets a block of its own, linked behind the block
// being filled so that the rest of that block stays usable.
//
// An arena has one owner (a record it is embedded in, or a module-level
// variable) and is not shared between threads.  It is set up by its member
// initialisers or by arena_init; an arena that holds no block costs no
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct arena_block {
	struct arena_block *next;
	size_t size; // bytes of data
	size_t used; // bytes of data handed out, from the start
	alignas(std::max_align_t) char data[];
};

constexpr size_t ARENA_BLOCK_SIZE = 64 * 1024;

struct arena {
	struct arena_block *head = nullptr;   // the block being filled; the others follow it
	size_t block_size = ARENA_BLOCK_SIZE; // data bytes of a standard block
	// Of arena_alloc's pieces: a power of two, at most alignof(std::max_align_t);
	// an arena set up otherwise gives NULL for every piece.
	size_t align = alignof(std::max_align_t);
	size_t bytes = 0; // data bytes of all blocks held
	// Where blocks come from and go to: malloc and free when not set.  The
	// source returns memory aligned for std::max_align_t, or NULL.
	void *(*block_alloc)(size_t size) = nullptr;
	void (*block_free)(void *block) = nullptr;
};

// Sets up an empty arena with standard blocks of block_size data bytes and
// arena_alloc's alignment align; malloc and free as the block source.
void arena_init(struct arena *a, size_t block_size, size_t align);

// Takes a piece of size bytes at the arena's alignment from a new block;
// for the inline routines below.  Every block holds a multiple of the
// arena's alignment, so an aligned fill level never passes a block's end.
void *arena_alloc_block(struct arena *a, size_t size);

// size bytes aligned to the arena's alignment, zero-filled; NULL when the
// block source fails or the size cannot be held.
inline void *arena_alloc(struct arena *a, size_t size)
{
	struct arena_block *b = a->head;
	size_t mask = a->align - 1;
	void *p;
	if (b && size <= b->size - ((b->used + mask) & ~mask)) {
		size_t at = (b->used + mask) & ~mask;
		p = b->data + at;
		b->used = at + ((size + mask) & ~mask);
	} else if (!(p = arena_alloc_block(a, size))) {
		return nullptr;
	}
	return memset(p, 0, size);
}

// size bytes aligned to align (a power of two, any size), zero-filled; NULL
// on failure.
void *arena_alloc_aligned(struct arena *a, size_t size, size_t align);

// size bytes at any alignment, not cleared: room for a text.  NULL on
// failure.
inline char *arena_alloc_bytes(struct arena *a, size_t size)
{
	struct arena_block *b = a->head;
	if (b && size <= b->size - b->used) {
		char *p = b->data + b->used;
		b->used += size;
		return p;
	}
	return static_cast<char *>(arena_alloc_block(a, size));
}

// A copy of the n bytes at s (never NULL) with a NUL behind them; NULL on
// failure.
inline char *arena_strndup(struct arena *a, const char *s, size_t n)
{
	struct arena_block *b = a->head;
	char *p;
	if (b && n < b->size - b->used) {
		p = b->data + b->used;
		b->used += n + 1;
	} else if (n == SIZE_MAX || !(p = static_cast<char *>(arena_alloc_block(a, n + 1)))) {
		return nullptr;
	}
	memcpy(p, s, n);
	p[n] = '\0';
	return p;
}

// Releases every piece: keeps one standard block, empty, for what comes
// next, and gives the other blocks back.
void arena_reset(struct arena *a);

// Releases every piece and every block; the arena is empty and can be used
// again.
void arena_free(struct arena *a);
