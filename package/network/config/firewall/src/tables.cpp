// Option tables, filling records from configuration and bus data, release.

#include "fw3/options.h"
#include "fw3/config.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns configuration sections and bus messages into typed records, driven by tables that pair an
// option name with a parser and the offset of a field. Both fill functions wrap their input in a
// source type and pass it to fill_record, which looks up each member's descriptor and lets its
// parser write into the record. The same tables later tell fw3_release_record which fields are
// lists whose elements must be freed. A record must therefore be filled and released with the
// table of its own type. Table lookups go through hash indexes that are built on first use and
// only read afterwards. In this table syn_flood and synflood_protect fill one field, so the one
// read last is parsed into it last.
const struct fw3_optdesc fw3_default_opts[] = {
	FW3_OPT("input", target, defaults, input),
	FW3_OPT("forward", target, defaults, forward),
	FW3_OPT("output", target, defaults, output),
	FW3_OPT("drop_invalid", bool, defaults, drop_invalid),
	FW3_OPT("tcp_reject_code", reject_code, defaults, tcp_reject_code),
	FW3_OPT("any_reject_code", reject_code, defaults, any_reject_code),
	FW3_OPT("syn_flood", bool, defaults, syn_flood),
	FW3_OPT("synflood_protect", bool, defaults, syn_flood),
	FW3_OPT("synflood_rate", limit, defaults, synflood_rate),
	FW3_OPT("synflood_burst", int, defaults, synflood_rate.burst),
	FW3_OPT("tcp_syncookies", bool, defaults, tcp_syncookies),
	FW3_OPT("tcp_ecn", int, defaults, tcp_ecn),
	FW3_OPT("tcp_window_scaling", bool, defaults, tcp_window_scaling),
	FW3_OPT("accept_redirects", bool, defaults, accept_redirects),
	FW3_OPT("accept_source_route", bool, defaults, accept_source_route),
	FW3_OPT("auto_helper", bool, defaults, auto_helper),
	FW3_OPT("custom_chains", bool, defaults, custom_chains),
	FW3_OPT("disable_ipv6", bool, defaults, disable_ipv6),
	FW3_OPT("flow_offloading", bool, defaults, flow_offloading),
	FW3_OPT("flow_offloading_hw", bool, defaults, flow_offloading_hw),
	FW3_OPT("__flags_v4", int, defaults, flags_v4),
	FW3_OPT("__flags_v6", int, defaults, flags_v6),
	{},
};

// A FW3_LIST field collects elements and a FW3_OPT field holds one value; the fill and the release
// tell them apart by elem_size. The names extra and extra_src share one field here, and code that
// walks the table meets that field twice.
const struct fw3_optdesc fw3_zone_opts[] = {
	FW3_OPT("enabled", bool, zone, enabled),
	FW3_OPT("name", text, zone, name),
	FW3_OPT("family", family, zone, family),
	FW3_LIST("network", device, zone, network),
	FW3_LIST("device", device, zone, device),
	FW3_LIST("subnet", network, zone, subnet),
	FW3_OPT("input", target, zone, input),
	FW3_OPT("forward", target, zone, forward),
	FW3_OPT("output", target, zone, output),
	FW3_OPT("masq", bool, zone, masq),
	FW3_OPT("masq_allow_invalid", bool, zone, masq_allow_invalid),
	FW3_LIST("masq_src", network, zone, masq_src),
	FW3_LIST("masq_dest", network, zone, masq_dest),
	FW3_OPT("extra", text, zone, extra_src),
	FW3_OPT("extra_src", text, zone, extra_src),
	FW3_OPT("extra_dest", text, zone, extra_dest),
	FW3_OPT("mtu_fix", bool, zone, mtu_fix),
	FW3_OPT("custom_chains", bool, zone, custom_chains),
	FW3_OPT("log", int, zone, log),
	FW3_OPT("log_limit", limit, zone, log_limit),
	FW3_OPT("auto_helper", bool, zone, auto_helper),
	FW3_LIST("helper", ct_helper, zone, helper),
	FW3_OPT("__flags_v4", int, zone, flags_v4),
	FW3_OPT("__flags_v6", int, zone, flags_v6),
	FW3_LIST("__addrs", address, zone, addrs),
	{},
};

