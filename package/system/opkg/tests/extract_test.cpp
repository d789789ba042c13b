// Package-file reading, path safety and staged extraction.
#include "feed/feed_helper.h"
#include "libopkg/pkg_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace feedtest;

namespace
{

// Wraps extra into a feed description holding one package, p version 1. The fixed text before
// extra ends in a comma, so extra has to hold at least one JSON member: `"files": {"a": "1"}`
// works, while an empty string would leave a dangling comma that is not valid JSON.
std::string one_package(const std::string &extra)
{
	return R"({"packages": [{"Package": "p", "Version": "1", )" + extra + "}]}";
}

// Ties the package file to the lifetime of its directory: dir is constructed before the body runs
// make_feed into it, and its destructor deletes the tree, so ipk names a file only while the Built
// object lives.
struct Built {
	temp_dir dir;
	std::string ipk;
	explicit Built(const std::string &extra)
	{
		make_feed(one_package(extra), dir / "feed");
		ipk = dir / "feed/p_1_all.ipk";
	}
};

} // namespace

TEST(Extract, ReadsControlOfEveryOuterFormatAndCompression)
{
	for (const char *fmt :
	     { R"("outer": "ar")", R"("outer": "tgz")", R"("outer": "ar", "compression": "xz")",
	       R"("outer": "tgz", "compression": "xz")" }) {
		SCOPED_TRACE(fmt);
		// In these raw strings \n reaches the JSON text as two characters and becomes a newline
		// when the description is parsed. That is why postinst is compared below with a string
		// holding real line breaks.
		Built b(std::string(fmt) + R"(, "Depends": "q", "files": {"usr/bin/p": "hello"},
		        "conffiles": ["etc/p.conf"], "scripts": {"postinst": "#!/bin/sh\nexit 0\n"})");
		pkg_source src{ b.ipk.c_str() };
		std::map<std::string, std::string> ctl;
		std::string why;
		ASSERT_EQ(0, pkg_archive_read_control(src, &ctl, &why)) << why;
		EXPECT_NE(std::string::npos, ctl["control"].find("Package: p\n"));
		EXPECT_NE(std::string::npos, ctl["control"].find("Depends: q\n"));
		// The description gives etc/p.conf, but the control member lists installed paths, one per
		// line, each with a leading slash.
		EXPECT_EQ("/etc/p.conf\n", ctl["conffiles"]);
		EXPECT_EQ("#!/bin/sh\nexit 0\n", ctl["postinst"]);
		std::vector<pkg_member> m;
		ASSERT_EQ(0, pkg_archive_list_data(src, &m, &why)) << why;
		std::vector<std::string> names;
		for (auto &x : m)
			names.push_back(x.path);
		// Only usr/bin/p was described, so its parent directories must be listed as members too.
		// The names are compared unsorted, which also fixes the order: a directory comes before
		// what it contains.
		EXPECT_EQ((std::vector<std::string>{ "usr", "usr/bin", "usr/bin/p" }), names);
	}
}

TEST(Extract, RejectsDamagedPackages)
{
	temp_dir d;
	struct Case {
		const char *name;
		std::string body;
	} cases[] = {
		{ "empty", "" },
		{ "text", "this is not a package\n" },
		{ "ar without members", "!<arch>\n" },
		{ "truncated ar",
		  "!<arch>\ndebian-binary/  1700000000  0     0     100644  4         `\n2." },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		write_file(d / "bad.ipk", c.body);
		// A null path with a pointer and a length makes the source read from memory; the bytes
		// belong to c.body, which outlives both calls.
		pkg_source src{ nullptr, c.body.data(), c.body.size() };
		std::map<std::string, std::string> ctl;
		std::vector<pkg_member> m;
		std::string why;
		EXPECT_EQ(-1, pkg_archive_read_control(src, &ctl, &why));
		EXPECT_FALSE(why.empty());
		EXPECT_EQ(-1, pkg_archive_list_data(src, &m, &why));
	}
	// A real package cut in the middle of its data archive.
	Built b(R"("files": {"usr/share/big": ")" + std::string(20000, 'x') + R"("})");
	std::string body = read_file(b.ipk);
	body.resize(body.size() - 200);
	pkg_source src{ nullptr, body.data(), body.size() };
	std::vector<pkg_member> m;
	std::string why;
	pkg_staged st;
	temp_dir root;
	// The cut may be noticed while listing or only while staging, and both count as a refusal.
	// When listing already fails, staging is skipped, and the check that root is empty still runs.
	if (pkg_archive_list_data(src, &m, &why) == 0) {
		EXPECT_EQ(-1, pkg_archive_stage_data(
		                      src, root.path.c_str(), m,
		                      [](const pkg_member &x) { return x.path; }, &st, &why));
	}
	EXPECT_TRUE(tree(root.path).empty());
}

