// The loader: section loaders and their reactions, checks, bus data,
// release and the state file.

#include "show.h"

#include <gtest/gtest.h>

#include "hostsys/tree.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace fwtest;

namespace
{

// A bus whose replies are built by the test.
struct fake_bus {
	// An object and method without an entry makes the call return null, as if nothing had
	// answered.
	std::map<std::string, std::function<void(blob_buf *)>> replies; // "object method"
	// The "type" string of the latest answered call that carried arguments, or empty if those had
	// none. BusSectionsAndAddresses uses it to check what the loader asks for.
	std::string last_args;
	// Holds the address of this object, and fw3_bus is pointed at this member. A fake_bus must
	// therefore stay where it was made; a copy would still call into the first one.
	fw3_bus_ops ops = { call, this };

	// Static because the bus operations take a plain function pointer; the object comes back
	// through priv. The result is heap memory that passes to the caller.
	static blob_attr *call(void *priv, const char *obj, const char *method, blob_attr *args)
	{
		auto *self = static_cast<fake_bus *>(priv);
		auto it = self->replies.find(std::string(obj) + " " + method);
		if (it == self->replies.end())
			return nullptr;
		if (args) {
			blob_attr *t = find(args, "type");
			self->last_args = t ? blobmsg_get_string(t) : "";
		}
		blob_buf b = {};
		blobmsg_buf_init(&b);
		it->second(&b);
		// The reply is copied because the buffer it was built in is freed before returning.
		blob_attr *copy = blob_memdup(static_cast<blob_attr *>(b.buf));
		blob_buf_free(&b);
		return copy;
	}
	// Gives the first direct child with that name, or null. It does not look into nested tables.
	static blob_attr *find(blob_attr *t, const char *name)
	{
		blob_attr *cur;
		size_t rem;
		blobmsg_for_each_attr(cur, t, rem) if (!strcmp(blobmsg_name(cur), name)) return cur;
		return nullptr;
	}
};

// The table has no name because it is used as an array element.
void add_addr(blob_buf *b, const char *addr, int mask)
{
	void *t = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "address", addr);
	blobmsg_add_u32(b, "mask", mask);
	blobmsg_close_table(b, t);
}

// network.interface dump: lan with two IPv4 addresses, an IPv6 address
// and a prefix; wan without addresses but with firewall data.
void iface_dump(blob_buf *b)
{
	// An open call returns a cookie for its matching close, not a pointer to the data. Nests are
	// closed from the innermost outwards, since closing one fixes its length.
	void *arr = blobmsg_open_array(b, "interface");
	void *lan = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "interface", "lan");
	blobmsg_add_string(b, "proto", "static");
	blobmsg_add_string(b, "l3_device", "br-lan");
	// Expected address lists follow this order: IPv4 addresses, IPv6 addresses, then assigned
	// prefixes.
	void *a = blobmsg_open_array(b, "ipv4-address");
	add_addr(b, "192.168.1.1", 24);
	add_addr(b, "10.1.0.1", 16);
	blobmsg_close_array(b, a);
	a = blobmsg_open_array(b, "ipv6-address");
	add_addr(b, "fd00::1", 64);
	blobmsg_close_array(b, a);
	a = blobmsg_open_array(b, "ipv6-prefix-assignment");
	// A length of 60 leaves 12 bits for the fourth group, so tests expect the mask
	// ffff:ffff:ffff:fff0::.
	add_addr(b, "fd00:1::", 60);
	blobmsg_close_array(b, a);
	blobmsg_close_table(b, lan);

	void *wan = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "interface", "wan");
	blobmsg_add_string(b, "proto", "dhcp");
	blobmsg_add_string(b, "l3_device", "eth0");
	void *data = blobmsg_open_table(b, "data");
	void *fw = blobmsg_open_array(b, "firewall");
	void *r = blobmsg_open_table(b, nullptr);
	// This section has no type and is read as a rule. Its own name does not survive: the loaded
	// rule is called "ubus:wan[dhcp] rule 0".
	blobmsg_add_string(b, "name", "dropped");
	blobmsg_add_string(b, "target", "ACCEPT");
	blobmsg_add_string(b, "proto", "udp");
	blobmsg_close_table(b, r);
	r = blobmsg_open_table(b, nullptr);
	// The number in a generated name is the position in the array, not a count per type, so this
	// one is redirect 1 and the rule after it is rule 2.
	blobmsg_add_string(b, "type", "redirect");
	blobmsg_add_string(b, "target", "DNAT");
	blobmsg_add_string(b, "src", "wan");
	blobmsg_add_string(b, "dest_port", "8080");
	blobmsg_close_table(b, r);
	r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "rule");
	// An invalid target, so this rule is reported and dropped.
	blobmsg_add_string(b, "target", "bogus");
	blobmsg_close_table(b, r);
	blobmsg_close_array(b, fw);
	blobmsg_close_table(b, data);
	blobmsg_close_table(b, wan);
	blobmsg_close_array(b, arr);
}