const struct fw3_optdesc fw3_forward_opts[] = {
	FW3_OPT("enabled", bool, forward, enabled), FW3_OPT("name", text, forward, name),
	FW3_OPT("family", family, forward, family), FW3_OPT("src", device, forward, src),
	FW3_OPT("dest", device, forward, dest),     {},
};

// The limit_burst entry points inside the limit field, at its burst member, so two options
// complete one value. They are parsed in the order in which the section gives them, not in table
// order.
const struct fw3_optdesc fw3_rule_opts[] = {
	FW3_OPT("enabled", bool, rule, enabled),
	FW3_OPT("name", text, rule, name),
	FW3_OPT("family", family, rule, family),
	FW3_OPT("src", device, rule, src),
	FW3_OPT("dest", device, rule, dest),
	FW3_OPT("device", text, rule, device),
	FW3_OPT("direction", direction, rule, direction),
	FW3_OPT("ipset", ipset_ref, rule, ipset),
	FW3_OPT("helper", ct_helper, rule, helper),
	FW3_OPT("set_helper", ct_helper, rule, set_helper),
	FW3_LIST("proto", protocol, rule, proto),
	FW3_LIST("src_ip", network, rule, src_ip),
	FW3_LIST("src_mac", mac, rule, src_mac),
	FW3_LIST("src_port", port, rule, src_port),
	FW3_LIST("dest_ip", network, rule, dest_ip),
	FW3_LIST("dest_port", port, rule, dest_port),
	FW3_LIST("icmp_type", icmp_type, rule, icmp_type),
	FW3_OPT("extra", text, rule, extra),
	FW3_OPT("limit", limit, rule, limit),
	FW3_OPT("limit_burst", int, rule, limit.burst),
	FW3_OPT("utc_time", bool, rule, utc_time),
	FW3_OPT("start_date", date, rule, start_date),
	FW3_OPT("stop_date", date, rule, stop_date),
	FW3_OPT("start_time", time, rule, start_time),
	FW3_OPT("stop_time", time, rule, stop_time),
	FW3_OPT("weekdays", weekdays, rule, weekdays),
	FW3_OPT("monthdays", monthdays, rule, monthdays),
	FW3_OPT("mark", mark, rule, mark),
	FW3_OPT("set_mark", mark, rule, set_mark),
	FW3_OPT("set_xmark", mark, rule, set_xmark),
	FW3_OPT("dscp", dscp, rule, dscp),
	FW3_OPT("set_dscp", dscp, rule, set_dscp),
	FW3_OPT("target", target, rule, target),
	{},
};

// Addresses and ports are single values here, while a rule has lists of them. A list given for
// src_ip is thus refused, and a text such as 'lan wan' reaches the network parser whole instead of
// being split into two tokens.
const struct fw3_optdesc fw3_redirect_opts[] = {
	FW3_OPT("enabled", bool, redirect, enabled),
	FW3_OPT("name", text, redirect, name),
	FW3_OPT("family", family, redirect, family),
	FW3_OPT("src", device, redirect, src),
	FW3_OPT("dest", device, redirect, dest),
	FW3_OPT("ipset", ipset_ref, redirect, ipset),
	FW3_OPT("helper", ct_helper, redirect, helper),
	FW3_LIST("proto", protocol, redirect, proto),
	FW3_OPT("src_ip", network, redirect, src_ip),
	FW3_LIST("src_mac", mac, redirect, src_mac),
	FW3_OPT("src_port", port, redirect, src_port),
	FW3_OPT("src_dip", network, redirect, src_dip),
	FW3_OPT("src_dport", port, redirect, src_dport),
	FW3_OPT("dest_ip", network, redirect, dest_ip),
	FW3_OPT("dest_port", port, redirect, dest_port),
	FW3_OPT("extra", text, redirect, extra),
	FW3_OPT("limit", limit, redirect, limit),
	FW3_OPT("limit_burst", int, redirect, limit.burst),
	FW3_OPT("utc_time", bool, redirect, utc_time),
	FW3_OPT("start_date", date, redirect, start_date),
	FW3_OPT("stop_date", date, redirect, stop_date),
	FW3_OPT("start_time", time, redirect, start_time),
	FW3_OPT("stop_time", time, redirect, stop_time),
	FW3_OPT("weekdays", weekdays, redirect, weekdays),
	FW3_OPT("monthdays", monthdays, redirect, monthdays),
	FW3_OPT("mark", mark, redirect, mark),
	FW3_OPT("reflection", bool, redirect, reflection),
	FW3_OPT("reflection_src", reflection_src, redirect, reflection_src),
	FW3_LIST("reflection_zone", device, redirect, reflection_zone),
	FW3_OPT("target", target, redirect, target),
	{},
};

