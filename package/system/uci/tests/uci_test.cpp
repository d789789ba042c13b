/*
 * Tests the configuration store through its public functions, from parsing text to replacing files
 * on disk. Tables of texts drive the parser tests; each good text is compared with a compact
 * picture of the loaded package, each bad one with the line its error must name. The file tests
 * share a fixture that makes a temporary directory, points a context at it and removes both
 * afterwards. They cover loading by name, reading back what was written, file modes and the
 * cleanup of temporaries, for which real child processes are forked and killed.
 */
#include "uci.h"

#include "hostsys/tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Compact picture of a package: "type[name]{opt=val;lst=[a,b];}" per
// section, '*' after the type for anonymous sections.
std::string picture(uci_package *p)
{
	// Shows the order of sections, options and list elements, so a comparison also catches a
	// change of order. The package name is not part of it, which lets packages of different names
	// be compared.
	std::string s;
	uci_element *se, *oe, *ie;
	uci_foreach_element(&p->sections, se)
	{
		uci_section *sec = uci_to_section(se);
		s += sec->type;
		s += sec->anonymous ? "*" : "[" + std::string(sec->e.name) + "]";
		s += "{";
		uci_foreach_element(&sec->options, oe)
		{
			uci_option *o = uci_to_option(oe);
			s += o->e.name;
			s += "=";
			if (o->type == UCI_TYPE_STRING) {
				s += o->v.string;
			} else {
				s += "[";
				bool first = true;
				uci_foreach_element(&o->v.list, ie)
				{
					if (!first)
						s += ",";
					first = false;
					s += ie->name;
				}
				s += "]";
			}
			s += ";";
		}
		s += "}";
	}
	return s;
}

// An expect of "" stands for a package without sections, which is a success; a null pointer means
// that the load must fail.
struct ParseCase {
	const char *what;
	const char *text;
	const char *expect; // picture, or nullptr for a parse error
	int err_line;       // line named by the error
};

const ParseCase parse_cases[] = {
	{ "empty", "", "", 0 },
	{ "comments and blank lines", "# hi\n\n   # more\n\t\n", "", 0 },
	{ "named and anonymous",
	  "config zone 'lan'\n\toption name lan\nconfig rule\n\toption target ACCEPT\n",
	  "zone[lan]{name=lan;}rule*{target=ACCEPT;}", 0 },
	{ "package line", "package firewall\nconfig defaults\n", "defaults*{}", 0 },
	{ "quotes", "config a\n option x 'one two'\n option y \"three 'four'\"\n",
	  "a*{x=one two;y=three 'four';}", 0 },
	{ "escapes", "config a\n option x \"a\\\"b\\\\c\"\n option y a\\ b\n",
	  "a*{x=a\"b\\c;y=a b;}", 0 },
	{ "joined parts", "config a\n option x 'it'\\''s'\n", "a*{x=it's;}", 0 },
	{ "lists keep order", "config a\n list l 1\n list l 2\n list l '3'\n", "a*{l=[1,2,3];}",
	  0 },
	{ "option replaces", "config a\n option x 1\n option y 2\n option x 3\n", "a*{x=3;y=2;}",
	  0 },
	{ "list after option keeps value", "config a\n option x 1\n list x 2\n", "a*{x=[1,2];}",
	  0 },
	{ "trailing comment", "config a # c\n option x 1 # c\n", "a*{x=1;}", 0 },
	{ "empty value", "config a\n option x ''\n", "a*{x=;}", 0 },
	{ "quote over lines", "config a\n option x 'l1\nl2'\n", "a*{x=l1\nl2;}", 0 },
	{ "crlf", "config a\r\n option x 1\r\n", "a*{x=1;}", 0 },
	{ "reopened name", "config zone z\n option a 1\nconfig zone z\n option b 2\n",
	  "zone[z]{a=1;b=2;}", 0 },
	{ "generated names stay apart from given ones",
	  "config a\nconfig b 'cfg000001'\n option x 1\n", "a*{}b[cfg000001]{x=1;}", 0 },
	{ "reopened among many", "config t s1\nconfig t s2\nconfig u s1\n option y 2\n",
	  "u[s1]{y=2;}t[s2]{}", 0 },
	{ "no newline at end", "config a\n option x 1", "a*{x=1;}", 0 },
	{ "option before section", "option x 1\n", nullptr, 1 },
	{ "unknown command", "config a\nfoo bar\n", nullptr, 2 },
	{ "unterminated single", "config a\n option x 'abc\n", nullptr, 2 },
	{ "unterminated double", "config a\n\n option x \"abc", nullptr, 3 },
	{ "bad option name", "config a\n option x.y 1\n", nullptr, 2 },
	{ "bad section name", "config a 'b c'\n", nullptr, 1 },
	{ "bad type", "config 'a b'\n", nullptr, 1 },
	{ "missing value", "config a\n option x\n", nullptr, 2 },
	{ "too many", "config a\n option x 1 2\n", nullptr, 2 },
	{ "config without type", "config\n", nullptr, 1 },
	{ "escape at end", "config a\n option x \\", nullptr, 2 },
};