// service get_data: an instance-level rule, a service-level ipset with a
// name of its own, an include, and a forwarding given a list for dest.
void service_data(blob_buf *b)
{
	void *svc = blobmsg_open_table(b, "vpn");
	// An instance's name appears in brackets in the names of its sections, as in "ubus:vpn[inst1]
	// rule 0".
	void *inst = blobmsg_open_table(b, "inst1");
	void *fw = blobmsg_open_array(b, "firewall");
	void *r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "rule");
	blobmsg_add_string(b, "proto", "tcp");
	blobmsg_add_string(b, "dest_port", "1194");
	blobmsg_add_string(b, "target", "ACCEPT");
	blobmsg_close_table(b, r);
	blobmsg_close_array(b, fw);
	blobmsg_close_table(b, inst);
	// Numbering starts again for the service's own array. The ipset takes position 0 although it
	// keeps its own name, so the sections after it are 1, 2 and 3.
	fw = blobmsg_open_array(b, "firewall");
	r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "ipset");
	blobmsg_add_string(b, "name", "vpnset");
	blobmsg_add_string(b, "match", "src_ip");
	blobmsg_close_table(b, r);
	r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "include");
	blobmsg_add_string(b, "path", "/etc/vpn.fw");
	blobmsg_close_table(b, r);
	r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "forwarding");
	void *a = blobmsg_open_array(b, "dest");
	blobmsg_add_string(b, nullptr, "lan");
	blobmsg_close_array(b, a);
	blobmsg_close_table(b, r);
	r = blobmsg_open_table(b, nullptr);
	blobmsg_add_string(b, "type", "include");
	// There is no path here, so besides the unknown option this include is reported for lacking
	// one and is dropped.
	blobmsg_add_string(b, "bogus", "x");
	blobmsg_close_table(b, r);
	blobmsg_close_array(b, fw);
	blobmsg_close_table(b, svc);
}

// Gives each test a private directory and points the global fw3_paths into it. A test writes its
// files, sets up the bus if it wants one, and then loads. Since fw3_paths and fw3_bus are
// process-wide, TearDown has to put them back or the next test would see them.
class Loader : public ::testing::Test
{
      protected:
	// mkdtemp replaces the X characters in place, so this must be a writable array, and path() is
	// useful only after that call.
	char dir[64] = "/tmp/fw3loadXXXXXX";
	// Copies the pointers and not the strings, which is enough to put the earlier paths back.
	struct fw3_paths saved = fw3_paths;
	// Stays null in a test that never loads. TearDown releases it all the same, so the release has
	// to accept null.
	fw3_config_state *st = nullptr;
	fake_bus bus;

	void SetUp() override
	{
		ASSERT_NE(mkdtemp(dir), nullptr);
		// Heap copies, because path() returns a temporary string that is gone after the statement.
		// TearDown frees these four.
		fw3_paths.confdir = strdup(dir);
		fw3_paths.helpers = strdup(path("helpers").c_str());
		fw3_paths.statefile = strdup(path("state").c_str());
		fw3_paths.targets = strdup(path("targets").c_str());
		put("targets", "ACCEPT\nFLOWOFFLOAD\n");
		// These two helpers are present in each load and count towards the totals that tests
		// expect.
		put("helpers", "config helper\n option name ftp\n option module m\n"
		               "config helper\n option name sip\n option module m\n");
		// Without this a test would not start from a known state. Those that need a bus set it
		// before loading.
		fw3_bus = nullptr;
	}
	void TearDown() override
	{
		fw3_release_config(st);
		fw3_bus = nullptr;
		free(const_cast<char *>(fw3_paths.confdir));
		free(const_cast<char *>(fw3_paths.helpers));
		free(const_cast<char *>(fw3_paths.statefile));
		free(const_cast<char *>(fw3_paths.targets));
		// Comes before the ASSERT below, which leaves the function when it fails, so the paths are
		// restored either way.
		fw3_paths = saved;
		ASSERT_EQ(hostsys_remove_tree(dir), 0);
	}
	std::string path(const char *n) { return std::string(dir) + "/" + n; }
	// The temporary stream is closed at the end of the statement, so the file is complete when the
	// loader opens it. Earlier content is replaced.
	void put(const char *n, const std::string &text) { std::ofstream(path(n)) << text; }

	// Returns the warnings of the load. It overwrites st without releasing it, so a second load in
	// one test has to release the first state itself or go through reload.
	std::string load(const std::string &firewall, bool state = false)
	{
		put("firewall", firewall);
		testing::internal::CaptureStderr();
		st = fw3_load_config(state);
		return testing::internal::GetCapturedStderr();
	}
	// Loads again from the files as they now are on disk and throws the warnings away. Pointers
	// into the previous state are invalid afterwards.
	void reload(bool state)
	{
		fw3_release_config(st);
		testing::internal::CaptureStderr();
		st = fw3_load_config(state);
		testing::internal::GetCapturedStderr();
	}
};

// Counts links up to the head, so an empty list, whose head points at itself, gives 0. T merely
// tells the reader what the list holds.
template <typename T> int count(const list_head *h)
{
	int n = 0;
	for (const list_head *p = h->next; p != h; p = p->next)
		n++;
	return n;
}

// Gives all three policies, so that it adds no warnings to the output that tests compare exactly.
// Its last section stays open: option lines appended directly after it still belong to the
// defaults.
const char *kDefaults = "config defaults\n option input ACCEPT\n option output ACCEPT\n"
                        " option forward REJECT\n";