const struct fw3_optdesc fw3_snat_opts[] = {
	FW3_OPT("enabled", bool, snat, enabled),
	FW3_OPT("name", text, snat, name),
	FW3_OPT("family", family, snat, family),
	FW3_OPT("src", device, snat, src),
	FW3_OPT("device", text, snat, device),
	FW3_OPT("ipset", ipset_ref, snat, ipset),
	FW3_LIST("proto", protocol, snat, proto),
	FW3_OPT("src_ip", network, snat, src_ip),
	FW3_OPT("src_port", port, snat, src_port),
	FW3_OPT("snat_ip", network, snat, snat_ip),
	FW3_OPT("snat_port", port, snat, snat_port),
	FW3_OPT("dest_ip", network, snat, dest_ip),
	FW3_OPT("dest_port", port, snat, dest_port),
	FW3_OPT("extra", text, snat, extra),
	FW3_OPT("limit", limit, snat, limit),
	FW3_OPT("limit_burst", int, snat, limit.burst),
	FW3_OPT("connlimit_ports", bool, snat, connlimit_ports),
	FW3_OPT("utc_time", bool, snat, utc_time),
	FW3_OPT("start_date", date, snat, start_date),
	FW3_OPT("stop_date", date, snat, stop_date),
	FW3_OPT("start_time", time, snat, start_time),
	FW3_OPT("stop_time", time, snat, stop_time),
	FW3_OPT("weekdays", weekdays, snat, weekdays),
	FW3_OPT("monthdays", monthdays, snat, monthdays),
	FW3_OPT("mark", mark, snat, mark),
	FW3_OPT("target", target, snat, target),
	{},
};

const struct fw3_optdesc fw3_ipset_opts[] = {
	FW3_OPT("enabled", bool, ipset, enabled),    FW3_OPT("reload_set", bool, ipset, reload_set),
	FW3_OPT("counters", bool, ipset, counters),  FW3_OPT("comment", bool, ipset, comment),
	FW3_OPT("name", text, ipset, name),          FW3_OPT("family", family, ipset, family),
	FW3_OPT("storage", storage, ipset, storage), FW3_LIST("match", match_type, ipset, match),
	FW3_OPT("iprange", address, ipset, iprange), FW3_OPT("portrange", port, ipset, portrange),
	FW3_OPT("netmask", int, ipset, netmask),     FW3_OPT("maxelem", int, ipset, maxelem),
	FW3_OPT("hashsize", int, ipset, hashsize),   FW3_OPT("timeout", int, ipset, timeout),
	FW3_OPT("external", text, ipset, external),  FW3_LIST("entry", entry, ipset, entry),
	FW3_OPT("loadfile", text, ipset, loadfile),  {},
};

// This table has an option named type, which in bus data shares its name with the member that
// gives the section type. blob_source::skip separates the two by value.
const struct fw3_optdesc fw3_include_opts[] = {
	FW3_OPT("enabled", bool, include, enabled),   FW3_OPT("path", text, include, path),
	FW3_OPT("type", include_type, include, type), FW3_OPT("family", family, include, family),
	FW3_OPT("reload", bool, include, reload),     {},
};

