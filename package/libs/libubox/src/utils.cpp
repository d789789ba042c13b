/*
 * Allocates several zeroed pieces as one block, so a single free() of the returned pointer
 * releases them all.
 */
#include "libubox/utils.h"

#include <cstdarg>
#include <cstdint>

namespace
{

constexpr size_t align4(size_t len)
{
	return (len + 3) & ~(size_t)3;
}

// Adds `len` rounded up to 4 to `total`; false on overflow.
bool add_block(size_t &total, size_t len)
{
	if (len > SIZE_MAX - 3)
		return false;
	size_t a = align4(len);
	if (total > SIZE_MAX - a)
		return false;
	total += a;
	return true;
}

} // namespace

// After len come pairs of void ** and size_t, ended by a NULL pointer. Sizes are summed first and
// addresses stored in a second pass, so a failure stores nothing. Sizes 5 and 6 take 8 bytes each,
// the second at offset 8.
void *__calloc_a(size_t len, ...)
{
	va_list ap, ap1;
	size_t alloc_len = 0;
	void **cur_addr;
	char *ptr;

	if (!add_block(alloc_len, len))
		return NULL;

	va_start(ap, len);
	va_copy(ap1, ap);
	while ((cur_addr = va_arg(ap, void **)) != NULL) {
		size_t cur_len = va_arg(ap, size_t);
		if (!add_block(alloc_len, cur_len)) {
			va_end(ap);
			va_end(ap1);
			return NULL;
		}
	}
	va_end(ap);

	ptr = (char *)calloc(1, alloc_len ? alloc_len : 1);
	if (!ptr) {
		va_end(ap1);
		return NULL;
	}

	char *ret = ptr;
	ptr += align4(len);
	while ((cur_addr = va_arg(ap1, void **)) != NULL) {
		size_t cur_len = va_arg(ap1, size_t);
		*cur_addr = ptr;
		ptr += align4(cur_len);
	}
	va_end(ap1);

	return ret;
}