// Ends inside the wan zone, so option lines appended directly after it extend wan.
// StateFileRoundTrip relies on this for its subnet and log_limit.
const char *kZones = "config zone\n option name lan\n list network lan\n option input ACCEPT\n"
                     " option output ACCEPT\n option forward ACCEPT\n"
                     "config zone\n option name wan\n list network wan\n option input REJECT\n"
                     " option output ACCEPT\n option forward REJECT\n option masq 1\n";

// Checks what becomes of missing, invalid and duplicate defaults. Target names are matched as
// whole lines: FLOWOFFLOADX does not provide FLOWOFFLOAD, while a match on the second line of the
// file counts. An invalid option is reported, but the section's other values are kept.
TEST_F(Loader, DefaultsChecks)
{
	struct defaults_case {
		const char *text;
		const char *warnings;
		const char *targets; // nullptr: no such file
		int input, any_reject;
		bool flow;
	} cases[] = {
		{ "config defaults\n",
		  "Warning: Section @defaults[0] has no input policy specified, defaulting to "
		  "DROP\n"
		  "Warning: Section @defaults[0] has no output policy specified, defaulting to "
		  "DROP\n"
		  "Warning: Section @defaults[0] has no forward policy specified, defaulting to "
		  "DROP\n",
		  "", FW3_TARGET_DROP, 1, false },
		{ "config defaults\n option input NOTRACK\n option output ACCEPT\n option forward "
		  "DROP\n"
		  " option any_reject_code tcp-reset\n",
		  "Warning: Section @defaults[0] has invalid input policy, defaulting to DROP\n"
		  "Warning: Section @defaults[0] tcp-reset not valid for any_reject_code, "
		  "defaulting to port-unreach\n",
		  "", FW3_TARGET_DROP, 1, false },
		{ "config defaults d1\n option input ACCEPT\n option output ACCEPT\n option "
		  "forward DROP\n"
		  " option flow_offloading 1\nconfig defaults\n option input DROP\n",
		  "Warning: Section @defaults[1] ignoring duplicate section\n"
		  "Warning: Section 'd1' requires unavailable target extension FLOWOFFLOAD, "
		  "disabling\n",
		  "ACCEPT\nFLOWOFFLOADX\n", FW3_TARGET_ACCEPT, 1, false },
		{ "config defaults\n option input ACCEPT\n option output ACCEPT\n option forward "
		  "DROP\n"
		  " option flow_offloading 1\n",
		  "Warning: Section @defaults[0] requires unavailable target extension "
		  "FLOWOFFLOAD, disabling\n",
		  nullptr, FW3_TARGET_ACCEPT, 1, false },
		{ "config defaults\n option input ACCEPT\n option output ACCEPT\n option forward "
		  "DROP\n"
		  " option flow_offloading 1\n option any_reject_code adm\n",
		  "", "MASQUERADE\nFLOWOFFLOAD\n", FW3_TARGET_ACCEPT, 2, true },
		{ "config defaults\n option input ACCEPT\n option output ACCEPT\n option forward "
		  "DROP\n"
		  " option bogus 1\n option tcp_ecn x\n",
		  "Warning: Option @defaults[0].bogus is unknown\n"
		  "Warning: Option @defaults[0].tcp_ecn has invalid value 'x'\n"
		  "Warning: Section @defaults[0] has invalid options\n",
		  "", FW3_TARGET_ACCEPT, 1, false },
	};
	for (const auto &c : cases) {
		// Removes the file of SetUp or of the row before, or the row with a null targets would
		// still find one. An empty string is a different case: the file exists but lists nothing.
		unlink(path("targets").c_str());
		if (c.targets)
			put("targets", c.targets);
		EXPECT_EQ(load(c.text), c.warnings) << c.text;
		EXPECT_EQ(st->defaults.input, c.input) << c.text;
		EXPECT_EQ(st->defaults.any_reject_code, c.any_reject) << c.text;
		EXPECT_EQ(st->defaults.flow_offloading, c.flow) << c.text;
		fw3_release_config(st);
		// Without this, TearDown would release the last row's state a second time.
		st = nullptr;
	}
}

// The sections say as little as possible, and there is no defaults section at all, so the values
// checked are those the loader starts from.
TEST_F(Loader, InitialValues)
{
	load("config zone\n option name z\n option input ACCEPT\n option output ACCEPT\n option "
	     "forward ACCEPT\n"
	     "config rule\nconfig redirect\nconfig ipset\n option name s\nconfig nat\nconfig "
	     "include\n option path /p\n");
	EXPECT_EQ(st->defaults.tcp_reject_code, FW3_REJECT_CODE_TCP_RESET);
	EXPECT_EQ(st->defaults.synflood_rate.rate, 25);
	EXPECT_EQ(st->defaults.synflood_rate.burst, 50);
	EXPECT_TRUE(st->defaults.tcp_syncookies);
	EXPECT_TRUE(st->defaults.tcp_window_scaling);
	auto *z = list_first_entry(&st->zones, fw3_zone, list);
	EXPECT_TRUE(z->enabled && z->custom_chains && z->auto_helper);
	EXPECT_EQ(z->log_limit.rate, 10);
	EXPECT_TRUE(list_first_entry(&st->rules, fw3_rule, list)->enabled);
	auto *rd = list_first_entry(&st->redirects, fw3_redirect, list);
	EXPECT_TRUE(rd->enabled && rd->reflection);
	auto *set = list_first_entry(&st->ipsets, fw3_ipset, list);
	EXPECT_TRUE(set->enabled);
	EXPECT_EQ(set->family, FW3_FAMILY_V4);
	EXPECT_TRUE(list_first_entry(&st->snats, fw3_snat, list)->enabled);
	auto *inc = list_first_entry(&st->includes, fw3_include, list);
	EXPECT_TRUE(inc->enabled);
	// An include without a name option gets the internal name of its section. It was written last
	// in the text, hence the lookup through prev.
	EXPECT_STREQ(
	        inc->name,
	        uci_to_section(uci_lookup_package(st->uci, "firewall")->sections.prev)->e.name);
	// Helpers come from the definitions first.
	EXPECT_EQ(count<fw3_cthelper>(&st->cthelpers), 2);
}