// Texts with a NUL byte (given with their length): the NUL is a parse error
// at the line it stands on, wherever it stands.
#define WITH_NUL(lit) std::string(lit, sizeof(lit) - 1)

// text is a std::string because a plain C string would end at the NUL. WITH_NUL takes the size of
// the literal less one, which leaves out the terminator but keeps a NUL inside.
struct NulCase {
	const char *what;
	std::string text;
	int err_line;
};

const NulCase nul_cases[] = {
	{ "in a quoted value", WITH_NUL("config a\n option a 'ab\0cd'\n"), 2 },
	{ "in a section type", WITH_NUL("config zo\0ne\n"), 1 },
	{ "hiding a bad name", WITH_NUL("config a\n option a\0$$! x\n"), 2 },
	{ "in a double-quoted value", WITH_NUL("config a\n option a \"x\\\0y\"\n"), 2 },
	{ "in a value over lines", WITH_NUL("config a\n option a 'l1\nl\0'\n"), 3 },
	{ "in a comment", WITH_NUL("config a # c\0\n"), 1 },
	{ "alone between words", WITH_NUL("config a\n\n option b \0\n"), 3 },
};

// GoogleTest finds this overload by argument type and prints the label for a case instead of its
// raw bytes.
void PrintTo(const NulCase &c, std::ostream *os)
{
	*os << c.what;
}

class UciNul : public ::testing::TestWithParam<NulCase>
{
};

TEST_P(UciNul, IsAParseErrorAtItsLine)
{
	const NulCase &c = GetParam();
	// Guards the table itself: a case whose NUL was lost on the way would test nothing.
	ASSERT_NE(c.text.find('\0'), std::string::npos) << c.what;
	uci_context *ctx = uci_alloc_context();
	uci_package *p = nullptr;
	EXPECT_EQ(uci_load_string(ctx, c.text.data(), c.text.size(), "/etc/config/t", "t", &p),
	          UCI_ERR_PARSE)
	        << c.what;
	EXPECT_EQ(ctx->perr.line, c.err_line) << c.what;
	// The failed package must not have been linked into the context.
	EXPECT_EQ(uci_lookup_package(ctx, "t"), nullptr);
	uci_free_context(ctx);
}

INSTANTIATE_TEST_SUITE_P(Cases, UciNul, ::testing::ValuesIn(nul_cases), [](const auto &info) {
	std::string n;
	// Test names may hold only letters, digits and underscores, so "in a comment" becomes
	// in_a_comment.
	for (const char *p = info.param.what; *p; p++)
		n += isalnum((unsigned char)*p) ? *p : '_';
	return n;
});

class UciParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(UciParse, Reads)
{
	const ParseCase &c = GetParam();
	uci_context *ctx = uci_alloc_context();
	ASSERT_NE(ctx, nullptr);
	uci_package *p = nullptr;
	int rc = uci_load_string(ctx, c.text, strlen(c.text), "/etc/config/t", "t", &p);
	// Good and bad texts share this body; a null expect selects the error branch.
	if (c.expect) {
		ASSERT_EQ(rc, UCI_OK) << c.what;
		EXPECT_EQ(picture(p), c.expect) << c.what;
		EXPECT_EQ(uci_lookup_package(ctx, "t"), p);
	} else {
		EXPECT_EQ(rc, UCI_ERR_PARSE) << c.what;
		EXPECT_EQ(ctx->err, UCI_ERR_PARSE);
		EXPECT_EQ(ctx->perr.line, c.err_line) << c.what;
		EXPECT_STREQ(ctx->perr.file, "/etc/config/t");
		// Nothing of a broken file is loaded.
		EXPECT_EQ(uci_lookup_package(ctx, "t"), nullptr);
		char *msg = nullptr;
		uci_get_errorstr(ctx, &msg, "load");
		ASSERT_NE(msg, nullptr);
		std::string m = msg;
		free(msg);
		// rfind with position 0 matches only at the start, so this tests the prefix and the
		// opening of the message.
		EXPECT_EQ(m.rfind("load: Parse error (", 0), 0u) << m;
		EXPECT_NE(m.find("/etc/config/t:" + std::to_string(c.err_line)), std::string::npos)
		        << m;
	}
	uci_free_context(ctx);
}

INSTANTIATE_TEST_SUITE_P(Cases, UciParse, ::testing::ValuesIn(parse_cases), [](const auto &info) {
	std::string n;
	for (const char *p = info.param.what; *p; p++)
		n += isalnum((unsigned char)*p) ? *p : '_';
	return n;
});

TEST(Uci, ErrorTexts)
{
	const char *texts[] = { "Success",   "Out of memory", "Invalid argument", "Entry not found",
		                "I/O error", "Parse error",   "Duplicate entry",  "Unknown error" };
	// The codes are used as plain numbers from 0 to 7, so reordering the table or the codes fails
	// here.
	for (int i = 0; i < 8; i++)
		EXPECT_STREQ(uci_strerror(i), texts[i]);
	EXPECT_STREQ(uci_strerror(99), "Unknown error");
	EXPECT_STREQ(uci_strerror(-1), "Unknown error");
}

TEST(Uci, AnonymousIndexAndNames)
{
	const char *text = "config rule\nconfig zone z\nconfig rule\n";
	uci_context *ctx = uci_alloc_context();
	uci_package *p;
	// A null file name is accepted when the text does not come from a file.
	ASSERT_EQ(uci_load_string(ctx, text, strlen(text), nullptr, "fw", &p), 0);
	uci_element *e;
	std::string names;
	uci_foreach_element(&p->sections, e)
	{
		uci_section *s = uci_to_section(e);
		EXPECT_EQ(s->package, p);
		names += s->anonymous ? "A" : "N";
	}
	// The sections come back in the order of the text: anonymous, named, anonymous.
	EXPECT_EQ(names, "ANA");
	// Generated names of anonymous sections are distinct.
	auto *s1 = uci_to_section(p->sections.next);
	// The list is circular, so the head's prev is the last section. The named one does not move
	// the counter, which makes the two generated names cfg000001 and cfg000002.
	auto *s3 = uci_to_section(p->sections.prev);
	EXPECT_STRNE(s1->e.name, s3->e.name);
	uci_free_context(ctx);
}

// Gives each test a directory and a context of its own, so files and loaded packages do not carry
// over from one test to the next.
class UciFiles : public ::testing::Test
{
      protected:
	// A writable array, because mkdtemp replaces the X characters in place with the name it chose.
	char dir[64] = "/tmp/ucitestXXXXXX";
	uci_context *ctx = nullptr;
	void SetUp() override
	{
		ASSERT_NE(mkdtemp(dir), nullptr);
		ctx = uci_alloc_context();
		ASSERT_EQ(uci_set_confdir(ctx, dir), 0);
	}
	void TearDown() override
	{
		uci_free_context(ctx);
		ASSERT_EQ(hostsys_remove_tree(dir), 0);
	}
	std::string path(const char *n) { return std::string(dir) + "/" + n; }
	// The stream is a temporary that closes at the end of the statement, so the file is complete
	// when put returns.
	void put(const char *n, const std::string &text) { std::ofstream(path(n)) << text; }
};

