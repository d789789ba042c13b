// The opkg program run as users run it: options, sub-commands, messages,
// exit statuses, the lock and the query sub-commands over a small offline
// root.
#include <gtest/gtest.h>
#include <sys/file.h>

#include "opkg_run.h"

namespace
{

// The expected text lives in a data file and is read once, before main starts; any change to the
// program's usage text must be made there as well.
const std::string usage_text = read_file(std::string(OPKG_TEST_DATA) + "/usage.txt");
const char no_subcommand[] = "opkg must have one sub-command argument\n";

// Four packages whose relations feed nearly all query tests. libfoo 2.0 is newer than the
// installed 1.5, so it is upgradable, while alpha has the installed version and is not. gamma
// wants an alpha below 0.5, which 1.0-1 cannot satisfy. alpha and gamma both provide virt-a.
// Changing a field here changes expected outputs in several tests.
const char feed_text[] = "Package: alpha\n"
                         "Version: 1.0-1\n"
                         "Architecture: all\n"
                         "Depends: libfoo (>= 1.0), beta | gamma\n"
                         "Provides: virt-a\n"
                         "Size: 100\n"
                         "Description: the alpha package\n"
                         " more text\n"
                         "\n"
                         "Package: libfoo\n"
                         "Version: 2.0\n"
                         "Architecture: mips_24kc\n"
                         "Size: 200\n"
                         "Description: foo library\n"
                         "\n"
                         "Package: beta\n"
                         "Version: 3.0\n"
                         "Architecture: all\n"
                         "Recommends: alpha\n"
                         "Suggests: libfoo\n"
                         "Conflicts: gamma\n"
                         "Replaces: oldbeta\n"
                         "Description: beta thing\n"
                         "\n"
                         "Package: gamma\n"
                         "Version: 1:0.1\n"
                         "Architecture: noarch\n"
                         "Depends: alpha (<< 0.5)\n"
                         "Provides: virt-a\n"
                         "Description: gamma thing\n";

// md5 of "original\n"
const char original_md5[] = "88fa9f694690e11239096536ccf2702b"; // of "original\n"

// The installed side: libfoo 1.5 and alpha, but neither beta nor gamma, so queries without -A
// leave those two out. Both conffiles carry the same recorded checksum, and populated_root gives
// only one of them matching content.
std::string status_text()
{
	return std::string("Package: libfoo\n"
	                   "Version: 1.5\n"
	                   "Status: install ok installed\n"
	                   "Architecture: mips_24kc\n"
	                   "Conffiles:\n"
	                   " /etc/foo.conf ") +
	       original_md5 +
	       "\n"
	       " /etc/foo2.conf " +
	       original_md5 +
	       "\n"
	       "Installed-Time: 1700000000\n"
	       "\n"
	       "Package: alpha\n"
	       "Version: 1.0-1\n"
	       "Depends: libfoo (>= 1.0), beta | gamma\n"
	       "Provides: virt-a\n"
	       "Status: install user installed\n"
	       "Architecture: all\n";
}

// An offline root with one feed and two installed packages. The constructor writes fresh files for
// each object, so a test may damage or replace them without affecting another test.
struct populated_root : test_root {
	populated_root()
	{
		// The feed's name, "main", is also the name of its index file under lists, so the two must
		// change together.
		write("etc/opkg/feeds.conf", "src/gz main http://example.invalid/main\n");
		// Plain text although the feed is declared src/gz; the reader has to accept both forms.
		// GzipCompressedList covers the compressed one.
		write("usr/lib/opkg/lists/main", feed_text);
		write("usr/lib/opkg/status", status_text());
		write("usr/lib/opkg/info/libfoo.list", "/usr/lib/libfoo.so\n/etc/foo.conf\n");
		// Differs from the content behind the recorded checksum, so this file counts as modified
		// and foo2.conf does not.
		write("etc/foo.conf", "changed by the user\n");
		write("etc/foo2.conf", "original\n");
	}
};

// --- options and sub-command choice ------------------------------------------

struct arg_case {
	const char *name;
	std::vector<std::string> args;
	bool with_root; // runs with -o <root>
	// Negative leaves the exit status unchecked.
	int status;
	const char *out;     // exact standard output, or none to skip
	const char *out_has; // piece of standard output
	const char *err_has; // piece of standard error
};

// Runs a table of command lines and compares status and output. Each row gets its own new root, so
// no row sees files left by an earlier one.
TEST(OpkgCommandLine, ArgumentHandling)
{
	// The rows keep pointers into this string, so it has to outlive the table.
	const std::string u = usage_text;
	// Status 1 comes with the usage text or from a comparison that does not hold; 255 is -1 cut to
	// a byte. The numbers 110 and 112 are the codes of 'n' and 'p', letters that getopt accepts
	// but args_parse has no case for, so the run goes on after the message. In the "-p" row x is
	// the option's argument; otherwise it would have been taken for the sub-command.
	// "--add-arch=b:2" and "-add-arch a:3" show the attached and the single-dash form.
	const arg_case cases[] = {
		{ "no words", {}, false, 1, u.c_str(), nullptr, no_subcommand },
		{ "unknown option before the sub-command",
		  { "--bogus", "list" },
		  false,
		  1,
		  u.c_str(),
		  nullptr,
		  no_subcommand },
		{ "unknown option then version",
		  { "--bogus", "-v" },
		  false,
		  0,
		  nullptr,
		  "opkg version ",
		  nullptr },
		{ "-V takes no detached level",
		  { "-V", "2", "list" },
		  false,
		  1,
		  u.c_str(),
		  nullptr,
		  "opkg: unknown sub-command 2\n" },
		{ "names are case-sensitive",
		  { "LIST" },
		  false,
		  1,
		  u.c_str(),
		  nullptr,
		  "opkg: unknown sub-command LIST\n" },
		{ "-n is no option of its own",
		  { "-n", "print-architecture" },
		  true,
		  0,
		  "Confusion: getopt_long returned 110\narch all 1\narch noarch 1\narch mips_24kc "
		  "10\n",
		  nullptr,
		  nullptr },
		{ "-p takes a word",
		  { "-p", "x", "print-architecture" },
		  true,
		  0,
		  nullptr,
		  "Confusion: getopt_long returned 112\n",
		  nullptr },
		{ "missing option argument",
		  { "print-architecture", "-d" },
		  true,
		  1,
		  u.c_str(),
		  nullptr,
		  no_subcommand },
		{ "missing sub-command argument",
		  { "install" },
		  true,
		  1,
		  u.c_str(),
		  nullptr,
		  "opkg: the ``install'' command requires at least one argument\n" },
		{ "default architectures",
		  { "print-architecture" },
		  true,
		  0,
		  "arch all 1\narch noarch 1\narch mips_24kc 10\n",
		  nullptr,
		  nullptr },
		{ "alias",
		  { "print_installation_architecture" },
		  true,
		  0,
		  "arch all 1\narch noarch 1\narch mips_24kc 10\n",
		  nullptr,
		  nullptr },
		{ "added architecture replaces the defaults",
		  { "--add-arch", "mips_24kc:10", "print-architecture" },
		  true,
		  0,
		  "arch mips_24kc 10\n",
		  nullptr,
		  nullptr },
		{ "architectures in order",
		  { "--add-arch=b:2", "-add-arch", "a:3", "print-architecture" },
		  true,
		  0,
		  "arch b 2\narch a 3\n",
		  nullptr,
		  nullptr },
		{ "malformed architectures are dropped",
		  { "--add-arch", "x", "--add-arch", ":1", "--add-arch",
		    "y:", "print-architecture" },
		  true,
		  0,
		  "arch all 1\narch noarch 1\narch mips_24kc 10\n",
		  nullptr,
		  nullptr },
		{ "unknown destination",
		  { "-d", "nosuch", "print-architecture" },
		  true,
		  255,
		  "",
		  nullptr,
		  "Collected errors:\n * resolve_pkg_dest_list: Unknown dest name: `nosuch'.\n" },
		{ "destination without a path is dropped",
		  { "--add-dest", "usb", "-d", "usb", "print-architecture" },
		  true,
		  255,
		  "",
		  nullptr,
		  "Unknown dest name: `usb'" },
		{ "destination without a name is dropped",
		  { "--add-dest", ":/mnt", "-d", "", "print-architecture" },
		  true,
		  255,
		  "",
		  nullptr,
		  "Unknown dest name: `'" },
		{ "compare lower",
		  { "compare-versions", "1.0", "<<", "2.0" },
		  true,
		  0,
		  "",
		  nullptr,
		  nullptr },
		{ "compare not lower",
		  { "compare-versions", "2.0", "<<", "1.0" },
		  true,
		  1,
		  "",
		  nullptr,
		  nullptr },
		{ "compare alias",
		  { "compare_versions", "1:0.1", ">>", "9.9" },
		  true,
		  0,
		  "",
		  nullptr,
		  nullptr },
		{ "compare old operator",
		  { "compare-versions", "1.0", "<", "1.0" },
		  true,
		  0,
		  "",
		  nullptr,
		  nullptr },
		{ "compare with two words",
		  { "compare-versions", "1.0", "2.0" },
		  true,
		  255,
		  "",
		  nullptr,
		  "Collected errors:\n * opkg_compare_versions_cmd: opkg compare_versions <v1> "
		  "<op> <v2>\n"
		  "<op> is one of <= >= << >> =\n" },
		{ "compare unknown operator",
		  { "compare-versions", "1.0", "<>", "2.0" },
		  true,
		  1,
		  "",
		  nullptr,
		  " * opkg_compare_versions_cmd: Unknown operator: <>.\n" },
		{ "configure needs no word", { "configure" }, true, -1, nullptr, nullptr, nullptr },
	};
	for (const arg_case &c : cases) {
		SCOPED_TRACE(c.name);
		test_root root;
		// Rows without a root must stop before the configuration is loaded, or they would use the
		// system's own files and lock. Bad options, an unknown sub-command and -v all do.
		opkg_result r = c.with_root ? root.run(c.args) : run_opkg(c.args);
		if (c.status >= 0) {
			EXPECT_EQ(r.status, c.status) << r.err;
		}
		// An empty string demands empty output; only a null pointer skips the comparison.
		if (c.out) {
			EXPECT_EQ(r.out, c.out);
		}
		if (c.out_has) {
			EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
		}
		if (c.err_has) {
			EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
		}
		// This row only shows that the missing-argument path is not taken: configure without a
		// word must get past the check that stops install. The status is left open with -1.
		if (std::string(c.name) == "configure needs no word") {
			EXPECT_EQ(r.out.find("usage:"), std::string::npos);
			EXPECT_EQ(r.err.find("requires at least one argument"), std::string::npos);
		}
		// Nothing of a run stays behind: no lock file, no temporary directory.
		EXPECT_FALSE(file_exists(root.path("var/lock/opkg.lock")));
		EXPECT_EQ(read_file(root.path("tmp")), "");
	}
}

// Here the error text must be equal, not merely contained, so nothing else may reach standard
// error when opkg is run without words.
TEST(OpkgCommandLine, UsageTextIsExact)
{
	opkg_result r = run_opkg({});
	EXPECT_EQ(r.out, usage_text);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, no_subcommand);
}