TEST_F(Loader, ReactionsPerType)
{
	// The text starts with zones, but the warnings follow the order in which the loader takes the
	// types: helpers, ipsets, zones, forwardings, rules, redirects, nat sections, includes.
	std::string err =
	        load(std::string(kDefaults) + kZones +
	             "config zone\n option name dmz\n option input bogus\n option family x\n"
	             "config zone\n option input ACCEPT\n"
	             "config forwarding\n option src lan\n option dest wan\n option family x\n"
	             "config rule\nconfig rule\n option name ok\n option src wan\nconfig rule\n"
	             " option name Allow-Ping\n option proto xyz\n"
	             "config redirect\n option src_port 90-80\n"
	             "config nat\n option src_ip lan\n option target bad\n"
	             "config include\n option type bad\n option path /x\n"
	             "config ipset\n option name s1\n option storage bad\n"
	             "config helper\n option name h\n option port bad\n"
	             "config rule\n option src nowhere\n");
	// An invalid option has two outcomes. Rules, redirects and nat sections are skipped, while
	// helpers, ipsets, zones, forwardings and includes are kept with a warning. Numbers count
	// valid sections too: dmz is @zone[2] because lan and wan come first.
	EXPECT_EQ(err,
	          "Warning: Option @helper[0].port has invalid value 'bad'\n"
	          "Warning: Section @helper[0] (h) has invalid options\n"
	          "Warning: Option @ipset[0].storage has invalid value 'bad'\n"
	          "Warning: Section @ipset[0] (s1) has invalid options\n"
	          "Warning: Option @zone[2].input has invalid value 'bogus'\n"
	          "Warning: Option @zone[2].family has invalid value 'x'\n"
	          "Warning: Section @zone[2] (dmz) has invalid options\n"
	          "Warning: Section @zone[2] (dmz) has no input policy specified, using default\n"
	          "Warning: Section @zone[2] (dmz) has no output policy specified, using default\n"
	          "Warning: Section @zone[2] (dmz) has no forward policy specified, using default\n"
	          "Warning: Section @zone[3] has no name - ignoring\n"
	          "Warning: Option @forwarding[0].family has invalid value 'x'\n"
	          "Warning: Section @forwarding[0] has invalid options\n"
	          "Warning: Option @rule[2].proto has invalid value 'xyz'\n"
	          "Warning: Section @rule[2] (Allow-Ping) skipped due to invalid options\n"
	          "Warning: Section @rule[3] refers to not existing zone 'nowhere'\n"
	          "Warning: Option @redirect[0].src_port has invalid value '90-80'\n"
	          "Warning: Section @redirect[0] skipped due to invalid options\n"
	          "Warning: Option @nat[0].target has invalid value 'bad'\n"
	          "Warning: Section @nat[0] skipped due to invalid options\n"
	          "Warning: Option @include[0].type has invalid value 'bad'\n"
	          "Warning: Section @include[0] has invalid options\n");
	// These are lan, wan and dmz; the zone without a name was dropped.
	EXPECT_EQ(count<fw3_zone>(&st->zones), 3);
	auto *dmz = list_last_entry(&st->zones, fw3_zone, list);
	EXPECT_EQ(dmz->input, FW3_TARGET_ACCEPT); // the defaults' policies
	EXPECT_EQ(dmz->forward, FW3_TARGET_REJECT);
	EXPECT_EQ(count<fw3_forward>(&st->forwards), 1);
	auto *fwd = list_first_entry(&st->forwards, fw3_forward, list);
	// The loader turns the zone name of the option into a pointer to the zone record.
	EXPECT_STREQ(fwd->_dest->name, "wan");
	// Of four rule sections the empty one and "ok" remain. Allow-Ping fell to its invalid proto,
	// the last one to its unknown zone.
	EXPECT_EQ(count<fw3_rule>(&st->rules), 2);
	auto *ok = list_last_entry(&st->rules, fw3_rule, list);
	EXPECT_STREQ(ok->name, "ok");
	EXPECT_STREQ(ok->_src->name, "wan");
	EXPECT_EQ(count<fw3_redirect>(&st->redirects), 0);
	EXPECT_EQ(count<fw3_snat>(&st->snats), 0);
	EXPECT_EQ(count<fw3_include>(&st->includes), 1);
	EXPECT_EQ(count<fw3_ipset>(&st->ipsets), 1);
	// Two from the helpers file, and h, which is kept in spite of its bad port.
	EXPECT_EQ(count<fw3_cthelper>(&st->cthelpers), 3);
}

