// swsim: script parsing, and the command run end to end.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostsys/run.h"
#include "hostsys/tree.h"

#include "swsim_script.h"

namespace
{

// A case's test name from its text: the words joined by '_' ("blank" for
// none), '-' written as "minus", "_refused" added when the text is refused.
std::string text_case_name(const char *text, int expect)
{
	std::string n;
	for (const char *p = text; *p; ++p) {
		if (isalnum(static_cast<unsigned char>(*p)) || *p == '_')
			n += *p;
		else if (*p == '-')
			n += "minus";
		else if (!n.empty() && n.back() != '_')
			n += '_';
	}
	while (!n.empty() && n.back() == '_')
		n.pop_back();
	if (n.empty())
		n = "blank";
	// The suffix also keeps names unique: the line "vlan 1 set ports 0t 1" and its form with an
	// unclosed quote both reduce to vlan_1_set_ports_0t_1, and only the second is refused. As a
	// full example, "port -1 get pvid" becomes port_minus1_get_pvid_refused.
	return expect ? n + "_refused" : n;
}

// One script line and what parsing it must give. When expect is an error, or kind is not
// SWSIM_ATTR, the fields after it are fillers that the test does not compare.
struct line_case {
	const char *line;
	int expect;
	int kind;
	int scope;
	unsigned index;
	bool set;
	const char *attr;
	const char *value; // nullptr: no value
};

class ParseLine : public ::testing::TestWithParam<line_case>
{
};

TEST_P(ParseLine, Parses)
{
	const line_case &c = GetParam();
	swsim_cmd cmd;
	ASSERT_EQ(swsim_parse_line(c.line, &cmd), c.expect) << c.line;
	if (c.expect)
		return;
	EXPECT_EQ(cmd.kind, c.kind);
	if (cmd.kind != SWSIM_ATTR)
		return;
	EXPECT_EQ(cmd.scope, c.scope);
	EXPECT_EQ(cmd.index, c.index);
	EXPECT_EQ(cmd.set, c.set);
	EXPECT_EQ(cmd.attr, c.attr);
	EXPECT_EQ(cmd.have_value, c.value != nullptr);
	// An empty value and no value are different results: a pair of quotes with nothing inside sets
	// have_value and leaves an empty string. A null pointer cannot be compared as a string, hence
	// the guard.
	if (c.value) {
		EXPECT_EQ(cmd.value, c.value);
	}
}

// An index may be decimal or hex (0x10 is 16) but must fit 32 bits, so 4294967296, which is 2 to
// the power 32, is refused. Words after the attribute join into one value, quoted or not. The two
// digits of a frame byte must stand together, so "0 0" is refused while "00 11 22" passes.
INSTANTIATE_TEST_SUITE_P(
        Lines, ParseLine,
        ::testing::Values(
                line_case{ "", 0, SWSIM_NONE, 0, 0, false, "", nullptr },
                line_case{ "   # comment", 0, SWSIM_NONE, 0, 0, false, "", nullptr },
                line_case{ "set enable_vlan 1", 0, SWSIM_ATTR, SWITCH_SCOPE_GLOBAL, 0, true,
                           "enable_vlan", "1" },
                line_case{ "set apply", 0, SWSIM_ATTR, SWITCH_SCOPE_GLOBAL, 0, true, "apply",
                           nullptr },
                line_case{ "get enable_vlan", 0, SWSIM_ATTR, SWITCH_SCOPE_GLOBAL, 0, false,
                           "enable_vlan", nullptr },
                line_case{ "  port 3 set pvid 1  ", 0, SWSIM_ATTR, SWITCH_SCOPE_PORT, 3, true,
                           "pvid", "1" },
                line_case{ "vlan 0x10 set ports \"0t 1 2\"", 0, SWSIM_ATTR, SWITCH_SCOPE_VLAN, 16,
                           true, "ports", "0t 1 2" },
                line_case{ "vlan 1 set ports \"\"", 0, SWSIM_ATTR, SWITCH_SCOPE_VLAN, 1, true,
                           "ports", "" },
                line_case{ "vlan 1 set ports 0t 1", 0, SWSIM_ATTR, SWITCH_SCOPE_VLAN, 1, true,
                           "ports", "0t 1" },
                line_case{ "regs", 0, SWSIM_REGS, 0, 0, false, "", nullptr },
                line_case{ "frame tx 00 11 22", 0, SWSIM_FRAME_TX, 0, 0, false, "", nullptr },
                line_case{ "frame rx abCD", 0, SWSIM_FRAME_RX, 0, 0, false, "", nullptr },
                line_case{ "get", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "get enable_vlan 1", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "put enable_vlan 1", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "port x get pvid", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "port -1 get pvid", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "port 4294967296 get pvid", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "vlan 1 set ports \"0t 1", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "frame tx 0", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "frame tx 0 0", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "frame tx zz", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "frame tx", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "frame up 00", -EINVAL, 0, 0, 0, false, "", nullptr },
                line_case{ "regs now", -EINVAL, 0, 0, 0, false, "", nullptr }),
        [](const auto &info) { return text_case_name(info.param.line, info.param.expect); });

struct ports_case {
	const char *text;
	int expect;
	std::vector<switch_port> ports;
};

class ParsePorts : public ::testing::TestWithParam<ports_case>
{
};

TEST_P(ParsePorts, Parses)
{
	std::vector<switch_port> out;
	ASSERT_EQ(swsim_parse_ports(GetParam().text, &out), GetParam().expect);
	if (GetParam().expect)
		return;
	ASSERT_EQ(out.size(), GetParam().ports.size());
	for (size_t i = 0; i < out.size(); i++) {
		EXPECT_EQ(out[i].id, GetParam().ports[i].id);
		EXPECT_EQ(out[i].flags, GetParam().ports[i].flags);
	}
}

// Flag 4 marks a port written with a t. Numbers are decimal only here, unlike the index in a
// script line. Just the 32-bit range is checked: 4294967295 passes although no chip tested here
// has such a port, and one more is refused.
INSTANTIATE_TEST_SUITE_P(
        Lists, ParsePorts,
        ::testing::Values(ports_case{ "0t 1 2", 0, { { 0, 4 }, { 1, 0 }, { 2, 0 } } },
                          ports_case{ "", 0, {} }, ports_case{ "  6t  ", 0, { { 6, 4 } } },
                          ports_case{ "4294967295", 0, { { 0xffffffffu, 0 } } },
                          ports_case{ "t", -EINVAL, {} }, ports_case{ "1tt", -EINVAL, {} },
                          ports_case{ "-1", -EINVAL, {} }, ports_case{ "1u", -EINVAL, {} },
                          ports_case{ "0x1", -EINVAL, {} },
                          ports_case{ "4294967296", -EINVAL, {} }),
        [](const auto &info) { return text_case_name(info.param.text, info.param.expect); });

TEST(SwsimArgs, InitvalsAndErrors)
{
	std::vector<std::pair<u32, u32>> iv;
	ASSERT_EQ(swsim_parse_initvals("0x7c=0x7e,0x94=78", &iv), 0);
	ASSERT_EQ(iv.size(), 2u);
	EXPECT_EQ(iv[0], (std::pair<u32, u32>{ 0x7c, 0x7e }));
	EXPECT_EQ(iv[1], (std::pair<u32, u32>{ 0x94, 78 }));
	// In turn: no value, a register that is not a multiple of four, one just past the last
	// register 0x3fffc, a trailing comma, no register, and a value that needs more than 32 bits.
	for (const char *bad :
	     { "0x7c", "0x7d=1", "0x40000=1", "0x7c=1,", "=1", "0x7c=0x100000000" })
		EXPECT_EQ(swsim_parse_initvals(bad, &iv), -EINVAL) << bad;

	struct arg_case {
		std::vector<const char *> argv;
		bool ok;
	} cases[] = {
		{ { "swsim", "--chip", "ar8216" }, true },
		{ { "swsim", "--chip", "ar8229", "--phy4-mii", "--phy-mode", "mii", "--trace",
		    "script" },
		  true },
		{ { "swsim" }, false },
		{ { "swsim", "--chip" }, false },
		{ { "swsim", "--chip", "ar9999" }, false },
		{ { "swsim", "--chip", "ar8216", "--phy4-mii" }, false },
		{ { "swsim", "--chip", "ar8216", "--mib-poll-interval", "-5" }, false },
		{ { "swsim", "--chip", "ar8216", "--bogus" }, false },
		{ { "swsim", "--chip", "ar8216", "a", "b" }, false },
		// Every mode the help lists is known; other words are refused on
		// either probe path, not left for the driver to meet later.
		{ { "swsim", "--chip", "ar8316", "--phy-mode", "mii" }, true },
		{ { "swsim", "--chip", "ar8316", "--phy-mode", "gmii" }, true },
		{ { "swsim", "--chip", "ar8316", "--phy-mode", "rmii" }, true },
		{ { "swsim", "--chip", "ar8316", "--phy-mode", "rgmii" }, true },
		{ { "swsim", "--chip", "ar8316", "--phy-mode", "rgmii-id" }, true },
		{ { "swsim", "--chip", "ar8316", "--phy-mode", "sgmii" }, true },
		{ { "swsim", "--chip", "ar8216", "--phy-mode", "bogus" }, false },
		{ { "swsim", "--chip", "ar8229", "--phy-mode", "bogus" }, false },
		{ { "swsim", "--chip", "ar8229", "--phy-mode", "GMII" }, false },
	};
	// The vectors have no null entry after the last word, so argc alone tells the parser where to
	// stop, which matters for the case that ends in --chip. Only success or failure is compared,
	// not the error code.
	for (auto &c : cases) {
		swsim_options o;
		std::string script, err;
		int ret = swsim_parse_args(int(c.argv.size()), const_cast<char **>(c.argv.data()),
		                           &o, &script, &err);
		EXPECT_EQ(ret == 0, c.ok) << c.argv.size() << " " << err;
	}
}

// ---- end to end ----

class SwsimCommand : public ::testing::Test
{
      protected:
	std::string dir;
	void SetUp() override
	{
		// mkdtemp writes the final name into its argument, so this has to be a writable array.
		// Each test gets a directory of its own, and TearDown removes it with the script inside.
		char tmpl[] = "/tmp/swsim-test-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { hostsys_remove_tree(dir.c_str()); }
	// Runs swsim with args (words apart by blanks), then file when given;
	// returns its exit status, output in *out.
	static int swsim(const std::string &args, const std::string &file, std::string *out,
	                 std::optional<std::string_view> input = std::nullopt)
	{
		// Words are split at blanks with no quoting, so a single argument cannot contain one. An
		// empty file name adds no script argument, and the command then reads its script from
		// input.
		std::vector<std::string> argv = { SWSIM_PATH };
		std::istringstream words(args);
		for (std::string w; words >> w;)
			argv.push_back(w);
		if (!file.empty())
			argv.push_back(file);
		hostsys_run_opts o;
		o.out = out;
		o.null_stderr = true;
		o.input = input;
		int status;
		if (hostsys_run(argv, o, &status) != 0)
			return -1;
		// -1 stands for a command that could not be run or did not exit normally. It cannot be
		// mistaken for an exit status, which lies between 0 and 255.
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	// Runs swsim with the script; returns its exit status, output in *out.
	int run(const std::string &args, const std::string &script, std::string *out)
	{
		// The unnamed stream is destroyed at the end of this statement, which flushes and closes
		// the script before the command opens it.
		std::ofstream(dir + "/script") << script;
		return swsim(args, dir + "/script", out);
	}
};

TEST_F(SwsimCommand, RunsAScriptAndGoesOnAfterErrors)
{
	const char *script = "# two VLANs on the CPU port\n"
	                     "set enable_vlan 1\n"
	                     "vlan 1 set vid 10\n"
	                     "vlan 1 set ports \"0t 1 2\"\n"
	                     "vlan 2 set vid 20\n"
	                     "vlan 2 set ports \"0t 3\"\n"
	                     "set apply\n"
	                     "vlan 1 get ports\n"
	                     "port 3 get pvid\n"
	                     "get enable_vlan\n"
	                     "port 0 get link\n"
	                     "vlan 1 set vid 4095\n"
	                     "vlan 1 set ports \"0 6\"\n"
	                     "get no_such_thing\n"
	                     "port 9 get pvid\n"
	                     "frame tx 0011223344556677889900aa0800\n"
	                     "frame rx 0380ffffffffffff0011223344558100a0070800\n"
	                     "set reset\n"
	                     "vlan 1 get ports\n";
	std::string out;
	// Status 1 reports that some lines failed, even though the script ran to its end.
	EXPECT_EQ(run("--chip ar8216", script, &out), 1);
	// Successful set lines print nothing. Port 3 reports pvid 2, the index of its VLAN and not the
	// vid 20. This chip has ports 0 to 5, so the list "0 6" is refused. The sent frame gains the
	// two bytes 1080 in front. The received one loses its first two bytes, and its tag a007
	// becomes a014: 0x14 is 20, the vid of VLAN 2. The final empty line is the port list after the
	// reset.
	EXPECT_EQ(out, "0t 1 2\n"
	               "2\n"
	               "1\n"
	               "link:up speed:100 full-duplex\n"
	               "error: EINVAL\n"
	               "error: EINVAL\n"
	               "error: ENOENT\n"
	               "error: EINVAL\n"
	               "10800011223344556677889900aa0800\n"
	               "ffffffffffff0011223344558100a0140800\n"
	               "\n");
}

TEST_F(SwsimCommand, TracesEveryRegisterAccess)
{
	std::string out;
	EXPECT_EQ(run("--chip ar8327 --trace --initvals 0x7c=0x7e",
	              "set mirror_monitor_port 2\nget mirror_monitor_port\n", &out),
	          0);
	// The mirror setter's accesses (monitor field to 15, every port's
	// mirror bits cleared), then the value read back.
	std::string tail = "M 0x00620 0x000004f0\n";
	// Each port adds two lines, for 0x660 + 12 * p and 0x974 + 8 * p. The low bits of the first
	// value are the start-up member masks, 0x7e for port 0 and 1 for the others, which clearing
	// the mirror bits must leave alone.
	for (int p = 0; p < 7; p++) {
		char buf[64];
		snprintf(buf, sizeof(buf), "M 0x%05x 0x%08x\nM 0x%05x 0x00000000\n", 0x660 + 12 * p,
		         p == 0 ? 0x14007e : 0x140001, 0x974 + 8 * p);
		tail += buf;
	}
	// Source 0 and monitor 2 differ: the monitor field takes 2.
	tail += "M 0x00620 0x00000420\n2\n";
	// With an output shorter than the tail, the unsigned subtraction below would wrap around and
	// substr would throw.
	ASSERT_GE(out.size(), tail.size());
	EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
	// The probe's accesses come first; the board's port 0 value is written at reset.
	EXPECT_NE(out.find("W 0x0007c 0x0000007e\n"), std::string::npos);
}

TEST_F(SwsimCommand, ProbeFailureAndUsageErrors)
{
	std::string out;
	// Here the arguments parse and the probe is what fails: status 1 and no output, since the
	// script is not run. The two calls below are refused at the arguments and give 2.
	EXPECT_EQ(run("--chip ar8229 --phy-mode rgmii", "get enable_vlan\n", &out), 1);
	EXPECT_EQ(out, "");
	EXPECT_EQ(run("--chip nonsense", "", &out), 2);
	EXPECT_EQ(run("--chip ar8216 --phy4-mii", "", &out), 2);
}

TEST_F(SwsimCommand, ReadsStandardInputAndPollsMibCounters)
{
	std::string out;
	// The empty file name makes the command take its script from standard input.
	ASSERT_EQ(swsim("--chip ar8236 --mib-poll-interval 100", "", &out,
	                "set ar8xxx_mib_poll_interval 0\nget ar8xxx_mib_poll_interval\nport 2 get "
	                "mib\n"),
	          0);
	// rfind from position 0 can match only at the start of the output, so this tests a prefix. The
	// next check finds a counter further down the list.
	EXPECT_EQ(out.rfind("0\nPort 2 MIB counters\nRxBroad     : 0\n", 0), 0u) << out;
	EXPECT_NE(out.find("Rx1518Byte  : 0\n"), std::string::npos);

	EXPECT_EQ(swsim("--help", "", &out), 0);
}

TEST_F(SwsimCommand, RegsListsNonZeroRegisters)
{
	std::string out;
	EXPECT_EQ(run("--chip ar7240 --phy4-mii", "regs\n", &out), 0);
	EXPECT_NE(out.find("0x00078 0x000001f0\n"), std::string::npos);
	EXPECT_NE(out.find("0x00100 0x0000017e\n"), std::string::npos);
	// No listed value may be zero. The leading blank and the newline tie the match to the value
	// column.
	EXPECT_EQ(out.find(" 0x00000000\n"), std::string::npos);
}

} // namespace