// The "list" after the option must never run: no root is given, so it would read the system's own
// configuration. "-version" works because getopt_long_only takes long names after one dash.
TEST(OpkgCommandLine, VersionStopsAtOnce)
{
	for (const char *v : { "-v", "--version", "-version" }) {
		opkg_result r = run_opkg({ v, "list" });
		EXPECT_EQ(r.status, 0) << v;
		// rfind with position 0 is a prefix test; the version itself depends on the build and is
		// not compared.
		EXPECT_EQ(r.out.rfind("opkg version ", 0), 0u) << v;
		EXPECT_EQ(r.err, "");
	}
}

// Finds the level in force from two marker messages, one printed from level 2 and one from level
// 1. "-V" alone means 2, no option means 1, and "-Vx" means 0 because atoi finds no number.
TEST(OpkgCommandLine, VerbosityForms)
{
	struct {
		std::vector<std::string> args;
		bool shows_info;   // level-2 messages
		bool shows_normal; // level-1 messages
	} cases[] = {
		{ { "-V3" }, true, true },
		{ { "--verbosity=3" }, true, true },
		{ { "-verbosity=2" }, true, true },
		{ { "-V" }, true, true },
		{ {}, false, true },
		{ { "-V0" }, false, false },
		{ { "-Vx" }, false, false },
	};
	for (auto &c : cases) {
		populated_root root;
		std::vector<std::string> args = c.args;
		// Goes after the option under test, so a bare "-V" stands directly before "depends" and
		// must not swallow it as its level.
		args.insert(args.end(), { "depends", "alpha" });
		opkg_result r = root.run(args);
		SCOPED_TRACE(args[0]);
		EXPECT_EQ(r.status, 0);
		// Comparing the search result with a flag checks both directions: the message has to
		// appear where expected and be absent elsewhere.
		EXPECT_EQ(r.out.find("pkg_hash_load_status_files: \n") != std::string::npos,
		          c.shows_info)
		        << r.out;
		EXPECT_EQ(r.out.find("alpha depends on:\n") != std::string::npos, c.shows_normal)
		        << r.out;
	}
}

