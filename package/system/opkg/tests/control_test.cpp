// Control-file parsing, dependency expressions, the package index and the
// status file writer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <hostsys/tree.h>

#include "opkg_conf.h"
#include "pkg_hash.h"
#include "pkg_status.h"

namespace
{

// Feeds control-file text to the parser, the package index and the status writer, and compares
// what comes back with literal values. The tests built on this fixture share the global conf, the
// package index and the collected error list, so setup creates them and teardown empties them to
// keep one test's packages and errors out of the next. Text goes in as a single stanza or as a
// whole buffer, and results are read through the package record, the by-name lookups or the
// written status file. The message test at the end runs without the fixture and changes conf
// directly.
struct index_fixture : ::testing::Test {
	void SetUp() override
	{
		opkg_conf_init();
		conf->verbosity = 1;
		conf->field_mask = 0;
		// The number is the architecture's priority: mips_24kc (10) beats all (1). An architecture
		// absent from this list, such as amd64, cannot be installed.
		nv_pair_list_append(&conf->arch_list, "all", "1");
		nv_pair_list_append(&conf->arch_list, "mips_24kc", "10");
		pkg_hash_init();
	}
	void TearDown() override
	{
		pkg_hash_deinit();
		nv_pair_list_deinit(&conf->arch_list);
		free_error_list();
	}

