/*
 * Gives an errno value's symbolic name, whichever its sign.
 */
#include "hostsys/errno_name.h"

#include <climits>
#include <cstring>

const char *hostsys_errno_name(int err)
{
	// INT_MIN has no positive counterpart, so negating it would overflow.
	if (err == 0 || err == INT_MIN)
		return nullptr;
	return strerrorname_np(err < 0 ? -err : err);
}