const struct fw3_optdesc fw3_cthelper_opts[] = {
	FW3_OPT("enabled", bool, cthelper, enabled),
	FW3_OPT("name", text, cthelper, name),
	FW3_OPT("module", text, cthelper, module),
	FW3_OPT("description", text, cthelper, description),
	FW3_OPT("family", family, cthelper, family),
	FW3_LIST("proto", protocol, cthelper, proto),
	FW3_OPT("port", port, cthelper, port),
	{},
};

// ---- messages ----------------------------------------------------------

void warn(const char *format, ...)
{
	// The prefix and the newline are added here, so FORMAT carries neither. Everything goes to
	// standard error, which keeps it out of what a command prints on standard output.
	fputs("Warning: ", stderr);
	va_list ap;
	va_start(ap, format);
	vfprintf(stderr, format, ap);
	va_end(ap);
	fputc('\n', stderr);
}

// Prints how a user can find the section: its quoted name, or for an anonymous one its type and
// position, as uci itself addresses it. The second rule section of a package becomes @rule[1];
// WITH_NAME adds the value of its name option, as in "@rule[1] (bad) ". No newline is written, as
// the caller continues the line.
void fw3_print_section_id(struct uci_section *s, bool with_name)
{
	if (!s->anonymous) {
		fprintf(stderr, "'%s'", s->e.name);
	} else {
		int index = 0;
		struct uci_element *e;
		uci_foreach_element(&s->package->sections, e)
		{
			struct uci_section *other = uci_to_section(e);
			if (other == s)
				break;
			// Named sections of the same type count as well, because the index is the position
			// among all sections of that type and not only among the anonymous ones.
			if (!strcmp(other->type, s->type))
				index++;
		}
		fprintf(stderr, "@%s[%d]", s->type, index);
		if (with_name) {
			const char *name = uci_lookup_option_string(s, "name");
			if (name)
				fprintf(stderr, " (%s)", name);
		}
	}
	// The blank belongs to the long form only. The option form goes on directly with a dot and the
	// option's name.
	if (with_name)
		fputc(' ', stderr);
}

// E must be the element embedded in a section or in an option: whatever is not a section is
// converted to an option without a further check. A bad proto in the second rule gives "Warning:
// Option @rule[1].proto has invalid value 'xyz'".
void fw3_warn_config(struct uci_element *e, const char *format, ...)
{
	if (e->type == UCI_TYPE_SECTION) {
		fputs("Warning: Section ", stderr);
		fw3_print_section_id(uci_to_section(e), true);
	} else {
		struct uci_option *o = uci_to_option(e);
		fputs("Warning: Option ", stderr);
		fw3_print_section_id(o->section, false);
		fprintf(stderr, ".%s ", o->e.name);
	}
	va_list ap;
	va_start(ap, format);
	vfprintf(stderr, format, ap);
	va_end(ap);
	fputc('\n', stderr);
}

// ---- filling -----------------------------------------------------------

namespace
{

// Takes the first entry of the name that has a parser and passes over entries without one. The
// table must end with an entry whose name is null, as the empty braces at the end of the tables
// above provide.
const struct fw3_optdesc *find_desc_linear(const struct fw3_optdesc *opts, const char *name)
{
	for (const struct fw3_optdesc *o = opts; o->name; o++)
		if (o->parse && !strcmp(o->name, name))
			return o;
	return nullptr;
}

uint32_t name_hash(const char *name)
{
	uint32_t h = 2166136261u; // FNV-1a
	// Reading the bytes as unsigned keeps those above 127 from being sign-extended, which would
	// make the hash depend on the platform's char. The multiplication wraps modulo 2^32, which is
	// defined for unsigned values.
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
		h = (h ^ *p) * 16777619u;
	return h;
}

// An open-addressed hash of one table's names.  Each name maps to the
// descriptor that the top-down search finds: the first one of that name
// that has a parser.
struct desc_index {
	// Identifies the index: index_of compares this address, not the contents of the table.
	const struct fw3_optdesc *table = nullptr;
	std::vector<const struct fw3_optdesc *> slots; // a power of two, mostly empty
	uint32_t mask = 0;