	// Turns the parsed entries back into text, so a test can compare a whole relation with one
	// string. The printing call appends to s, which is why the separator goes in first and only
	// once s holds something.
	static std::string relation(pkg_t *p, pkg_relation r)
	{
		std::string s;
		for (const compound_depend &cd : pkg_relation_entries(p, r)) {
			if (!s.empty())
				s += ", ";
			pkg_compound_depend_to_str(&cd, &s);
		}
		return s;
	}
};

TEST_F(index_fixture, StanzaFieldsAndContinuations)
{
	const char text[] = "Package: foo\n"
	                    "Version: 1:2.0-3\n"
	                    "architecture: mips_24kc\n" // field names ignore case
	                    "Essential: yes\n"
	                    "Size: 1234\n"
	                    "Installed-Size: 99\n"
	                    "Description: short\n"
	                    " long line one\n"
	                    " .\n"
	                    "\tlong line two\n"
	                    "X-Custom: kept\n"
	                    "Status: install hold,user unpacked\n"
	                    "Auto-Installed: yes\n"
	                    "Conffiles:\n"
	                    " /etc/a 0123456789abcdef0123456789abcdef\n"
	                    " /etc/b\n";
	pkg_t *p = pkg_new();
	ASSERT_TRUE(pkg_parse_stanza(p, text, 0, PKG_PARSE_DETAILS | PKG_PARSE_RELATIONS));
	EXPECT_STREQ(p->name, "foo");
	EXPECT_STREQ(p->version, "1:2.0-3");
	EXPECT_STREQ(p->architecture, "mips_24kc");
	EXPECT_TRUE(p->essential);
	EXPECT_TRUE(p->auto_installed);
	EXPECT_EQ(p->size, 1234u);
	EXPECT_EQ(p->state_want, SW_INSTALL);
	// The mask leaves out the volatile bits, so the comparison covers just the flags named in the
	// Status field. The middle word "hold,user" is a comma-separated list and sets two of them.
	EXPECT_EQ(p->state_flag & SF_NONVOLATILE_FLAGS, SF_HOLD | SF_USER);
	EXPECT_EQ(p->state_status, SS_UNPACKED);
	pkg_details *d = pkg_get_details(p);
	// The first line loses the blank after the colon, while continuation lines keep their leading
	// space or tab and the final newline is dropped.
	EXPECT_STREQ(d->description, "short\n long line one\n .\n\tlong line two");
	EXPECT_EQ(d->installed_size, 99u);
	// A size of one also shows that none of the known fields ended up among the extras.
	ASSERT_EQ(d->extra.size(), 1u);
	EXPECT_STREQ(d->extra[0].name, "X-Custom");
	EXPECT_STREQ(d->extra[0].value, "kept");
	ASSERT_EQ(d->conffiles.size(), 2u);
	EXPECT_STREQ(d->conffiles[0].name, "/etc/a");
	EXPECT_STREQ(d->conffiles[0].value, "0123456789abcdef0123456789abcdef");
	// A conffile line without a checksum is still recorded, with a null value, so readers of the
	// list must check for null.
	EXPECT_EQ(d->conffiles[1].value, nullptr);
}

TEST_F(index_fixture, FieldMaskSkipsFields)
{
	const char text[] =
	        "Package: foo\nDescription: gone\n more\nSource: gone too\nSection: kept\n";
	pkg_t *p = pkg_new();
	// Skipping Description has to skip its continuation line " more" too, and parsing must then
	// pick up again for Section.
	ASSERT_TRUE(pkg_parse_stanza(p, text, PFM_DESCRIPTION | PFM_SOURCE, PKG_PARSE_DETAILS));
	pkg_details *d = pkg_get_details(p);
	EXPECT_EQ(d->description, nullptr);
	EXPECT_EQ(d->source, nullptr);
	EXPECT_STREQ(d->section, "kept");
}

TEST_F(index_fixture, DependencyExpressions)
{
	struct {
		const char *text;
		const char *printed;
		// Counts the comma-separated entries, not the package names: alternatives joined by | stay
		// in one entry, so "a(>=1.0)|b (<< 2)  |c" names three packages but counts as 1.
		size_t entries;
	} cases[] = {
		{ "a", "a", 1 },
		{ "a (>= 1.0), b", "a (>= 1.0), b", 2 },
		{ "a(>=1.0)|b (<< 2)  |c", "a (>= 1.0) | b (<< 2) | c", 1 },
		{ "python3:any (>= 3.7~), libc6 (>= 2.36) [amd64]",
		  "python3 (>= 3.7~), libc6 (>= 2.36)", 2 },
		{ "a (< 1), b (> 2)", "a (<= 1), b (>= 2)", 2 }, // the old operators
		{ "a (1.0)", "a (= 1.0)", 1 },                   // no operator means equal
		{ " , a ,, ", "a", 1 },                          // empty entries dropped
		{ "a (>= ", "a", 1 },                            // cut-off constraint ignored
		{ "a <!nocheck>", "a", 1 },
		{ "", "", 0 },
	};
	for (const auto &c : cases) {
		pkg_t *p = pkg_new();
		std::string text = std::string("Package: x\nDepends: ") + c.text + "\n";
		ASSERT_TRUE(pkg_parse_stanza(p, text, 0, PKG_PARSE_RELATIONS));
		// The printed form is normalized: spacing is made uniform, and the :any qualifier, the
		// [amd64] list and the <!nocheck> profile are gone.
		EXPECT_EQ(relation(p, REL_DEPENDS), c.printed) << c.text;
		EXPECT_EQ(pkg_relation_entries(p, REL_DEPENDS).size(), c.entries) << c.text;
	}
}

TEST_F(index_fixture, SetRelationKeepsTheOthers)
{
	pkg_t *p = pkg_new();
	ASSERT_TRUE(pkg_parse_stanza(p, "Package: x\nDepends: a\nConflicts: b\nProvides: c\n", 0,
	                             PKG_PARSE_RELATIONS));
	pkg_set_relation(p, REL_DEPENDS, "d (>= 2), e | f");
	EXPECT_EQ(relation(p, REL_DEPENDS), "d (>= 2), e | f");
	EXPECT_EQ(relation(p, REL_CONFLICTS), "b");
	EXPECT_EQ(relation(p, REL_PROVIDES), "c");
	pkg_set_relation(p, REL_CONFLICTS, "");
	EXPECT_EQ(relation(p, REL_CONFLICTS), "");
	// Depends is read again because the second replacement must not disturb the value set by the
	// first.
	EXPECT_EQ(relation(p, REL_DEPENDS), "d (>= 2), e | f");
}

TEST_F(index_fixture, StatusWords)
{
	struct {
		const char *text;
		bool ok;
	} cases[] = {
		{ "install ok installed", true },
		{ "deinstall hold config-files", true },
		{ "purge ok not-installed", true },
		{ "install ok", false },
		{ "install ok installed extra", false },
		{ "bogus ok installed", false },
		{ "install nope installed", false },
		{ "install ok sleeping", false },
		{ "", false },
	};
	for (const auto &c : cases) {
		pkg_t p;
		EXPECT_EQ(pkg_parse_status_field(&p, c.text), c.ok) << c.text;
		// A rejected field must leave the record untouched, even when its first words were valid.
		// "install ok sleeping" fails only on the third word, yet state_want must still be
		// SW_UNKNOWN and not SW_INSTALL.
		if (!c.ok) {
			EXPECT_EQ(p.state_want, SW_UNKNOWN);
			EXPECT_EQ(p.state_status, SS_NOT_INSTALLED);
		}
	}
}

TEST_F(index_fixture, IndexAndCandidates)
{
	const char feed[] =
	        "Package: foo\nVersion: 1.0\nArchitecture: all\nProvides: virt\n\n"
	        "Package: foo\nVersion: 2.0\nArchitecture: amd64\n\n" // not installable here
	        "Package: foo\nVersion: 1.5\nArchitecture: mips_24kc\n\n"
	        "Package: foo\nVersion: 1.5\nArchitecture: mips_24kc\n\n" // a duplicate
	        "Package: bar\nVersion: 1\nArchitecture: all\nProvides: virt (= 3)\n";
	ASSERT_EQ(pkg_hash_add_from_buffer(feed, "test", nullptr, nullptr, 0, nullptr, nullptr), 0);
	abstract_pkg *foo = abstract_pkg_fetch_by_name("foo");
	ASSERT_NE(foo, nullptr);
	// Four foo stanzas give three records: 1.0, 2.0 and a single 1.5. The amd64 build is indexed
	// although it can't be chosen.
	EXPECT_EQ(foo->pkgs.size(), 3u);
	pkg_t *best = pkg_hash_fetch_best_installation_candidate_by_name("foo");
	ASSERT_NE(best, nullptr);
	EXPECT_STREQ(best->version, "1.5"); // highest architecture priority first
	abstract_pkg *virt = abstract_pkg_fetch_by_name("virt");
	ASSERT_NE(virt, nullptr);
	// No stanza is named virt; the entry exists through the Provides fields of foo 1.0 and bar.
	EXPECT_EQ(virt->provided_by.size(), 2u);
	pkg_t *v = pkg_hash_fetch_best_installation_candidate_by_name("virt");
	ASSERT_NE(v, nullptr);
	EXPECT_STREQ(v->name, "foo"); // priorities equal (1): highest version

	depend plain{ virt, nullptr, NONE };
	depend versioned{ virt, "2", LATER_EQUAL };
	pkg_t *bar = abstract_pkg_fetch_by_name("bar")->pkgs[0];
	// This is foo 1.0, the first stanza of the feed and the only foo that provides virt.
	pkg_t *foo1 = foo->pkgs[0];
	EXPECT_TRUE(pkg_satisfies(foo1, &plain));
	EXPECT_FALSE(pkg_satisfies(foo1, &versioned)); // unversioned Provides
	// The version given in Provides is what counts: virt = 3 meets >= 2, whereas bar's own version
	// 1 would not.
	EXPECT_TRUE(pkg_satisfies(bar, &versioned));
	EXPECT_EQ(abstract_pkg_fetch_by_name("nosuch"), nullptr);
}

TEST_F(index_fixture, MalformedTextIsSkipped)
{
	const std::string inputs[] = {
		"no colon\nat all\n",
		"Version: 1\n\nVersion: 2\n",
		std::string("Package: a\x00b\nVersion: 1\n", 24),
		"\n\n\n\n",
		" continuation first\nPackage: c\n",
		"Package:\nVersion: 1\n",
		"Package: d\nDepends: (((,,,|||\nProvides: |, (>= 1)\n",
		"Package: e\r\nVersion: 1\r\n\r\nPackage: f\r\n",
		std::string(100000, '\xff'),
	};
	// The index is not reset between inputs, so each pass also walks the packages left by earlier
	// ones.
	for (const std::string &in : inputs) {
		// Both success and a -1 failure are accepted here; what matters is that parsing returns
		// and leaves an index that can be walked.
		EXPECT_GE(
		        pkg_hash_add_from_buffer(in, "bad", nullptr, nullptr, 0, nullptr, nullptr),
		        -1);
		std::vector<pkg_t *> all;
		pkg_hash_fetch_available(&all);
		// Printing every relation makes the code follow the stored dependency data, so a badly
		// built entry shows up here. The text itself is not compared.
		for (pkg_t *p : all) {
			std::string s;
			for (int r = 0; r < REL_COUNT; r++)
				for (const compound_depend &cd :
				     pkg_relation_entries(p, static_cast<pkg_relation>(r)))
					pkg_compound_depend_to_str(&cd, &s);
		}
	}
	// A stray continuation line must not swallow the stanza after it. The lookups of e and f work
	// only if the carriage return is stripped from names and a line holding just "\r\n" separates
	// stanzas.
	EXPECT_NE(abstract_pkg_fetch_by_name("c"), nullptr);
	EXPECT_NE(abstract_pkg_fetch_by_name("e"), nullptr);
	EXPECT_NE(abstract_pkg_fetch_by_name("f"), nullptr);
	EXPECT_GT(opkg_error_count(), 0);
}

TEST_F(index_fixture, StatusFileRoundTrip)
{
	// mkdtemp replaces the X characters in place, so this must be a writable array.
	char tmpl[] = "/tmp/opkg-status-XXXXXX";
	std::string dir = mkdtemp(tmpl);
	nv_pair_list_append(&conf->pending_dests, "root", "/");
	pkg_dest *dest = pkg_dest_new("root", dir.c_str(), (dir + "/lists").c_str());
	conf->dest_list.push_back(dest);
	const char status[] =
	        "Package: kept\nVersion: 1.0\nDepends: a (>= 1)\nStatus: install hold "
	        "installed\nArchitecture: all\n"
	        "Conffiles:\n /etc/x 0123456789abcdef0123456789abcdef\nInstalled-Time: "
	        "5\nAuto-Installed: yes\n\n"
	        "Package: gone\nVersion: 1\nStatus: unknown ok not-installed\n\n"
	        "Package: wanted\nVersion: 2\nStatus: install ok not-installed\n";
	ASSERT_EQ(pkg_hash_add_from_buffer(status, "status", nullptr, dest, SF_NEED_DETAIL, nullptr,
	                                   nullptr),
	          0);
	// The writer acts only when this flag is set, and clears it after writing.
	opkg_state_changed = 1;
	write_status_files_if_changed();
	EXPECT_EQ(opkg_state_changed, 0);
	std::ifstream f(dest->status_file_name);
	std::stringstream ss;
	ss << f.rdbuf();
	// The comparison is exact, so field order matters too. The record "gone" is dropped, being
	// neither wanted nor installed, while "wanted" stays because its install request must survive.
	// Each record ends with a blank line, including the last, which had none in the input.
	EXPECT_EQ(ss.str(), "Package: kept\nVersion: 1.0\nDepends: a (>= 1)\nStatus: install hold "
	                    "installed\nArchitecture: all\n"
	                    "Conffiles:\n /etc/x 0123456789abcdef0123456789abcdef\nInstalled-Time: "
	                    "5\nAuto-Installed: yes\n\n"
	                    "Package: wanted\nVersion: 2\nStatus: install ok not-installed\n\n");
	// Read back, it gives the same records.
	pkg_hash_deinit();
	// Starting from an empty index ensures that the lookups below see only what was read from the
	// file.
	pkg_hash_init();
	ASSERT_EQ(pkg_hash_add_from_file(dest->status_file_name, nullptr, dest, SF_NEED_DETAIL,
	                                 nullptr, nullptr),
	          0);
	pkg_t *kept = pkg_hash_fetch_installed_by_name("kept");
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->state_flag & SF_HOLD, SF_HOLD);
	EXPECT_EQ(pkg_get_details(kept)->conffiles.size(), 1u);
	// The record was loaded, but its state is not-installed, so the installed lookup must pass
	// over it.
	EXPECT_EQ(pkg_hash_fetch_installed_by_name("wanted"), nullptr);