TEST_F(Loader, ZoneChecks)
{
	std::string err =
	        load("config defaults\n option input ACCEPT\n option output ACCEPT\n option "
	             "forward DROP\n"
	             " option custom_chains 0\n option auto_helper 0\n"
	             "config zone\n option name a\n option input ACCEPT\n option output ACCEPT\n"
	             " option forward MARK\n option extra_src '-m x'\n list helper ftp\n"
	             "config zone\n option name b\n option input ACCEPT\n option output ACCEPT\n"
	             " option forward ACCEPT\n option extra_dest '-d'\n option extra '-s'\n"
	             "config zone\n option name a\n option input ACCEPT\n option output ACCEPT\n "
	             "option forward ACCEPT\n"
	             "config zone\n option name c\n option input ACCEPT\n option output ACCEPT\n"
	             " option forward ACCEPT\n list helper nope\n list helper sip\n");
	// An ASSERT, because the entry macros below would compute records from the list head if the
	// list were shorter than expected. The second zone named a is the one left out.
	ASSERT_EQ(count<fw3_zone>(&st->zones), 3);
	auto *a = list_first_entry(&st->zones, fw3_zone, list);
	auto *b = list_next_entry(a, list);
	auto *c = list_last_entry(&st->zones, fw3_zone, list);
	// An unknown helper costs the zone that entry alone; sip, listed after it, is still there.
	EXPECT_EQ(join<fw3_cthelpermatch>(&c->helper, helper), "sip");
	// MARK is a target but not a valid policy, so the zone falls back to the forward policy of the
	// defaults.
	EXPECT_EQ(a->forward, FW3_TARGET_DROP);
	// Zone a gives just extra_src, and its text is used for extra_dest too. Zone b sets extra_dest
	// itself and keeps it.
	EXPECT_STREQ(a->extra_dest, "-m x");
	// Zones normally start with this flag set, as InitialValues shows. Here the 0 in the defaults
	// section is passed down to the zone.
	EXPECT_FALSE(a->custom_chains);
	EXPECT_FALSE(a->auto_helper);
	// The match points at the helper record that was loaded from the helpers file.
	EXPECT_STREQ(list_first_entry(&a->helper, fw3_cthelpermatch, list)->ptr->name, "ftp");
	EXPECT_STREQ(b->extra_src, "-s");
	EXPECT_STREQ(b->extra_dest, "-d");
	EXPECT_EQ(err, "Warning: Section @zone[0] (a) has invalid forward policy, using default\n"
	               "Warning: Section @zone[2] (a) has duplicated zone name 'a' - ignoring\n"
	               "Warning: Section @zone[3] (c) refers to not existing helper 'nope'\n");
}

// A named section is reported by that name alone, so 'z' appears without the zone name a in
// parentheses.
TEST_F(Loader, ZoneWarningsExactly)
{
	std::string err =
	        load(std::string(kDefaults) +
	             "config zone 'z'\n option name a\n option input MARK\n option output ACCEPT\n"
	             " option forward ACCEPT\n");
	EXPECT_EQ(err, "Warning: Section 'z' has invalid input policy, using default\n");
}

