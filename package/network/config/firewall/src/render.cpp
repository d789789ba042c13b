// The value kinds, one row each, and the text and JSON forms of stored
// values, for the state file and the dump.

#include "render.h"

#include <arpa/inet.h>
#include <netinet/ether.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fw3
{

namespace
{

// Gives typed access to a field known only by its address. Nothing checks T against the real
// field, so each row must name exactly the type that its parser's option field has: reading a
// uint8_t field as int would pull in the bytes next to it. The result is a reference into the
// caller's data, not a copy.
template <typename T> const T &as(const void *v)
{
	return *static_cast<const T *>(v);
}

// The attribute sits on a separate declaration because GCC does not take it after the parameter
// list of a definition. With it the compiler checks the arguments of each call against the format
// string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
	// vsnprintf never writes past buf and ends it with a null byte, so a longer result is cut at
	// 255 characters. Use this for short, bounded pieces and plain string concatenation for names
	// of open length.
	char buf[256];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

// Maps a value to its name when the table's first entry stands for the value first. With first 1
// and count 3 the values 1 to 3 are accepted, and 3 gives names[2]. Anything outside gives null,
// which callers must handle before building a std::string from it.
const char *enum_name(const char *const *names, int first, int count, int v)
{
	if (v < first || v >= first + count)
		return nullptr;
	return names[v - first];
}

int prefix_len(const struct fw3_address *a)
{
	int bytes = a->family == FW3_FAMILY_V6 ? 16 : 4;
	int n = 0;
	bool zero_seen = false;
	for (int i = 0; i < bytes; i++) {
		// Bits are taken from the highest down, and bytes in memory order, which is the order in
		// which a network mask is written.
		for (int b = 7; b >= 0; b--) {
			bool one = a->mask.raw[i] & (1 << b);
			if (one && zero_seen)
				return -1;
			if (one)
				n++;
			else
				zero_seen = true;
		}
	}
	return n;
}

// Any family other than IPv6 is formatted as IPv4, so callers must deal with FW3_FAMILY_ANY before
// they come here. The buffer has the size for the longest IPv6 text, which also covers IPv4.
std::string addr_str(enum fw3_family f, const union fw3_inaddr *a)
{
	char buf[INET6_ADDRSTRLEN];
	inet_ntop(f == FW3_FAMILY_V6 ? AF_INET6 : AF_INET, a, buf, sizeof(buf));
	return buf;
}

// Bit 0 of the set is the inversion flag and bit i stands for day i, which is why the callers
// start at 1. For 0x0b, bits 0, 1 and 3 are on and the text is "!1 3".
std::string bits_text(uint32_t bits, int lo, int hi)
{
	std::string s = (bits & 1) ? "!" : "";
	for (int i = lo; i <= hi; i++) {
		if (bits & (1u << i)) {
			// A space goes only between two numbers. The test against "!" keeps the first number
			// attached to the inversion mark.
			if (!s.empty() && s != "!")
				s += " ";
			s += std::to_string(i);
		}
	}
	return s;
}

// struct tm counts years from 1900 and months from 0, hence the two additions: tm_year 124, tm_mon
// 0, tm_mday 5 at midnight gives "2024-01-05T00:00:00". No zone is written here; the JSON form of
// the date row appends "Z" itself.
std::string date_text(const struct tm *t)
{
	return fmt("%04d-%02d-%02dT%02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
	           t->tm_hour, t->tm_min, t->tm_sec);
}

bool date_set(const struct tm *t)
{
	// Days of the month start at 1, so a zero-filled struct tm can be told from a real date by
	// this field alone.
	return t->tm_mday != 0;
}

// Uses the same bit layout as bits_text, but splits it: 0x0b becomes invert true and days [1, 3].
// With no day bits the array is still written, empty.
void bits_json(json_out &o, uint32_t bits, int hi)
{
	o.begin_object();
	o.member("invert", bits & 1);
	o.key("days");
	o.begin_array();
	for (int i = 1; i <= hi; i++)
		if (bits & (1u << i))
			o.integer(i);
	o.end_array();
	o.end_object();
}

// The text of a field that holds an index into NAMES.
template <const char *const *Names, int Count> bool named(const void *v)
{
	// A field counts as set when its value indexes the table, 0 included. This is the check that
	// name_text depends on.
	return enum_name(Names, 0, Count, as<int>(v)) != nullptr;
}

// Assigns the looked-up name straight to a std::string, which must not be given null. The rows
// that use it therefore have an is_set that turns down values outside the table, and value_text
// and value_json ask it first. Keep is_set and unset_is_null on any new row that uses this
// function.
template <const char *const *Names, int Count> void name_text(const void *v, std::string &s)
{
	s = enum_name(Names, 0, Count, as<int>(v));
}

// Returns a std::string rather than a char pointer so that callers can join names and numbers to
// it with +.
std::string inverted(bool invert)
{
	return invert ? "!" : "";
}

bool address_set(const void *v)
{
	return as<struct fw3_address>(v).set;
}

void address_text_of(const void *v, std::string &s)
{
	s = address_text(&as<struct fw3_address>(v));
}

void address_json(json_out &o, const void *v)
{
	auto &a = as<struct fw3_address>(v);
	o.begin_object();
	o.member("set", a.set);
	o.member("invert", a.invert);
	o.member("resolved", a.resolved);
	o.member_text("family", fw3_family_name(a.family));
	// Without a concrete family there is no way to read the address bytes, so only the flags and
	// the family name are written.
	if (a.family != FW3_FAMILY_ANY) {
		o.member_text("address", addr_str(a.family, &a.address).c_str());
		// The mask field has two uses: for a range it holds the last address, otherwise the
		// netmask. The key changes with it, so a reader of the JSON can tell them apart.
		o.member_text(a.range ? "range_end" : "mask", addr_str(a.family, &a.mask).c_str());
		// A mask with gaps shows up here as prefix -1, while the "mask" member still gives it in
		// full.
		if (!a.range)
			o.member_int("prefix", prefix_len(&a));
	}
	o.end_object();
}

// ---- the kinds ---------------------------------------------------------
//
// A row names the kind, its parser and, for an element kind, the size of
// its element; then whether a single-value field of it is set, its text
// and its JSON form (see value_kind).

const value_kind kinds[] = {
	{
	        .name = "flag",
	        .parse = fw3_read_bool,
	        .text = [](const void *v, std::string &s) { s = as<bool>(v) ? "1" : "0"; },
	        .json = [](json_out &o, const void *v) { o.boolean(as<bool>(v)); },
	},
	{
	        .name = "integer",
	        .parse = fw3_read_int,
	        .text = [](const void *v, std::string &s) { s = std::to_string(as<int>(v)); },
	        .json = [](json_out &o, const void *v) { o.integer(as<int>(v)); },
	},
	{
	        .name = "text",
	        .parse = fw3_read_text,
	        .is_set = [](const void *v) { return as<const char *>(v) != nullptr; },
	        .unset_is_null = true,
	        .text = [](const void *v, std::string &s) { s = as<const char *>(v); },
	},
	{
	        .name = "family",
	        .parse = fw3_read_family,
	        .text = [](const void *v,
	                   std::string &s) { s = fw3_family_name(as<enum fw3_family>(v)); },
	},
	{
	        .name = "target",
	        .parse = fw3_read_target,
	        .is_set =
	                [](const void *v) {
	                        // The lower bound matters: name_text looks names up from index 0, so
	                        // it would also find a name for values below FW3_FLAG_ACCEPT, which
	                        // are not targets. The upper bound matches the count given to
	                        // name_text.
	                        return as<int>(v) >= FW3_FLAG_ACCEPT &&
	                               as<int>(v) <= FW3_FLAG_MASQUERADE;
	                },
	        .unset_is_null = true,
	        .text = name_text<fw3_flag_names, FW3_FLAG_MASQUERADE + 1>,
	},
	{
	        .name = "reject code",
	        .parse = fw3_read_reject_code,
	        .is_set = named<fw3_reject_code_names, __FW3_REJECT_CODE_MAX>,
	        .unset_is_null = true,
	        .text = name_text<fw3_reject_code_names, __FW3_REJECT_CODE_MAX>,
	},
	{
	        .name = "reflection source",
	        .parse = fw3_read_reflection_src,
	        .is_set = named<fw3_reflection_source_names, __FW3_REFLECTION_MAX>,
	        .unset_is_null = true,
	        .text = name_text<fw3_reflection_source_names, __FW3_REFLECTION_MAX>,
	},
	{
	        .name = "include type",
	        .parse = fw3_read_include_type,
	        .is_set = named<fw3_include_type_names, __FW3_INC_TYPE_MAX>,
	        .unset_is_null = true,
	        .text = name_text<fw3_include_type_names, __FW3_INC_TYPE_MAX>,
	},
	{
	        .name = "ipset storage method",
	        .parse = fw3_read_storage,
	        // 0 is unset, although its name is "(bug)".
	        .is_set =
	                [](const void *v) {
	                        // The value itself is tested first because named accepts index 0 like
	                        // any other.
	                        return as<int>(v) &&
	                               named<fw3_ipset_method_names, __FW3_IPSET_METHOD_MAX>(v);
	                },
	        .unset_is_null = true,
	        .text = name_text<fw3_ipset_method_names, __FW3_IPSET_METHOD_MAX>,
	},
	{
	        .name = "ipset match type",
	        .parse = fw3_read_match_type,
	        .element_size = sizeof(struct fw3_ipset_datatype),
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &t = as<struct fw3_ipset_datatype>(v);
	                        const char *n = enum_name(fw3_ipset_type_names, 0,
	                                                  __FW3_IPSET_TYPE_MAX, t.type);
	                        // Only the exact direction "dst" gives the "dst_" prefix; a null or
	                        // different direction is written as "src_". An unknown type leaves
	                        // just the prefix, since list_texts calls this without a check
	                        // beforehand.
	                        s = std::string(t.dir && !strcmp(t.dir, "dst") ? "dst_" : "src_") +
	                            (n ? n : "");
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &t = as<struct fw3_ipset_datatype>(v);
	                        o.begin_object();
	                        o.member_text("type", enum_name(fw3_ipset_type_names, 0,
	                                                        __FW3_IPSET_TYPE_MAX, t.type));
	                        o.member_text("dir", t.dir);
	                        o.end_object();
	                },
	},
	{
	        .name = "ipset entry",
	        .parse = fw3_read_entry,
	        .element_size = sizeof(struct fw3_ipset_entry),
	        .text = [](const void *v,
	                   std::string &s) { s = as<struct fw3_ipset_entry>(v).value; },
	},
	{
	        .name = "direction",
	        .parse = fw3_read_direction,
	        .text = [](const void *v, std::string &s) { s = as<uint8_t>(v) ? "out" : "in"; },
	},
	{
	        .name = "limit",
	        .parse = fw3_read_limit,
	        .is_set = [](const void *v) { return as<struct fw3_limit>(v).rate != 0; },
	        .text =
	                [](const void *v, std::string &s) {
	                        // The text has the form of rate and unit, with "!" in front when
	                        // inverted. The burst is not part of it and appears only in the JSON
	                        // form.
	                        auto &l = as<struct fw3_limit>(v);
	                        s = fmt("%s%d/%s", l.invert ? "!" : "", l.rate,
	                                enum_name(fw3_limit_unit_names, 0, __FW3_LIMIT_UNIT_MAX,
	                                          l.unit));
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &l = as<struct fw3_limit>(v);
	                        // This row has no unset_is_null, so value_json writes the object for
	                        // an unset limit too, with rate 0.
	                        o.begin_object();
	                        o.member("invert", l.invert);
	                        o.member_int("rate", l.rate);
	                        o.member_text("unit", enum_name(fw3_limit_unit_names, 0,
	                                                        __FW3_LIMIT_UNIT_MAX, l.unit));
	                        o.member_int("burst", l.burst);
	                        o.end_object();
	                },
	},
	{
	        .name = "mark",
	        .parse = fw3_read_mark,
	        .is_set = [](const void *v) { return as<struct fw3_mark>(v).set; },
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &m = as<struct fw3_mark>(v);
	                        // Mark and mask are both written in hexadecimal: mark 16 with mask 255
	                        // gives "0x10/0xff". The JSON form passes them as plain integers.
	                        s = fmt("%s0x%x/0x%x", m.invert ? "!" : "", m.mark, m.mask);
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &m = as<struct fw3_mark>(v);
	                        o.begin_object();
	                        o.member("set", m.set);
	                        o.member("invert", m.invert);
	                        o.member_int("mark", m.mark);
	                        o.member_int("mask", m.mask);
	                        o.end_object();
	                },
	},
	{
	        .name = "DSCP value",
	        .parse = fw3_read_dscp,
	        .is_set = [](const void *v) { return as<struct fw3_dscp>(v).set; },
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &d = as<struct fw3_dscp>(v);
	                        s = fmt("%s%u", d.invert ? "!" : "", d.dscp);
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &d = as<struct fw3_dscp>(v);
	                        // An unset value is written as an object as well, so a reader has to
	                        // look at "set" before using "dscp".
	                        o.begin_object();
	                        o.member("set", d.set);
	                        o.member("invert", d.invert);
	                        o.member_int("dscp", d.dscp);
	                        o.end_object();
	                },
	},
	{
	        .name = "date",
	        .parse = fw3_read_date,
	        .is_set = [](const void *v) { return date_set(&as<struct tm>(v)); },
	        .unset_is_null = true,
	        .text = [](const void *v, std::string &s) { s = date_text(&as<struct tm>(v)); },
	        .json = [](json_out &o,
	                   const void *v) { o.string(date_text(&as<struct tm>(v)) + "Z"); },
	},
	{
	        .name = "time of day",
	        .parse = fw3_read_time,
	        .is_set = [](const void *v) { return as<uint32_t>(v) != 0; },
	        .text =
	                [](const void *v, std::string &s) {
	                        // The field holds seconds since midnight: 3661 gives "01:01:01". Since
	                        // 0 counts as unset, value_text yields nothing for it, while
	                        // value_json still writes the number 0.
	                        uint32_t t = as<uint32_t>(v);
	                        s = fmt("%02u:%02u:%02u", t / 3600, t / 60 % 60, t % 60);
	                },
	        .json = [](json_out &o, const void *v) { o.integer(as<uint32_t>(v)); },
	},
	{
	        .name = "weekday set",
	        .parse = fw3_read_weekdays,
	        .is_set = [](const void *v) { return as<uint8_t>(v) != 0; },
	        .text = [](const void *v, std::string &s) { s = bits_text(as<uint8_t>(v), 1, 7); },
	        .json = [](json_out &o, const void *v) { bits_json(o, as<uint8_t>(v), 7); },
	},
	{
	        .name = "month-day set",
	        .parse = fw3_read_monthdays,
	        .is_set = [](const void *v) { return as<uint32_t>(v) != 0; },
	        .text = [](const void *v,
	                   std::string &s) { s = bits_text(as<uint32_t>(v), 1, 31); },
	        .json = [](json_out &o, const void *v) { bits_json(o, as<uint32_t>(v), 31); },
	},
	{
	        .name = "ipset reference",
	        .parse = fw3_read_ipset_ref,
	        .is_set = [](const void *v) { return as<struct fw3_setmatch>(v).set; },
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &m = as<struct fw3_setmatch>(v);
	                        s = inverted(m.invert) + m.name;
	                        // Every slot of the array is written, an empty one as "-", so that a
	                        // direction keeps its position. The JSON form uses null in the same
	                        // way.
	                        for (const char *d : m.dir)
		                        s += std::string(" ") + (d ? d : "-");
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &m = as<struct fw3_setmatch>(v);
	                        o.begin_object();
	                        o.member("set", m.set);
	                        o.member("invert", m.invert);
	                        o.member_text("name", m.name);
	                        o.key("dir");
	                        o.begin_array();
	                        for (const char *dir : m.dir) {
		                        if (dir)
			                        o.string(dir);
		                        else
			                        o.null();
	                        }
	                        o.end_array();
	                        o.end_object();
	                },
	},
	{
	        .name = "helper reference",
	        .parse = fw3_read_ct_helper,
	        .element_size = sizeof(struct fw3_cthelpermatch),
	        .is_set = [](const void *v) { return as<struct fw3_cthelpermatch>(v).set; },
	        .unset_is_null = true,
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &h = as<struct fw3_cthelpermatch>(v);
	                        // The name is joined without looking at h.set; the caller's is_set
	                        // check comes first for single fields.
	                        s = inverted(h.invert) + h.name;
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &h = as<struct fw3_cthelpermatch>(v);
	                        o.begin_object();
	                        o.member("set", h.set);
	                        o.member("invert", h.invert);
	                        o.member_text("name", h.name);
	                        o.end_object();
	                },
	},
	{
	        .name = "device match",
	        .parse = fw3_read_device,
	        .element_size = sizeof(struct fw3_device),
	        .is_set = [](const void *v) { return as<struct fw3_device>(v).set; },
	        .unset_is_null = true,
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &d = as<struct fw3_device>(v);
	                        // A match on any device is written as "*" alone, and the early return
	                        // leaves out inversion, name and network. The JSON form gives all of
	                        // them.
	                        if (d.any) {
		                        s = "*";
		                        return;
	                        }
	                        s = inverted(d.invert) + d.name;
	                        // The network is added only when it is not empty: name "eth0" with
	                        // network "lan" gives "eth0@lan".
	                        if (d.network[0])
		                        s += std::string("@") + d.network;
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &d = as<struct fw3_device>(v);
	                        o.begin_object();
	                        o.member("set", d.set);
	                        o.member("any", d.any);
	                        o.member("invert", d.invert);
	                        o.member_text("name", d.name);
	                        o.member_text("network", d.network);
	                        o.end_object();
	                },
	},
	{
	        .name = "address match",
	        .parse = fw3_read_address,
	        .element_size = sizeof(struct fw3_address),
	        .is_set = address_set,
	        .unset_is_null = true,
	        .text = address_text_of,
	        .json = address_json,
	},
	{
	        // Interface names stand for their addresses: the same kind.
	        .name = "address match or interface name",
	        .parse = fw3_read_network,
	        .element_size = sizeof(struct fw3_address),
	        .is_set = address_set,
	        .unset_is_null = true,
	        .text = address_text_of,
	        .json = address_json,
	},
	{
	        .name = "port range",
	        .parse = fw3_read_port,
	        .element_size = sizeof(struct fw3_port),
	        .is_set = [](const void *v) { return as<struct fw3_port>(v).set; },
	        .unset_is_null = true,
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &p = as<struct fw3_port>(v);
	                        s = inverted(p.invert) + std::to_string(p.port_min);
	                        // A single port is stored as a range with equal ends and written once:
	                        // 80 to 80 gives "80", 1024 to 2048 gives "1024-2048".
	                        if (p.port_min != p.port_max)
		                        s += "-" + std::to_string(p.port_max);
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &p = as<struct fw3_port>(v);
	                        o.begin_object();
	                        o.member("set", p.set);
	                        o.member("invert", p.invert);
	                        o.member_int("low", p.port_min);
	                        o.member_int("high", p.port_max);
	                        o.end_object();
	                },
	},
	{
	        .name = "protocol entry",
	        .parse = fw3_read_protocol,
	        .element_size = sizeof(struct fw3_protocol),
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &p = as<struct fw3_protocol>(v);
	                        // The number is used rather than a protocol name, so protocol 6,
	                        // inverted, gives "!6". When any is set the number is ignored and
	                        // "all" takes its place.
	                        s = inverted(p.invert) +
	                            (p.any ? std::string("all") : std::to_string(p.protocol));
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &p = as<struct fw3_protocol>(v);
	                        o.begin_object();
	                        o.member("any", p.any);
	                        o.member("invert", p.invert);
	                        o.member_int("protocol", p.protocol);
	                        o.end_object();
	                },
	},
	{
	        .name = "MAC match",
	        .parse = fw3_read_mac,
	        .element_size = sizeof(struct fw3_mac),
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &m = as<struct fw3_mac>(v);
	                        char buf[32];
	                        // The spelling comes from the C library; glibc, for one, drops leading
	                        // zeros, so an octet 0x0a appears as "a". The JSON form below formats
	                        // the octets itself with two lower-case digits each, so the two texts
	                        // for one address can differ.
	                        ether_ntoa_r(&m.mac, buf);
	                        s = inverted(m.invert) + buf;
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &m = as<struct fw3_mac>(v);
	                        const uint8_t *b = m.mac.ether_addr_octet;
	                        char buf[32];
	                        snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", b[0],
	                                 b[1], b[2], b[3], b[4], b[5]);
	                        o.begin_object();
	                        o.member("set", m.set);
	                        o.member("invert", m.invert);
	                        o.member_text("mac", buf);
	                        o.end_object();
	                },
	},
	{
	        .name = "ICMP type entry",
	        .parse = fw3_read_icmp_type,
	        .element_size = sizeof(struct fw3_icmptype),
	        .text =
	                [](const void *v, std::string &s) {
	                        auto &t = as<struct fw3_icmptype>(v);
	                        // The entry holds separate IPv4 and IPv6 values. The text has room for
	                        // one set and takes the IPv6 one only for an IPv6 entry; an entry for
	                        // any family shows its IPv4 values.
	                        bool v6 = t.family == FW3_FAMILY_V6;
	                        uint8_t type = v6 ? t.type6 : t.type;
	                        uint8_t lo = v6 ? t.code6_min : t.code_min;
	                        uint8_t hi = v6 ? t.code6_max : t.code_max;
	                        // Codes 0 to 255 mean that every code matches, so only the type is
	                        // written. Otherwise the low code follows: type 3 with codes 1 to 1
	                        // gives "3/1". The high code is found only in the JSON form.
	                        s = lo == 0 && hi == 255 ? std::to_string(type)
	                                                 : fmt("%u/%u", type, lo);
	                },
	        .json =
	                [](json_out &o, const void *v) {
	                        auto &t = as<struct fw3_icmptype>(v);
	                        o.begin_object();
	                        o.member_text("family", fw3_family_name(t.family));
	                        // The two tests are negative on purpose of the any-family case: such
	                        // an entry passes both and gets the IPv4 and the IPv6 members.
	                        if (t.family != FW3_FAMILY_V6) {
		                        o.member_int("type", t.type);
		                        o.member_int("code_min", t.code_min);
		                        o.member_int("code_max", t.code_max);
	                        }
	                        if (t.family != FW3_FAMILY_V4) {
		                        o.member_int("type6", t.type6);
		                        o.member_int("code6_min", t.code6_min);
		                        o.member_int("code6_max", t.code6_max);
	                        }
	                        o.end_object();
	                },
	},
};

} // namespace

