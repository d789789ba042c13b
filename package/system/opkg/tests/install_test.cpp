// End-to-end runs of the opkg program against an offline root and a feed
// built by scripts/mkfeed, served as file URLs or over HTTP on 127.0.0.1.
#include "feed/feed_helper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostsys/fd.h"
#include "hostsys/run.h"
#include "hostsys/tree.h"

using namespace feedtest;

namespace
{

// The packages most cases use.  app needs libfoo (a version) and vi, which
// busybox provides.
const char *const kBaseFeed = R"J({"packages": [
 {"Package": "app", "Version": "1.0", "Depends": "libfoo (>= 1.0), vi",
  "files": {"usr/bin/app": "app1", "etc/app.conf": "conf1\n"}, "conffiles": ["etc/app.conf"],
  "scripts": {"preinst": "#!/bin/sh\necho preinst \"$@\" root=$PKG_ROOT off=$OFFLINE_ROOT >> \"$PKG_ROOT/log\"\n",
              "postinst": "#!/bin/sh\necho postinst \"$@\" >> \"$PKG_ROOT/log\"\n",
              "prerm": "#!/bin/sh\necho prerm \"$@\" >> \"$PKG_ROOT/log\"\n",
              "postrm": "#!/bin/sh\necho postrm \"$@\" >> \"$PKG_ROOT/log\"\n"}},
 {"Package": "libfoo", "Version": "1.2", "files": {"usr/lib/libfoo.so.1": "foo"},
  "symlinks": {"usr/lib/libfoo.so": "libfoo.so.1"}},
 {"Package": "busybox", "Version": "1.36", "Provides": "vi", "files": {"bin/busybox": "bb"}},
 {"Package": "needsold", "Version": "1", "Depends": "libfoo (>= 9)", "files": {"usr/bin/needsold": "x"}},
 {"Package": "missingdep", "Version": "1", "Depends": "nosuchthing", "files": {"usr/bin/missingdep": "x"}},
 {"Package": "predep", "Version": "1", "Pre-Depends": "libfoo", "files": {"usr/bin/predep": "x"}},
 {"Package": "either", "Version": "1", "Depends": "nosuchthing | libfoo (>= 1.1)", "files": {"usr/bin/either": "x"}},
 {"Package": "rival", "Version": "1", "Conflicts": "app", "files": {"usr/bin/rival": "x"}},
 {"Package": "thief", "Version": "1", "files": {"usr/bin/app": "stolen"}},
 {"Package": "heir", "Version": "1", "Replaces": "thief", "files": {"usr/bin/app": "heir"}},
 {"Package": "newbox", "Version": "1", "Conflicts": "busybox", "Replaces": "busybox", "Provides": "vi",
  "files": {"bin/busybox": "nb"}}
]})J";

// Fixture of all cases here. t comes first because root and feed are initialised from it, and
// members are built in order of declaration. out is the one buffer that every opkg() call hands to
// run(), so a check on it has to come before the next call.
struct Opkg : ::testing::Test {
	temp_dir t;
	std::string root = t / "root";
	std::string feed = t / "feed";
	std::string out;
	key_pair keys;

	void SetUp() override
	{
		mkdir(root.c_str(), 0755);
		run({ "mkdir", "-p", root + "/var/lock" });
		// The keys have to exist before build(), which passes keys.sec on to make_feed().
		keys = make_keys(t.path);
		build(kBaseFeed);
		conf("file://" + feed);
	}

	// Replaces the whole feed directory with one made from the JSON description. opkg goes on
	// using the index already stored under the root, so a test that changes the feed calls
	// update_ok() afterwards to make the new versions known.
	void build(const std::string &description, const std::string &dir = "")
	{
		std::string d = dir.empty() ? feed : dir;
		// Without this, packages of the former description and files that a test has altered would
		// stay beside the new ones.
		hostsys_remove_tree(d.c_str());
		make_feed(description, d, keys.sec);
	}

	void conf(const std::string &url, const std::string &extra = "")
	{
		// extra is appended as it stands after the arch line, so each option or dest line in it
		// brings its own newline.
		write_file(t / "opkg.conf",
		           "src/gz test " + url + "\ndest root /\narch all 1\n" + extra);
	}

	// Runs opkg with the test's configuration and offline root.
	int opkg(std::vector<std::string> args)
	{
		// The fixed options come first and the test's words follow, so args starts with the
		// command name and may end with further options. Tests that need another working
		// directory, or the process id while opkg runs, build their own argument list instead.
		std::vector<std::string> argv = {
			OPKG_BIN,         "-f", t / "opkg.conf", "-o", root, "--verify-program",
			opkg_key_script()
		};
		argv.insert(argv.end(), args.begin(), args.end());
		// The environment variable carries the directory of the test's own keys, made in SetUp().
		return run(argv, &out, { "OPKG_KEYS_DIR=" + keys.keys_dir });
	}