// Normalising drops empty and "." components, so "usr//bin/./x" becomes "usr/bin/x", and "./"
// becomes "", the root itself, which is still a success. A ".." component is refused even where
// the result would stay inside, as in "a/..", but the test is on whole components, so "a..b" is an
// ordinary name.
TEST(Extract, MemberNames)
{
	struct Case {
		const char *raw;
		int rc;
		const char *norm;
	} cases[] = {
		{ "./usr/bin/x", 0, "usr/bin/x" },
		{ "usr//bin/./x", 0, "usr/bin/x" },
		{ "./", 0, "" },
		{ "./etc/", 0, "etc" },
		{ "/etc/passwd", -1, "" },
		{ "../x", -1, "" },
		{ "usr/../../x", -1, "" },
		{ "a/..", -1, "" },
		{ "a..b/c", 0, "a..b/c" },
	};
	for (auto &c : cases) {
		std::string out;
		EXPECT_EQ(c.rc, pkg_member_name(c.raw, &out)) << c.raw;
		// For refused names the content of out is not part of the contract, so norm is compared on
		// success alone.
		if (c.rc == 0) {
			EXPECT_EQ(c.norm, out) << c.raw;
		}
	}
}

// Hostile packages: each is refused before anything is written, and nothing
// appears outside the root.
TEST(Extract, UnsafePackagesAreRefusedWholly)
{
	struct Case {
		const char *name;
		std::string extra;
		bool prepare_outside_link; // root/ext -> a directory outside
	} cases[] = {
		{ "absolute member", R"("raw_members": [{"name": "/OUT/abs", "content": "x"}])",
		  false },
		{ "dot-dot member", R"("raw_members": [{"name": "./../OUT/dd", "content": "x"}])",
		  false },
		{ "nested dot-dot",
		  R"("raw_members": [{"name": "./usr/../../OUT/dd", "content": "x"}])", false },
		{ "through own absolute link",
		  R"("raw_members": [{"name": "./lnk", "type": "symlink", "target": "@OUT@"},
		                    {"name": "./lnk/evil", "content": "x"}])",
		  false },
		{ "through own relative link",
		  R"("raw_members": [{"name": "./usr", "type": "dir"},
		                    {"name": "./usr/up", "type": "symlink", "target": "../.."},
		                    {"name": "./usr/up/OUT/evil", "content": "x"}])",
		  false },
		{ "through chained links",
		  R"("raw_members": [{"name": "./a", "type": "symlink", "target": "b"},
		                    {"name": "./b", "type": "symlink", "target": "@OUT@"},
		                    {"name": "./a/evil", "content": "x"}])",
		  false },
		{ "through existing link in root",
		  R"("raw_members": [{"name": "./ext/evil", "content": "x"}])", true },
		{ "hard link outside",
		  R"("raw_members": [{"name": "./h", "type": "hardlink", "target": "/etc/passwd"}])",
		  false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		temp_dir top;
		// OUT is a sibling of root, so "../OUT" taken from root leads to it, and a write that
		// escapes by one of the prepared routes would show up in tree(out).
		std::string out = top / "OUT";
		std::string root = top / "root";
		mkdir(out.c_str(), 0755);
		mkdir(root.c_str(), 0755);
		std::string extra = c.extra;
		// The absolute path of OUT exists only at run time, so the cases carry a five-character
		// marker instead. With the directory /tmp/opkgtest-abc123, a link target of "@OUT@"
		// becomes "/tmp/opkgtest-abc123/OUT". The loop ends once no marker is left.
		for (size_t p; (p = extra.find("@OUT@")) != std::string::npos;)
			extra.replace(p, 5, out);
		// "OUT" in relative names refers to top/OUT as seen from root.
		extra = R"("files": {"usr/bin/good": "ok"}, )" + extra;
		// This archive contains no link itself; what makes ./ext/evil leave the root is the state
		// of the root, so the link has to be there before the check runs.
		if (c.prepare_outside_link) {
			ASSERT_EQ(0, symlink(out.c_str(), (root + "/ext").c_str()));
		}
		make_feed(one_package(extra), top / "feed");
		std::string ipk = top / "feed/p_1_all.ipk";
		pkg_source src{ ipk.c_str() };
		std::vector<pkg_member> m;
		std::string why;
		// Either step may refuse: listing sees just the archive, while pkg_paths_check also gets
		// the root and can take links already there into account. Both fill why.
		int rc = pkg_archive_list_data(src, &m, &why);
		if (rc == 0)
			rc = pkg_paths_check(root.c_str(), m, &why);
		EXPECT_EQ(-1, rc);
		EXPECT_FALSE(why.empty());
		EXPECT_TRUE(tree(out).empty());
		// Nothing is staged in this test, so the harmless usr/bin/good must be missing as well.
		// tree lists ext by name without following it.
		auto left = tree(root);
		EXPECT_EQ(c.prepare_outside_link ? std::vector<std::string>{ "ext" }
		                                 : std::vector<std::string>{},
		          left);
	}
}