// getopt moves options ahead of other words, so --size counts even behind the pattern. The added
// column, 200, is libfoo's Size field in the feed.
TEST(OpkgCommandLine, OptionsAfterTheSubCommand)
{
	populated_root root;
	opkg_result plain = root.run({ "list", "libfoo" });
	opkg_result sized = root.run({ "list", "libfoo", "--size" });
	EXPECT_EQ(plain.out, "libfoo - 2.0 - foo library\n");
	EXPECT_EQ(sized.out, "libfoo - 2.0 - 200 - foo library\n");
	// "--" ends the options.
	opkg_result r = root.run({ "list", "--", "--size" });
	// Now "--size" reaches list as a name pattern. It matches no package, which gives empty output
	// and is no error.
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
}

// --- configuration files -----------------------------------------------------

TEST(OpkgConfiguration, DuplicateOptionReportedOnceAtTheEnd)
{
	populated_root root;
	root.write("etc/opkg/zz.conf", "option force_depends\n");
	// The command line sets force_depends before the files are read, so the line in zz.conf is the
	// second setting. It is reported, yet the run succeeds.
	opkg_result r = root.run({ "--force-depends", "list-installed" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "alpha - 1.0-1\nlibfoo - 1.5\n");
	EXPECT_EQ(r.err, "Collected errors:\n"
	                 " * opkg_conf_set_option: Duplicate boolean option force_depends, leaving "
	                 "this option on.\n");
}

// Bad lines are reported and skipped, reading goes on, and the status stays 0. With -V0 the normal
// messages vanish, but collected errors still come out, in the order in which the lines were read.
TEST(OpkgConfiguration, LineErrorsInOrderAlsoQuiet)
{
	test_root root;
	root.write("etc/opkg/a.conf", "# comment\n"
	                              "   \n"
	                              "bogus x y\n"
	                              "option verbose 1\n"
	                              "src/gz one http://a \"quoted\" garbage\n"
	                              "dist x y z trailing words are fine\n"
	                              "src \"unterminated\n"
	                              "option cache\n");
	// The second "src two" repeats a name and is dropped with its own message; "../up" is refused
	// as a feed name.
	root.write("etc/opkg/b.conf",
	           "src two http://b\nsrc two http://c\narch foo\nsrc ../up http://d\n");
	std::string a = root.path("etc/opkg/a.conf"), b = root.path("etc/opkg/b.conf");
	opkg_result r = root.run({ "-V0", "print-architecture" });
	EXPECT_EQ(r.status, 0);
	// foo has no priority and gets 10. One configured architecture is enough to replace the
	// built-in all, noarch and mips_24kc.
	EXPECT_EQ(r.out, "arch foo 10\n");
	EXPECT_EQ(r.err, "Collected errors:\n"
	                 " * opkg_conf_parse_file: " +
	                         a +
	                         ":3: Ignoring invalid line: `bogus x y'\n"
	                         " * opkg_conf_set_option: Unrecognized option: verbose=1\n"
	                         " * opkg_conf_parse_file: " +
	                         a +
	                         ":5: Ignoring config line with trailing garbage: "
	                         "`src/gz one http://a \"quoted\" garbage'\n"
	                         " * opkg_conf_parse_file: " +
	                         a +
	                         ":6: Ignoring invalid line: `dist x y z trailing words are fine'\n"
	                         " * opkg_conf_parse_file: " +
	                         a +
	                         ":7: Ignoring invalid line: `src \"unterminated'\n"
	                         " * opkg_conf_set_option: Option cache needs an argument\n"
	                         " * opkg_conf_parse_file: Duplicate src declaration (two "
	                         "http://c). Skipping.\n"
	                         " * opkg_conf_parse_file: " +
	                         b + ":4: Ignoring invalid line: `src ../up http://d'\n");
	// The arch line without a priority says so at level 1.
	opkg_result v = root.run({ "print-architecture" });
	EXPECT_NE(v.out.find("No priority given for architecture foo,defaulting to 10\n"),
	          std::string::npos);
}

// The files are created in reverse order, so the expected output can come only from sorting by
// name. skip.txt shows that names without the .conf ending are passed over.
TEST(OpkgConfiguration, FilesReadInNameOrderAndMainFile)
{
	test_root root;
	root.write("etc/opkg/20-b.conf", "arch b 2\n");
	root.write("etc/opkg/10-a.conf", "arch a 1\n");
	root.write("etc/opkg/skip.txt", "arch never 1\n");
	root.write("main.conf", "arch m 3\n");
	EXPECT_EQ(root.run({ "print-architecture" }).out, "arch a 1\narch b 2\n");
	// With -o and no -f the main file is not read, only the root's own.
	opkg_result loading = root.run({ "-V2", "print-architecture" });
	EXPECT_EQ(loading.out.find("/etc/opkg.conf"), std::string::npos) << loading.out;
	EXPECT_NE(loading.out.find("opkg_conf_parse_file: Loading conf file " +
	                           root.path("etc/opkg/10-a.conf") + ".\n"),
	          std::string::npos)
	        << loading.out;
	// -f is read first; a directory file equal to it is not read twice.
	EXPECT_EQ(root.run({ "-f", root.path("main.conf"), "print-architecture" }).out,
	          "arch m 3\narch a 1\narch b 2\n");
	EXPECT_EQ(root.run({ "-f", root.path("etc/opkg/10-a.conf"), "print-architecture" }).out,
	          "arch a 1\narch b 2\n");
	// A main file that was asked for but does not exist ends the run with 255, while a bad line
	// inside a file is merely reported.
	opkg_result missing = root.run({ "-f", root.path("none.conf"), "print-architecture" });
	EXPECT_EQ(missing.status, 255);
	EXPECT_EQ(missing.err, "Collected errors:\n * opkg_conf_load: Couldn't stat " +
	                               root.path("none.conf") + ": No such file or directory.\n");
}

TEST(OpkgConfiguration, ConfDirFromEnvironmentWithoutOfflineRoot)
{
	test_root root;
	root.write("conf.d/x.conf", "arch envarch 7\n");
	// Without -o the lock would be the system's; -f with OFFLINE_ROOT
	// keeps everything in the test root while OPKG_CONF_DIR is not used.
	opkg_result r = run_opkg(
	        { "-f", root.path("conf.d/x.conf"), "-t", root.path("tmp"), "print-architecture" },
	        { "OFFLINE_ROOT=" + root.dir, "OPKG_CONF_DIR=" + root.path("conf.d") });
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "arch envarch 7\n");
}

