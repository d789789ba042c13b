// Filling records from configuration text and from bus-data tables, with
// the warnings they print.

#include "show.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

using namespace fwtest;

namespace
{

// Holds a parsed configuration for the length of a test. Sections reached through it belong to the
// context, so they end with this object. It must not be copied, since each copy's destructor would
// free the same context.
struct loaded {
	uci_context *ctx = uci_alloc_context();
	uci_package *pkg = nullptr;
	explicit loaded(const char *text)
	{
		// gtest's ASSERT macros contain a return statement and cannot be used in a constructor,
		// hence EXPECT. A text that fails to parse is reported but the test carries on, so the
		// texts given here have to parse.
		EXPECT_EQ(uci_load_string(ctx, text, strlen(text), "test", "firewall", &pkg), 0);
	}
	~loaded()
	{
		uci_free_context(ctx);
		// The call takes no record, so it ends the kept text of all records at once. Strings in a
		// filled record have to be read before this point.
		fw3_release_kept_text();
	}
	// The index is zero-based and counts sections of all types together in file order, unlike the
	// per-type number in a warning. With three rules followed by a zone, section(3) is the zone.
	// An index past the end gives null.
	uci_section *section(int n)
	{
		uci_element *e;
		uci_foreach_element(&pkg->sections, e)
		{
			if (n-- == 0)
				return uci_to_section(e);
		}
		return nullptr;
	}
};

// A zeroed list_head is not an empty list: an empty one points at itself. So the lists are set up
// here, before a fill appends to them or a release walks them. T must be the record the table
// describes, because the offsets are applied unchecked. The caller hands the memory back through
// fw3_release_record or the release of its type.
template <typename T> T *new_record(const fw3_optdesc *opts)
{
	T *r = static_cast<T *>(calloc(1, sizeof(T)));
	// A nonzero elem_size marks an option that is stored in a list, and the table ends at the
	// entry with a null name. Setting up a head twice would do no harm at this stage, as nothing
	// has been added yet.
	for (const fw3_optdesc *o = opts; o->name; o++)
		if (o->elem_size)
			INIT_LIST_HEAD(reinterpret_cast<list_head *>(reinterpret_cast<char *>(r) +
			                                             o->offset));
	return r;
}

// One row of the table test. Since show turns the field of interest into text, one test body can
// compare targets, lists and limits alike.
struct rule_case {
	const char *what;
	const char *text; // the last section is filled
	// What the fill returns. An unknown option warns but leaves it true, while an invalid value,
	// or a list where one value is wanted, makes it false.
	bool result;
	// The complete error output, compared for equality, so an empty string demands silence.
	const char *warnings;
	std::function<std::string(fw3_rule *)> show;
	const char *expect;
};

std::string rule_protos(fw3_rule *r)
{
	return join<fw3_protocol>(&r->proto, proto);
}

// The fill keeps the good parts of a partly bad option: tcp, xyz, udp gives false, one warning and
// "6 | 17". A lone ! joins the next token and no further: '  !\t tcp  udp ' becomes "!6 | 17", so
// udp is not negated. With no token after it, the ! is itself the invalid value.
const rule_case rule_cases[] = {
	{ "unknown option", "config rule\n option type x\n option target ACCEPT\n", true,
	  "Warning: Option @rule[0].type is unknown\n",
	  [](fw3_rule *r) { return std::to_string(r->target); }, "6" },
	{ "name given as list", "config rule\n list name a\n list name b\n", false,
	  "Warning: Option @rule[0].name must not be a list\n",
	  [](fw3_rule *r) { return r->name ? r->name : "(null)"; }, "(null)" },
	{ "invalid value in third rule",
	  "config rule\nconfig zone\nconfig rule\nconfig rule\n option proto xyz\n", false,
	  "Warning: Option @rule[2].proto has invalid value 'xyz'\n", rule_protos, "" },
	{ "named section", "config rule 'r1'\n option family foo\n", false,
	  "Warning: Option 'r1'.family has invalid value 'foo'\n",
	  [](fw3_rule *r) { return std::to_string(r->family); }, "0" },
	{ "single value split", "config rule\n option proto 'tcp udp'\n", true, "", rule_protos,
	  "6 | 17" },
	{ "list lines", "config rule\n list proto tcp\n list proto udp\n", true, "", rule_protos,
	  "6 | 17" },
	{ "negation as its own token", "config rule\n option proto '! tcp'\n", true, "",
	  rule_protos, "!6" },
	{ "negation with tabs", "config rule\n option proto '  !\t tcp  udp '\n", true, "",
	  rule_protos, "!6 | 17" },
	{ "dangling negation", "config rule\n option proto 'tcp !'\n", false,
	  "Warning: Option @rule[0].proto has invalid value '!'\n", rule_protos, "6" },
	{ "invalid list element",
	  "config rule\n list proto tcp\n list proto xyz\n list proto udp\n", false,
	  "Warning: Option @rule[0].proto has invalid value 'xyz'\n", rule_protos, "6 | 17" },
	{ "invalid token keeps the rest", "config rule\n option dest_port '22 x 80-81'\n", false,
	  "Warning: Option @rule[0].dest_port has invalid value 'x'\n",
	  [](fw3_rule *r) { return join<fw3_port>(&r->dest_port, port); }, "22-22 | 80-81" },
	{ "negated token is quoted with its !", "config rule\n option proto '! xyz'\n", false,
	  "Warning: Option @rule[0].proto has invalid value '!xyz'\n", rule_protos, "" },
	{ "failed plain kind keeps its negation", "config rule\n option limit '!10'\n", false,
	  "Warning: Option @rule[0].limit has invalid value '!10'\n",
	  [](fw3_rule *r) {
	          // The expected "1 0" shows that the negation of '!10' stays stored although the
	          // limit was refused and the rate is still zero.
	          return std::to_string(r->limit.invert) + " " + std::to_string(r->limit.rate);
	  },
	  "1 0" },
	{ "burst fills the limit", "config rule\n option limit_burst 7\n option limit 3/min\n",
	  true, "",
	  [](fw3_rule *r) {
	          // Both options write into the same limit member. The burst comes first in the text,
	          // so this also checks that storing 3/min afterwards leaves the 7 in place.
	          return std::to_string(r->limit.rate) + "/" + std::to_string(r->limit.unit) +
	                 " burst " + std::to_string(r->limit.burst);
	  },
	  "3/1 burst 7" },
	{ "anonymous name shows in section ids only",
	  "config rule\n option name Allow-Ping\n option x 1\n", true,
	  "Warning: Option @rule[0].x is unknown\n",
	  [](fw3_rule *r) { return std::string(r->name); }, "Allow-Ping" },
	{ "later option wins", "config rule\n option target DROP\n option target ACCEPT\n", true,
	  "", [](fw3_rule *r) { return std::to_string(r->target); }, "6" },
	{ "single-value network keeps list fields",
	  "config rule\n option src_ip '10.0.0.1 10.0.0.2/31'\n", true, "",
	  [](fw3_rule *r) { return join<fw3_address>(&r->src_ip, addr); },
	  "v4 10.0.0.1/255.255.255.255 set | v4 10.0.0.2/255.255.255.254 set" },
};

class RuleFill : public ::testing::TestWithParam<rule_case>
{
};

// Fills the last section of the row's text and compares the return value, the warnings and the
// shown field.
TEST_P(RuleFill, WarningsAndValues)
{
	const rule_case &c = GetParam();
	loaded cfg(c.text);
	// The section list is circular, so the element before its head is the last section. For rule,
	// zone, rule, rule that is the fourth section, yet the warning says @rule[2], because its
	// number counts rules alone. Each text needs at least one section, or prev would be the head
	// itself.
	uci_section *s = uci_to_section(cfg.pkg->sections.prev);
	auto *r = new_record<fw3_rule>(fw3_rule_opts);
	// gtest allows one capture of standard error at a time, so each start needs its matching Get.
	// The pair encloses just the fill, which keeps other output out of the comparison.
	testing::internal::CaptureStderr();
	bool ok = fw3_fill_from_uci(r, fw3_rule_opts, s);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(ok, c.result) << c.what;
	EXPECT_EQ(err, c.warnings) << c.what;
	EXPECT_EQ(c.show(r), c.expect) << c.what;
	// Released whatever the result was, since a failed fill can leave list elements behind. The
	// checks above use EXPECT, so a mismatch does not skip this.
	fw3_release_record(r, fw3_rule_opts);
}

// gtest accepts only letters, digits and underscores in these names and wants them unique. Two
// descriptions that differ in punctuation alone would therefore clash.
INSTANTIATE_TEST_SUITE_P(Cases, RuleFill, ::testing::ValuesIn(rule_cases), [](const auto &info) {
	std::string n;
	// Each run of other characters becomes one underscore, and a leading run is dropped. The cast
	// matters because isalnum is undefined for negative char values.
	for (const char *p = info.param.what; *p; p++)
		if (isalnum((unsigned char)*p))
			n += *p;
		else if (!n.empty() && n.back() != '_')
			n += '_';
	// A description ending in " !" has left an underscore at its end, which is taken off here.
	while (!n.empty() && n.back() == '_')
		n.pop_back();
	return n;
});

// The options extra and extra_src write the same field, so the later line wins in either order.
// The fill leaves extra_dest null; taking it over from extra_src happens in the loader, as
// ZoneChecks in load_test.cpp shows.
TEST(Fill, ZoneExtraAliases)
{
	loaded cfg("config zone\n option extra '-a'\n option extra_src '-b'\n");
	auto *z = new_record<fw3_zone>(fw3_zone_opts);
	EXPECT_TRUE(fw3_fill_from_uci(z, fw3_zone_opts, cfg.section(0)));
	EXPECT_STREQ(z->extra_src, "-b");
	EXPECT_EQ(z->extra_dest, nullptr);
	fw3_release_record(z, fw3_zone_opts);

	loaded cfg2("config zone\n option extra_src '-b'\n option extra '-a'\n");
	// A fresh record, so that the second result owes nothing to the first fill.
	z = new_record<fw3_zone>(fw3_zone_opts);
	EXPECT_TRUE(fw3_fill_from_uci(z, fw3_zone_opts, cfg2.section(0)));
	EXPECT_STREQ(z->extra_src, "-a");
	fw3_release_record(z, fw3_zone_opts);
}

// Two names for one flag: the 0 from syn_flood is replaced by the 1 from synflood_protect. The
// record can be a plain local without list setup or release, because the defaults table has no
// list options, which ShapeAsDocumented checks.
TEST(Fill, DefaultsSynfloodAliases)
{
	loaded cfg("config defaults\n option syn_flood 0\n option synflood_protect 1\n");
	fw3_defaults d = {};
	EXPECT_TRUE(fw3_fill_from_uci(&d, fw3_default_opts, cfg.section(0)));
	EXPECT_TRUE(d.syn_flood);
}

// An unnamed section shows its type and number, with its name option in parentheses if it has one.
// A named section shows just its quoted name, even when it has a name option as well.
TEST(Fill, SectionWarningsNameTheSection)
{
	loaded cfg("config rule\nconfig rule\nconfig rule\n option name Allow-Ping\n"
	           "config zone 'lan'\n option name lan\n");
	testing::internal::CaptureStderr();
	fw3_warn_config(&cfg.section(2)->e, "skipped due to invalid options");
	fw3_warn_config(&cfg.section(0)->e, "has %s", "x");
	fw3_warn_config(&cfg.section(3)->e, "is named");
	// Prints the id without a newline, which is why the next warning follows "@rule[2]" directly
	// in the expected text.
	fw3_print_section_id(cfg.section(2), false);
	warn("plain %d", 5);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "Warning: Section @rule[2] (Allow-Ping) skipped due to invalid options\n"
	          "Warning: Section @rule[0] has x\n"
	          "Warning: Section 'lan' is named\n"
	          "@rule[2]"
	          "Warning: plain 5\n");
}