	// Sizes the slot array to at least four times the number of entries, then inserts the entries
	// from top to bottom. The five entries of the forward table need 20 slots, so the size doubles
	// once from 16 to 32. At most a quarter is ever occupied, and the probe loops here and in
	// find() rely on that: they stop only at a match or at an empty slot.
	void build(const struct fw3_optdesc *opts)
	{
		table = opts;
		size_t n = 0;
		for (const struct fw3_optdesc *o = opts; o->name; o++)
			n++;
		size_t size = 16;
		while (size < 4 * n)
			size *= 2;
		slots.assign(size, nullptr);
		// Masking with size - 1 equals the remainder only because the size is a power of two; with
		// 32 slots the mask is 31.
		mask = static_cast<uint32_t>(size - 1);
		for (const struct fw3_optdesc *o = opts; o->name; o++) {
			if (!o->parse)
				continue;
			// On a collision the next slot is tried, wrapping to 0 after the last. The walk also
			// stops at an equal name, so a duplicate lands on the slot of the earlier entry.
			uint32_t i = name_hash(o->name) & mask;
			while (slots[i] && strcmp(slots[i]->name, o->name))
				i = (i + 1) & mask;
			if (!slots[i])
				slots[i] = o; // an earlier one of the same name stays
		}
	}

	// Follows the same probe sequence as build(). Slots are not emptied after the build, so
	// reaching an empty one proves that the name is not in the table.
	const struct fw3_optdesc *find(const char *name) const
	{
		for (uint32_t i = name_hash(name) & mask; slots[i]; i = (i + 1) & mask)
			if (!strcmp(slots[i]->name, name))
				return slots[i];
		return nullptr;
	}
};

// The built-in tables never change, so their indexes are built once.
const desc_index *index_of(const struct fw3_optdesc *opts)
{
	// The initialiser runs once, at the first call, and the language makes concurrent first calls
	// wait for it. The returned pointers stay valid because the array is static and const.
	static const std::array<desc_index, 9> indexes = [] {
		const struct fw3_optdesc *const tables[] = {
			fw3_rule_opts,  fw3_redirect_opts, fw3_snat_opts,
			fw3_ipset_opts, fw3_forward_opts,  fw3_include_opts,
			fw3_zone_opts,  fw3_default_opts,  fw3_cthelper_opts,
		};
		std::array<desc_index, 9> r;
		// The loop runs over the array, not over the list of tables, so both sizes of 9 must equal
		// the number of tables listed. A table left out of the list still works, through the
		// linear search in find_desc.
		for (size_t i = 0; i < r.size(); i++)
			r[i].build(tables[i]);
		return r;
	}();
	for (const desc_index &x : indexes)
		if (x.table == opts)
			return &x;
	return nullptr;
}

const struct fw3_optdesc *find_desc(const struct fw3_optdesc *opts, const char *name)
{
	// Both ways give the same descriptor; the index only saves string comparisons.
	if (const desc_index *x = index_of(opts))
		return x->find(name);
	return find_desc_linear(opts, name); // a table of the caller's own
}

bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

// Calls FN(start, length) for each blank- or tab-separated token of TEXT.
// A token that a record may refer to must be kept by the caller
// (fw3_keep_text): the text is not changed.
template <typename Fn> void each_token(const char *text, Fn &&fn)
{
	// Runs of blanks count as one separator, and leading or trailing ones give no empty token: "
	// tcp  udp " yields "tcp" and "udp", each with length 3. An empty or blank text yields no call
	// at all. A newline is not a separator. TEXT must not be null.
	const char *p = text;
	for (;;) {
		while (is_blank(*p))
			p++;
		if (!*p)
			break;
		const char *start = p;
		while (*p && !is_blank(*p))
			p++;
		// The token is not terminated by a null byte, as the rest of the text follows it, so FN
		// has to respect the length.
		fn(start, static_cast<size_t>(p - start));
	}
}

// One value as the fill reads it: its text (nullptr when it has no text
// form) and what a warning quotes of it.
struct value {
	const char *text;
	// For bus data this is never null: a value without a text form carries a label of its type,
	// such as "(table)".
	const char *shown;
};

// Fills RECORD from the members of SOURCE, in their order: each member's
// descriptor is found by name, and its list marker says how the member's
// value is read.  SOURCE gives the members and prints the warnings:
//
//   each_member(fn)           fn(member) for each member, in order
//   name(m), is_list(m)       the member's name; whether it came as a list
//   single(m)                 the value of a member that is no list
//   each_element(m, fn)       fn(value) for each element of a list
//   skip(m)                   members that are no option (bus data: the
//                             section type)
//   unknown(m), not_a_list(m), invalid(m, shown)    the warnings
//   negation_tokens           whether a lone "!" token negates the next
//                             token of a list given as one text
//
// The result is false when a value was invalid or a list was given where
// none is allowed; unknown members leave it as it is.
template <typename Source>
bool fill_record(void *record, const struct fw3_optdesc *opts, Source &src)
{
	// An invalid member clears this but does not end the walk, so one pass reports every bad
	// member. After a false result the record may be partly filled, and its list elements still
	// need releasing.
	bool valid = true;
	char *base = static_cast<char *>(record);
	src.each_member([&](const auto &m) {
		if (src.skip(m))
			return;
		const struct fw3_optdesc *d = find_desc(opts, src.name(m));
		// An unknown name is only reported, which keeps sections with options that the table does
		// not list usable.
		if (!d) {
			src.unknown(m);
			return;
		}
		void *field = base + d->offset;
		auto parse = [&](value v, bool is_list) {
			// The null test comes first, so a parser never sees a missing text; such a value is
			// reported as invalid like one that the parser refuses.
			if (!v.text || !d->parse(field, v.text, is_list)) {
				src.invalid(m, v.shown);
				valid = false;
			}
		};
		if (src.is_list(m)) {
			// A zero elem_size marks a field for one value, which cannot take several. The whole
			// member is refused, even when the list has just one element.
			if (!d->elem_size) {
				src.not_a_list(m);
				valid = false;
				return;
			}
			// Elements of a real list are passed on whole. A list element "a b" is one value,
			// whereas the same text given as a plain option is split into two below.
			src.each_element(m, [&](value v) { parse(v, true); });
			return;
		}
		// A value without a text form is invalid whatever the option.
		value v = src.single(m);
		// A single-value option gets its text unsplit, so a name may contain blanks. A null text
		// takes this way too, even for a list option, because each_token would read through it.
		if (!d->elem_size || !v.text) {
			parse(v, false);
			return;
		}
		// A list option given as one text: its blank-separated tokens.
		bool negate = false;
		each_token(v.text, [&](const char *tok, size_t len) {
			if (Source::negation_tokens && len == 1 && *tok == '!') {
				negate = true;
				return;
			}
			const char *text = fw3_keep_text(tok, len, negate);
			// Cleared before the next token, so a "!" applies to one token and not to the rest of
			// the list.
			negate = false;
			parse({ text, text }, true);
		});
		// A "!" at the end has no token left to negate. It is handed to the parser as a value of
		// its own, so that it does not vanish silently.
		if (negate)
			parse({ "!", "!" }, true);
	});
	return valid;
}

// ---- configuration sections ---------------------------------------------

struct uci_source {
	struct uci_section *section;