TEST(Extract, SafeLinksAreAccepted)
{
	temp_dir top;
	std::string root = top / "root";
	mkdir(root.c_str(), 0755);
	mkdir((root + "/real").c_str(), 0755);
	// A link that was in the root beforehand and stays within it; the member inside/f is expected
	// to land in real/f through it.
	ASSERT_EQ(0, symlink("real", (root + "/inside").c_str()));
	make_feed(one_package(R"("files": {"usr/lib/libx.so.1": "elf", "inside/f": "y"},
	    "symlinks": {"usr/lib/libx.so": "libx.so.1", "bin/sh": "/bin/busybox", "lib": "usr/lib"},
	    "hardlinks": {"usr/lib/libx.hard": "usr/lib/libx.so.1"},
	    "raw_members": [{"name": "./lib/viaown", "content": "z"}])"),
	          top / "feed");
	std::string ipk = top / "feed/p_1_all.ipk";
	pkg_source src{ ipk.c_str() };
	std::vector<pkg_member> m;
	std::string why;
	ASSERT_EQ(0, pkg_archive_list_data(src, &m, &why)) << why;
	// The order is list, check, stage, commit, with the same member list m handed to each of the
	// first three steps.
	ASSERT_EQ(0, pkg_paths_check(root.c_str(), m, &why)) << why;
	pkg_staged st;
	ASSERT_EQ(0, pkg_archive_stage_data(
	                     src, root.c_str(), m, [](const pkg_member &x) { return x.path; }, &st,
	                     &why))
	        << why;
	// Nothing visible before the commit.
	EXPECT_FALSE(exists(root + "/usr/lib/libx.so.1"));
	ASSERT_EQ(0, pkg_staged_commit(&st, &why)) << why;
	EXPECT_EQ("elf", read_file(root + "/usr/lib/libx.so.1"));
	EXPECT_EQ("elf", read_file(root + "/usr/lib/libx.hard"));
	EXPECT_EQ("y", read_file(root + "/real/f"));
	// The package's own link lib points to usr/lib, so the member lib/viaown ends up there.
	EXPECT_EQ("z", read_file(root + "/usr/lib/viaown"));
	// The target /bin/busybox does not exist in this root. A link may point to an absolute path as
	// long as no member is written through it, and is_symlink looks at the link itself, so a
	// dangling one passes.
	EXPECT_TRUE(is_symlink(root + "/bin/sh"));
	struct stat sb;
	ASSERT_EQ(0, stat((root + "/usr/lib/libx.so.1").c_str(), &sb));
	// The mask 07777 covers set-user-ID, set-group-ID and sticky bits too, so a stray special bit
	// fails the comparison.
	EXPECT_EQ(0644u, sb.st_mode & 07777);
	for (auto &p : tree(root))
		EXPECT_EQ(std::string::npos, p.find(".opkg-new")) << p;
}