// The same feed has an index in two directories, each with a different package name, so the output
// tells which directory was read.
TEST(OpkgConfiguration, ListsDirLineWinsOverOption)
{
	test_root root;
	root.write("etc/opkg/a.conf", "src feed x\nlists_dir ext /var/lists2\n");
	root.write("var/lists2/feed", "Package: fromfile\nVersion: 1\n");
	root.write("elsewhere/feed", "Package: fromoption\nVersion: 1\n");
	// The option's path is taken inside the root: "/elsewhere" means the elsewhere directory
	// written above.
	opkg_result r = root.run({ "-l", "/elsewhere", "list" });
	EXPECT_EQ(r.out, "fromfile - 1\n");
	// Without a lists_dir line the option takes effect, which shows that the first result came
	// from precedence and not from an ignored -l.
	test_root root2;
	root2.write("etc/opkg/a.conf", "src feed x\n");
	root2.write("elsewhere/feed", "Package: fromoption\nVersion: 1\n");
	EXPECT_EQ(root2.run({ "-l", "/elsewhere", "list" }).out, "fromoption - 1\n");
}

TEST(OpkgConfiguration, Destinations)
{
	populated_root root;
	// Both destinations lie inside the offline root, and each has its own status file below its
	// path; ram's is written next.
	root.write("etc/opkg/dest.conf", "dest root /\ndest ram /ram\n");
	root.write("ram/usr/lib/opkg/status",
	           "Package: beta\nVersion: 3.0\nStatus: install ok installed\n");
	// beta is installed in ram, libfoo in root; -d ram looks only there.
	opkg_result r = root.run({ "-d", "ram", "files", "beta" });
	// No beta.list exists under ram, so the header is printed with no files after it.
	EXPECT_EQ(r.out, "Package beta (3.0) is installed on ram and has the following files:\n");
	r = root.run({ "-d", "ram", "files", "libfoo" });
	// Asking for files of a package that is not installed there is reported as an error but leaves
	// the status at 0.
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "Collected errors:\n * opkg_files_cmd: Package libfoo not installed.\n");
	r = root.run({ "files", "libfoo" });
	EXPECT_EQ(r.out, "Package libfoo (1.5) is installed on root and has the following files:\n"
	                 "/usr/lib/libfoo.so\n/etc/foo.conf\n");
	// A destination from the command line comes first and gets its
	// directories.
	r = root.run({ "--add-dest", "usb:/mnt/usb", "-d", "usb", "list-upgradable" });
	EXPECT_EQ(r.status, 0);
	// The run itself has to create this directory, because nothing above wrote below mnt/usb.
	EXPECT_TRUE(file_exists(root.path("mnt/usb/usr/lib/opkg/info")));
	// Nothing is installed on usb, so nothing can be upgraded there; the next line shows that
	// libfoo still is upgradable without -d.
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(root.run({ "list-upgradable" }).out, "libfoo - 1.5 - 2.0\n");
}

