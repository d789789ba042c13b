// fw3 as a program: dump with bus data served by a test router, and the
// state file round trip.

#include "test_router.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "hostsys/run.h"
#include "hostsys/tree.h"

namespace
{

// Runs the fw3 binary against a temporary configuration and a test router that plays the system
// bus. The two handlers below build the replies for the interface dump and the service data, and
// kFirewall supplies the file. The Fw3Program fixture sets all this up anew for each test, and its
// run() starts the program and collects status, output and errors. Expected values in the tests
// follow from these three inputs, so a change to one of them usually changes counts and names
// further down.
void add_addr(blob_buf *b, const char *addr, int mask)
{
	void *t = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "address", addr);
	blobmsg_add_u32(b, "mask", mask);
	blobmsg_close_table(b, t);
}

// Describes one interface, lan, with an IPv4 and an IPv6 address and one firewall rule in its
// data. DumpWithBusData expects the rule as "ubus:lan[static] rule 0", made up of the interface,
// its protocol and the position, with the device br-lan.
int iface_dump(blob_attr *, blob_buf *b)
{
	void *arr = blobmsg_open_array(b, "interface");
	void *lan = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "interface", "lan");
	blobmsg_add_string(b, "proto", "static");
	blobmsg_add_string(b, "l3_device", "br-lan");
	void *a = blobmsg_open_array(b, "ipv4-address");
	add_addr(b, "192.168.1.1", 24);
	blobmsg_close_array(b, a);
	a = blobmsg_open_array(b, "ipv6-address");
	add_addr(b, "fd00::1", 64);
	blobmsg_close_array(b, a);
	void *data = blobmsg_open_table(b, "data");
	void *fw = blobmsg_open_array(b, "firewall");
	void *r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "rule");
	blobmsg_add_string(b, "proto", "udp");
	blobmsg_add_string(b, "dest_port", "53");
	blobmsg_add_string(b, "target", "ACCEPT");
	// Tables and arrays are closed in the reverse order of opening, as blobmsg nests them in one
	// buffer.
	blobmsg_close_table(b, r);
	blobmsg_close_array(b, fw);
	blobmsg_close_table(b, data);
	blobmsg_close_table(b, lan);
	blobmsg_close_array(b, arr);
	return 0;
}

// Holds the type argument of the last service request, so that a test can check what fw3 asked
// for.
std::string requested_type;

int service_data(blob_attr *args, blob_buf *b)
{
	blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, args, rem) if (!strcmp(blobmsg_name(cur), "type"))
	        requested_type = blobmsg_get_string(cur);
	// The service name and the position in its firewall array give the redirect its expected name,
	// "ubus:vpn redirect 0". The ipset has a name of its own and is looked up by that.
	void *svc = blobmsg_open_table(b, "vpn");
	void *fw = blobmsg_open_array(b, "firewall");
	void *r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "redirect");
	blobmsg_add_string(b, "src", "lan");
	blobmsg_add_string(b, "src_dport", "8443");
	blobmsg_add_string(b, "target", "DNAT");
	blobmsg_close_table(b, r);
	r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "ipset");
	blobmsg_add_string(b, "name", "vpnhosts");
	blobmsg_add_string(b, "match", "src_ip");
	blobmsg_close_table(b, r);
	blobmsg_close_array(b, fw);
	blobmsg_close_table(b, svc);
	return 0;
}

// The rule named bad is the second one, hence @rule[1] in the expected warnings, and its protocol
// makes fw3 skip it. The src_ip lan of the first rule is a network name, which is resolved through
// the addresses in iface_dump.
const char *kFirewall =
        "config defaults\n option input ACCEPT\n option output ACCEPT\n option forward REJECT\n"
        "config zone\n option name lan\n list network lan\n option input ACCEPT\n"
        " option output ACCEPT\n option forward ACCEPT\n"
        "config zone\n option name wan\n list network wan\n option input REJECT\n"
        " option output ACCEPT\n option forward REJECT\n option masq 1\n"
        "config rule\n option name Allow-LAN\n option src lan\n option src_ip lan\n option target "
        "ACCEPT\n"
        "config rule\n option name bad\n option proto xyz\n"
        "config ipset\n option name local\n list match src_net\n list entry 10.0.0.0/8\n";