	std::string status() { return read_file(root + "/usr/lib/opkg/status"); }
	// The maintainer scripts of the test packages append to this file through PKG_ROOT. Where no
	// script has run yet, the tests expect an empty string.
	std::string log() { return read_file(root + "/log"); }
	bool has(const std::string &rel) { return exists(root + "/" + rel); }
	// True only for a fully installed package, whether its flag is ok or hold. One that is merely
	// unpacked counts as not installed, which FailingPostinstFailsConfigure and
	// ConfigureWithIntercepts look at through stanza().
	bool installed(const std::string &name)
	{
		std::string s = status();
		// The newline at the end makes the whole name match: a search for app does not stop at a
		// package called apple.
		size_t p = s.find("Package: " + name + "\n");
		if (p == std::string::npos)
			return false;
		// A blank line ends the stanza. The last one may have none, and then the text is taken to
		// the end of the file. Without this bound the status line of a later package could be
		// found instead.
		size_t e = s.find("\n\n", p);
		std::string stanza =
		        s.substr(p, e == std::string::npos ? std::string::npos : e - p);
		return stanza.find("Status: install ok installed") != std::string::npos ||
		       stanza.find("Status: install hold installed") != std::string::npos;
	}
	// Returns the package's status entry, or an empty string when there is none. An EXPECT_FALSE
	// on its contents therefore passes for an absent package too, so tests pair it with
	// installed() where that matters.
	std::string stanza(const std::string &name)
	{
		std::string s = status();
		size_t p = s.find("Package: " + name + "\n");
		if (p == std::string::npos)
			return "";
		size_t e = s.find("\n\n", p);
		return s.substr(p, e == std::string::npos ? std::string::npos : e - p);
	}
	// ASSERT_EQ returns from the function it stands in, so a failed update is reported and leaves
	// this helper, but the calling test goes on.
	void update_ok() { ASSERT_EQ(0, opkg({ "update" })) << out; }
};

bool contains(const std::string &hay, const std::string &needle)
{
	return hay.find(needle) != std::string::npos;
}

} // namespace

TEST_F(Opkg, UpdateWithSignatures)
{
	// A signature that cannot be fetched counts as a failed download and gives exit status 1,
	// while one that is fetched but does not verify gives 0. In both cases the index is dropped
	// unless --force-signature is given; the message is printed either way.
	struct Case {
		const char *name;
		const char *sig; // "good", "missing", "bad", "foreign"
		bool force;
		bool http;
		int rc;
		const char *message;
		bool index_kept;
	} cases[] = {
		{ "good over file", "good", false, false, 0, "Signature check passed.\n", true },
		{ "good over http", "good", false, true, 0, "Signature check passed.\n", true },
		{ "missing", "missing", false, false, 1, "Signature file download failed.\n",
		  false },
		{ "missing over http", "missing", false, true, 1,
		  "Signature file download failed.\n", false },
		{ "missing forced", "missing", true, false, 1, "Signature file download failed.\n",
		  true },
		{ "bad", "bad", false, false, 0, "Signature check failed.\n", false },
		{ "bad forced", "bad", true, false, 0, "Signature check failed.\n", true },
		{ "other key", "foreign", false, false, 0, "Signature check failed.\n", false },
	};
	// The second key pair lives in a directory of its own, while opkg is pointed at keys.keys_dir.
	// The signature made with it is well formed but comes from a key opkg is not given.
	temp_dir other;
	key_pair foreign = make_keys(other.path, "foreign");
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Earlier cases delete the signature or alter the index, so every case starts from a fresh
		// feed. "good" matches none of the branches below and leaves that feed as it is.
		build(kBaseFeed);
		std::string sig = feed + "/Packages.sig";
		if (!strcmp(c.sig, "missing"))
			unlink(sig.c_str());
		else if (!strcmp(c.sig, "bad"))
			write_file(feed + "/Packages",
			           read_file(feed + "/Packages") + "\nPackage: evil\nVersion: 1\n");
		else if (!strcmp(c.sig, "foreign"))
			run({ "signify-openbsd", "-S", "-s", foreign.sec, "-m", feed + "/Packages",
			      "-x", sig });
		// The gzip index must match the (possibly altered) plain one.
		run({ "sh", "-c",
		      "gzip -9nc '" + feed + "/Packages' > '" + feed + "/Packages.gz'" });
		// Declared outside the if so that the server stays up until the end of this case, through
		// the opkg run and the checks.
		std::unique_ptr<http_server> srv;
		if (c.http)
			srv = std::make_unique<http_server>(feed);
		conf(c.http ? srv->url() : "file://" + feed, "option check_signature 1\n");
		std::string lists = root + "/usr/lib/opkg/lists";
		// The root is shared by all cases. An index left by the previous case would make the
		// existence checks below say nothing about this run.
		unlink((lists + "/test").c_str());
		unlink((lists + "/test.sig").c_str());
		std::vector<std::string> args = { "update" };
		if (c.force)
			args.push_back("--force-signature");
		EXPECT_EQ(c.rc, opkg(args)) << out;
		// The offline root is joined to the lists directory with a "/".
		EXPECT_TRUE(contains(out, "Updated list of available packages in " + root +
		                                  "//usr/lib/opkg/lists/test\n"))
		        << out;
		EXPECT_TRUE(contains(out, c.message)) << out;
		// The removal message goes with a dropped index. Both forced cases keep theirs although
		// the signature is missing or bad, so they must not print it.
		EXPECT_EQ(!c.index_kept && !c.force,
		          contains(out, "Remove wrong Signature file.\n"))
		        << out;
		EXPECT_EQ(c.index_kept, exists(lists + "/test"));
		if (c.index_kept) {
			EXPECT_EQ(read_file(feed + "/Packages"), read_file(lists + "/test"));
		} else {
			EXPECT_FALSE(exists(lists + "/test.sig"));
		}
		// Nothing but the index and its signature stays in the directory.
		for (const std::string &f : tree(lists))
			EXPECT_TRUE(f == "test" || f == "test.sig") << f;
	}
}