// --- the lock ----------------------------------------------------------------

TEST(OpkgLock, SecondRunFailsAndChangesNothing)
{
	populated_root root;
	// The first run blocks reading its feed, a pipe, while it holds the lock.
	std::string fifo = root.path("usr/lib/opkg/lists/main");
	// The ordinary index written by populated_root has to go first, since mkfifo fails when the
	// path exists.
	unlink(fifo.c_str());
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	std::string status_before = read_file(root.path("usr/lib/opkg/status"));

	int o, e;
	pid_t first = opkg_start({ "-o", root.dir, "-t", root.path("tmp"), "list" }, {}, &o, &e);
	int wfd = -1;
	// Opening a pipe for writing with O_NONBLOCK fails while nobody has it open for reading. The
	// first success therefore proves that the first run has reached its feed, with the lock
	// already taken. 2000 tries of 5 ms allow about ten seconds.
	for (int i = 0; i < 2000 && wfd < 0; i++) {
		wfd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
		if (wfd < 0)
			usleep(5000);
	}
	ASSERT_GE(wfd, 0) << "first run never opened its feed";

	std::string lock = root.path("var/lock/opkg.lock");
	// "install" lacks its argument on purpose: the lock is tried before arguments are counted, so
	// this too must give the lock error and not the usage text.
	for (const std::vector<std::string> &args :
	     { std::vector<std::string>{ "list" }, std::vector<std::string>{ "install" } }) {
		opkg_result second = root.run(args);
		EXPECT_EQ(second.status, 255);
		EXPECT_EQ(second.out, "");
		// The double slash belongs to the expected text: the message joins the root and a path
		// that starts with its own slash.
		EXPECT_EQ(second.err,
		          "Collected errors:\n * opkg_conf_load: Could not lock " + root.dir +
		                  "//var/lock/opkg.lock: Resource temporarily unavailable.\n");
		// The run that failed to get the lock must not remove the file, which still belongs to the
		// first run.
		EXPECT_TRUE(file_exists(lock));
	}

	std::string feed = "Package: late\nVersion: 1\n";
	// The text is far shorter than a pipe's buffer, so one non-blocking write takes all of it.
	ASSERT_EQ(write(wfd, feed.data(), feed.size()), static_cast<ssize_t>(feed.size()));
	// Closing the only writer gives the first run its end of file; without this opkg_finish would
	// wait for a process that is still reading.
	close(wfd);
	opkg_result r = opkg_finish(first, o, e);
	EXPECT_EQ(r.status, 0) << r.err;
	// "late" comes from the pipe, the other two from the status file, which shows that the blocked
	// run finished normally.
	EXPECT_EQ(r.out, "alpha - 1.0-1\nlate - 1\nlibfoo - 1.5\n");
	EXPECT_EQ(read_file(root.path("usr/lib/opkg/status")), status_before);
	EXPECT_FALSE(file_exists(lock));
}

// What counts is a lock held by a process, not the presence of the file, so a leftover from a
// killed run does not block later ones.
TEST(OpkgLock, StaleLockFileIsNoLock)
{
	populated_root root;
	root.write("var/lock/opkg.lock", "");
	opkg_result r = root.run({ "print-architecture" });
	EXPECT_EQ(r.status, 0) << r.err;
}

