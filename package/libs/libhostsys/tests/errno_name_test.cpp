/*
 * Checks the errno name lookup for both signs and for numbers without a name.
 */
#include "hostsys/errno_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

TEST(HostsysErrnoName, NamesTheNumberWhateverItsSign)
{
	const struct {
		int err;
		const char *name;
	} cases[] = {
		{ EIO, "EIO" },
		{ -EIO, "EIO" },
		{ -ENOENT, "ENOENT" },
		{ -EINVAL, "EINVAL" },
		{ -EBADMSG, "EBADMSG" },
		{ -EUCLEAN, "EUCLEAN" },
		{ -ETIMEDOUT, "ETIMEDOUT" },
		{ -EOPNOTSUPP, "EOPNOTSUPP" },
		{ -EBUSY, "EBUSY" },
	};
	for (const auto &c : cases) {
		const char *got = hostsys_errno_name(c.err);
		// Stops here on null, since building a std::string from it is undefined.
		ASSERT_NE(got, nullptr) << c.err;
		EXPECT_EQ(std::string(got), c.name) << c.err;
	}
}

TEST(HostsysErrnoName, NoNameForWhatIsNoErrorNumber)
{
	// The extremes check that negation does not overflow: -INT_MAX fits an int, -INT_MIN does not.
	for (int err : { 0, 4095, -4095, 100000, INT_MAX, INT_MIN })
		EXPECT_EQ(hostsys_errno_name(err), nullptr) << err;
}