// The exit status of update is the number of feeds that failed, and one failing feed does not stop
// the others.
TEST_F(Opkg, UpdateCountsFailedFeeds)
{
	// Two feeds read the same directory, one through Packages.gz and one through the plain
	// Packages, and the third points at a directory that does not exist. So the count starts at 1.
	write_file(t / "opkg.conf", "src/gz good file://" + feed + "\nsrc/gz gone file://" +
	                                    t.path + "/nowhere\nsrc plain file://" + feed +
	                                    "\ndest root /\n");
	EXPECT_EQ(1, opkg({ "update" })) << out;
	EXPECT_TRUE(contains(out, "*** Failed to download the package list from file://" + t.path +
	                                  "/nowhere/Packages.gz\n\n"));
	std::string lists = root + "/usr/lib/opkg/lists/";
	EXPECT_EQ(read_file(feed + "/Packages"), read_file(lists + "good"));
	EXPECT_EQ(read_file(feed + "/Packages"), read_file(lists + "plain"));
	EXPECT_FALSE(exists(lists + "gone"));
	// An empty feed is a good feed.
	build(R"({"packages": []})");
	// Still 1, from the missing directory alone: the two feeds without packages add nothing to the
	// count.
	EXPECT_EQ(1, opkg({ "update" })) << out;
	// Existence is checked apart from the contents, since an empty string alone would not tell an
	// empty index from an absent one.
	EXPECT_TRUE(exists(lists + "good"));
	EXPECT_EQ("", read_file(lists + "good"));
	build(kBaseFeed);
	// A corrupt compressed index is a failure too, and leaves nothing behind.
	write_file(feed + "/Packages.gz", "not gzip at all");
	// The feed "good" now fails along with "gone", which makes 2. "plain" does not read the
	// compressed file and still succeeds.
	EXPECT_EQ(2, opkg({ "update" })) << out;
}

TEST_F(Opkg, InstallWithDependenciesAndProvides)
{
	update_ok();
	// With an offline root the postinst is skipped by default, and the log check below expects its
	// line, so it is forced here.
	ASSERT_EQ(0, opkg({ "install", "app", "--force-postinstall" })) << out;
	EXPECT_EQ("app1", read_file(root + "/usr/bin/app"));
	EXPECT_EQ("foo", read_file(root + "/usr/lib/libfoo.so.1"));
	EXPECT_TRUE(is_symlink(root + "/usr/lib/libfoo.so"));
	EXPECT_EQ("bb", read_file(root + "/bin/busybox"));
	for (const char *p : { "app", "libfoo", "busybox" })
		EXPECT_TRUE(installed(p)) << p << "\n" << status();
	// Only what was asked for by name goes without the mark. The mark on the two dependencies is
	// what lets --autoremove take them away later.
	EXPECT_FALSE(contains(stanza("app"), "Auto-Installed"));
	EXPECT_TRUE(contains(stanza("libfoo"), "Auto-Installed: yes"));
	EXPECT_TRUE(contains(stanza("busybox"), "Auto-Installed: yes"));
	// Dependencies are unpacked before the package that needs them.
	EXPECT_LT(out.find("Installing libfoo"), out.find("Installing app"));
	// The whole log is compared, which works because libfoo and busybox have no scripts. PKG_ROOT
	// ends in a slash, being the offline root joined with the destination "/", while OFFLINE_ROOT
	// is the path as given to -o.
	EXPECT_EQ("preinst install root=" + root + "/ off=" + root + "\npostinst configure\n",
	          log());
	std::string list = read_file(root + "/usr/lib/opkg/info/app.list");
	EXPECT_TRUE(contains(list, "/usr/bin/app\n")) << list;
	EXPECT_TRUE(contains(list, "/etc/app.conf\n")) << list;
	// File lists hold paths as seen from inside the root, so they stay valid when the root is
	// later used as the real one.
	EXPECT_FALSE(contains(list, root)) << list;
	// Already installed: nothing to do.
	EXPECT_EQ(0, opkg({ "install", "app" })) << out;
	EXPECT_TRUE(contains(out, "up to date")) << out;
}

TEST_F(Opkg, OfflineRootSkipsPostinstUnlessForced)
{
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "app" })) << out;
	// Skipping the postinst does not hold the package back in the unpacked state. The preinst runs
	// all the same.
	EXPECT_TRUE(installed("app"));
	EXPECT_FALSE(contains(log(), "postinst"));
	EXPECT_TRUE(contains(log(), "preinst install"));
}

TEST_F(Opkg, UnsatisfiableDependencies)
{
	update_ok();
	// The feed has libfoo 1.2, so "libfoo (>= 9)" cannot be met, while "nosuchthing | libfoo (>=
	// 1.1)" can, through its second alternative. The order of the rows matters: a package is
	// refused first and only then forced in, as the forced rows leave it installed for the rest of
	// the test.
	struct Case {
		const char *pkg;
		std::vector<std::string> opts;
		int rc;
		bool pkg_installed;
		const char *missing; // expected in the error, or ""
	} cases[] = {
		{ "missingdep", {}, 255, false, "nosuchthing" },
		{ "predep", { "--noaction" }, 0, false, "" },
		{ "either", { "--noaction" }, 0, false, "" },
		{ "needsold", {}, 255, false, "libfoo (>= 9)" },
		{ "missingdep", { "--force-depends" }, 0, true, "" },
		{ "needsold", { "--nodeps" }, 0, true, "" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.pkg) + (c.opts.empty() ? "" : " " + c.opts[0]));
		// Taken anew in each round, because the forced rows at the end of the table do change the
		// root.
		auto before = tree(root);
		std::vector<std::string> args = { "install", c.pkg };
		args.insert(args.end(), c.opts.begin(), c.opts.end());
		EXPECT_EQ(c.rc, opkg(args)) << out;
		EXPECT_EQ(c.pkg_installed, installed(c.pkg)) << out;
		if (*c.missing) {
			EXPECT_TRUE(contains(out, "Cannot satisfy the following dependencies for " +
			                                  std::string(c.pkg)))
			        << out;
			EXPECT_TRUE(contains(out, c.missing)) << out;
			EXPECT_EQ(before, tree(root));
		}
	}
	// --nodeps pulled nothing in.
	EXPECT_FALSE(installed("libfoo"));
	// Pre-Depends and the satisfiable alternative pull libfoo in.
	for (const char *p : { "predep", "either" }) {
		// libfoo is absent at the start of each round: the table left it out, and the autoremove
		// at the end of the round takes it away again. Only so does the order of the two messages
		// get tested both times.
		ASSERT_EQ(0, opkg({ "install", p })) << out;
		EXPECT_TRUE(installed(p));
		EXPECT_TRUE(installed("libfoo"));
		// find() gives npos, the largest value, when the text is missing, so a run that did not
		// install libfoo fails this check as well.
		EXPECT_LT(out.find("Installing libfoo"), out.find(std::string("Installing ") + p))
		        << out;
		ASSERT_EQ(0, opkg({ "remove", p, "--autoremove" })) << out;
		EXPECT_FALSE(installed("libfoo"));
	}
}