class Fw3Program : public ::testing::Test
{
      protected:
	char dir[64] = "/tmp/fw3e2eXXXXXX";
	ubus_test::router router;

	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so dir holds the real path from here on and
		// path() must not be used earlier.
		ASSERT_NE(mkdtemp(dir), nullptr);
		std::ofstream(path("firewall")) << kFirewall;
		router.add_object("network.interface", { { "dump", iface_dump } });
		router.add_object("service", { { "get_data", service_data } });
		// Started last, when the directory for the socket exists and both objects are registered.
		ASSERT_EQ(router.start(path("ubus.sock")), 0);
	}
	void TearDown() override
	{
		// The router stops before its socket is deleted with the directory. WithoutBus has already
		// stopped it by then, so a second stop must be harmless.
		router.stop();
		ASSERT_EQ(hostsys_remove_tree(dir), 0);
	}
	std::string path(const char *n) { return std::string(dir) + "/" + n; }

	// Runs fw3 with the test's paths and args (words apart by blanks);
	// returns its standard output.
	std::vector<std::string> env; // variables for the program, on top of the defaults

	std::string run(const std::string &args, int &status, std::string *err = nullptr)
	{
		std::vector<std::string> argv = { FW3_BINARY,       "-c", dir,           "-H",
			                          FW3_HELPERS_FILE, "-s", path("state"), "-u",
			                          path("ubus.sock") };
		// The words of ARGS follow the default options, so a test can give -c or -s again to
		// replace a default. A value containing blanks cannot be passed this way, and an empty
		// ARGS runs fw3 without a command.
		std::istringstream words(args);
		for (std::string w; words >> w;)
			argv.push_back(w);
		std::string out, err_text;
		hostsys_run_opts o;
		// By default the target list names a file that does not exist, which keeps the host's own
		// list out. A test's variables come after it and are meant to override it.
		std::vector<std::string> vars = { "FW3_IPT_TARGETS=" + path("none") };
		vars.insert(vars.end(), env.begin(), env.end());
		o.env = vars;
		o.out = &out;
		o.err = &err_text;
		EXPECT_EQ(hostsys_run(argv, o, &status), 0) << args;
		if (err)
			*err = err_text;
		return out;
	}
};

json_object *member(json_object *o, const char *k)
{
	// Stays null when the key is absent; a JSON null looks the same. The result is borrowed from O
	// and must not be released.
	json_object *v = nullptr;
	json_object_object_get_ex(o, k, &v);
	return v;
}

std::string str(json_object *o)
{
	// The placeholder turns a missing member into a readable mismatch, where building a string
	// from null would crash.
	return o ? json_object_get_string(o) : "(none)";
}

json_object *find_named(json_object *arr, const char *name)
{
	for (size_t i = 0; i < json_object_array_length(arr); i++) {
		json_object *o = json_object_array_get_idx(arr, i);
		if (str(member(o, "name")) == name)
			return o;
	}
	return nullptr;
}

TEST_F(Fw3Program, DumpWithBusData)
{
	int status;
	std::string err;
	std::string out = run("dump", status, &err);
	ASSERT_EQ(status, 0) << err;
	// The whole of standard error is compared, so any further warning fails the test too.
	EXPECT_EQ(err, "Warning: Option @rule[1].proto has invalid value 'xyz'\n"
	               "Warning: Section @rule[1] (bad) skipped due to invalid options\n");
	EXPECT_EQ(requested_type, "firewall");
	json_object *root = json_tokener_parse(out.c_str());
	ASSERT_NE(root, nullptr) << out;

	json_object *rules = member(root, "rule");
	ASSERT_NE(rules, nullptr) << out;
	// The file has two rules and the bus adds one; the rule named bad is dropped, which leaves
	// two.
	ASSERT_EQ(json_object_array_length(rules), 2u) << out;
	json_object *allow = find_named(rules, "Allow-LAN");
	ASSERT_NE(allow, nullptr);
	json_object *ips = member(allow, "src_ip");
	ASSERT_NE(ips, nullptr) << out;
	// One network name becomes two entries, the IPv4 and the IPv6 address of lan, in that order.
	// The prefix length 24 appears as the mask 255.255.255.0.
	ASSERT_EQ(json_object_array_length(ips), 2u);
	json_object *a0 = json_object_array_get_idx(ips, 0);
	EXPECT_EQ(str(member(a0, "address")), "192.168.1.1");
	EXPECT_EQ(str(member(a0, "mask")), "255.255.255.0");
	EXPECT_EQ(str(member(a0, "family")), "ipv4");
	EXPECT_TRUE(json_object_get_boolean(member(a0, "resolved")));
	EXPECT_EQ(str(member(json_object_array_get_idx(ips, 1), "address")), "fd00::1");
	EXPECT_EQ(str(member(allow, "target")), "ACCEPT");

	json_object *bus_rule = find_named(rules, "ubus:lan[static] rule 0");
	ASSERT_NE(bus_rule, nullptr) << out;
	EXPECT_EQ(str(member(bus_rule, "device")), "br-lan");
	json_object *port = json_object_array_get_idx(member(bus_rule, "dest_port"), 0);
	// A single port is stored as a range with equal ends, so "53" gives low 53 and high 53.
	EXPECT_EQ(json_object_get_int(member(port, "low")), 53);
	EXPECT_EQ(json_object_get_int(member(port, "high")), 53);

	json_object *redirects = member(root, "redirect");
	ASSERT_EQ(json_object_array_length(redirects), 1u);
	EXPECT_EQ(str(member(json_object_array_get_idx(redirects, 0), "name")),
	          "ubus:vpn redirect 0");
	EXPECT_EQ(str(member(json_object_array_get_idx(redirects, 0), "target")), "DNAT");
	EXPECT_NE(find_named(member(root, "ipset"), "vpnhosts"), nullptr);
	EXPECT_EQ(json_object_array_length(member(root, "helper")), 12u);
	EXPECT_EQ(str(member(member(root, "defaults"), "forward")), "REJECT");
	json_object_put(root);
}