// Loads configuration and bus sections together. Bus sections follow the configured ones in each
// list, and interface names in address options are replaced by the addresses from the dump.
TEST_F(Loader, BusSectionsAndAddresses)
{
	bus.replies["network.interface dump"] = iface_dump;
	bus.replies["service get_data"] = service_data;
	fw3_bus = &bus.ops;
	std::string err = load(std::string(kDefaults) + kZones +
	                       "config rule\n option name r\n option src_ip lan\n"
	                       "config redirect\n option src_ip lan\n option src_dip 'wan'\n"
	                       "config rule\n option name one\n option dest_ip 'lan 172.16.0.1'\n");
	// The service query asks for data of this type.
	EXPECT_EQ(bus.last_args, "firewall");
	// The interface's device is added to its sections whatever their type. The redirect table has
	// no such option, which gives the warning for redirect 1, but an unknown option does not drop
	// the section.
	EXPECT_EQ(err,
	          "ubus:vpn forwarding 2: 'dest' must not be a list\n"
	          "Warning: ubus forward (ubus:vpn forwarding 2) skipped due to invalid options\n"
	          "ubus:wan[dhcp] rule 2: 'target' has invalid value 'bogus'\n"
	          "Warning: ubus rule (ubus:wan[dhcp] rule 2) skipped due to invalid options\n"
	          "ubus:wan[dhcp] redirect 1: 'device' is unknown\n"
	          "ubus:vpn include 1: 'name' is unknown\n"
	          "ubus:vpn include 3: 'name' is unknown\n"
	          "ubus:vpn include 3: 'bogus' is unknown\n"
	          "Warning: ubus:vpn include 3 must specify a path\n");

	// Interface names stand for the interface's addresses, IPv4 first.
	ASSERT_EQ(count<fw3_rule>(&st->rules), 4);
	// The four rules are r and one from the text, then one each from wan and vpn. The rule with
	// the bogus target is missing.
	auto *r = list_first_entry(&st->rules, fw3_rule, list);
	EXPECT_EQ(join<fw3_address>(&r->src_ip, addr),
	          "v4 192.168.1.1/255.255.255.0 set resolved | v4 10.1.0.1/255.255.0.0 set "
	          "resolved | "
	          "v6 fd00::1/ffff:ffff:ffff:ffff:: set resolved | v6 "
	          "fd00:1::/ffff:ffff:ffff:fff0:: set resolved");
	auto *one = list_next_entry(r, list);
	EXPECT_STREQ(one->name, "one");
	// The four addresses of lan plus the literal one, which comes last as it does in the option.
	EXPECT_EQ(count<fw3_address>(&one->dest_ip), 5);
	EXPECT_EQ(addr(list_last_entry(&one->dest_ip, fw3_address, list)),
	          "v4 172.16.0.1/255.255.255.255 set");

	auto *b1 = list_next_entry(one, list);
	EXPECT_STREQ(b1->name, "ubus:wan[dhcp] rule 0");
	EXPECT_STREQ(b1->device, "eth0");
	EXPECT_EQ(join<fw3_protocol>(&b1->proto, proto), "17");
	auto *b2 = list_next_entry(b1, list);
	EXPECT_STREQ(b2->name, "ubus:vpn[inst1] rule 0");
	// Service data comes without an interface, so there is no device to add.
	EXPECT_EQ(b2->device, nullptr);
	EXPECT_EQ(b2->target, FW3_TARGET_ACCEPT);

	// A single-value field keeps the first address; a name without
	// addresses leaves a placeholder.
	ASSERT_EQ(count<fw3_redirect>(&st->redirects), 2);
	auto *rd = list_first_entry(&st->redirects, fw3_redirect, list);
	EXPECT_EQ(addr(&rd->src_ip), "v4 192.168.1.1/255.255.255.0 set resolved");
	EXPECT_EQ(addr(&rd->src_dip), "any / resolved");
	auto *brd = list_last_entry(&st->redirects, fw3_redirect, list);
	EXPECT_STREQ(brd->name, "ubus:wan[dhcp] redirect 1");
	EXPECT_EQ(brd->target, FW3_TARGET_DNAT);

	ASSERT_EQ(count<fw3_ipset>(&st->ipsets), 1);
	EXPECT_STREQ(list_first_entry(&st->ipsets, fw3_ipset, list)->name, "vpnset");
	ASSERT_EQ(count<fw3_include>(&st->includes), 1);
	auto *inc = list_first_entry(&st->includes, fw3_include, list);
	// The include table has no name option, so the generated name is reported as unknown and not
	// stored.
	EXPECT_EQ(inc->name, nullptr);
	EXPECT_STREQ(inc->path, "/etc/vpn.fw");
	EXPECT_EQ(count<fw3_forward>(&st->forwards), 0);
}

TEST_F(Loader, InterfaceAddressesByName)
{
	// Every record of a name counts, in dump order; the state file takes
	// the addresses of the dump of its own load, not of one before.
	auto dump_of = [](const char *first_lan, const char *second_lan) {
		// The inner function runs later, during the load, when dump_of has long returned. It
		// therefore captures by value; the pointers stay valid because the callers pass string
		// literals.
		return [=](blob_buf *b) {
			void *arr = blobmsg_open_array(b, "interface");
			// Produces the records lan, wan, lan, so the two lan records are not neighbours in the
			// dump.
			for (const char *address : { first_lan, "10.9.9.9", second_lan }) {
				void *t = blobmsg_open_table(b, nullptr);
				blobmsg_add_string(b, "interface",
				                   address == std::string("10.9.9.9") ? "wan"
				                                                      : "lan");
				void *a = blobmsg_open_array(b, "ipv4-address");
				add_addr(b, address, 24);
				blobmsg_close_array(b, a);
				blobmsg_close_table(b, t);
			}
			blobmsg_close_array(b, arr);
		};
	};
	const std::string config =
	        std::string(kDefaults) + kZones +
	        "config rule\n option name r\n option src_ip lan\n option dest_ip wan\n";
	// Takes the text from the first quote onwards of each line with __addrs and adds a space. The
	// result keeps the order of the file: the addresses of lan, then those of wan.
	auto state_addrs = [&] {
		std::ifstream f(path("state"));
		std::string line, found;
		while (std::getline(f, line))
			if (line.find("__addrs") != std::string::npos)
				found += line.substr(line.find('\'')) + " ";
		return found;
	};

	bus.replies["network.interface dump"] = dump_of("192.168.1.1", "192.168.2.1");
	fw3_bus = &bus.ops;
	load(config);
	auto *r = list_first_entry(&st->rules, fw3_rule, list);
	EXPECT_EQ(join<fw3_address>(&r->src_ip, addr),
	          "v4 192.168.1.1/255.255.255.0 set resolved | v4 192.168.2.1/255.255.255.0 set "
	          "resolved");
	EXPECT_EQ(join<fw3_address>(&r->dest_ip, addr), "v4 10.9.9.9/255.255.255.0 set resolved");
	ASSERT_EQ(fw3_write_state(st, path("state").c_str()), 0);
	EXPECT_EQ(state_addrs(), "'192.168.1.1/24' '192.168.2.1/24' '10.9.9.9/24' ");

	// Changing the reply before the reload shows whether addresses from the first dump linger, in
	// the rules or in the state file.
	bus.replies["network.interface dump"] = dump_of("172.16.0.1", "172.17.0.1");
	reload(false);
	// Fetched again because reload has freed the rule that r pointed at.
	r = list_first_entry(&st->rules, fw3_rule, list);
	EXPECT_EQ(join<fw3_address>(&r->src_ip, addr), "v4 172.16.0.1/255.255.255.0 set resolved | "
	                                               "v4 172.17.0.1/255.255.255.0 set resolved");
	ASSERT_EQ(fw3_write_state(st, path("state").c_str()), 0);
	EXPECT_EQ(state_addrs(), "'172.16.0.1/24' '172.17.0.1/24' '10.9.9.9/24' ");
}