TEST_F(Opkg, ConflictsAndFileClashes)
{
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "app" })) << out;
	// tree() lists names, not contents, so the status file is saved as text beside it. A refused
	// install has to leave both as they were.
	auto before = tree(root);
	std::string st = status();

	// rival itself declares the conflict with app, and without a Replaces it is refused.
	EXPECT_EQ(255, opkg({ "install", "rival" })) << out;
	EXPECT_TRUE(contains(out, "conflicts with installed package app")) << out;
	EXPECT_EQ(before, tree(root));
	EXPECT_EQ(st, status());

	// thief declares no relation to app at all; it merely ships the same path, usr/bin/app.
	EXPECT_EQ(255, opkg({ "install", "thief" })) << out;
	EXPECT_TRUE(contains(out, "wants to install file /usr/bin/app")) << out;
	EXPECT_TRUE(contains(out, "already provided by package  * app")) << out;
	EXPECT_EQ("app1", read_file(root + "/usr/bin/app"));
	EXPECT_EQ(before, tree(root));

	EXPECT_EQ(0, opkg({ "install", "thief", "--force-overwrite" })) << out;
	EXPECT_EQ("stolen", read_file(root + "/usr/bin/app"));
	// Replaces lets a package take a file over without force.
	EXPECT_EQ(0, opkg({ "install", "heir" })) << out;
	EXPECT_EQ("heir", read_file(root + "/usr/bin/app"));
	// Removing the package that lost the file keeps the new owner's copy.
	EXPECT_EQ(0, opkg({ "remove", "thief" })) << out;
	EXPECT_EQ("heir", read_file(root + "/usr/bin/app"));
}

TEST_F(Opkg, ConflictingPackageThatReplacesTakesOver)
{
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "app" })) << out;
	// newbox conflicts with busybox and replaces it, so busybox is removed instead of the install
	// being refused. app still needs vi, and newbox provides it, so that dependency stays met.
	ASSERT_EQ(0, opkg({ "install", "newbox" })) << out;
	EXPECT_TRUE(installed("newbox"));
	EXPECT_FALSE(installed("busybox"));
	// Both packages ship this path. Removing busybox must not take away the copy that newbox has
	// put there.
	EXPECT_EQ("nb", read_file(root + "/bin/busybox"));
	EXPECT_FALSE(exists(root + "/usr/lib/opkg/info/busybox.list"));
}

