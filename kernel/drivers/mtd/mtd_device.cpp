/*
 * Zeroed allocation over the C heap, with a global countdown that makes allocations fail once it
 * reaches zero.
 */
#include "mtd_device.h"

#include <cstdlib>

namespace
{
int kzalloc_budget = -1;
}

void *kzalloc(size_t size)
{
	if (kzalloc_budget == 0)
		return nullptr;
	if (kzalloc_budget > 0)
		--kzalloc_budget;
	return std::calloc(1, size ? size : 1);
}

void kfree(const void *p)
{
	std::free(const_cast<void *>(p));
}

void kzalloc_fail_after(int n)
{
	kzalloc_budget = n;
}
