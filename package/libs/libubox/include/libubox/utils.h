// Small helpers shared by the whole runtime library: owner-from-member,
// array sizes, joint allocations and big-endian conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#endif

// container_of(ptr, type, member): the record of `type` whose `member`
// lives at `ptr`.  Library records are embedded in their owner's record
// and the owner is found again through this.
#ifndef container_of
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))
#endif

// Same, but yields NULL for a NULL member pointer.
#define container_of_safe(ptr, type, member)                                                       \
	((ptr) ? container_of(ptr, type, member) : (type *)NULL)

// __calloc_a(size, &ptr1, size1, &ptr2, size2, ..., NULL)
//
// One zeroed allocation holding a record of `size` bytes followed by each
// further block.  Every block (the record included) is rounded up to a
// multiple of 4 bytes.  The address of each further block is stored through
// its pointer (passed as the address of any object pointer).  Returns the
// record, or NULL when memory is short (the pointers are then left alone).
// Free the whole thing with free() on the returned record.
void *__calloc_a(size_t len, ...);

// calloc_a(size, &ptr1, size1, ...): the same with the terminating NULL
// supplied.
#define calloc_a(len, ...) __calloc_a(len __VA_OPT__(, ) __VA_ARGS__, (void *)NULL)

// Big-endian conversions (the wire formats are big-endian).
static inline uint16_t cpu_to_be16(uint16_t x)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return x;
#else
	return __builtin_bswap16(x);
#endif
}

static inline uint32_t cpu_to_be32(uint32_t x)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return x;
#else
	return __builtin_bswap32(x);
#endif
}

static inline uint64_t cpu_to_be64(uint64_t x)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return x;
#else
	return __builtin_bswap64(x);
#endif
}

static inline uint16_t be16_to_cpu(uint16_t x)
{
	return cpu_to_be16(x);
}
static inline uint32_t be32_to_cpu(uint32_t x)
{
	return cpu_to_be32(x);
}
static inline uint64_t be64_to_cpu(uint64_t x)
{
	return cpu_to_be64(x);
}

// Unaligned big-endian loads and stores.
static inline uint16_t get_unaligned_be16(const void *p)
{
	uint16_t v;
	memcpy(&v, p, sizeof(v));
	return be16_to_cpu(v);
}

static inline uint32_t get_unaligned_be32(const void *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t get_unaligned_be64(const void *p)
{
	uint64_t v;
	memcpy(&v, p, sizeof(v));
	return be64_to_cpu(v);
}

static inline void put_unaligned_be16(void *p, uint16_t v)
{
	v = cpu_to_be16(v);
	memcpy(p, &v, sizeof(v));
}

static inline void put_unaligned_be32(void *p, uint32_t v)
{
	v = cpu_to_be32(v);
	memcpy(p, &v, sizeof(v));
}

static inline void put_unaligned_be64(void *p, uint64_t v)
{
	v = cpu_to_be64(v);
	memcpy(p, &v, sizeof(v));
}