TEST(OpkgLock, MissingLockDirectory)
{
	test_root root;
	// rmdir removes only an empty directory, which var/lock is in a new root.
	rmdir(root.path("var/lock").c_str());
	opkg_result r = root.run({ "print-architecture" });
	EXPECT_EQ(r.status, 255);
	EXPECT_NE(r.err.find(" * opkg_conf_load: Could not create lock file "), std::string::npos)
	        << r.err;
}

// --- queries -------------------------------------------------------------------

struct query_case {
	std::vector<std::string> args;
	// Exact standard output; for each row the status must also be 0 and standard error empty.
	const char *out;
};

// Checks each query's full output, layout included. Without -A the dependency queries look at
// installed packages only, so "whatdepends beta" has an empty root set, while list shows the
// feed's libfoo 2.0 next to list-installed's 1.5.
TEST(OpkgQueries, OutputOverSmallRoot)
{
	// whatdependsrec goes one step further than whatdepends: alpha depends on libfoo and gamma on
	// alpha, so gamma joins the list, marked unsatisfiable since alpha 1.0-1 is not below 0.5. A
	// pattern such as "virt*" makes whatprovides name the matching provision after each package;
	// the exact name does not. "list ALPHA" finds nothing until -i is given.
	const query_case cases[] = {
		{ { "list" },
		  "alpha - 1.0-1 - the alpha package\nbeta - 3.0 - beta thing\ngamma - 1:0.1 - "
		  "gamma thing\n"
		  "libfoo - 2.0 - foo library\n" },
		{ { "list", "l*" }, "libfoo - 2.0 - foo library\n" },
		{ { "-i", "list", "ALPHA" }, "alpha - 1.0-1 - the alpha package\n" },
		{ { "list", "ALPHA" }, "" },
		{ { "find", "*library*" }, "libfoo - 2.0 - foo library\n" },
		{ { "list-installed" }, "alpha - 1.0-1\nlibfoo - 1.5\n" },
		{ { "list_installed" }, "alpha - 1.0-1\nlibfoo - 1.5\n" },
		{ { "list-installed", "a*" }, "alpha - 1.0-1\n" },
		{ { "list-upgradable" }, "libfoo - 1.5 - 2.0\n" },
		{ { "list-changed-conffiles" }, "/etc/foo.conf\n" },
		{ { "search", "*libfoo*" }, "libfoo - 1.5\n" },
		{ { "search", "/nowhere" }, "" },
		{ { "depends", "alpha" },
		  "alpha depends on:\n\tlibfoo (>= 1.0)\n\tbeta | gamma\n" },
		{ { "depends", "beta" }, "" },
		{ { "-A", "depends", "beta", "gamma" },
		  "beta depends on:\ngamma depends on:\n\talpha (<< 0.5)\n" },
		{ { "-A", "whatdepends", "libfoo" },
		  "Root set:\n  libfoo\nWhat depends on root set\n\talpha 1.0-1\tdepends on libfoo "
		  "(>=1.0)\n" },
		{ { "-A", "whatdependsrec", "libfoo" },
		  "Root set:\n  libfoo\nWhat depends on root set\n\talpha 1.0-1\tdepends on libfoo "
		  "(>=1.0)\n"
		  "\tgamma 1:0.1\tdepends on alpha (<<0.5) unsatisfiable\n" },
		{ { "whatdepends", "libfoo" },
		  "Root set:\n  libfoo\nWhat depends on root set\n\talpha 1.0-1\tdepends on libfoo "
		  "(>=1.0)\n" },
		{ { "whatdepends", "beta" }, "Root set:\nWhat depends on root set\n" },
		{ { "-A", "whatconflicts", "gamma" },
		  "Root set:\n  gamma\nWhat conflicts with root set\n\tbeta 3.0\tconflicts with "
		  "gamma\n" },
		{ { "-A", "whatrecommends", "alpha" },
		  "Root set:\n  alpha\nWhat recommends root set\n\tbeta 3.0\trecommends alpha\n" },
		{ { "-A", "whatsuggests", "libfoo" },
		  "Root set:\n  libfoo\nWhat suggests root set\n\tbeta 3.0\tsuggests libfoo\n" },
		{ { "-A", "whatprovides", "virt-a" },
		  "What provides virt-a\n    alpha\n    gamma\n" },
		{ { "-A", "whatprovides", "virt*" },
		  "What provides virt*\n    alpha\tprovides virt-a\n\n    gamma\tprovides "
		  "virt-a\n\n" },
		{ { "-A", "-i", "whatprovides", "VIRT-A" },
		  "What provides VIRT-A\n    alpha\n    gamma\n" },
		{ { "whatprovides", "virt-a" }, "What provides virt-a\n    alpha\n" },
		{ { "-A", "whatreplaces", "oldbeta" }, "What replaces oldbeta\n    beta\n" },
	};
	// One root serves the whole table, which works because queries leave the status file and lists
	// as they were.
	populated_root root;
	for (const query_case &c : cases) {
		opkg_result r = root.run(c.args);
		std::string trace;
		for (const auto &a : c.args)
			trace += a + " ";
		SCOPED_TRACE(trace);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
	}
}