TEST_F(Fw3Program, StateRoundTrip)
{
	int status;
	std::string first = run("dump", status);
	ASSERT_EQ(status, 0);
	// Writes the state file that the next run reads back with -S in place of the configuration.
	// The defaults, zones and ipsets must survive this unchanged.
	run("state", status);
	ASSERT_EQ(status, 0);
	std::string again = run("-S dump", status);
	ASSERT_EQ(status, 0);

	json_object *a = json_tokener_parse(first.c_str());
	json_object *b = json_tokener_parse(again.c_str());
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_STREQ(json_object_to_json_string(member(a, "defaults")),
	             json_object_to_json_string(member(b, "defaults")));
	// The zones come back with the addresses they covered.
	json_object *za = member(a, "zone"), *zb = member(b, "zone");
	json_object *lan_addrs = member(json_object_array_get_idx(zb, 0), "__addrs");
	ASSERT_NE(lan_addrs, nullptr) << again;
	// The state dump must carry the two addresses that the bus reported for lan when the state was
	// written.
	ASSERT_EQ(json_object_array_length(lan_addrs), 2u) << again;
	EXPECT_EQ(str(member(json_object_array_get_idx(lan_addrs, 0), "address")), "192.168.1.1");
	ASSERT_EQ(json_object_array_length(za), json_object_array_length(zb));
	for (size_t i = 0; i < json_object_array_length(za); i++) {
		json_object *x = json_object_array_get_idx(za, i),
		            *y = json_object_array_get_idx(zb, i);
		// The addresses were checked above, so they are removed from both sides and the remaining
		// members are compared as text.
		json_object_object_del(y, "__addrs");
		json_object_object_del(x, "__addrs");
		EXPECT_STREQ(json_object_to_json_string(x), json_object_to_json_string(y));
	}
	EXPECT_STREQ(json_object_to_json_string(member(a, "ipset")),
	             json_object_to_json_string(member(b, "ipset")));
	// Rules are not part of the state, so the list is there but empty.
	EXPECT_EQ(json_object_array_length(member(b, "rule")), 0u);
	json_object_put(a);
	json_object_put(b);
}

TEST_F(Fw3Program, WithoutBus)
{
	router.stop();
	int status;
	std::string out = run("dump", status);
	ASSERT_EQ(status, 0);
	json_object *root = json_tokener_parse(out.c_str());
	ASSERT_NE(root, nullptr);
	// Without the bus its rule is gone, and bad is skipped as before, which leaves Allow-LAN. A
	// bus that cannot be reached does not make the dump fail.
	EXPECT_EQ(json_object_array_length(member(root, "rule")), 1u);
	json_object_put(root);
}