TEST(Release, FreesEveryListElement)
{
	// Under the leak checker a missed element shows up as a leak; here
	// the lists are filled from every list option of every table.
	struct table_case {
		const fw3_optdesc *opts;
		size_t size;
		// The rule text gives src_ip three elements, so the release has to go on past the first
		// one.
		const char *text;
	} tables[] = {
		{ fw3_zone_opts, sizeof(fw3_zone),
		  "config zone\n list network a\n list device b\n list subnet 10.0.0.0/8\n"
		  " list masq_src 10.0.0.1\n list masq_dest 10.0.0.2\n list helper ftp\n list "
		  "__addrs ::1\n" },
		{ fw3_rule_opts, sizeof(fw3_rule),
		  "config rule\n list proto tcp\n list src_ip 10.0.0.1\n list src_ip 10.0.0.2\n"
		  " list src_ip 10.0.0.3\n list src_mac 00:11:22:33:44:55\n list src_port 1\n"
		  " list dest_ip ::1\n list dest_port 2\n list icmp_type ping\n" },
		{ fw3_redirect_opts, sizeof(fw3_redirect),
		  "config redirect\n list proto tcp\n list src_mac 00:11:22:33:44:55\n list "
		  "reflection_zone lan\n" },
		{ fw3_snat_opts, sizeof(fw3_snat), "config nat\n list proto udp\n" },
		{ fw3_ipset_opts, sizeof(fw3_ipset),
		  "config ipset\n list match ip\n list entry x\n" },
		{ fw3_cthelper_opts, sizeof(fw3_cthelper), "config helper\n list proto tcp\n" },
		{ fw3_forward_opts, sizeof(fw3_forward), "config forwarding\n" },
		{ fw3_include_opts, sizeof(fw3_include), "config include\n" },
	};
	for (const auto &t : tables) {
		loaded cfg(t.text);
		// The same setup as new_record, with the size taken from the row because the type is not
		// known here.
		void *r = calloc(1, t.size);
		for (const fw3_optdesc *o = t.opts; o->name; o++)
			if (o->elem_size)
				INIT_LIST_HEAD(reinterpret_cast<list_head *>(
				        static_cast<char *>(r) + o->offset));
		// The result matters for the leak check too: a refused option would leave its list empty
		// and its release untested.
		EXPECT_TRUE(fw3_fill_from_uci(r, t.opts, cfg.section(0))) << t.text;
		fw3_release_record(r, t.opts);
	}
}

