// The kernel's flash partition device layer on the host, as far as the
// partition splitters use it: a partition with a size, an erase size and a
// read operation; the partition records a splitter returns; the parser
// record by which a splitter is bound to a device-tree compatible; zeroed
// allocation that tests can make fail.
#ifndef KERNEL_MTD_DEVICE_H
#define KERNEL_MTD_DEVICE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

struct mtd_info {
	const char *name;
	uint64_t size;      // bytes
	uint32_t erasesize; // bytes, > 0
	// Reads len bytes at from into buf; *retlen gets the bytes read, which
	// may be fewer than asked (a short read). 0 or a negative error number.
	int (*read)(mtd_info *mtd, uint64_t from, size_t len, size_t *retlen, uint8_t *buf);
	void *priv;
};

inline int mtd_read(mtd_info *mtd, uint64_t from, size_t len, size_t *retlen, uint8_t *buf)
{
	*retlen = 0;
	return mtd->read(mtd, from, len, retlen, buf);
}

struct mtd_partition {
	const char *name;
	uint64_t offset;
	uint64_t size;
};

// A splitter: parse returns the number of partitions written to *parts
// (allocated with kzalloc, released with kfree) or a negative error.
struct mtd_part_parser {
	const char *name;
	const char *const *of_match; // device-tree compatibles, null-terminated
	int (*parse)(mtd_info *mtd, const mtd_partition **parts, void *data);
};

void *kzalloc(size_t size);
void kfree(const void *p);
// Tests: the next n allocations succeed, the one after fails (n < 0: none
// fails, the default).
void kzalloc_fail_after(int n);

#endif