	// noaction writes nothing.
	conf->noaction = 1;
	// The earlier write cleared the flag; without setting it again, the missing file would prove
	// nothing about noaction.
	opkg_state_changed = 1;
	// With the old file removed, any write would show up as a new file.
	unlink(dest->status_file_name);
	write_status_files_if_changed();
	EXPECT_NE(access(dest->status_file_name, F_OK), 0);
	conf->noaction = 0;

	// The list is emptied before the dest is freed so that conf keeps no pointer to freed memory.
	conf->dest_list.clear();
	pkg_dest_free(dest);
	// TearDown releases only arch_list, so this list has to be released here.
	nv_pair_list_deinit(&conf->pending_dests);
	hostsys_remove_tree(dir.c_str());
}

} // namespace

namespace
{

// The hook's signature has no context argument, so captured messages go into a global.
std::vector<std::pair<int, std::string>> hooked;

void hook(int level, const char *fmt, va_list ap)
{
	char buf[256];
	// The arguments are valid only during the call, so the message is formatted at once and stored
	// as a string. Text beyond 255 characters would be cut.
	vsnprintf(buf, sizeof(buf), fmt, ap);
	hooked.emplace_back(level, buf);
}

TEST(OpkgMessage, HookReceivesWhatPassesTheVerbosityTest)
{
	conf->verbosity = 2;
	conf->message_hook = hook;
	opkg_message(OPKG_ERROR, "e %d\n", 1);
	opkg_message(OPKG_INFO, "i %s\n", "x");
	opkg_message(OPKG_DEBUG, "d\n");
	conf->message_hook = nullptr;
	// At verbosity 2 the error and the info message get through, and the debug message is filtered
	// out before the hook.
	ASSERT_EQ(hooked.size(), 2u);
	EXPECT_EQ(hooked[0], (std::pair<int, std::string>{ OPKG_ERROR, "e 1\n" }));
	EXPECT_EQ(hooked[1], (std::pair<int, std::string>{ OPKG_INFO, "i x\n" }));
	// The count is global, so this also relies on earlier tests having freed their errors.
	EXPECT_EQ(opkg_error_count(), 0); // hooked errors are not collected
	conf->verbosity = 0;
	// With the hook removed, errors are collected again, and an error passes even at verbosity 0
	// while a notice does not.
	opkg_message(OPKG_ERROR, "kept\n");
	opkg_message(OPKG_NOTICE, "dropped\n");
	EXPECT_EQ(opkg_error_count(), 1);
	free_error_list();
	EXPECT_EQ(opkg_error_count(), 0);
	conf->verbosity = 1;
}

} // namespace