// The per-type release must take the record off its list before freeing it. Otherwise head would
// still point at freed memory. After the call just head may be looked at, not r.
TEST(Release, PerTypeReleaseUnlinks)
{
	list_head head;
	INIT_LIST_HEAD(&head);
	auto *r = new_record<fw3_rule>(fw3_rule_opts);
	list_add_tail(&r->list, &head);
	EXPECT_TRUE(fw3_read_network(&r->src_ip, "10.0.0.1", true));
	fw3_release_rule(r);
	EXPECT_TRUE(list_empty(&head));
}

TEST(Tables, ShapeAsDocumented)
{
	struct table_shape {
		const fw3_optdesc *opts;
		int count;
		const char *first, *last;
		// The size expected in elem_size of list options. The 0 for the defaults means that a list
		// option in that table would fail the test.
		size_t size;
	} shapes[] = {
		{ fw3_default_opts, 22, "input", "__flags_v6", 0 },
		{ fw3_zone_opts, 25, "enabled", "__addrs", sizeof(fw3_zone) },
		{ fw3_forward_opts, 5, "enabled", "dest", sizeof(fw3_forward) },
		{ fw3_rule_opts, 33, "enabled", "target", sizeof(fw3_rule) },
		{ fw3_redirect_opts, 30, "enabled", "target", sizeof(fw3_redirect) },
		{ fw3_snat_opts, 26, "enabled", "target", sizeof(fw3_snat) },
		{ fw3_ipset_opts, 17, "enabled", "loadfile", sizeof(fw3_ipset) },
		{ fw3_include_opts, 5, "enabled", "reload", sizeof(fw3_include) },
		{ fw3_cthelper_opts, 7, "enabled", "port", sizeof(fw3_cthelper) },
	};
	for (const auto &s : shapes) {
		int n = 0;
		const fw3_optdesc *last = nullptr;
		for (const fw3_optdesc *o = s.opts; o->name; o++, n++) {
			last = o;
			EXPECT_NE(o->parse, nullptr) << o->name;
			if (o->elem_size) {
				// Despite its name, elem_size holds the size of the whole record and not that of a
				// list element.
				EXPECT_EQ(o->elem_size, s.size) << o->name;
			}
		}
		EXPECT_EQ(n, s.count) << s.first;
		EXPECT_STREQ(s.opts[0].name, s.first);
		// Stops before last is dereferenced, which would be null for an empty table.
		ASSERT_NE(last, nullptr);
		EXPECT_STREQ(last->name, s.last);
	}
}