TEST_F(Fw3Program, SystemFilesCanBeReplaced)
{
	// The protocol database and the kernel's target list come from the
	// system unless the environment names other files.
	std::ofstream(path("protocols"))
	        << "# test database\ntcp 6 TCP\nudp 17\nmyproto\t200\tMYPROTO # alias\n";
	std::ofstream(path("targets")) << "ACCEPT\nFLOWOFFLOAD\n";
	// Replaces the file that SetUp wrote. The one-text proto option names the same protocol twice,
	// by name and by alias, and is split at the blank into two list elements.
	std::ofstream(path("firewall"))
	        << "config defaults\n option input ACCEPT\n option output ACCEPT\n option forward "
	           "ACCEPT\n"
	           " option flow_offloading 1\n"
	           "config zone\n option name lan\n option input ACCEPT\n option output ACCEPT\n"
	           " option forward ACCEPT\n"
	           "config rule\n option name p\n option proto 'myproto MYPROTO'\n";
	env = { "FW3_PROTOCOLS=" + path("protocols"), "FW3_IPT_TARGETS=" + path("targets") };
	int status;
	std::string err;
	std::string out = run("dump", status, &err);
	ASSERT_EQ(status, 0);
	// An empty standard error shows that the names were found in the replaced files, FLOWOFFLOAD
	// among the targets included.
	EXPECT_EQ(err, "");
	json_object *root = json_tokener_parse(out.c_str());
	ASSERT_NE(root, nullptr);
	json_object *rule = find_named(member(root, "rule"), "p");
	ASSERT_NE(rule, nullptr);
	json_object *protos = member(rule, "proto");
	ASSERT_EQ(json_object_array_length(protos), 2u);
	// The second element came from the alias MYPROTO, so this proves that the alias column is read
	// and maps to 200.
	EXPECT_EQ(json_object_get_int(member(json_object_array_get_idx(protos, 1), "protocol")),
	          200);
	EXPECT_TRUE(json_object_get_boolean(member(member(root, "defaults"), "flow_offloading")));
	json_object_put(root);
}

TEST_F(Fw3Program, UsageAndFatalErrors)
{
	struct cli_case {
		const char *args;
		int exit;
		// Searched for anywhere in standard error, not only at its start.
		const char *err_start;
	} cases[] = {
		{ "", 2, "fw3: no command given (check, dump or state)\nusage: fw3 " },
		{ "frob", 2, "fw3: unknown command frob (check, dump or state)\nusage: fw3 " },
		{ "check extra", 2, "fw3: unexpected argument extra\nusage: fw3 " },
		{ "-x check", 2, "fw3: unknown option -x\nusage: fw3 " },
		{ "--bogus check", 2, "fw3: unknown option --bogus\nusage: fw3 " },
		{ "check -c", 2, "fw3: option -c needs a value\nusage: fw3 " },
		{ "check", 0, "Warning: Option @rule[1].proto" },
	};
	// Usage errors exit with 2. The plain check exits with 0 although it warns, because an invalid
	// rule is skipped and is not fatal.
	for (const auto &c : cases) {
		int status;
		std::string err;
		run(c.args, status, &err);
		EXPECT_TRUE(WIFEXITED(status)) << c.args;
		EXPECT_EQ(WEXITSTATUS(status), c.exit) << c.args;
		EXPECT_NE(err.find(c.err_start), std::string::npos) << c.args << ": " << err;
	}
	// The quote is never closed, so the file cannot be parsed at all; unlike a bad option value
	// this is fatal and exits with 1.
	std::ofstream(path("firewall")) << "config rule\n option 'x\n";
	int status;
	std::string err;
	run("check", status, &err);
	EXPECT_EQ(WEXITSTATUS(status), 1);
	// Searching backwards from position 0 can match only there, so this tests that the text begins
	// with the message.
	EXPECT_EQ(err.rfind("Error: Failed to load ", 0), 0u) << err;
	run("-S dump", status, &err); // no state file written yet
	EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A configuration or state file that cannot be read or written is reported
// with the system's reason.
TEST_F(Fw3Program, FileErrorsGiveTheReason)
{
	// A regular file used below as if it were a directory, which makes the system answer "Not a
	// directory". The path that was never created gives "No such file or directory".
	std::ofstream(path("plain")) << "";
	struct file_case {
		std::string args;
		std::string err;
	} cases[] = {
		{ "-c " + path("missing") + " check",
		  "Error: Failed to load " + path("missing") +
		          "/firewall: No such file or directory\n" },
		{ "-s " + path("missing") + "/state state",
		  "Error: Failed to write state file " + path("missing") +
		          "/state: No such file or directory\n" },
		{ "-s " + path("plain") + "/state state", "Error: Failed to write state file " +
		                                                  path("plain") +
		                                                  "/state: Not a directory\n" },
	};
	for (const auto &c : cases) {
		int status;
		std::string err;
		run(c.args.c_str(), status, &err);
		EXPECT_EQ(WEXITSTATUS(status), 1) << c.args;
		EXPECT_NE(err.find(c.err), std::string::npos) << c.args << ": " << err;
	}
	std::remove(path("plain").c_str());
}

} // namespace