TEST(OpkgQueries, InfoAndStatus)
{
	populated_root root;
	opkg_result info = root.run({ "info", "alpha" });
	// The feed and the status file hold the same version of alpha, so one merged record is
	// printed: Status comes from the status file, Size and Description from the feed.
	EXPECT_EQ(info.out, "Package: alpha\n"
	                    "Version: 1.0-1\n"
	                    "Depends: libfoo (>= 1.0), beta | gamma\n"
	                    "Provides: virt-a\n"
	                    "Status: install user installed\n"
	                    "Architecture: all\n"
	                    "Size: 100\n"
	                    "Description: the alpha package\n"
	                    " more text\n"
	                    "\n");
	opkg_result status = root.run({ "status", "libfoo" });
	EXPECT_EQ(status.out, std::string("Package: libfoo\n"
	                                  "Version: 1.5\n"
	                                  "Status: install ok installed\n"
	                                  "Architecture: mips_24kc\n"
	                                  "Conffiles:\n"
	                                  " /etc/foo.conf ") +
	                              original_md5 +
	                              "\n"
	                              " /etc/foo2.conf " +
	                              original_md5 +
	                              "\n"
	                              "Installed-Time: 1700000000\n\n");
	// Level 2 shows the checksum comparison behind the conffile state: 1 for the file
	// populated_root changed, 0 for the one that still holds the recorded content.
	opkg_result v = root.run({ "-V2", "status", "libfoo" });
	EXPECT_NE(v.out.find(std::string("opkg_info_status_cmd: conffile=/etc/foo.conf md5sum=") +
	                     original_md5 + " modified=1.\n"),
	          std::string::npos);
	EXPECT_NE(v.out.find("conffile=/etc/foo2.conf md5sum=" + std::string(original_md5) +
	                     " modified=0.\n"),
	          std::string::npos);
	// info over all known packages: both libfoo records, the feed's first
	// by version order.
	opkg_result all = root.run({ "info", "libfoo" });
	// The installed 1.5 has to be printed ahead of the feed's 2.0.
	EXPECT_LT(all.out.find("Version: 1.5\n"), all.out.find("Version: 2.0\n"));
	// A name that matches nothing is an empty answer, not an error.
	opkg_result unknown = root.run({ "info", "nosuch" });
	EXPECT_EQ(unknown.status, 0);
	EXPECT_EQ(unknown.out, "");
}

TEST(OpkgQueries, StripAbi)
{
	test_root root;
	root.write("etc/opkg/a.conf", "src feed x\n");
	// The package name ends in its ABIVersion, 2024; --strip-abi cuts that ending off for display
	// and leaves "libbar".
	root.write("usr/lib/opkg/lists/feed",
	           "Package: libbar2024\nVersion: 1\nABIVersion: 2024\n");
	EXPECT_EQ(root.run({ "list" }).out, "libbar2024 - 1\n");
	EXPECT_EQ(root.run({ "--strip-abi", "list" }).out, "libbar - 1\n");
}

// Damage in an index may cost the damaged records but not the run. Good records around the damage,
// and the whole feed after it, must still be listed.
TEST(OpkgQueries, MalformedListsAreSkippedNotFatal)
{
	test_root root;
	root.write("etc/opkg/a.conf", "src bad x\nsrc good y\n");
	std::string garbage = "Version: 1\nno colon here\n\n"; // no Package field
	// The binary bytes and the stray line sit inside a record that has a name and a version, so
	// ok1 has to survive them.
	garbage += std::string("Package: ok1\nVersion: 1\n\xff\xfe\x01\x02 binary\n :stray\n\n");
	garbage += std::string(200000, 'x') + "\n\n";                 // overlong line
	garbage += "Package: truncated\nVersion: 2\nDepends: a (>= "; // cut off
	root.write("usr/lib/opkg/lists/bad", garbage);
	root.write("usr/lib/opkg/lists/good", "Package: fine\nVersion: 3\n");
	// (A damaged status file is no such case: it stops the run, see
	// DamagedDatabaseStopsTheRun.)
	root.write("usr/lib/opkg/status", "Package: half\nStatus: install ok installed\n\n\n\n");
	for (const char *cmd : { "list", "info", "depends", "whatdepends" }) {
		SCOPED_TRACE(cmd);
		std::vector<std::string> args = { "-A", cmd };
		// depends and whatdepends get a pattern that matches everything; list and info cover all
		// packages without one.
		if (std::string(cmd) != "list" && std::string(cmd) != "info")
			args.push_back("*");
		opkg_result r = root.run(args);
		EXPECT_EQ(r.status, 0) << r.err;
		if (std::string(cmd) == "list") {
			// Output is sorted by name across both feeds and the status file. "truncated" keeps
			// its version although its Depends line breaks off.
			EXPECT_EQ(r.out, "fine - 3\nhalf - \nok1 - 1\ntruncated - 2\n");
			EXPECT_NE(r.err.find("entries without a Package field"), std::string::npos)
			        << r.err;
		}
	}
}