// The span refers to a constant static array, so it and pointers to its rows stay valid while the
// program runs.
std::span<const value_kind> value_kinds()
{
	return kinds;
}

// The parser function is the key that ties an option to its row, so each row needs a parser of its
// own; with a shared one the first row would win. An option whose parser has no row gives null,
// which the functions below accept as a kind.
const value_kind *kind_of(fw3_opt_parser p)
{
	for (const value_kind &k : kinds)
		if (k.parse == p)
			return &k;
	return nullptr;
}

std::string address_text(const struct fw3_address *a)
{
	std::string s = a->invert ? "!" : "";
	// With no family there is no address to print, so the result is empty or just "!".
	if (a->family == FW3_FAMILY_ANY)
		return s;
	s += addr_str(a->family, &a->address);
	// The range has to be handled before prefix_len, because the mask field then holds the end
	// address and its bits say nothing about a prefix.
	if (a->range)
		return s + "-" + addr_str(a->family, &a->mask);
	int n = prefix_len(a);
	if (n < 0)
		return s + "/" + addr_str(a->family, &a->mask);
	if (n == (a->family == FW3_FAMILY_V6 ? 128 : 32))
		return s;
	return s + "/" + std::to_string(n);
}

// Returns false and leaves out untouched for an unknown kind or an unset field. A kind without
// is_set always counts as set. Checking before the call to text is what lets the rows assume a
// usable value there, such as a non-null string.
bool value_text(const value_kind *k, const void *field, std::string &out)
{
	if (!k || (k->is_set && !k->is_set(field)))
		return false;
	k->text(field, out);
	return true;
}