TEST_F(Opkg, ConffilesOnUpgrade)
{
	// The first match is the entry of app, and 16 is the length of the quoted key and value,
	// "Version": "1.0". A text of another length in the feed needs that number changed, or the
	// JSON is damaged.
	const std::string v2 = std::string(kBaseFeed).replace(
	        std::string(kBaseFeed).find(R"("Version": "1.0")"), 16, R"("Version": "2.0")");
	std::string v2feed = v2;
	v2feed.replace(v2feed.find("\"app1\""), 6, "\"app2\"");
	v2feed.replace(v2feed.find("conf1"), 5, "conf2");
	// user_edit says whether the conffile is changed between the two versions. beside says whether
	// the new version's conffile is expected next to the kept one, under the name app.conf-opkg.
	struct Case {
		const char *name;
		bool user_edit;
		std::vector<std::string> opts;
		const char *conf_after;
		bool beside;
	} cases[] = {
		{ "untouched conffile is replaced", false, {}, "conf2\n", false },
		{ "changed conffile is kept", true, {}, "mine\n", true },
		{ "force-maintainer overwrites", true, { "--force-maintainer" }, "conf2\n", false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh root for each case also drops the log, so the script lines checked below come
		// from this case alone. The lock directory goes with it and is made again.
		hostsys_remove_tree(root.c_str());
		run({ "mkdir", "-p", root + "/var/lock" });
		build(kBaseFeed);
		update_ok();
		ASSERT_EQ(0, opkg({ "install", "app", "--force-postinstall" })) << out;
		if (c.user_edit)
			write_file(root + "/etc/app.conf", "mine\n");
		build(v2feed);
		update_ok();
		std::vector<std::string> args = { "upgrade", "app", "--force-postinstall" };
		args.insert(args.end(), c.opts.begin(), c.opts.end());
		// The opts of the case come last, after the words that every case shares. The postinst is
		// forced again, since the log check expects it for the upgrade too.
		ASSERT_EQ(0, opkg(args)) << out;
		EXPECT_TRUE(contains(stanza("app"), "Version: 2.0")) << status();
		EXPECT_EQ("app2", read_file(root + "/usr/bin/app"));
		EXPECT_EQ(c.conf_after, read_file(root + "/etc/app.conf"));
		EXPECT_EQ(c.beside, exists(root + "/etc/app.conf-opkg"));
		if (c.beside) {
			EXPECT_EQ("conf2\n", read_file(root + "/etc/app.conf-opkg"));
		}
		// On an upgrade the removal scripts are given the version being installed, 2.0, and the
		// install scripts the one being left, 1.0. The preinst line goes on with its root, so the
		// pattern stops before its end.
		EXPECT_TRUE(contains(log(), "prerm upgrade 2.0\npreinst upgrade 1.0")) << log();
		EXPECT_TRUE(contains(log(), "postrm upgrade 2.0\npostinst configure 1.0\n"))
		        << log();
		// list-changed-conffiles agrees with what was kept.
		ASSERT_EQ(0, opkg({ "list-changed-conffiles" })) << out;
		// After a forced overwrite the file is that of the new package again, so only the case
		// that kept the edit lists it.
		EXPECT_EQ(c.beside, contains(out, "/etc/app.conf")) << out;
	}
}

TEST_F(Opkg, RemoveWithDependentsAndAutoremove)
{
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "app", "--force-postinstall" })) << out;
	// The edit makes this a changed conffile, which has to survive the removal of its package
	// further down.
	write_file(root + "/etc/app.conf", "edited\n");

	// A refused removal names the packages that stand in its way, one per line after a tab, and
	// keeps the files.
	EXPECT_EQ(255, opkg({ "remove", "libfoo" })) << out;
	EXPECT_TRUE(contains(out, "Package libfoo is depended upon by packages:\n\tapp\n")) << out;
	EXPECT_TRUE(installed("libfoo"));
	EXPECT_TRUE(has("usr/lib/libfoo.so.1"));

	// A provider may go when another one remains... there is none here.
	EXPECT_EQ(255, opkg({ "remove", "busybox" })) << out;

	// app was the only package that needed the other two, and both are marked as automatically
	// installed, so they go with it.
	ASSERT_EQ(0, opkg({ "remove", "app", "--autoremove" })) << out;
	for (const char *p : { "app", "libfoo", "busybox" })
		EXPECT_FALSE(installed(p)) << p;
	EXPECT_FALSE(has("usr/bin/app"));
	EXPECT_FALSE(has("usr/lib/libfoo.so"));
	EXPECT_FALSE(has("usr/lib/libfoo.so.1"));
	EXPECT_EQ("edited\n", read_file(root + "/etc/app.conf")); // changed conffile kept
	EXPECT_FALSE(has("usr/lib/opkg/info/app.list"));
	EXPECT_FALSE(has("usr/lib/opkg/info/app.control"));
	// Unlike the postinst, the removal scripts run in an offline root without being forced.
	EXPECT_TRUE(contains(log(), "prerm remove\npostrm remove\n")) << log();

	ASSERT_EQ(0, opkg({ "install", "app" })) << out;
	// The option removes app together with libfoo. busybox then has no dependent left either, but
	// stays.
	ASSERT_EQ(0, opkg({ "remove", "libfoo", "--force-removal-of-dependent-packages" })) << out;
	EXPECT_FALSE(installed("app"));
	EXPECT_FALSE(installed("libfoo"));
	EXPECT_TRUE(installed("busybox")); // no autoremove asked for

	// A pattern that matches no package is not an error: the status is 0 and only the message
	// tells.
	EXPECT_EQ(0, opkg({ "remove", "nothing-like-this*" })) << out;
	EXPECT_TRUE(contains(out, "No packages removed.\n")) << out;
}

TEST_F(Opkg, RemovalThatNeedsForce)
{
	build(R"({"packages": [{"Package": "stubborn", "Version": "1", "files": {"usr/bin/s": "x"},
	          "scripts": {"prerm": "#!/bin/sh\nexit 3\n"}},
	         {"Package": "core", "Version": "1", "Essential": "yes", "files": {"usr/bin/c": "x"}}]})");
	update_ok();
	// Each row names a package, a file of it, the option that gets it removed and the message of
	// the refusal. The plain removal must change nothing, since the forced one after it needs the
	// package still installed.
	struct Case {
		const char *pkg, *file, *force, *message;
	} cases[] = {
		{ "stubborn", "usr/bin/s", "--force-remove", "prerm script failed" },
		{ "core", "usr/bin/c", "--force-removal-of-essential-packages",
		  "Refusing to remove essential package core" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.pkg);
		ASSERT_EQ(0, opkg({ "install", c.pkg })) << out;
		EXPECT_EQ(255, opkg({ "remove", c.pkg })) << out;
		EXPECT_TRUE(contains(out, c.message)) << out;
		EXPECT_TRUE(installed(c.pkg));
		EXPECT_TRUE(has(c.file));
		// The prerm of stubborn exits with 3 on this run as well; the option makes the removal go
		// on in spite of it.
		EXPECT_EQ(0, opkg({ "remove", c.pkg, c.force })) << out;
		EXPECT_FALSE(installed(c.pkg));
		EXPECT_FALSE(has(c.file));
	}
}

TEST_F(Opkg, HoldBlocksUpgrade)
{
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "libfoo" })) << out;
	ASSERT_EQ(0, opkg({ "flag", "hold", "libfoo" })) << out;
	EXPECT_TRUE(contains(out, "Setting flags for package libfoo to hold.\n")) << out;
	EXPECT_TRUE(contains(stanza("libfoo"), "Status: install hold installed")) << status();
	std::string v2 = kBaseFeed;
	// "1.2" with its closing quote occurs as a version only for libfoo; busybox has "1.36". The
	// replacement has the same 16 characters.
	v2.replace(v2.find(R"("Version": "1.2")"), 16, R"("Version": "1.3")");
	build(v2);
	update_ok();
	// A held package is passed over without an error, so the status is 0 and only the version
	// shows that nothing was done.
	EXPECT_EQ(0, opkg({ "upgrade", "libfoo" })) << out;
	EXPECT_TRUE(contains(stanza("libfoo"), "Version: 1.2")) << status();
	ASSERT_EQ(0, opkg({ "flag", "ok", "libfoo" })) << out;
	EXPECT_EQ(0, opkg({ "upgrade", "libfoo" })) << out;
	EXPECT_TRUE(contains(stanza("libfoo"), "Version: 1.3")) << status();
	// Unknown packages are reported; the flag still returns 0.
	EXPECT_EQ(0, opkg({ "flag", "hold", "nosuch" })) << out;
	EXPECT_TRUE(contains(out, "Package nosuch is not installed.")) << out;
}