	static constexpr bool negation_tokens = true;

	template <typename Fn> void each_member(Fn &&fn)
	{
		struct uci_element *e;
		uci_foreach_element(&section->options, e) fn(uci_to_option(e));
	}
	static const char *name(struct uci_option *o) { return o->e.name; }
	// A uci section keeps its type outside its options, so there is no member to pass over.
	static bool skip(struct uci_option *) { return false; }
	// The keyword in the configuration decides: a list line makes a list even with a single entry,
	// and is then refused for a single-value option.
	static bool is_list(struct uci_option *o) { return o->type == UCI_TYPE_LIST; }
	static value single(struct uci_option *o) { return { o->v.string, o->v.string }; }
	template <typename Fn> static void each_element(struct uci_option *o, Fn &&fn)
	{
		struct uci_element *item;
		uci_foreach_element(&o->v.list, item)
		{
			if (item->name)
				fn(value{ item->name, item->name });
		}
	}
	static void unknown(struct uci_option *o) { fw3_warn_config(&o->e, "is unknown"); }
	static void not_a_list(struct uci_option *o)
	{
		fw3_warn_config(&o->e, "must not be a list");
	}
	static void invalid(struct uci_option *o, const char *shown)
	{
		// Configuration values always have a text; the test only keeps the
		// compiler from seeing a null argument on the fill's no-text path.
		fw3_warn_config(&o->e, "has invalid value '%s'", shown ? shown : "");
	}
};

} // namespace