TEST_F(Loader, NoBusNoAddresses)
{
	// Without a bus, interface names have no addresses now.
	load(std::string(kDefaults) + kZones + "config rule\n option src_ip lan\n");
	auto *r = list_first_entry(&st->rules, fw3_rule, list);
	EXPECT_EQ(join<fw3_address>(&r->src_ip, addr), "any / resolved");
	// With no bus there is no dump, and the global pointer to it stays null.
	EXPECT_EQ(fw3_iface_dump, nullptr);
}

TEST_F(Loader, MalformedBusReplyIsIgnored)
{
	bus.replies["network.interface dump"] = [](blob_buf *b) {
		// A string member whose value lacks its terminating NUL.
		blob_attr *a = blobmsg_new(b, BLOBMSG_TYPE_STRING, "interface", 4, nullptr);
		// Copies four characters into a value of length four, leaving out the NUL that the literal
		// would have had.
		memcpy(blobmsg_data(a), "lanX", 4);
	};
	fw3_bus = &bus.ops;
	std::string err = load(std::string(kDefaults) + kZones);
	// The load itself goes on. Just the reply is discarded, and the zones load without further
	// warnings.
	EXPECT_EQ(err, "Warning: Ignoring malformed reply of network.interface dump\n");
	EXPECT_EQ(fw3_iface_dump, nullptr);
}

TEST_F(Loader, DeeplyNestedBusReplyIsIgnored)
{
	bus.replies["network.interface dump"] = [](blob_buf *b) {
		std::vector<void *> open;
		// Each table is closed properly below, so the depth of 40 levels is what remains for the
		// loader to object to.
		for (int i = 0; i < 40; i++)
			open.push_back(blobmsg_open_table(b, "t"));
		while (!open.empty()) {
			blobmsg_close_table(b, open.back());
			open.pop_back();
		}
	};
	fw3_bus = &bus.ops;
	EXPECT_EQ(load(std::string(kDefaults)),
	          "Warning: Ignoring malformed reply of network.interface dump\n");
}

// Calls the gathering step directly, without a load, to show the names and devices that the
// sections get. An own name survives for the ipset but not for the rule.
TEST_F(Loader, GatheredNames)
{
	blob_buf ib = {}, sb = {};
	blobmsg_buf_init(&ib);
	iface_dump(&ib);
	blobmsg_buf_init(&sb);
	service_data(&sb);
	// The result is a separate allocation that the caller frees, apart from the two input buffers.
	blob_attr *g = fw3_gather_bus_sections(static_cast<blob_attr *>(ib.buf),
	                                       static_cast<blob_attr *>(sb.buf));
	std::string names;
	blob_attr *sec;
	size_t rem;
	blobmsg_for_each_attr(sec, g, rem)
	{
		blob_attr *n = fake_bus::find(sec, "name");
		blob_attr *d = fake_bus::find(sec, "device");
		// A dash stands for a missing attribute. The wan sections carry eth0, including the
		// redirect, while the service sections have no device.
		names += std::string(n ? blobmsg_get_string(n) : "-") + "/" +
		         (d ? blobmsg_get_string(d) : "-") + ";";
	}
	EXPECT_EQ(names,
	          "ubus:wan[dhcp] rule 0/eth0;ubus:wan[dhcp] redirect 1/eth0;ubus:wan[dhcp] rule "
	          "2/eth0;"
	          "ubus:vpn[inst1] rule 0/-;vpnset/-;ubus:vpn include 1/-;ubus:vpn forwarding 2/-;"
	          "ubus:vpn include 3/-;");
	free(g);
	blob_buf_free(&ib);
	blob_buf_free(&sb);
}

