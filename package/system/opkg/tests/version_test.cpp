// Package version order and version constraints.
#include <gtest/gtest.h>

#include "pkg.h"

namespace
{

struct version_pair {
	const char *a;
	const char *b;
	int order; // sign of version_compare(a, b)
};

int sign(int x)
{
	return (x > 0) - (x < 0);
}

TEST(VersionOrder, TrickyPairs)
{
	const version_pair pairs[] = {
		{ "1.0", "1.0", 0 },
		{ "1.0", "1.1", -1 },
		{ "1.10", "1.9", 1 }, // digit runs compare as numbers
		{ "1.01", "1.1", 0 }, // leading zeros do not count
		{ "1.001", "1.1", 0 },
		{ "0010", "10", 0 },
		{ "1:0.1", "2.0", 1 },    // epoch first
		{ "0:1.0", "1.0", 0 },    // epoch 0 is the default
		{ "2:1", "10:0", -1 },    // epochs are numbers
		{ "1.0~rc1", "1.0", -1 }, // '~' sorts before the end
		{ "1.0~rc1", "1.0~rc2", -1 },
		{ "1.0~~", "1.0~", -1 },
		{ "1.0~", "1.0", -1 },
		{ "1.0a", "1.0", 1 },   // a letter after the end
		{ "1.0a", "1.0+", -1 }, // letters before other characters
		{ "1.0a", "1.0.", -1 },
		{ "1.0+", "1.0.", -1 }, // non-letters by their code
		{ "1.0Z", "1.0a", -1 }, // upper case before lower case
		{ "1.0-1", "1.0", 1 },  // a missing revision counts as "0"
		{ "1.0-0", "1.0", 0 },
		{ "1.0-1", "1.0-2", -1 },
		{ "1.0-10", "1.0-9", 1 },
		{ "1.0-1", "1.0-1.1", -1 },
		{ "1.0-a-1", "1.0-b", 1 }, // the last hyphen starts the revision
		{ "5.2.15-2+b13", "5.2.15-2+b2", 1 },
		{ "2.36-9+deb12u4", "2.36-9", 1 },
		{ "", "0", 0 },
		{ "", "1", -1 },
		{ "a", "1", 1 },       // non-digit part first: letter beats empty
		{ "x:1.0", "1.0", 1 }, // not an epoch: part of the version
		{ "1.0.0", "1.0", 1 },
		{ "r1000", "r999", 1 },
	};
	for (const version_pair &p : pairs) {
		EXPECT_EQ(sign(version_compare(p.a, p.b)), p.order) << p.a << " vs " << p.b;
		EXPECT_EQ(sign(version_compare(p.b, p.a)), -p.order) << p.b << " vs " << p.a;
	}
}

TEST(VersionOrder, Constraints)
{
	struct {
		const char *have;
		const char *op;
		const char *want;
		bool holds;
	} cases[] = {
		{ "1.0", "<<", "2.0", true },  { "2.0", "<<", "2.0", false },
		{ "2.0", "<=", "2.0", true },  { "2.0", "<", "2.0", true },
		{ "2.1", "<", "2.0", false },  { "2.0", "=", "2.0-0", true },
		{ "2.0", "==", "2.0", true },  { "2.0", ">=", "2.0", true },
		{ "2.0", ">", "2.0", true },   { "1.9", ">", "2.0", false },
		{ "2.0", ">>", "2.0", false }, { "2.0.1", ">>", "2.0", true },
	};
	for (const auto &c : cases) {
		version_constraint vc;
		ASSERT_TRUE(version_constraint_parse(c.op, &vc)) << c.op;
		EXPECT_EQ(version_constraint_satisfied(c.have, vc, c.want), c.holds)
		        << c.have << c.op << c.want;
	}
	version_constraint vc;
	for (const char *bad : { "", "<>", "=>", "!=", "<<<" })
		EXPECT_FALSE(version_constraint_parse(bad, &vc)) << bad;
	EXPECT_TRUE(version_constraint_satisfied("anything", NONE, nullptr));
}

} // namespace