// Options that the section does not give leave their fields as they were, so defaults must be in
// the record before the call. The result is false when a member was refused; what then happens to
// the record is up to the caller.
bool fw3_fill_from_uci(void *record, const struct fw3_optdesc *opts, struct uci_section *section)
{
	uci_source src{ section };
	return fill_record(record, opts, src);
}

// ---- bus data -----------------------------------------------------------

namespace
{

// The text form of a bus-data value; NULL for types without one.
const char *blob_value_text(struct blob_attr *a)
{
	// Large enough for every integer printed below: the longest, -9223372036854775808, takes 20
	// characters and the null byte.
	char buf[32];
	switch (blobmsg_type(a)) {
	// This text lies inside the message and is not copied, so the pointer is good only as long as
	// the message is.
	case BLOBMSG_TYPE_STRING: return blobmsg_get_string(a);
	case BLOBMSG_TYPE_INT32:
		// The getter returns an unsigned number; the cast restores the sign, so 0xffffffff is
		// written as -1 and not as 4294967295.
		snprintf(buf, sizeof(buf), "%d", static_cast<int32_t>(blobmsg_get_u32(a)));
		// The buffer ends with this function, so the text must be kept elsewhere before it is
		// returned.
		return fw3_keep_text(buf, strlen(buf), false);
	// blobmsg carries booleans as INT8, so true becomes "1" and false "0". Any other nonzero byte
	// also gives "1".
	case BLOBMSG_TYPE_INT8: return blobmsg_get_u8(a) ? "1" : "0";
	case BLOBMSG_TYPE_INT16:
		snprintf(buf, sizeof(buf), "%d", static_cast<int16_t>(blobmsg_get_u16(a)));
		return fw3_keep_text(buf, strlen(buf), false);
	case BLOBMSG_TYPE_INT64:
		snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(blobmsg_get_u64(a)));
		return fw3_keep_text(buf, strlen(buf), false);
	default: return nullptr;
	}
}

const char *blob_type_label(struct blob_attr *a)
{
	switch (blobmsg_type(a)) {
	case BLOBMSG_TYPE_TABLE: return "(table)";
	case BLOBMSG_TYPE_ARRAY: return "(array)";
	case BLOBMSG_TYPE_DOUBLE: return "(double)";
	default: return "(unspecified)";
	}
}

bool is_section_type(struct blob_attr *a)
{
	static const char *const types[] = {
		"rule", "redirect", "nat", "forwarding", "include", "ipset",
	};
	// The type is tested before the value is read as a string, since a member named type may hold
	// a number or a table.
	if (blobmsg_type(a) != BLOBMSG_TYPE_STRING)
		return false;
	for (const char *t : types)
		if (!strcmp(blobmsg_get_string(a), t))
			return true;
	return false;
}

value blob_value(struct blob_attr *a)
{
	const char *text = blob_value_text(a);
	// The label stands in only for the warning; text stays null, and that is what makes the fill
	// refuse the value.
	return { text, text ? text : blob_type_label(a) };
}

// Bus data: messages go straight to standard error, after the label, and
// a lone "!" is a token like any other.
struct blob_source {
	struct blob_attr *data;
	const char *label;