// ---- bus data ----------------------------------------------------------

struct blob_holder {
	// Has to start zeroed, because blobmsg_buf_init looks at the buffer fields already in the
	// struct.
	blob_buf b = {};
	blob_holder() { blobmsg_buf_init(&b); }
	~blob_holder()
	{
		blob_buf_free(&b);
		fw3_release_kept_text();
	}
	// Adding to the buffer can move it, so the root is to be fetched after the last add.
	blob_attr *root() { return static_cast<blob_attr *>(b.buf); }
};

TEST(FillBlob, MessagesAndValues)
{
	blob_holder h;
	blobmsg_add_string(&h.b, "type", "rule");
	blobmsg_add_string(&h.b, "bogus", "1");
	blobmsg_add_u8(&h.b, "enabled", 0);
	// Here a lone ! does not join the next token as it does in configuration text. It is refused
	// by itself, and udp is stored without negation.
	blobmsg_add_string(&h.b, "proto", "tcp ! udp");
	// Sent as 4294967293 and expected back as -3, so the number is read as signed 32 bits.
	blobmsg_add_u32(&h.b, "limit_burst", static_cast<uint32_t>(-3));
	// The array is refused although it has one element, because dest takes a single value.
	void *a = blobmsg_open_array(&h.b, "dest");
	blobmsg_add_string(&h.b, nullptr, "lan");
	blobmsg_close_array(&h.b, a);
	// Strings and numbers may be mixed in one array: 80 is read like the text "80", and the bad x
	// does not cost the other two.
	a = blobmsg_open_array(&h.b, "dest_port");
	blobmsg_add_string(&h.b, nullptr, "22");
	blobmsg_add_u32(&h.b, nullptr, 80);
	blobmsg_add_string(&h.b, nullptr, "x");
	blobmsg_close_array(&h.b, a);
	blobmsg_add_double(&h.b, "family", 1.5);

	auto *r = new_record<fw3_rule>(fw3_rule_opts);
	// Starts out true, so that the 0 in the message has something to change.
	r->enabled = true;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(fw3_fill_from_blob(r, fw3_rule_opts, h.root(), "lbl"));
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "lbl: 'bogus' is unknown\n"
	          "lbl: 'proto' has invalid value '!'\n"
	          "lbl: 'dest' must not be a list\n"
	          "lbl: 'dest_port' has invalid value 'x'\n"
	          "lbl: 'family' has invalid value '(double)'\n");
	EXPECT_FALSE(r->enabled);
	EXPECT_EQ(rule_protos(r), "6 | 17");
	EXPECT_EQ(r->limit.burst, -3);
	EXPECT_EQ(join<fw3_port>(&r->dest_port, port), "22-22 | 80-80");
	fw3_release_record(r, fw3_rule_opts);
}

