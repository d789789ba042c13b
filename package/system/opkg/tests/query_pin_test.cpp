// The query outputs over a fixture feed index and status file, pinned byte
// for byte (standard output, error output and exit status) in
// data/queries/<name>.out, so a change of the reader or of a query shows up
// as a difference here.
#include <gtest/gtest.h>

#include "opkg_run.h"

namespace
{

struct pinned_query {
	const char *name; // the file data/queries/<name>.out
	std::vector<std::string> args;
};

const pinned_query queries[] = {
	{ "info-all", { "info" } },
	{ "info-bash", { "info", "bash" } },
	{ "info-libc6", { "info", "libc6" } },
	{ "info-pattern", { "info", "bash*" } },
	{ "status-all", { "status" } },
	{ "status-bash", { "status", "bash" } },
	{ "list", { "list" } },
	{ "list-pattern", { "list", "lib*" } },
	{ "list-installed", { "list-installed" } },
	{ "list-upgradable", { "list-upgradable" } },
	{ "find-bash", { "find", "*bash*" } },
	{ "find-shell-nocase", { "-i", "find", "*SHELL*" } },
	{ "depends-bash", { "depends", "bash" } },
	{ "depends-all-bash", { "-A", "depends", "bash" } },
	{ "depends-all-pattern", { "-A", "depends", "lib*" } },
	{ "whatdepends-libc6", { "whatdepends", "libc6" } },
	{ "whatdepends-all-libc6", { "-A", "whatdepends", "libc6" } },
	{ "whatdependsrec-all-libc6", { "-A", "whatdependsrec", "libc6" } },
	{ "whatrecommends-all", { "-A", "whatrecommends", "bash-completion" } },
	{ "whatsuggests-all", { "-A", "whatsuggests", "bash-doc" } },
	{ "whatconflicts-all", { "-A", "whatconflicts", "bash" } },
	{ "whatprovides-awk", { "-A", "whatprovides", "awk" } },
	{ "whatprovides-pattern", { "-A", "whatprovides", "aw*" } },
	{ "whatreplaces-all", { "-A", "whatreplaces", "bash-doc" } },
};

std::string pinned_form(const opkg_result &r)
{
	return r.out + "--- stderr\n" + r.err + "--- status " + std::to_string(r.status) + "\n";
}

TEST(OpkgQueryOutputs, PinnedOverFixtureIndex)
{
	const std::string data = std::string(OPKG_TEST_DATA) + "/queries/";
	test_root root;
	root.write("etc/opkg/feeds.conf",
	           "src debian http://deb.example.org/debian\narch amd64 5\n");
	root.write("usr/lib/opkg/lists/debian", read_file(data + "Packages"));
	root.write("usr/lib/opkg/status", read_file(data + "status"));
	for (const pinned_query &q : queries) {
		SCOPED_TRACE(q.name);
		ASSERT_TRUE(file_exists(data + q.name + ".out"));
		EXPECT_EQ(pinned_form(root.run(q.args)), read_file(data + q.name + ".out"));
	}
}

} // namespace