// Gives one string per element, in list order. Without a kind the strings are empty but their
// number still matches the list. Elements are not checked with is_set.
std::vector<std::string> list_texts(const value_kind *k, const struct list_head *head)
{
	std::vector<std::string> v;
	for (const struct list_head *p = head->next; p != head; p = p->next) {
		std::string s;
		if (k)
			k->text(p, s);
		v.push_back(std::move(s));
	}
	return v;
}

namespace
{

// Writes the value without asking whether it is set; that is left to the callers. A row without a
// json function gets its text form as a JSON string.
void set_json(json_out &o, const value_kind *k, const void *value)
{
	if (k->json) {
		k->json(o, value);
		return;
	}
	std::string s;
	k->text(value, s);
	o.string(s);
}

} // namespace

void value_json(json_out &o, const value_kind *k, const void *field)
{
	// Being unset is not enough for null: the row must also ask for it with unset_is_null. Other
	// kinds, such as marks, still get their normal form and show there that they are unset.
	if (!k || (k->is_set && k->unset_is_null && !k->is_set(field)))
		o.null();
	else
		set_json(o, k, field);
}

// An unknown kind gives an empty array whatever the list holds, unlike list_texts, which keeps the
// count. As there, the node address doubles as the element address.
void list_json(json_out &o, const value_kind *k, const struct list_head *head)
{
	o.begin_array();
	if (k)
		for (const struct list_head *p = head->next; p != head; p = p->next)
			set_json(o, k, p);
	o.end_array();
}

// Lists the options up to the entry with a null name, in table order, leaving out the two named
// below when another entry stores into the same field. The result points into the caller's table,
// which must outlive it.
std::vector<const struct fw3_optdesc *> unique_opts(const struct fw3_optdesc *opts)
{
	std::vector<const struct fw3_optdesc *> v;
	for (const struct fw3_optdesc *o = opts; o->name; o++) {
		bool alias = false;
		// Only these two names are ever dropped. Other options that share an offset are all kept,
		// so a new alias has to be added here.
		if (!strcmp(o->name, "extra") || !strcmp(o->name, "synflood_protect")) {
			for (const struct fw3_optdesc *q = opts; q->name; q++)
				if (q != o && q->offset == o->offset)
					alias = true;
		}
		if (!alias)
			v.push_back(o);
	}
	return v;
}

} // namespace fw3