TEST_F(Opkg, ConfigureWithIntercepts)
{
	// The postinst logs its argument, then writes a script called restart into the intercept
	// directory, and last logs whether PATH begins with the intercept path. PKG_ROOT is filled in
	// by printf while the postinst runs, so restart holds the finished path of the log.
	build(R"({"packages": [{"Package": "svc", "Version": "1", "files": {"etc/init.d/svc": "#!/bin/sh\n"},
	  "scripts": {"postinst": "#!/bin/sh\necho configured \"$1\" >> \"$PKG_ROOT/log\"\nprintf '#!/bin/sh\\necho intercepted >> %s/log\\n' \"$PKG_ROOT\" > \"$OPKG_INTERCEPT_DIR/restart\"\nchmod +x \"$OPKG_INTERCEPT_DIR/restart\"\ncase \"$PATH\" in /usr/share/opkg/intercept:*) echo path-ok >> \"$PKG_ROOT/log\";; esac\n"}}]})");
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "svc" })) << out; // offline: postinst not run
	EXPECT_EQ("", log());
	// The install has marked svc as installed although its postinst was skipped. Setting it back
	// to unpacked gives configure something to do.
	ASSERT_EQ(0, opkg({ "flag", "unpacked", "svc" })) << out;
	EXPECT_TRUE(contains(stanza("svc"), "install ok unpacked")) << status();
	ASSERT_EQ(0, opkg({ "configure", "--force-postinstall" })) << out;
	EXPECT_TRUE(contains(out, "Configuring svc.\n")) << out;
	// The order shows that restart runs after the postinst has finished, as its line comes behind
	// path-ok.
	EXPECT_EQ("configured configure\npath-ok\nintercepted\n", log());
	EXPECT_TRUE(installed("svc"));
	// Nothing left of the intercept directory.
	EXPECT_EQ(0, opkg({ "configure", "--force-postinstall" })) << out;
	// svc is installed by now, so its postinst does not run again. A restart script left over from
	// the first run would have added another line.
	EXPECT_EQ("configured configure\npath-ok\nintercepted\n", log());
}

TEST_F(Opkg, FailingPostinstFailsConfigure)
{
	build(R"({"packages": [{"Package": "bad", "Version": "1", "files": {"x": "x"},
	          "scripts": {"postinst": "#!/bin/sh\nexit 1\n"}}]})");
	update_ok();
	// The package is unpacked before its postinst runs, so a failure there leaves it in that state
	// instead of undoing the install.
	EXPECT_EQ(255, opkg({ "install", "bad", "--force-postinstall" })) << out;
	EXPECT_TRUE(contains(stanza("bad"), "unpacked")) << status();
}

TEST_F(Opkg, DownloadChecksChecksums)
{
	update_ok();
	temp_dir cwd;
	// opkg() has no way to set the working directory, and download writes into it. The command is
	// therefore put together here and run by a shell that first changes to cwd.
	std::vector<std::string> argv = { OPKG_BIN, "-f",       t / "opkg.conf", "-o",
		                          root,     "download", "libfoo" };
	std::string cmd = "cd '" + cwd.path + "' && exec";
	// Single quotes keep each word whole for the shell, as long as no path contains a quote
	// itself.
	for (auto &a : argv)
		cmd += " '" + a + "'";
	ASSERT_EQ(0, run({ "sh", "-c", cmd }, &out)) << out;
	EXPECT_TRUE(contains(out, "Downloaded libfoo as libfoo_1.2_all.ipk.\n")) << out;
	EXPECT_EQ(read_file(feed + "/libfoo_1.2_all.ipk"), read_file(cwd / "libfoo_1.2_all.ipk"));
	// The good copy has to go first, or the check that nothing is left would find it.
	unlink((cwd / "libfoo_1.2_all.ipk").c_str());
	// A file that does not match the index is refused and deleted.
	write_file(feed + "/libfoo_1.2_all.ipk", "tampered");
	// The stored index still describes the old file, since there was no build or update in
	// between, so the eight bytes now in the feed cannot match it.
	EXPECT_EQ(255, run({ "sh", "-c", cmd }, &out)) << out;
	EXPECT_TRUE(contains(out, "Failed to download libfoo")) << out;
	EXPECT_FALSE(exists(cwd / "libfoo_1.2_all.ipk"));
	// The same in an install: nothing installed, the download deleted.
	EXPECT_EQ(255, opkg({ "install", "libfoo" })) << out;
	EXPECT_TRUE(contains(out, "mismatch")) << out;
	EXPECT_FALSE(installed("libfoo"));
}

TEST_F(Opkg, NoactionChangesNothing)
{
	update_ok();
	auto before = tree(root);
	EXPECT_EQ(0, opkg({ "install", "app", "--noaction" })) << out;
	// The usual progress message is printed although nothing is done, so it is no sign of an
	// install.
	EXPECT_TRUE(contains(out, "Installing app (1.0) to root...")) << out;
	EXPECT_EQ(before, tree(root));
	ASSERT_EQ(0, opkg({ "install", "app" })) << out;
	before = tree(root);
	// A removal that only rewrote the status file would not show in the names that tree() lists,
	// so its text is compared as well.
	std::string st = status();
	EXPECT_EQ(0, opkg({ "remove", "app", "--autoremove", "--noaction" })) << out;
	EXPECT_EQ(before, tree(root));
	EXPECT_EQ(st, status());
}