TEST_F(UciFiles, LoadFromConfdir)
{
	put("firewall", "config defaults\n\toption input ACCEPT\n");
	uci_package *p;
	ASSERT_EQ(uci_load(ctx, "firewall", &p), UCI_OK);
	EXPECT_EQ(picture(p), "defaults*{input=ACCEPT;}");
	// The first load still holds the name in the context, so the second is refused even though the
	// file is readable.
	EXPECT_EQ(uci_load(ctx, "firewall", &p), UCI_ERR_DUPLICATE);
	EXPECT_EQ(uci_load(ctx, "missing", &p), UCI_ERR_NOTFOUND);
	EXPECT_EQ(ctx->err, UCI_ERR_NOTFOUND);
}

TEST_F(UciFiles, PackageNamesCannotLeaveTheDirectory)
{
	uci_package *p;
	// '/', '.' and the blank are not among the accepted characters, and an empty name is refused
	// as well.
	for (const char *bad : { "../etc/passwd", "a/b", "", ".", "..", "x y" })
		EXPECT_EQ(uci_load(ctx, bad, &p), UCI_ERR_INVAL) << bad;
}

TEST_F(UciFiles, WriteAndReadBack)
{
	uci_package *p;
	ASSERT_EQ(uci_new_package(ctx, "state", &p), 0);
	uci_section *s;
	ASSERT_EQ(uci_add_section(p, "zone", nullptr, &s), 0);
	// Holds a single quote, double quotes, a backslash and blanks, so the written form must quote
	// each of them in a way the reader undoes.
	ASSERT_EQ(uci_set_option(s, "name", "it's \"odd\" \\ value", nullptr), 0);
	ASSERT_EQ(uci_add_list(s, "network", "lan", nullptr), 0);
	ASSERT_EQ(uci_add_list(s, "network", "with space", nullptr), 0);
	ASSERT_EQ(uci_add_section(p, "defaults", "main", &s), 0);
	ASSERT_EQ(uci_set_option(s, "__flags_v4", "0x10", nullptr), 0);
	ASSERT_EQ(uci_write_file(ctx, p, path("out").c_str()), 0);
	std::string want = picture(p);

	uci_package *q;
	// Loaded under another name, because state is already taken in this context.
	ASSERT_EQ(uci_load_file(ctx, path("out").c_str(), "again", &q), 0);
	EXPECT_EQ(picture(q), want);
	EXPECT_EQ(want, "zone*{name=it's \"odd\" \\ value;network=[lan,with space];}"
	                "defaults[main]{__flags_v4=0x10;}");
}

