/*
 * Builds small trees in a scratch directory, removes them with hostsys_remove_tree and checks what
 * is gone and what is still there. Files are made through hostsys_replace_file, and presence is
 * asked of the path itself, not of a link's target. The scratch directory's destructor uses the
 * same removal routine, so a test must leave behind only what that routine can delete.
 */
#include "hostsys/tree.h"
#include "hostsys/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "test_dir.h"

namespace
{

bool exists(const std::string &p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0;
}

// The ASSERT returns from this helper only; the calling test is marked as failed but goes on.
void put(const std::string &p, const char *body = "x")
{
	ASSERT_EQ(hostsys_replace_file(p.c_str(), body, 0644), 0) << p;
}

} // namespace

TEST(HostsysRemoveTree, RemovesNestedDirectoriesAndEveryKindOfEntry)
{
	test_dir d;
	const std::string t = d / "tree";
	ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
	std::string deep = t;
	for (int i = 0; i < 40; i++) {
		deep += "/d" + std::to_string(i);
		ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
		put(deep + "/file");
	}
	ASSERT_EQ(mkfifo((t + "/fifo").c_str(), 0644), 0);
	ASSERT_EQ(symlink("nowhere", (t + "/dangling").c_str()), 0);
	// Directories without write or search permission for their owner.
	ASSERT_EQ(mkdir((t + "/locked").c_str(), 0755), 0);
	put(t + "/locked/f");
	// Mode 0500 lets the owner list the directory but not unlink f in it. Root is not held back by
	// the mode, hence the two expected results.
	ASSERT_EQ(chmod((t + "/locked").c_str(), 0500), 0);
	EXPECT_EQ(hostsys_remove_tree(t.c_str()), geteuid() == 0 ? 0 : -1);
	// Without root the tree is still there, and the mode must be opened again before the
	// destructor of d can remove it.
	if (geteuid() == 0)
		EXPECT_FALSE(exists(t));
	else
		chmod((t + "/locked").c_str(), 0755);
}

TEST(HostsysRemoveTree, SymbolicLinksAreRemovedNeverFollowed)
{
	test_dir d;
	const std::string outside = d / "outside";
	ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
	put(outside + "/keep");
	const std::string t = d / "tree";
	ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
	ASSERT_EQ(mkdir((t + "/sub").c_str(), 0755), 0);
	ASSERT_EQ(symlink(outside.c_str(), (t + "/sub/to-dir").c_str()), 0);
	ASSERT_EQ(symlink((outside + "/keep").c_str(), (t + "/to-file").c_str()), 0);
	ASSERT_EQ(hostsys_remove_tree(t.c_str()), 0);
	EXPECT_FALSE(exists(t));
	EXPECT_TRUE(exists(outside + "/keep"));

	// The path itself a link to a directory: the link goes, the directory
	// stays with what it holds.
	const std::string link = d / "link";
	ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
	ASSERT_EQ(hostsys_remove_tree(link.c_str()), 0);
	EXPECT_FALSE(exists(link));
	EXPECT_TRUE(exists(outside + "/keep"));
}

TEST(HostsysRemoveTree, PlainFileAndMissingPath)
{
	test_dir d;
	put(d / "f");
	EXPECT_EQ(hostsys_remove_tree((d / "f").c_str()), 0);
	EXPECT_FALSE(exists(d / "f"));
	EXPECT_EQ(hostsys_remove_tree((d / "missing").c_str()), 0);
	EXPECT_EQ(hostsys_remove_tree((d / "missing/below").c_str()), 0);
	// A path through a file cannot exist either.
	put(d / "g");
	EXPECT_EQ(hostsys_remove_tree((d / "g/below").c_str()), 0);
	EXPECT_TRUE(exists(d / "g"));
}