TEST(OpkgQueries, GzipCompressedList)
{
	test_root root;
	root.write("etc/opkg/a.conf", "src/gz feed x\n");
	root.write("plain",
	           "Package: zipped\nVersion: 1\nDepends: other\nDescription: from gzip\n");
	mkdirs(root.path("usr/lib/opkg/lists"));
	std::string zipped;
	hostsys_run_opts o;
	// Lets gzip be found through the search path instead of by a full path.
	o.search_path = true;
	o.out = &zipped;
	int st;
	// Two separate checks: the return value says whether the program could be run, st how it
	// ended. Without the second, a failing gzip would show up only as a confusing mismatch below.
	ASSERT_EQ(hostsys_run(std::vector<std::string>{ "gzip", "-c", root.path("plain") }, o, &st),
	          0);
	ASSERT_EQ(hostsys_exit_code(st), 0);
	// The file keeps the feed's bare name with no .gz ending, so its name does not tell it from a
	// plain index.
	write_file(root.path("usr/lib/opkg/lists/feed"), zipped);
	EXPECT_EQ(root.run({ "list" }).out, "zipped - 1 - from gzip\n");
	EXPECT_EQ(root.run({ "-A", "depends", "zipped" }).out, "zipped depends on:\n\tother\n");
	EXPECT_NE(root.run({ "info", "zipped" }).out.find("Description: from gzip\n"),
	          std::string::npos);
}

} // namespace

namespace
{

TEST(OpkgMessages, LongErrorIsCutAndSaidSo)
{
	test_root root;
	// 5,006 characters, long enough that the error message quoting the line exceeds the message
	// limit.
	std::string line = "bogus " + std::string(5000, 'y');
	root.write("etc/opkg/a.conf", line + "\n");
	opkg_result r = root.run({ "print-architecture" });
	EXPECT_EQ(r.status, 0);
	// The notice has to be the very start of standard error, ahead of the collected errors, and
	// not one of them.
	EXPECT_EQ(r.err.rfind("opkg_message: Message truncated.\n", 0), 0u) << r.err.substr(0, 200);
	// Marks where the collected message begins; the 3 subtracted below is the length of this
	// marker.
	size_t star = r.err.find(" * ");
	ASSERT_NE(star, std::string::npos);
	// The collected text is 4,095 characters; it lost its newline.
	EXPECT_EQ(r.err.size() - star - 3, 4095u);
}

// Unlike malformed records, an index or status file that cannot be read at all is fatal: status
// 255, an error that names the failing step, and no lock file left.
TEST(OpkgMessages, UnreadableListsEndTheRun)
{
	struct {
		const char *name;
		const char *dir; // made a directory so that reading it fails
		std::vector<std::string> args;
	} cases[] = {
		{ "feed index", "usr/lib/opkg/lists/main", { "info" } },
		{ "status file", "usr/lib/opkg/status", { "status" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		test_root root;
		root.write("etc/opkg/a.conf", "src main x\n");
		// A directory exists under the expected name, so this tests a failing read and not a
		// missing file.
		mkdirs(root.path(c.dir));
		// The sub-commands are chosen by what main loads for them: info reads the feed indexes
		// first, status only the status files.
		opkg_result r = root.run(c.args);
		EXPECT_EQ(r.status, 255);
		EXPECT_NE(r.err.find(" * pkg_hash_add_from_file: Failed to read "),
		          std::string::npos)
		        << r.err;
		EXPECT_FALSE(file_exists(root.path("var/lock/opkg.lock")));
	}
}

// The configuration line must have the same effect as -i, so "ALPHA" finds alpha without any
// option.
TEST(OpkgMessages, NocaseOptionLineFoldsCase)
{
	populated_root root;
	root.write("etc/opkg/zz.conf", "option nocase\n");
	EXPECT_EQ(root.run({ "list", "ALPHA" }).out, "alpha - 1.0-1 - the alpha package\n");
	// -i together with the line: one duplicate report, still case-folded.
	opkg_result r = root.run({ "-i", "list", "ALPHA" });
	EXPECT_EQ(r.out, "alpha - 1.0-1 - the alpha package\n");
	EXPECT_EQ(r.err, "Collected errors:\n"
	                 " * opkg_conf_set_option: Duplicate boolean option nocase, leaving this "
	                 "option on.\n");
}

} // namespace

namespace
{

// A directory given as the configuration file is refused like a file that
// cannot be read; the indexes have the bucket counts they were made with.
TEST(OpkgMessages, ConfigurationDirectoryAndIndexSizes)
{
	test_root root;
	// The path exists, so the run gets past the check that reports a missing file and fails when
	// the file is opened for parsing.
	opkg_result r = root.run({ "-f", root.path("etc/opkg"), "list" });
	EXPECT_EQ(r.status, 255);
	EXPECT_NE(r.err.find(" * opkg_conf_parse_file: Failed to open " + root.path("etc/opkg") +
	                     ": Is a directory.\n"),
	          std::string::npos)
	        << r.err;
	r = root.run({ "-V3", "list" });
	EXPECT_EQ(r.status, 0) << r.err;
	// The space after the number is part of the match; without it 1024 would also match a longer
	// number such as 10240.
	EXPECT_NE(r.out.find("hash_table[file-hash] n_buckets=1024 "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("hash_table[obs-file-hash] n_buckets=64 "), std::string::npos)
	        << r.out;
}

} // namespace