// A rewritten file keeps its mode; a new file takes the umask's.
TEST_F(UciFiles, WriteKeepsTheModeOfTheFileItReplaces)
{
	struct mode_case {
		mode_t old_mode; // 0: no file yet
		mode_t umask;
		mode_t expect;
	};
	// A replaced file ignores the umask: 0640 stays 0640 under 077. A new one starts from 0666
	// less the umask, so 022 gives 0644 and 027 gives 0640.
	const mode_case cases[] = {
		{ 0600, 022, 0600 }, { 0640, 077, 0640 }, { 0444, 022, 0444 }, { 0660, 0, 0660 },
		{ 0, 022, 0644 },    { 0, 077, 0600 },    { 0, 027, 0640 },
	};
	uci_package *p;
	ASSERT_EQ(uci_new_package(ctx, "state", &p), 0);
	uci_section *s;
	ASSERT_EQ(uci_add_section(p, "zone", "lan", &s), 0);
	int i = 0;
	for (const mode_case &c : cases) {
		std::string f = path(("f" + std::to_string(i++)).c_str());
		if (c.old_mode) {
			// put adds the directory itself, so the directory and the slash are cut off first.
			put(f.substr(strlen(dir) + 1).c_str(), "config old\n");
			// Set explicitly, since the mode given by put depends on the umask in force.
			ASSERT_EQ(chmod(f.c_str(), c.old_mode), 0);
		}
		// The umask belongs to the whole process. It is restored before the result is checked, so
		// a failed assertion cannot leave it changed for later tests.
		mode_t saved = umask(c.umask);
		int rc = uci_write_file(ctx, p, f.c_str());
		umask(saved);
		ASSERT_EQ(rc, UCI_OK);
		struct stat st;
		ASSERT_EQ(stat(f.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, c.expect)
		        << std::oct << "old " << c.old_mode << " umask " << c.umask;
		std::ifstream in(f);
		std::stringstream text;
		text << in.rdbuf();
		// The exact form: a blank line before each section and one at the end.
		EXPECT_EQ(text.str(), "\nconfig zone 'lan'\n\n");
	}
}

// Names in the directory that begin with PREFIX.
std::vector<std::string> entries_with(const std::string &dir, const std::string &prefix)
{
	// Sorted, because readdir promises no order. A directory that cannot be opened gives an empty
	// result.
	std::vector<std::string> out;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return out;
	while (dirent *e = readdir(d))
		if (!strncmp(e->d_name, prefix.c_str(), prefix.size()))
			out.push_back(e->d_name);
	closedir(d);
	std::sort(out.begin(), out.end());
	return out;
}

// The pid of a process that has ended and been reaped.
pid_t dead_pid()
{
	// The wait is needed: until it is reaped, an ended child still answers kill(pid, 0) as if it
	// existed.
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	waitpid(pid, nullptr, 0);
	return pid;
}

// Writers killed while they write leave temporaries behind; the next write
// of the same file removes those, and only those.
TEST_F(UciFiles, WriteRemovesTemporariesOfKilledWriters)
{
	uci_package *p;
	ASSERT_EQ(uci_new_package(ctx, "state", &p), 0);
	// About 1.4 MB of text.
	const std::string value(40, 'v');
	// 300 sections of 100 options make a write last long enough for the polling below to catch its
	// temporary.
	for (int i = 0; i < 300; i++) {
		uci_section *s;
		ASSERT_EQ(uci_add_section(p, "big", ("b" + std::to_string(i)).c_str(), &s), 0);
		for (int j = 0; j < 100; j++)
			ASSERT_EQ(uci_set_option(s, ("o" + std::to_string(j)).c_str(),
			                         value.c_str(), nullptr),
			          0);
	}
	const std::string target = path("fw3.state");
	ASSERT_EQ(uci_write_file(ctx, p, target.c_str()), 0);

	// Writers of the target, killed while a temporary of theirs exists.
	std::vector<std::string> stale;
	// A child may finish its file between the sighting and the kill and leave nothing behind,
	// hence up to 40 tries for three leftovers.
	for (int tries = 0; tries < 40 && stale.size() < 3; tries++) {
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			// Writes over and over until it is killed; the child never returns into the test.
			for (;;)
				uci_write_file(ctx, p, target.c_str());
		}
		// The dot after the process id keeps 12 from matching the temporaries of 123.
		const std::string mine = "fw3.state.tmp." + std::to_string(pid) + ".";
		bool seen = false;
		// 20000 polls of at least 50 microseconds give the child a second or more to show a
		// temporary.
		for (int polls = 0; polls < 20000 && !seen; polls++) {
			seen = !entries_with(dir, mine).empty();
			if (!seen)
				usleep(50);
		}
		// Killed and reaped before the directory is read again, so the names found can no longer
		// change and the process counts as gone.
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		ASSERT_TRUE(seen) << "the writer's temporary is not named " << mine << "XXXXXX";
		// Names are collected, not files: the next child's own write may already remove the
		// leftovers of the one before.
		for (const std::string &n : entries_with(dir, mine))
			stale.push_back(n);
		// The target itself is whole.
		uci_package *q = nullptr;
		ASSERT_EQ(uci_load_file(ctx, target.c_str(), "check", &q), 0);
		// The last option of the last section is present only if the target was written to its
		// end.
		EXPECT_EQ(uci_lookup_option_string(uci_lookup_section(q, "b299"), "o99"), value);
		// Frees the name check for the next round.
		uci_unload(ctx, q);
	}
	ASSERT_EQ(stale.size(), 3u) << "no writer was caught while writing";

	// A live writer's temporary, another file's and names of another form.
	int hold[2];
	ASSERT_EQ(pipe(hold), 0);
	pid_t live = fork();
	ASSERT_GE(live, 0);
	if (live == 0) {
		char c;
		// The child must close its own write end, or its read would never see the end of the pipe.
		// It then blocks until the parent closes the other one.
		close(hold[1]);
		(void)!read(hold[0], &c, 1);
		_exit(0);
	}
	close(hold[0]);
	const std::string dead = std::to_string(dead_pid());
	// Each name breaks one condition for removal. In order: a live writer, this process, a tag of
	// three and one of seven characters, a letter before the id, no id, a leading zero, another
	// infix, a longer file name and another file.
	const std::vector<std::string> kept = {
		"fw3.state.tmp." + std::to_string(live) + ".aB3dE9",
		"fw3.state.tmp." + std::to_string(getpid()) + ".zzzzzz",
		"fw3.state.tmp." + dead + ".abc",
		"fw3.state.tmp." + dead + ".abcdefg",
		"fw3.state.tmp.x" + dead + ".abcdef",
		"fw3.state.tmp..abcdef",
		"fw3.state.tmp.0" + dead + ".abcdef",
		"fw3.state.old." + dead + ".abcdef",
		"fw3.states.tmp." + dead + ".abcdef",
		"other.tmp." + dead + ".abcdef",
	};
	for (const std::string &n : kept)
		put(n.c_str(), "x");
	// The counterpart to the list above: right form and dead writer, so this one must go.
	put(("fw3.state.tmp." + dead + ".Q1w2E3").c_str(), "x");
	stale.push_back("fw3.state.tmp." + dead + ".Q1w2E3");

	ASSERT_EQ(uci_write_file(ctx, p, target.c_str()), 0);
	for (const std::string &n : stale)
		EXPECT_NE(access(path(n.c_str()).c_str(), F_OK), 0) << n << " is left";
	for (const std::string &n : kept)
		EXPECT_EQ(access(path(n.c_str()).c_str(), F_OK), 0) << n << " was removed";
	// Ends the pipe, which lets the waiting child exit so that it can be reaped.
	close(hold[1]);
	waitpid(live, nullptr, 0);
}