TEST_F(Opkg, DownloadOnlyLeavesRootAlone)
{
	update_ok();
	auto before = tree(root);
	// The cache lies outside the root. That way the root can be compared as a whole while the
	// package and its dependency are looked for in the cache.
	EXPECT_EQ(0, opkg({ "install", "app", "--download-only", "--cache", t / "cache" })) << out;
	EXPECT_EQ(before, tree(root));
	EXPECT_TRUE(exists(t / "cache/app_1.0_all.ipk"));
	EXPECT_TRUE(exists(t / "cache/libfoo_1.2_all.ipk"));
}

TEST_F(Opkg, InstallFromFileUrlAndHttp)
{
	http_server srv(feed);
	struct Case {
		std::string word;
	} cases[] = {
		{ feed + "/libfoo_1.2_all.ipk" },
		{ "file://" + feed + "/libfoo_1.2_all.ipk" },
		{ srv.url() + "/libfoo_1.2_all.ipk" },
	};
	// No update has run yet, so there is no stored index: the package comes entirely from the word
	// given. libfoo suits this because it has no dependencies, and removing it lets the next word
	// start from the same state.
	for (auto &c : cases) {
		SCOPED_TRACE(c.word);
		ASSERT_EQ(0, opkg({ "install", c.word })) << out;
		EXPECT_TRUE(installed("libfoo"));
		EXPECT_EQ("foo", read_file(root + "/usr/lib/libfoo.so.1"));
		ASSERT_EQ(0, opkg({ "remove", "libfoo" })) << out;
		EXPECT_FALSE(has("usr/lib/libfoo.so.1"));
	}
	EXPECT_EQ(255, opkg({ "install", srv.url() + "/missing.ipk" })) << out;
	// A whole feed over HTTP.
	conf(srv.url(), "option check_signature 1\n");
	// From here on the packages are found by name again, and the signature is fetched over HTTP
	// like the index.
	update_ok();
	EXPECT_TRUE(contains(out, "Signature check passed.")) << out;
	ASSERT_EQ(0, opkg({ "install", "app" })) << out;
	EXPECT_TRUE(installed("app"));
}

TEST_F(Opkg, TarOuterFormatAndXz)
{
	// t1 differs in the outer container of the package file and t2 in the compression inside it;
	// one install has to read both.
	build(R"({"packages": [{"Package": "t1", "Version": "1", "outer": "tgz", "files": {"usr/t1": "1"}},
	                        {"Package": "t2", "Version": "1", "compression": "xz", "files": {"usr/t2": "2"}}]})");
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "t1", "t2" })) << out;
	EXPECT_EQ("1", read_file(root + "/usr/t1"));
	EXPECT_EQ("2", read_file(root + "/usr/t2"));
}

TEST_F(Opkg, UnsafePackagesInstallNothing)
{
	// Four ways to write outside the root: an absolute name, a name with "..", and files placed
	// below a symlink that the package itself brings, with an absolute and with a relative target.
	// The root and OUT share a parent, so "../OUT" seen from the root is the directory that is
	// checked.
	const char *cases[] = {
		R"({"name": "/OUT/abs", "content": "x"})",
		R"({"name": "./../OUT/dd", "content": "x"})",
		R"({"name": "./esc", "type": "symlink", "target": "@OUT@"}, {"name": "./esc/f", "content": "x"})",
		R"({"name": "./up", "type": "symlink", "target": "../OUT"}, {"name": "./up/f", "content": "x"})",
	};
	std::string outside = t / "OUT";
	mkdir(outside.c_str(), 0755);
	for (const char *raw : cases) {
		SCOPED_TRACE(raw);
		std::string members = raw;
		// Puts in the real path for each placeholder, which only the absolute symlink uses. The
		// loop ends because the path does not contain the placeholder itself.
		for (size_t p; (p = members.find("@OUT@")) != std::string::npos;)
			members.replace(p, 5, outside);
		build(R"({"packages": [{"Package": "evil", "Version": "1", "files": {"usr/bin/evil": "x"},
		          "scripts": {"preinst": "#!/bin/sh\ntouch \"$PKG_ROOT/ran\"\n"},
		          "raw_members": [)" +
		      members + "]}]}");
		update_ok();
		// Taken after the update, which stores an index in the root, so any difference comes from
		// the install.
		auto before = tree(root);
		EXPECT_EQ(255, opkg({ "install", "evil" })) << out;
		EXPECT_TRUE(contains(out, "Refusing to install evil")) << out;
		EXPECT_TRUE(tree(outside).empty());
		EXPECT_EQ(before, tree(root)); // no files, no scripts run, no status
		EXPECT_FALSE(installed("evil"));
	}
}

TEST_F(Opkg, ReinstallAndDowngrade)
{
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "app" })) << out;
	write_file(root + "/usr/lib/libfoo.so.1", "damaged");
	// The feed has the same version as the root, so without the option the install would find
	// libfoo up to date and leave the damaged file.
	ASSERT_EQ(0, opkg({ "install", "libfoo", "--force-reinstall" })) << out;
	EXPECT_EQ("foo", read_file(root + "/usr/lib/libfoo.so.1"));
	EXPECT_TRUE(installed("libfoo"));
	EXPECT_TRUE(installed("app")); // its dependent stays
	// An older version is installed only when asked for.
	std::string old = kBaseFeed;
	old.replace(old.find(R"("Version": "1.2")"), 16, R"("Version": "1.1")");
	build(old);
	update_ok();
	// The feed now offers 1.1 while 1.2 is installed. That counts as up to date, with status 0,
	// and the version stays.
	EXPECT_EQ(0, opkg({ "install", "libfoo" })) << out;
	EXPECT_TRUE(contains(out, "Package libfoo (1.2) installed in root is up to date.\n"))
	        << out;
	EXPECT_TRUE(contains(stanza("libfoo"), "Version: 1.2"));
	EXPECT_EQ(0, opkg({ "install", "libfoo", "--force-downgrade" })) << out;
	EXPECT_TRUE(contains(stanza("libfoo"), "Version: 1.1")) << status();
}