TEST(Extract, AbortLeavesRootAsBefore)
{
	temp_dir top;
	std::string root = top / "root";
	mkdir(root.c_str(), 0755);
	mkdir((root + "/etc").c_str(), 0755);
	write_file(root + "/etc/keep", "old");
	make_feed(
	        one_package(
	                R"("files": {"etc/keep": "new", "usr/share/p/a": "1", "usr/share/p/b": "2"})"),
	        top / "feed");
	std::string ipk = top / "feed/p_1_all.ipk";
	pkg_source src{ ipk.c_str() };
	std::vector<pkg_member> m;
	std::string why;
	ASSERT_EQ(0, pkg_archive_list_data(src, &m, &why));
	// The snapshot holds names only, directories included. A leftover empty usr/share would show
	// in it, but an overwritten etc/keep would not, hence the separate check of its content below.
	auto before = tree(root);
	pkg_staged st;
	ASSERT_EQ(0, pkg_archive_stage_data(
	                     src, root.c_str(), m, [](const pkg_member &x) { return x.path; }, &st,
	                     &why));
	// After the abort the same st and the same m are used for a second staging, so aborting must
	// leave st ready for reuse.
	pkg_staged_abort(&st);
	EXPECT_EQ(before, tree(root));
	EXPECT_EQ("old", read_file(root + "/etc/keep"));
	// A target function may divert or skip members.
	ASSERT_EQ(0, pkg_archive_stage_data(
	                     src, root.c_str(), m,
	                     [](const pkg_member &x) {
		                     // The returned path is where the member goes, so the new content is
		                     // written to etc/keep-opkg and the existing etc/keep stays as it was.
		                     if (x.path == "etc/keep")
			                     return x.path + "-opkg";
		                     // An empty path skips the member. It is spelled std::string() because
		                     // all returns of a lambda without a declared return type must deduce
		                     // the same type, and "" would not.
		                     if (x.path == "usr/share/p/b")
			                     return std::string();
		                     return x.path;
	                     },
	                     &st, &why));
	ASSERT_EQ(0, pkg_staged_commit(&st, &why));
	EXPECT_EQ("old", read_file(root + "/etc/keep"));
	EXPECT_EQ("new", read_file(root + "/etc/keep-opkg"));
	EXPECT_TRUE(exists(root + "/usr/share/p/a"));
	EXPECT_FALSE(exists(root + "/usr/share/p/b"));
}

// The member list is taken from one archive and staging is given another. Both packages have the
// same name and version, hence the same file name, so they are built in separate directories.
TEST(Extract, ChangedArchiveBetweenCheckAndStageIsRefused)
{
	temp_dir top;
	make_feed(one_package(R"("files": {"a": "1"})"), top / "f1");
	make_feed(
	        R"({"packages": [{"Package": "p", "Version": "1", "files": {"a": "1", "b": "2"}}]})",
	        top / "f2");
	std::vector<pkg_member> m;
	std::string why;
	std::string i1 = top / "f1/p_1_all.ipk", i2 = top / "f2/p_1_all.ipk";
	pkg_source s1{ i1.c_str() }, s2{ i2.c_str() };
	ASSERT_EQ(0, pkg_archive_list_data(s1, &m, &why));
	std::string root = top / "root";
	mkdir(root.c_str(), 0755);
	pkg_staged st;
	// Member a is the same in both archives; the extra b, absent from m, is what has to stop the
	// staging. Nothing of a may remain in root either.
	EXPECT_EQ(-1, pkg_archive_stage_data(
	                      s2, root.c_str(), m, [](const pkg_member &x) { return x.path; }, &st,
	                      &why));
	EXPECT_TRUE(tree(root).empty());
}