TEST(FillBlob, EnabledForms)
{
	struct {
		// Selects how the value is sent: 0 as u8, 1 as u32, 2 as the string in text.
		int kind;
		const char *text;
		uint32_t num;
		bool expect;
	} forms[] = {
		{ 0, nullptr, 0, false }, { 0, nullptr, 1, true }, { 1, nullptr, 1, true },
		{ 1, nullptr, 0, false }, { 2, "yes", 0, true },   { 2, "on", 0, false },
	};
	for (const auto &f : forms) {
		blob_holder h;
		if (f.kind == 0)
			blobmsg_add_u8(&h.b, "enabled", f.num);
		else if (f.kind == 1)
			blobmsg_add_u32(&h.b, "enabled", f.num);
		else
			blobmsg_add_string(&h.b, "enabled", f.text);
		fw3_forward fw = {};
		// Starts as the opposite of the expected value, so a fill that leaves the field alone is
		// noticed. The text "on" is accepted without an error but stores false.
		fw.enabled = !f.expect;
		EXPECT_TRUE(fw3_fill_from_blob(&fw, fw3_forward_opts, h.root(), "x"));
		EXPECT_EQ(fw.enabled, f.expect) << f.kind << " " << f.num;
	}
}

// The flag starts true because a zeroed record could not show that the call had cleared it.
TEST(FillBlob, NullDataChangesNothing)
{
	fw3_forward fw = {};
	fw.enabled = true;
	EXPECT_TRUE(fw3_fill_from_blob(&fw, fw3_forward_opts, nullptr, "x"));
	EXPECT_TRUE(fw.enabled);
}