TEST_F(UciFiles, WriteToMissingDirectoryFails)
{
	uci_package *p;
	ASSERT_EQ(uci_new_package(ctx, "x", &p), 0);
	// The cleanup ignores the missing directory; opening the temporary is what fails and gives the
	// error.
	EXPECT_EQ(uci_write_file(ctx, p, path("no/such/file").c_str()), UCI_ERR_IO);
}

TEST(Uci, BuildingRefusesBadNames)
{
	uci_context *ctx = uci_alloc_context();
	uci_package *p;
	ASSERT_EQ(uci_new_package(ctx, "p", &p), 0);
	// The refused call does not write to p, which still points to the first package and is used
	// below.
	EXPECT_EQ(uci_new_package(ctx, "p", &p), UCI_ERR_DUPLICATE);
	uci_section *s;
	EXPECT_EQ(uci_add_section(p, "a b", nullptr, &s), UCI_ERR_INVAL);
	ASSERT_EQ(uci_add_section(p, "t", nullptr, &s), 0);
	EXPECT_EQ(uci_set_option(s, "a.b", "x", nullptr), UCI_ERR_INVAL);
	EXPECT_EQ(uci_add_list(s, "", "x", nullptr), UCI_ERR_INVAL);
	// Lookup does not check the form of a name; a.b is simply not found, which also shows that the
	// refused call stored nothing.
	EXPECT_EQ(uci_lookup_option_string(s, "a.b"), nullptr);
	ASSERT_EQ(uci_set_option(s, "k", "v", nullptr), 0);
	EXPECT_STREQ(uci_lookup_option_string(s, "k"), "v");
	uci_free_context(ctx);
}

} // namespace
