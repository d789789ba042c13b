// The queries over a real feed: the machine's Debian package index (about
// 63,000 packages), when it is there.
#include <gtest/gtest.h>
#include <glob.h>

#include "hostsys/fd.h"
#include "opkg_run.h"

namespace
{

// Returns the first match, or an empty string when the glob finds none. glob sorts its matches, so
// several matching indexes still give the same choice on each run.
std::string find_debian_index()
{
	glob_t g;
	std::string found;
	if (glob("/var/lib/apt/lists/*bookworm_main_binary-amd64_Packages.lz4", 0, nullptr, &g) ==
	            0 &&
	    g.gl_pathc)
		found = g.gl_pathv[0];
	globfree(&g);
	return found;
}

// Unpacks the index once for the whole suite, since that is the slow part. The tests share root
// and only run queries on it; a null root is the sign that there is nothing to test.
class RealFeed : public ::testing::Test
{
      protected:
	static test_root *root;
	static size_t packages;

	static void SetUpTestSuite()
	{
		std::string index = find_debian_index();
		if (index.empty())
			return;
		root = new test_root();
		root->write("etc/opkg/feeds.conf", "src debian http://deb.debian.org/debian\n");
		// open with O_CREAT makes the file but not its parents, so the directory has to exist
		// first. The file is called debian like the feed in feeds.conf.
		mkdirs(root->path("usr/lib/opkg/lists"));
		// Without lz4 on the machine the run fails and the suite skips.
		hostsys_fd list(open(root->path("usr/lib/opkg/lists/debian").c_str(),
		                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
		hostsys_run_opts o;
		o.search_path = true;
		o.stdout_fd = list.get();
		int st;
		if (!list ||
		    hostsys_run(std::vector<std::string>{ "lz4", "-dc", index }, o, &st) != 0 ||
		    hostsys_exit_code(st) != 0) {
			delete root;
			root = nullptr;
			return;
		}
		std::string text = read_file(root->path("usr/lib/opkg/lists/debian"));
		// A stanza counts where "Package: " starts a line. The first stanza has no newline before
		// it and is added after the loop: "Package: a\n\nPackage: b\n" gives one here and one
		// there, two in all. pos++ steps off the match, which would otherwise be found again
		// forever.
		for (size_t pos = 0; (pos = text.find("\nPackage: ", pos)) != std::string::npos;
		     pos++)
			packages++;
		if (text.rfind("Package: ", 0) == 0)
			packages++;
	}
	static void TearDownTestSuite()
	{
		delete root;
		root = nullptr;
	}
	void SetUp() override
	{
		// The skip has to happen here, before the test bodies, which use root without a check.
		if (!root)
			GTEST_SKIP() << "no Debian package index on this machine";
	}
};

test_root *RealFeed::root;
size_t RealFeed::packages;

size_t count_lines(const std::string &s)
{
	return std::count(s.begin(), s.end(), '\n');
}

TEST_F(RealFeed, ListHasEveryPackageSorted)
{
	opkg_result r = root->run({ "list" });
	ASSERT_EQ(r.status, 0) << r.err;
	// Keeps the next comparison from passing on a tiny or empty index, where 0 lines would equal 0
	// packages.
	EXPECT_GT(packages, 50000u);
	EXPECT_EQ(count_lines(r.out), packages);
	EXPECT_NE(r.out.find("\nbash - "), std::string::npos);
	// Sorted by name.
	std::istringstream in(r.out);
	std::string line, prev;
	size_t unsorted = 0;
	while (std::getline(in, line)) {
		// "bash - 5.2" gives "bash". Names compare byte by byte, and equal neighbours count as
		// sorted.
		std::string name = line.substr(0, line.find(" - "));
		if (name < prev)
			unsorted++;
		prev = name;
	}
	EXPECT_EQ(unsorted, 0u);
}

TEST_F(RealFeed, InfoDependsAndReverseQueries)
{
	opkg_result info = root->run({ "info", "bash" });
	// rfind with position 0 can only match at the start, so this means "begins with".
	EXPECT_EQ(info.out.rfind("Package: bash\nVersion: ", 0), 0u) << info.out;
	EXPECT_NE(info.out.find("Essential: yes\n"), std::string::npos);
	EXPECT_NE(info.out.find("Description: GNU Bourne Again SHell\n"), std::string::npos);
	EXPECT_NE(info.out.find("Filename: pool/main/b/bash/"), std::string::npos);

	opkg_result dep = root->run({ "-A", "depends", "bash" });
	EXPECT_EQ(dep.out.rfind("bash depends on:\n\tbase-files (>= ", 0), 0u) << dep.out;

	opkg_result rdep = root->run({ "-A", "whatdepends", "libc6" });
	EXPECT_EQ(rdep.out.rfind("Root set:\n  libc6\nWhat depends on root set\n", 0), 0u);
	EXPECT_GT(count_lines(rdep.out), 10000u);
	EXPECT_NE(rdep.out.find("\tbash "), std::string::npos); // through Pre-Depends
	EXPECT_NE(rdep.out.find("\tdepends on libc6 (>=2."), std::string::npos);

	opkg_result prov = root->run({ "-A", "whatprovides", "mail-transport-agent" });
	EXPECT_EQ(prov.out.rfind("What provides mail-transport-agent\n", 0), 0u);
	EXPECT_NE(prov.out.find("    postfix\n"), std::string::npos);
	EXPECT_NE(prov.out.find("    exim4-daemon-light\n"), std::string::npos);

	// Installed-only queries see nothing: no status file.
	EXPECT_EQ(root->run({ "depends", "bash" }).out, "");
	// The same depends query printed data above with -A, so the empty output comes from the
	// missing installed state and not from the feed.
	EXPECT_EQ(root->run({ "list-installed" }).out, "");
}

} // namespace