TEST(FillBlob, IncludeNameIsUnknown)
{
	blob_holder h;
	blobmsg_add_string(&h.b, "name", "ubus:svc include 0");
	// This value names the kind of section and is passed over silently, although the include table
	// has a type option of its own.
	blobmsg_add_string(&h.b, "type", "include");
	blobmsg_add_string(&h.b, "path", "/x");
	fw3_include inc = {};
	testing::internal::CaptureStderr();
	EXPECT_TRUE(fw3_fill_from_blob(&inc, fw3_include_opts, h.root(), "ubus:svc include 0"));
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "ubus:svc include 0: 'name' is unknown\n");
	EXPECT_EQ(inc.name, nullptr);
	EXPECT_STREQ(inc.path, "/x");

	// The include's own "type" option still reads its values.
	blob_holder h2;
	blobmsg_add_string(&h2.b, "type", "restore");
	EXPECT_TRUE(fw3_fill_from_blob(&inc, fw3_include_opts, h2.root(), "x"));
	EXPECT_EQ(inc.type, FW3_INC_TYPE_RESTORE);
}

// The message holds a number, so there is no string in it to point at. The text "42" is kept
// elsewhere until blob_holder's destructor releases it, so r.name must be read while h exists.
TEST(FillBlob, NumbersBecomeTextThatOutlivesTheCall)
{
	blob_holder h;
	blobmsg_add_u32(&h.b, "name", 42);
	fw3_rule r = {};
	EXPECT_TRUE(fw3_fill_from_blob(&r, fw3_rule_opts, h.root(), "x"));
	ASSERT_NE(r.name, nullptr);
	EXPECT_STREQ(r.name, "42");
}

} // namespace

namespace
{

bool in_table(const fw3_optdesc *opts, const std::string &name)
{
	for (const fw3_optdesc *o = opts; o->name; o++)
		if (name == o->name)
			return true;
	return false;
}

} // namespace

TEST(Tables, EveryNameFoundNearMissesUnknown)
{
	// Each built-in table is looked up by name: all of its names must be
	// found, names that differ by a letter, a case or a missing last
	// letter must not.
	const fw3_optdesc *tables[] = {
		fw3_default_opts, fw3_zone_opts,     fw3_forward_opts,
		fw3_rule_opts,    fw3_redirect_opts, fw3_snat_opts,
		fw3_ipset_opts,   fw3_include_opts,  fw3_cthelper_opts,
	};
	for (const fw3_optdesc *opts : tables) {
		// The missed options and their expected warnings are built side by side, because the
		// comparison depends on their order.
		std::string found = "config t\n", missed = "config t\n", expect;
		std::set<std::string> seen; // a repeated option line would replace the first
		for (const fw3_optdesc *o = opts; o->name; o++) {
			std::string n = o->name;
			// Many parsers may refuse 'zzz', so for the real names just the absence of "is
			// unknown" is checked, not the result of the fill.
			found += " option " + n + " 'zzz'\n";
			std::string upper = n;
			upper[0] = static_cast<char>(toupper(static_cast<unsigned char>(upper[0])));
			// For "name" these are "namex", "Name" and "nam".
			for (const std::string &m : { n + "x", upper, n.substr(0, n.size() - 1) }) {
				// A near miss may itself be a real option, and a one-letter name shortens to
				// nothing. Neither belongs among the unknown names.
				if (m.empty() || in_table(opts, m) || !seen.insert(m).second)
					continue;
				missed += " option " + m + " 'zzz'\n";
				expect += "Warning: Option @t[0]." + m + " is unknown\n";
			}
		}
		for (const std::string *text : { &found, &missed }) {
			loaded cfg(text->c_str());
			// One size serves all tables, so it has to stay at least as large as the largest
			// record.
			void *r = calloc(1, 4096);
			for (const fw3_optdesc *o = opts; o->name; o++)
				if (o->elem_size)
					INIT_LIST_HEAD(reinterpret_cast<list_head *>(
					        static_cast<char *>(r) + o->offset));
			testing::internal::CaptureStderr();
			fw3_fill_from_uci(r, opts, cfg.section(0));
			std::string err = testing::internal::GetCapturedStderr();
			if (text == &found)
				EXPECT_EQ(err.find("is unknown"), std::string::npos)
				        << opts[0].name << ": " << err;
			else
				EXPECT_EQ(err, expect) << opts[0].name;
			fw3_release_record(r, opts);
		}
	}
}