TEST_F(Opkg, NamedDestination)
{
	// The destination is joined to the offline root like "/" is, so its files land in root/ram. It
	// keeps its own status file and info directory there.
	conf("file://" + feed, "dest ram /ram\n");
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "libfoo", "-d", "ram" })) << out;
	EXPECT_EQ("foo", read_file(root + "/ram/usr/lib/libfoo.so.1"));
	EXPECT_FALSE(has("usr/lib/libfoo.so.1"));
	EXPECT_TRUE(contains(read_file(root + "/ram/usr/lib/opkg/status"), "Package: libfoo\n"));
	// The recorded paths include the /ram of the destination.
	EXPECT_TRUE(contains(read_file(root + "/ram/usr/lib/opkg/info/libfoo.list"),
	                     "/ram/usr/lib/libfoo.so.1\n"));
	// Only the named destination is looked at. A package absent there is reported, but the status
	// is still 0.
	EXPECT_EQ(0, opkg({ "upgrade", "busybox", "-d", "ram" })) << out;
	EXPECT_TRUE(contains(out, "Package busybox not installed in ram.\n")) << out;
	ASSERT_EQ(0, opkg({ "remove", "libfoo", "-d", "ram" })) << out;
	EXPECT_FALSE(exists(root + "/ram/usr/lib/libfoo.so.1"));
}

TEST_F(Opkg, UnusablePackageNamesAreRefused)
{
	// The index names the package so that its info files would land
	// outside the info directory.
	build(R"({"packages": [{"Package": "plain", "Version": "1", "files": {"usr/x": "x"},
	          "index_extra": {"Package": "../../../escape"}}]})");
	update_ok();
	auto before = tree(root);
	EXPECT_EQ(255, opkg({ "install", "../../../escape" })) << out;
	EXPECT_TRUE(contains(out, "Cannot install package ../../../escape")) << out;
	// Three steps up from root/usr/lib/opkg/info lead to root/usr, so an info file written under
	// this name would show up in the tree.
	EXPECT_EQ(before, tree(root));
	EXPECT_FALSE(exists(t / "escape.list"));
}

TEST_F(Opkg, InterruptedInstallLeavesReadableStatus)
{
	// The preinst writes its process id to a temporary name and renames it, so once the marker
	// exists the number in it is complete. exec keeps that id for the sleep, which is how the test
	// can end it later.
	std::string marker = t / "marker";
	build(R"({"packages": [
	  {"Package": "slow", "Version": "1", "Depends": "libfoo", "files": {"usr/bin/slow": "x"},
	   "scripts": {"preinst": "#!/bin/sh\necho $$ > )" +
	      marker + R"(.tmp\nmv )" + marker + R"(.tmp )" + marker + R"(\nexec sleep 20\n"}},
	  {"Package": "libfoo", "Version": "1.2", "files": {"usr/lib/libfoo.so.1": "foo"}}]})");
	update_ok();
	// This local hides the fixture's log() in the rest of the test.
	hostsys_fd log(
	        open((t / "sigint.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	ASSERT_TRUE(log);
	hostsys_run_opts o;
	o.stdout_fd = log.get();
	o.err_to_out = true;
	o.new_process_group = true;
	hostsys_child c;
	// Started directly instead of through opkg(), because the signal has to be sent while the
	// program is still running.
	ASSERT_EQ(0, hostsys_start(std::vector<std::string>{ OPKG_BIN, "-f", t / "opkg.conf", "-o",
	                                                     root, "install", "slow" },
	                           o, &c));
	const pid_t pid = c.pid;
	// Waits at least 10 seconds in all, 2000 times 5 ms, for the preinst to start. By then libfoo,
	// on which slow depends, is already unpacked.
	for (int i = 0; i < 2000 && !exists(marker); i++)
		usleep(5000);
	ASSERT_TRUE(exists(marker));
	// Only the opkg process gets the signal, not its group, so the sleeping preinst is dealt with
	// separately below.
	kill(pid, SIGINT);
	int st = 0;
	waitpid(pid, &st, 0);
	pid_t sleeper = atoi(read_file(marker).c_str());
	// atoi gives 0 for text that is no number, and kill() with 0 would hit the test's own process
	// group.
	if (sleeper > 0)
		kill(sleeper, SIGKILL);
	// opkg has to catch the signal and exit by itself. The status is then 128 plus 2, the number
	// of SIGINT; a process killed by the signal would fail here.
	ASSERT_TRUE(WIFEXITED(st));
	EXPECT_EQ(130, WEXITSTATUS(st));
	EXPECT_TRUE(contains(read_file(t / "sigint.out"),
	                     "Interrupted. Writing out status database.\n"));
	// The dependency unpacked before the interrupt is recorded; the next
	// run reads the database and finishes the job.
	EXPECT_TRUE(contains(stanza("libfoo"), "Version: 1.2")) << status();
	ASSERT_EQ(0, opkg({ "status" })) << out;
	EXPECT_FALSE(contains(out, "Collected errors")) << out;
	// The new slow has no preinst, so the second install does not stop in a sleep and nothing
	// writes the marker again.
	unlink(marker.c_str());
	build(R"({"packages": [
	  {"Package": "slow", "Version": "1", "Depends": "libfoo", "files": {"usr/bin/slow": "x"}},
	  {"Package": "libfoo", "Version": "1.2", "files": {"usr/lib/libfoo.so.1": "foo"}}]})");
	update_ok();
	ASSERT_EQ(0, opkg({ "install", "slow" })) << out;
	EXPECT_TRUE(installed("slow"));
	EXPECT_TRUE(installed("libfoo"));
}