// Writes a state file from a configuration and reads it back. Defaults, zones and ipsets return
// with their values, flags and addresses; rules do not.
TEST_F(Loader, StateFileRoundTrip)
{
	bus.replies["network.interface dump"] = iface_dump;
	fw3_bus = &bus.ops;
	load(std::string(kDefaults) + " option disable_ipv6 1\n option synflood_rate 7/min\n" +
	     kZones +
	     " list subnet 10.9.0.0/16\n option log_limit 5/hour\n"
	     "config ipset\n option name s\n option storage hash\n list match src_net\n"
	     " list match dst_port\n list entry '10.0.0.1,80'\n option iprange "
	     "10.0.0.0-10.0.0.255\n"
	     " option timeout 30\n"
	     "config rule\n option name not-in-state\n");
	ASSERT_EQ(fw3_write_state(st, path("state").c_str()), 0);
	// Copied into a local because the reload frees the state it comes from. The zone flags below
	// are saved for the same reason.
	uint32_t v4 = st->defaults.flags_v4;
	auto *wan = list_last_entry(&st->zones, fw3_zone, list);
	uint32_t wan_v4 = wan->flags_v4;
	// No IPv6 flags are set, since the configuration disables IPv6.
	EXPECT_EQ(st->defaults.flags_v6, 0u);
	// The flags are a bit mask indexed by the flag's number; masq 1 in the wan zone sets this bit.
	EXPECT_NE(wan_v4 & (1u << FW3_FLAG_MASQUERADE), 0u);

	// With the bus gone, the addresses of lan can come from nowhere but the state file.
	fw3_bus = nullptr;
	reload(true);
	EXPECT_TRUE(st->statefile);
	EXPECT_EQ(st->defaults.input, FW3_TARGET_ACCEPT);
	EXPECT_EQ(st->defaults.forward, FW3_TARGET_REJECT);
	EXPECT_TRUE(st->defaults.disable_ipv6);
	EXPECT_EQ(st->defaults.synflood_rate.rate, 7);
	EXPECT_EQ(st->defaults.synflood_rate.unit, FW3_LIMIT_UNIT_MINUTE);
	EXPECT_EQ(st->defaults.flags_v4, v4);
	ASSERT_EQ(count<fw3_zone>(&st->zones), 2);
	// The earlier pointer belongs to the released state, so the zone is looked up again.
	wan = list_last_entry(&st->zones, fw3_zone, list);
	EXPECT_STREQ(wan->name, "wan");
	EXPECT_TRUE(wan->masq);
	EXPECT_EQ(wan->flags_v4, wan_v4);
	EXPECT_EQ(wan->log_limit.rate, 5);
	EXPECT_EQ(join<fw3_device>(&wan->network, dev), "wan");
	EXPECT_EQ(join<fw3_address>(&wan->subnet, addr), "v4 10.9.0.0/255.255.0.0 set");
	auto *lan = list_first_entry(&st->zones, fw3_zone, list);
	// The same four addresses that a dump gives, but without the resolved mark, since here they
	// are read as literal addresses.
	EXPECT_EQ(join<fw3_address>(&lan->addrs, addr),
	          "v4 192.168.1.1/255.255.255.0 set | v4 10.1.0.1/255.255.0.0 set | "
	          "v6 fd00::1/ffff:ffff:ffff:ffff:: set | v6 fd00:1::/ffff:ffff:ffff:fff0:: set");
	ASSERT_EQ(count<fw3_ipset>(&st->ipsets), 1);
	auto *set = list_first_entry(&st->ipsets, fw3_ipset, list);
	EXPECT_STREQ(set->name, "s");
	EXPECT_EQ(set->storage, FW3_IPSET_METHOD_HASH);
	EXPECT_EQ(join<fw3_ipset_datatype>(&set->match, datatype), "4 src | 2 dst");
	EXPECT_EQ(join<fw3_ipset_entry>(&set->entry, entry), "10.0.0.1,80");
	EXPECT_EQ(addr(&set->iprange), "v4 10.0.0.0-10.0.0.255 set");
	EXPECT_EQ(set->timeout, 30);
	// The rule was in the configuration but is not part of the state file.
	EXPECT_EQ(count<fw3_rule>(&st->rules), 0);
}

TEST_F(Loader, BrokenFirewallFileIsFatal)
{
	put("firewall", "config rule\n option x 'unterminated\n");
	// The loader ends the process on this error, so gtest runs the statement in a child process
	// and matches the pattern against its error output. In the test's own process st stays null.
	EXPECT_EXIT(fw3_load_config(false), ::testing::ExitedWithCode(1),
	            "Error: Failed to load .*/firewall: Parse error \\(unterminated '\\) at "
	            ".*/firewall:2");
}

TEST_F(Loader, LargeConfigurationLoadsAndReleases)
{
	// Many sections of every type; the leak checker of the sanitizer
	// build watches the release.
	std::string text = std::string(kDefaults) + kZones;
	for (int i = 0; i < 300; i++) {
		std::string n = std::to_string(i);
		text += "config rule\n option name r" + n +
		        "\n option src lan\n list proto tcp\n"
		        " option src_ip 'lan 10.0.0." +
		        std::to_string(i % 250) +
		        "'\n option dest_port '22 80-90'\n"
		        " list icmp_type ping\n option src_mac 00:11:22:33:44:55\n";
		text += "config redirect\n option src wan\n list proto udp\n option src_dport " +
		        n +
		        "\n"
		        " list reflection_zone lan\n";
		text += "config nat\n option src lan\n option proto 'tcpudp'\n";
		text += "config ipset\n option name set" + n +
		        "\n list match ip\n list entry 10.0.0.1\n";
		text += "config forwarding\n option src lan\n option dest wan\n";
		text += "config include\n option path /p" + n + "\n";
	}
	// With this dump, lan in each rule's src_ip expands to four addresses, so each of those lists
	// holds five elements to release.
	bus.replies["network.interface dump"] = iface_dump;
	bus.replies["service get_data"] = service_data;
	fw3_bus = &bus.ops;
	load(text);
	// 300 from the text and two from the bus, as the bus rule with the bogus target is skipped.
	// The ipsets below are likewise 300 plus vpnset.
	EXPECT_EQ(count<fw3_rule>(&st->rules), 302);
	EXPECT_EQ(count<fw3_ipset>(&st->ipsets), 301);
}

} // namespace