	static constexpr bool negation_tokens = false;

	template <typename Fn> void each_member(Fn &&fn)
	{
		struct blob_attr *cur;
		size_t rem;
		blobmsg_for_each_attr(cur, data, rem) fn(cur);
	}
	static const char *name(struct blob_attr *a) { return blobmsg_name(a); }
	// The member that names the section type is no option, also where a
	// table has an option "type" of its own (include).
	static bool skip(struct blob_attr *a)
	{
		// With "type": "rule" the member is dropped. With "type": "script" it goes on to the
		// table, where an include finds its own option and any other table finds none.
		return !strcmp(blobmsg_name(a), "type") && is_section_type(a);
	}
	static bool is_list(struct blob_attr *a) { return blobmsg_type(a) == BLOBMSG_TYPE_ARRAY; }
	static value single(struct blob_attr *a) { return blob_value(a); }
	template <typename Fn> static void each_element(struct blob_attr *a, Fn &&fn)
	{
		struct blob_attr *item;
		size_t rem;
		blobmsg_for_each_attr(item, a, rem) fn(blob_value(item));
	}
	void unknown(struct blob_attr *a) const
	{
		// Nor is "type" reported where the table has no such option.
		if (strcmp(blobmsg_name(a), "type"))
			fprintf(stderr, "%s: '%s' is unknown\n", label, blobmsg_name(a));
	}
	void not_a_list(struct blob_attr *a) const
	{
		fprintf(stderr, "%s: '%s' must not be a list\n", label, blobmsg_name(a));
	}
	void invalid(struct blob_attr *a, const char *shown) const
	{
		fprintf(stderr, "%s: '%s' has invalid value '%s'\n", label, blobmsg_name(a), shown);
	}
};

} // namespace

bool fw3_fill_from_blob(void *record, const struct fw3_optdesc *opts, struct blob_attr *data,
                        const char *label)
{
	// No data means that no options were given, which is not an error; the record stays as it is.
	if (!data)
		return true;
	blob_source src{ data, label };
	return fill_record(record, opts, src);
}

// ---- release -----------------------------------------------------------

void fw3_release_record(void *record, const struct fw3_optdesc *opts)
{
	// Frees the elements of each list field and then the record itself, which must come from
	// malloc. Texts that fields point to are not freed here.
	if (!record)
		return;
	char *base = static_cast<char *>(record);
	for (const struct fw3_optdesc *o = opts; o->name; o++) {
		if (!o->elem_size)
			continue;
		auto *head = reinterpret_cast<struct list_head *>(base + o->offset);
		// The list head must have been initialised, even if nothing was added, because an empty
		// list is recognised by a head that points to itself.
		while (!list_empty(head)) {
			struct list_head *first = head->next;
			list_del(first);
			// The address of the link is freed as the address of the element, so every list
			// element type must have its list_head as the first member.
			free(first);
		}
	}
	free(record);
}

// Defines a release function that takes null. The record must be linked into a list when it is
// called: list_del writes to both neighbours, and it has to run before the memory of the link is
// freed.
#define FW3_RELEASE(fn, type, table)                                                               \
	void fn(struct type *r)                                                                    \
	{                                                                                          \
		if (!r)                                                                            \
			return;                                                                    \
		list_del(&r->list);                                                                \
		fw3_release_record(r, table);                                                      \
	}

// Each line ties a record type to its table. The table's offsets are applied to the record
// unchecked, so a wrong pair would treat other fields as list heads.
FW3_RELEASE(fw3_release_include, fw3_include, fw3_include_opts)
FW3_RELEASE(fw3_release_ipset, fw3_ipset, fw3_ipset_opts)
FW3_RELEASE(fw3_release_nat, fw3_snat, fw3_snat_opts)
FW3_RELEASE(fw3_release_redirect, fw3_redirect, fw3_redirect_opts)
FW3_RELEASE(fw3_release_rule, fw3_rule, fw3_rule_opts)
FW3_RELEASE(fw3_release_forwarding, fw3_forward, fw3_forward_opts)
