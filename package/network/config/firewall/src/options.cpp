// Value parsers of the firewall configuration.

#include "fw3/options.h"
#include "fw3/config.h"
#include "number.h"

#include <arpa/inet.h>
#include <netinet/ether.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Turns the text of configuration options into typed fields. Most readers take an optional "!",
// parse the rest and pass a local record to fw3_store_value, which overwrites a single field or
// appends a heap copy to a list. Fixed words go through fw3_lookup_name, where the position in a
// name table gives the enum value, so table and enum must keep the same order. Protocol names,
// ICMP names and the interface dump are indexed once on first use; fw3_set_iface_dump must be
// called to change the dump, as it also drops that index.
const char *const fw3_flag_names[__FW3_FLAG_MAX] = {
	"filter", "nat",        "mangle",  "raw",    "IPv4", "IPv6", "ACCEPT",
	"REJECT", "DROP",       "NOTRACK", "HELPER", "MARK", "DSCP", "DNAT",
	"SNAT",   "MASQUERADE", "ACCEPT",  "REJECT", "DROP",
};

const char *const fw3_reject_code_names[__FW3_REJECT_CODE_MAX] = {
	"tcp-reset",
	"port-unreach",
	"adm-prohibited",
};

const char *const fw3_limit_unit_names[__FW3_LIMIT_UNIT_MAX] = {
	"second",
	"minute",
	"hour",
	"day",
};

// Slot 0 only fills the place of value 0. fw3_read_storage starts at slot 1, so no option text can
// select it.
const char *const fw3_ipset_method_names[__FW3_IPSET_METHOD_MAX] = {
	"(bug)",
	"bitmap",
	"hash",
	"list",
};

const char *const fw3_ipset_type_names[__FW3_IPSET_TYPE_MAX] = {
	"(bug)", "ip", "port", "mac", "net", "set",
};

const char *const fw3_include_type_names[__FW3_INC_TYPE_MAX] = {
	"script",
	"restore",
};

const char *const fw3_reflection_source_names[__FW3_REFLECTION_MAX] = {
	"internal",
	"external",
};

// Network names are looked up here; while it is null they resolve to no addresses.
struct blob_attr *fw3_iface_dump = nullptr;

namespace
{

// The position plus one is the day number and the bit: monday is 1, sunday is 7.
const char *const weekday_names[] = {
	"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
};

// One named ICMP type with its codes. Codes 0 to 255 cover the whole type, equal ends a single
// code.
struct icmp_name {
	const char *name;
	uint8_t type, code_min, code_max;
};

// A name may stand in both tables with different numbers: "ping" is type 8 here and 128 in the
// IPv6 table.
constexpr icmp_name icmp4_names[] = {
	{ "any", 255, 0, 255 },
	{ "echo-reply", 0, 0, 255 },
	{ "pong", 0, 0, 255 },
	{ "destination-unreachable", 3, 0, 255 },
	{ "network-unreachable", 3, 0, 0 },
	{ "host-unreachable", 3, 1, 1 },
	{ "protocol-unreachable", 3, 2, 2 },
	{ "port-unreachable", 3, 3, 3 },
	{ "fragmentation-needed", 3, 4, 4 },
	{ "source-route-failed", 3, 5, 5 },
	{ "network-unknown", 3, 6, 6 },
	{ "host-unknown", 3, 7, 7 },
	{ "network-prohibited", 3, 9, 9 },
	{ "host-prohibited", 3, 10, 10 },
	{ "TOS-network-unreachable", 3, 11, 11 },
	{ "TOS-host-unreachable", 3, 12, 12 },
	{ "communication-prohibited", 3, 13, 13 },
	{ "host-precedence-violation", 3, 14, 14 },
	{ "precedence-cutoff", 3, 15, 15 },
	{ "source-quench", 4, 0, 255 },
	{ "redirect", 5, 0, 255 },
	{ "network-redirect", 5, 0, 0 },
	{ "host-redirect", 5, 1, 1 },
	{ "TOS-network-redirect", 5, 2, 2 },
	{ "TOS-host-redirect", 5, 3, 3 },
	{ "echo-request", 8, 0, 255 },
	{ "ping", 8, 0, 255 },
	{ "router-advertisement", 9, 0, 255 },
	{ "router-solicitation", 10, 0, 255 },
	{ "time-exceeded", 11, 0, 255 },
	{ "ttl-exceeded", 11, 0, 255 },
	{ "ttl-zero-during-transit", 11, 0, 0 },
	{ "ttl-zero-during-reassembly", 11, 1, 1 },
	{ "parameter-problem", 12, 0, 255 },
	{ "ip-header-bad", 12, 0, 0 },
	{ "required-option-missing", 12, 1, 1 },
	{ "timestamp-request", 13, 0, 255 },
	{ "timestamp-reply", 14, 0, 255 },
	{ "address-mask-request", 17, 0, 255 },
	{ "address-mask-reply", 18, 0, 255 },
};

constexpr icmp_name icmp6_names[] = {
	{ "destination-unreachable", 1, 0, 255 },
	{ "no-route", 1, 0, 0 },
	{ "communication-prohibited", 1, 1, 1 },
	{ "address-unreachable", 1, 3, 3 },
	{ "port-unreachable", 1, 4, 4 },
	{ "packet-too-big", 2, 0, 255 },
	{ "time-exceeded", 3, 0, 255 },
	{ "ttl-exceeded", 3, 0, 255 },
	{ "ttl-zero-during-transit", 3, 0, 0 },
	{ "ttl-zero-during-reassembly", 3, 1, 1 },
	{ "parameter-problem", 4, 0, 255 },
	{ "bad-header", 4, 0, 0 },
	{ "unknown-header-type", 4, 1, 1 },
	{ "unknown-option", 4, 2, 2 },
	{ "echo-request", 128, 0, 255 },
	{ "ping", 128, 0, 255 },
	{ "echo-reply", 129, 0, 255 },
	{ "pong", 129, 0, 255 },
	{ "router-solicitation", 133, 0, 255 },
	{ "router-advertisement", 134, 0, 255 },
	{ "neighbour-solicitation", 135, 0, 255 },
	{ "neighbor-solicitation", 135, 0, 255 },
	{ "neighbour-advertisement", 136, 0, 255 },
	{ "neighbor-advertisement", 136, 0, 255 },
	{ "redirect", 137, 0, 255 },
};

// Adding or removing a name means changing the count here too.
static_assert(sizeof(icmp4_names) / sizeof(icmp4_names[0]) == 40);
static_assert(sizeof(icmp6_names) / sizeof(icmp6_names[0]) == 25);

struct dscp_class {
	const char *name;
	uint8_t value;
};

// Matched exactly, in upper case. A class AFxy has the value 8x + 2y, so AF21 is 16 + 2 = 18.
constexpr dscp_class dscp_classes[] = {
	{ "CS0", 0 },   { "CS1", 8 },   { "CS2", 16 },  { "CS3", 24 },  { "CS4", 32 },
	{ "CS5", 40 },  { "CS6", 48 },  { "CS7", 56 },  { "BE", 0 },    { "AF11", 10 },
	{ "AF12", 12 }, { "AF13", 14 }, { "AF21", 18 }, { "AF22", 20 }, { "AF23", 22 },
	{ "AF31", 26 }, { "AF32", 28 }, { "AF33", 30 }, { "AF41", 34 }, { "AF42", 36 },
	{ "AF43", 38 }, { "EF", 46 },
};

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a leading "!" and the white space after it.
const char *read_invert(const char *val, bool &invert)
{
	// The flag is only ever turned on here, so the false for text without "!" has to come from the
	// caller's record.
	if (*val == '!') {
		invert = true;
		val++;
		while (is_space(*val))
			val++;
	}
	return val;
}

// Cuts the name to 31 bytes and ends it with a zero, so the target needs room for 32 bytes.
void copy_name(char *dst, std::string_view src)
{
	size_t n = src.size() < 31 ? src.size() : 31;
	memcpy(dst, src.data(), n);
	dst[n] = 0;
}

// The system's protocol database, read once.
struct proto_db {
	std::once_flag once;
	std::unordered_map<std::string, uint32_t> by_name;
};

proto_db &protocols()
{
	static proto_db db;
	std::call_once(db.once, [] {
		FILE *f = fopen(fw3_protocols_path(), "re");
		// Returning here still completes the call_once, so a file that cannot be opened is not
		// tried again and the map stays empty.
		if (!f)
			return;
		char *line = nullptr;
		size_t cap = 0;
		while (getline(&line, &cap, f) > 0) {
			if (char *hash = strchr(line, '#'))
				*hash = 0;
			char *save = nullptr;
			char *name = strtok_r(line, " \t\r\n", &save);
			char *num = name ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
			uint32_t n;
			// A line without a valid number is skipped whole, with its aliases.
			if (!num || !fw3::read_number_text<fw3::mark_form>(num, n))
				continue;
			// emplace keeps an existing entry, so the first line that gives a name wins over later
			// ones.
			db.by_name.emplace(name, n);
			while (char *alias = strtok_r(nullptr, " \t\r\n", &save))
				db.by_name.emplace(alias, n);
		}
		// getline reuses and grows one buffer, which is therefore freed once, after the loop.
		free(line);
		fclose(f);
	});
	return db;
}

// The entries of both ICMP name tables by name, the first of a name in
// each table, built once.
struct icmp_pair {
	const icmp_name *v4 = nullptr, *v6 = nullptr;
};

icmp_pair find_icmp(const char *name)
{
	// The keys are views of the string literals in the tables and the values point at table
	// entries; both last as long as the program, so nothing is copied.
	static const std::unordered_map<std::string_view, icmp_pair> by_name = [] {
		std::unordered_map<std::string_view, icmp_pair> m;
		for (const icmp_name &n : icmp4_names) {
			icmp_pair &e = m[n.name];
			if (!e.v4)
				e.v4 = &n;
		}
		for (const icmp_name &n : icmp6_names) {
			icmp_pair &e = m[n.name];
			if (!e.v6)
				e.v6 = &n;
		}
		return m;
	}();
	auto it = by_name.find(name);
	return it == by_name.end() ? icmp_pair{} : it->second;
}

// Converts one address in the standard text form of AF (AF_INET or
// AF_INET6).
bool read_addr(int af, const char *s, union fw3_inaddr *a)
{
	// inet_pton returns 0 for malformed text and -1 for an unknown family, so only 1 is success.
	return inet_pton(af, s, a) == 1;
}

} // namespace

const char *fw3_protocols_path(void)
{
	const char *p = getenv("FW3_PROTOCOLS");
	return (p && *p) ? p : "/etc/protocols";
}

bool fw3_lookup_name(int *res, const char *val, const char *const *names, int min, int max)
{
	if (!val || !*val)
		return false;
	// Comparing only as many characters as were given accepts abbreviations in either case. The
	// first entry that fits wins: among the weekdays "t" is tuesday and "th" is thursday.
	size_t len = strlen(val);
	// The table passed in must start at the entry for min, and max is included.
	for (int i = 0; i <= max - min; i++) {
		if (names[i] && !strncasecmp(names[i], val, len)) {
			*res = min + i;
			return true;
		}
	}
	return false;
}

bool fw3_store_value(void *field, const void *elem, size_t size, bool is_list)
{
	// The start of the copy is used as its list link, so a record stored in a list must have its
	// list_head as first member. The list then owns the copy.
	if (is_list) {
		void *copy = malloc(size);
		if (!copy)
			return false;
		memcpy(copy, elem, size);
		list_add_tail(static_cast<struct list_head *>(copy),
		              static_cast<struct list_head *>(field));
		return true;
	}
	memcpy(field, elem, size);
	// False here does not mean failure: true is kept for an element that was really appended,
	// which fw3_add_iface_addrs counts and "tcpudp" relies on.
	return false;
}

// Exactly "true", "yes" and "1" store true; other text stores false and still counts as read.
bool fw3_read_bool(void *ptr, const char *val, bool)
{
	*static_cast<bool *>(ptr) =
	        !strcmp(val, "true") || !strcmp(val, "yes") || !strcmp(val, "1");
	return true;
}

bool fw3_read_int(void *ptr, const char *val, bool)
{
	// Values beyond 32 bits are clamped, so "99999999999" gives 2147483647. The base follows the
	// prefix: "0x10" is 16 and "010" is 8. Text after the digits fails and leaves the field alone.
	int v;
	if (!fw3::read_number_text<fw3::integer_form>(val, v))
		return false;
	*static_cast<int *>(ptr) = v;
	return true;
}

// Keeps the pointer, not a copy, so the option text must live as long as the field.
bool fw3_read_text(void *ptr, const char *val, bool)
{
	*static_cast<const char **>(ptr) = val;
	return true;
}

bool fw3_read_family(void *ptr, const char *val, bool)
{
	// Any text with a 4 in it, such as "ipv4", selects IPv4. The 6 is looked for afterwards, so
	// text with both digits is IPv4.
	auto *f = static_cast<enum fw3_family *>(ptr);
	if (!strcmp(val, "any") || !strcmp(val, "*"))
		*f = FW3_FAMILY_ANY;
	else if (!strcmp(val, "inet") || strchr(val, '4'))
		*f = FW3_FAMILY_V4;
	else if (!strcmp(val, "inet6") || strchr(val, '6'))
		*f = FW3_FAMILY_V6;
	else
		return false;
	return true;
}

bool fw3_read_target(void *ptr, const char *val, bool)
{
	// The search starts at the first "ACCEPT" and stops at "MASQUERADE", which leaves out the
	// repeated names behind it. Table order settles abbreviations: "M" is MARK, "MAS" is
	// MASQUERADE.
	return fw3_lookup_name(static_cast<int *>(ptr), val, &fw3_flag_names[FW3_FLAG_ACCEPT],
	                       FW3_FLAG_ACCEPT, FW3_FLAG_MASQUERADE);
}

bool fw3_read_reject_code(void *ptr, const char *val, bool)
{
	return fw3_lookup_name(static_cast<int *>(ptr), val, fw3_reject_code_names,
	                       FW3_REJECT_CODE_TCP_RESET, FW3_REJECT_CODE_ADM_PROHIBITED);
}

bool fw3_read_reflection_src(void *ptr, const char *val, bool)
{
	return fw3_lookup_name(static_cast<int *>(ptr), val, fw3_reflection_source_names,
	                       FW3_REFLECTION_INTERNAL, FW3_REFLECTION_EXTERNAL);
}

bool fw3_read_include_type(void *ptr, const char *val, bool)
{
	return fw3_lookup_name(static_cast<int *>(ptr), val, fw3_include_type_names,
	                       FW3_INC_TYPE_SCRIPT, FW3_INC_TYPE_RESTORE);
}

bool fw3_read_storage(void *ptr, const char *val, bool)
{
	return fw3_lookup_name(static_cast<int *>(ptr), val, &fw3_ipset_method_names[1],
	                       FW3_IPSET_METHOD_BITMAP, FW3_IPSET_METHOD_LIST);
}

bool fw3_read_match_type(void *ptr, const char *val, bool is_list)
{
	struct fw3_ipset_datatype t = {};
	// The direction prefix is removed before the type is looked up: "dest_ip" is type ip with
	// "dst", while plain "mac" is type mac with "src".
	if (!strncmp(val, "dest_", 5)) {
		val += 5;
		t.dir = "dst";
	} else if (!strncmp(val, "dst_", 4)) {
		val += 4;
		t.dir = "dst";
	} else {
		if (!strncmp(val, "src_", 4))
			val += 4;
		t.dir = "src";
	}
	int type;
	if (!fw3_lookup_name(&type, val, &fw3_ipset_type_names[1], FW3_IPSET_TYPE_IP,
	                     FW3_IPSET_TYPE_SET))
		return false;
	t.type = static_cast<enum fw3_ipset_type>(type);
	fw3_store_value(ptr, &t, sizeof(t), is_list);
	return true;
}

bool fw3_read_entry(void *ptr, const char *val, bool is_list)
{
	struct fw3_ipset_entry e = {};
	// Only the pointer is stored, so the text must outlive the entry.
	e.value = val;
	fw3_store_value(ptr, &e, sizeof(e), is_list);
	return true;
}

bool fw3_read_direction(void *ptr, const char *val, bool)
{
	// 0 is inbound and 1 outbound; with other words the field keeps its value.
	auto *d = static_cast<uint8_t *>(ptr);
	if (!strcmp(val, "in") || !strcmp(val, "ingress"))
		*d = 0;
	else if (!strcmp(val, "out") || !strcmp(val, "egress"))
		*d = 1;
	else
		return false;
	return true;
}

bool fw3_read_limit(void *ptr, const char *val, bool)
{
	auto *l = static_cast<struct fw3_limit *>(ptr);
	val = read_invert(val, l->invert);
	// Reads forms such as "10/minute" or, with a shortened unit, "10/m". The rate form stops after
	// the digits, so the slash is checked by hand.
	const char *end = val;
	int rate;
	if (!fw3::read_number<fw3::rate_form>(end, rate))
		return false;
	if (*end != '/' || !end[1])
		return false;
	int unit;
	if (!fw3_lookup_name(&unit, end + 1, fw3_limit_unit_names, FW3_LIMIT_UNIT_SECOND,
	                     FW3_LIMIT_UNIT_DAY))
		return false;
	// Rate and unit are stored together once both have been read, so a bad unit does not leave a
	// new rate behind.
	l->rate = rate;
	l->unit = static_cast<enum fw3_limit_unit>(unit);
	return true;
}

bool fw3_read_mark(void *ptr, const char *val, bool)
{
	auto *m = static_cast<struct fw3_mark *>(ptr);
	val = read_invert(val, m->invert);
	const char *slash = strchr(val, '/');
	// The number reader wants the text to end after the digits, so the part before the slash is
	// copied out. "0x10/0xff" gives mark 16 and mask 255; without a slash the mask covers all 32
	// bits.
	std::string head(val, slash ? static_cast<size_t>(slash - val) : strlen(val));
	uint32_t v;
	if (!fw3::read_number_text<fw3::mark_form>(head.c_str(), v))
		return false;
	m->mark = v;
	m->mask = 0xffffffffu;
	if (slash) {
		if (!fw3::read_number_text<fw3::mark_form>(slash + 1, v))
			return false;
		m->mask = v;
	}
	// Comes last, so that a mask that cannot be read does not turn it on.
	m->set = true;
	return true;
}

bool fw3_read_dscp(void *ptr, const char *val, bool)
{
	auto *d = static_cast<struct fw3_dscp *>(ptr);
	val = read_invert(val, d->invert);
	// Class names are tried before numbers: "EF", "46" and "0x2e" all store 46.
	for (const auto &c : dscp_classes) {
		if (!strcmp(c.name, val)) {
			d->dscp = c.value;
			d->set = true;
			return true;
		}
	}
	uint8_t v;
	// DSCP is a six-bit field, hence the limit of 63.
	if (!fw3::read_number_text<fw3::mark_form>(val, v, uint8_t{ 0 }, uint8_t{ 63 }))
		return false;
	d->dscp = static_cast<uint8_t>(v);
	d->set = true;
	return true;
}

bool fw3_read_date(void *ptr, const char *val, bool)
{
	// These defaults stand in for parts left out at the end: "2024-03" is 1 March 2024, 00:00:00.
	// A part can be given only when those before it are, and a separator must be followed by its
	// number.
	unsigned year = 0, mon = 1, day = 1, hour = 0, min = 0, sec = 0;
	const char *p = val;
	if (!fw3::read_number<fw3::part_form>(p, year, 0u, 9999u) || year < 1970 || year > 2038)
		return false;
	if (*p == '-') {
		p++;
		if (!fw3::read_number<fw3::part_form>(p, mon, 0u, 12u))
			return false;
		if (*p == '-') {
			p++;
			if (!fw3::read_number<fw3::part_form>(p, day, 0u, 31u))
				return false;
			if (*p == 'T') {
				p++;
				if (!fw3::read_number<fw3::part_form>(p, hour, 0u, 23u))
					return false;
				if (*p == ':') {
					p++;
					if (!fw3::read_number<fw3::part_form>(p, min, 0u, 59u))
						return false;
					if (*p == ':') {
						p++;
						if (!fw3::read_number<fw3::part_form>(p, sec, 0u,
						                                      59u))
							return false;
					}
				}
			}
		}
	}
	// The part form stops at the first character that is no digit, so leftovers such as the "x" of
	// "2024x" are caught here.
	if (*p)
		return false;

	struct tm tm = {};
	tm.tm_year = static_cast<int>(year) - 1900;
	tm.tm_mon = static_cast<int>(mon) - 1;
	tm.tm_mday = static_cast<int>(day);
	tm.tm_hour = static_cast<int>(hour);
	tm.tm_min = static_cast<int>(min);
	tm.tm_sec = static_cast<int>(sec);
	// The fields are UTC, whatever the local time zone; out-of-range days
	// and months roll over.
	time_t ts = timegm(&tm);
	// Rolling over can lead to before 1970: month 0 of 1970 is December 1969, which is refused.
	if (ts < 0)
		return false;
	// The fields are rebuilt from the seconds, so the stored date is a real one: "2023-02-31" is
	// stored as 3 March 2023.
	struct tm out;
	if (!gmtime_r(&ts, &out))
		return false;
	*static_cast<struct tm *>(ptr) = out;
	return true;
}

bool fw3_read_time(void *ptr, const char *val, bool)
{
	// Hours and minutes are required, seconds optional. The result is seconds since midnight:
	// "6:30" gives 6 * 3600 + 30 * 60 = 23400.
	unsigned hh, mm, ss = 0;
	const char *p = val;
	if (!fw3::read_number<fw3::part_form>(p, hh, 0u, 23u) || *p++ != ':' ||
	    !fw3::read_number<fw3::part_form>(p, mm, 0u, 59u))
		return false;
	if (*p == ':') {
		p++;
		if (!fw3::read_number<fw3::part_form>(p, ss, 0u, 59u))
			return false;
	}
	if (*p)
		return false;
	*static_cast<uint32_t *>(ptr) = hh * 3600 + mm * 60 + ss;
	return true;
}

namespace
{

// A leading "!" sets bit 0; each word after it, a day number from 1 to
// MAX or (with NAMES) a day name, sets the bit of that day.  BITS keeps
// what was set before a word that is neither.
bool read_day_bits(const char *val, const char *const *names, unsigned max, uint32_t &bits)
{
	bool inv = false;
	val = read_invert(val, inv);
	if (inv)
		bits |= 1;
	// strtok_r writes into its text, so it works on a copy.
	char *copy = strdup(val);
	if (!copy)
		return false;
	bool ok = true;
	char *save = nullptr;
	for (char *t = strtok_r(copy, " \t", &save); t; t = strtok_r(nullptr, " \t", &save)) {
		int day;
		unsigned n;
		if (!names || !fw3_lookup_name(&day, t, names, 1, static_cast<int>(max))) {
			// The limits keep the day off bit 0, which holds the inversion, and within the 32 bits
			// of the mask.
			if (!fw3::read_number_text<fw3::decimal_form>(t, n, 1u, max)) {
				ok = false;
				break;
			}
			day = static_cast<int>(n);
		}
		// "tue 3 fri" sets bits 2, 3 and 5, which is 4 + 8 + 32 = 44; a leading "!" makes it 45.
		bits |= 1u << day;
	}
	free(copy);
	return ok;
}

} // namespace

bool fw3_read_weekdays(void *ptr, const char *val, bool)
{
	auto *bits = static_cast<uint8_t *>(ptr);
	// The shared reader works on 32 bits. Seven days and the inversion bit fit in eight, so
	// storing the result back loses nothing.
	uint32_t b = *bits;
	bool ok = read_day_bits(val, weekday_names, 7, b);
	*bits = static_cast<uint8_t>(b);
	return ok;
}

bool fw3_read_monthdays(void *ptr, const char *val, bool)
{
	return read_day_bits(val, nullptr, 31, *static_cast<uint32_t *>(ptr));
}

bool fw3_read_ipset_ref(void *ptr, const char *val, bool)
{
	auto *m = static_cast<struct fw3_setmatch *>(ptr);
	val = read_invert(val, m->invert);
	char *copy = strdup(val);
	if (!copy)
		return false;
	char *save = nullptr;
	// The name ends at a blank, while the directions after it may also be parted by commas:
	// "blocked src,dst" has the name "blocked" and two directions.
	char *name = strtok_r(copy, " \t", &save);
	if (!name) {
		free(copy);
		return false;
	}
	copy_name(m->name, name);
	// At most three directions are taken. Only the start of a word counts, so "dest_ip" gives
	// "dst"; an unknown word still uses up its place, with a null direction.
	for (int i = 0; i < 3; i++) {
		char *t = strtok_r(nullptr, " \t,", &save);
		if (!t)
			break;
		if (!strncmp(t, "dest", 4) || !strncmp(t, "dst", 3))
			m->dir[i] = "dst";
		else if (!strncmp(t, "src", 3))
			m->dir[i] = "src";
		else
			m->dir[i] = nullptr;
	}
	free(copy);
	m->set = true;
	return true;
}

bool fw3_read_ct_helper(void *ptr, const char *val, bool is_list)
{
	struct fw3_cthelpermatch h = {};
	val = read_invert(val, h.invert);
	// A lone "!" names no helper and fails before anything is stored.
	if (!*val)
		return false;
	copy_name(h.name, val);
	h.set = true;
	fw3_store_value(ptr, &h, sizeof(h), is_list);
	return true;
}

bool fw3_read_device(void *ptr, const char *val, bool is_list)
{
	struct fw3_device d = {};
	// The first character alone decides, so whatever follows the star is ignored.
	if (*val == '*') {
		d.set = true;
		d.any = true;
		fw3_store_value(ptr, &d, sizeof(d), is_list);
		return true;
	}
	val = read_invert(val, d.invert);
	const char *at = strchr(val, '@');
	// "eth0@lan" gives device "eth0" and network "lan". With nothing before the "@" the value
	// fails, and as the record is local, the field is left as it was.
	std::string_view name = at ? std::string_view(val, at - val) : std::string_view(val);
	if (at)
		copy_name(d.network, at + 1);
	if (name.empty())
		return false;
	copy_name(d.name, name);
	d.set = true;
	fw3_store_value(ptr, &d, sizeof(d), is_list);
	return true;
}

bool fw3_prefix_mask(enum fw3_family family, int prefix, union fw3_inaddr *mask)
{
	int bits = family == FW3_FAMILY_V6 ? 128 : 32;
	if (prefix < -bits || prefix > bits)
		return false;
	int n = prefix < 0 ? -prefix : prefix;
	uint8_t out[16] = {};
	for (int i = 0; i < bits / 8; i++) {
		// Counts the one bits left for this byte. For prefix 20 the bytes have 20, 12, 4 and -4
		// left, giving 255.255.240.0.
		int take = n - i * 8;
		if (take >= 8)
			out[i] = 0xff;
		else if (take > 0)
			out[i] = static_cast<uint8_t>(0xff << (8 - take));
		if (prefix < 0)
			out[i] = static_cast<uint8_t>(~out[i]);
	}
	// An IPv4 mask fills only the first four bytes, so the whole union is cleared first.
	memset(mask, 0, sizeof(*mask));
	memcpy(mask->raw, out, bits / 8);
	return true;
}

bool fw3_read_address(void *ptr, const char *val, bool is_list)
{
	struct fw3_address a = {};
	val = read_invert(val, a.invert);
	char *copy = strdup(val);
	if (!copy)
		return false;
	// The slash is looked for first, and a dash splits off a range only when there is none. Both
	// pointers lead into the copy, which is why it is freed only after the second part has been
	// read.
	char *mask = strchr(copy, '/');
	char *range = nullptr;
	if (mask)
		*mask++ = 0;
	else if ((range = strchr(copy, '-')))
		*range++ = 0;

	bool ok = false;
	enum fw3_family fam;
	int af;
	if (read_addr(AF_INET6, copy, &a.address)) {
		fam = FW3_FAMILY_V6;
		af = AF_INET6;
	} else if (read_addr(AF_INET, copy, &a.address)) {
		fam = FW3_FAMILY_V4;
		af = AF_INET;
	} else {
		free(copy);
		return false;
	}
	a.family = fam;
	if (mask) {
		if (read_addr(af, mask, &a.mask)) {
			ok = true;
		} else {
			int n;
			ok = fw3::read_number_text<fw3::prefix_form>(mask, n) &&
			     fw3_prefix_mask(fam, n, &a.mask);
		}
	} else if (range) {
		// For a range the mask field holds the last address instead of a mask, and the range flag
		// tells the two apart.
		ok = read_addr(af, range, &a.mask);
		a.range = true;
	} else {
		ok = fw3_prefix_mask(fam, fam == FW3_FAMILY_V6 ? 128 : 32, &a.mask);
	}
	free(copy);
	if (!ok)
		return false;
	a.set = true;
	fw3_store_value(ptr, &a, sizeof(a), is_list);
	return true;
}

bool fw3_read_network(void *ptr, const char *val, bool is_list)
{
	// Only text that does not parse as an address is taken as a network name.
	if (fw3_read_address(ptr, val, is_list))
		return true;

	struct fw3_device dev = {};
	if (!fw3_read_device(&dev, val, false))
		return false;

	// Addresses are gathered in a list of their own, so that they can be marked before they join
	// the caller's. With "!lan" each address of lan is marked inverted.
	struct list_head scratch;
	INIT_LIST_HEAD(&scratch);
	fw3_resolve_network(&scratch, dev.name);

	struct fw3_address *a;
	list_for_each_entry(a, &scratch, list)
	{
		a->resolved = true;
		a->invert = dev.invert;
	}
	if (list_empty(&scratch)) {
		// A name without addresses now: a placeholder tells the checks.
		a = static_cast<struct fw3_address *>(fw3_alloc_or_die(sizeof(*a)));
		a->resolved = true;
		list_add_tail(&a->list, &scratch);
	}

	if (is_list) {
		// Moves the nodes themselves, so the caller's list now owns them and they must not be
		// freed here.
		list_splice_tail(&scratch, static_cast<struct list_head *>(ptr));
	} else {
		// A single field has room for one address, so the first is copied and all the nodes are
		// freed.
		a = list_first_entry(&scratch, struct fw3_address, list);
		memcpy(ptr, a, sizeof(*a));
		// The copied links still point at nodes that are about to be freed, so they are reset.
		INIT_LIST_HEAD(&static_cast<struct fw3_address *>(ptr)->list);
		struct fw3_address *tmp;
		list_for_each_entry_safe(a, tmp, &scratch, list)
		{
			list_del(&a->list);
			free(a);
		}
	}
	return true;
}

int fw3_add_iface_addrs(struct list_head *list, enum fw3_family family, struct blob_attr *addrs)
{
	enum { ADDR_ADDRESS, ADDR_MASK, __ADDR_MAX };
	static const struct blobmsg_policy policy[__ADDR_MAX] = {
		[ADDR_ADDRESS] = { "address", BLOBMSG_TYPE_STRING },
		[ADDR_MASK] = { "mask", BLOBMSG_TYPE_INT32 },
	};
	if (!addrs)
		return 0;
	int n = 0;
	struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, addrs, rem)
	{
		// An element that is no table, has no address or cannot be parsed is skipped, and the
		// others are still added.
		if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
			continue;
		struct blob_attr *tb[__ADDR_MAX];
		blobmsg_parse(policy, __ADDR_MAX, tb, blobmsg_data(cur), blobmsg_data_len(cur));
		if (!tb[ADDR_ADDRESS])
			continue;
		struct fw3_address a = {};
		a.family = family;
		int af = family == FW3_FAMILY_V6 ? AF_INET6 : AF_INET;
		if (!read_addr(af, blobmsg_get_string(tb[ADDR_ADDRESS]), &a.address))
			continue;
		// Without a mask the address stands for a single host.
		int prefix = tb[ADDR_MASK] ? static_cast<int>(blobmsg_get_u32(tb[ADDR_MASK]))
		                           : (family == FW3_FAMILY_V6 ? 128 : 32);
		if (!fw3_prefix_mask(family, prefix, &a.mask))
			continue;
		a.set = true;
		if (fw3_store_value(list, &a, sizeof(a), true))
			n++;
	}
	return n;
}

namespace
{

// The address arrays of one record of the interface dump.
struct iface_addrs {
	struct blob_attr *v4, *v6, *prefix6;
};

// The records of the kept dump by interface name, in dump order, read
// once instead of at every lookup.
struct iface_index {
	// The dump the index was built from; a different pointer in fw3_iface_dump causes a rebuild at
	// the next lookup.
	struct blob_attr *dump = nullptr;
	std::unordered_map<std::string_view, std::vector<iface_addrs>> by_name;
};

// Its names and attributes point into the dump, so the dump must stay in memory while lookups are
// made.
iface_index kept_index;

const std::vector<iface_addrs> *iface_records(const char *name)
{
	enum { IF_NAME, IF_ADDR4, IF_ADDR6, IF_PREFIX6, __IF_MAX };
	static const struct blobmsg_policy policy[__IF_MAX] = {
		[IF_NAME] = { "interface", BLOBMSG_TYPE_STRING },
		[IF_ADDR4] = { "ipv4-address", BLOBMSG_TYPE_ARRAY },
		[IF_ADDR6] = { "ipv6-address", BLOBMSG_TYPE_ARRAY },
		[IF_PREFIX6] = { "ipv6-prefix-assignment", BLOBMSG_TYPE_ARRAY },
	};
	iface_index &idx = kept_index;
	if (idx.dump != fw3_iface_dump) {
		idx.by_name.clear();
		idx.dump = fw3_iface_dump;
		struct blob_attr *cur;
		size_t rem;
		blobmsg_for_each_attr(cur, fw3_iface_dump, rem)
		{
			if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
				continue;
			struct blob_attr *tb[__IF_MAX];
			blobmsg_parse(policy, __IF_MAX, tb, blobmsg_data(cur),
			              blobmsg_data_len(cur));
			if (!tb[IF_NAME])
				continue;
			// Several records may carry the same interface name, so they are collected rather than
			// replaced.
			idx.by_name[blobmsg_get_string(tb[IF_NAME])].push_back(
			        { tb[IF_ADDR4], tb[IF_ADDR6], tb[IF_PREFIX6] });
		}
	}
	auto it = idx.by_name.find(name);
	return it == idx.by_name.end() ? nullptr : &it->second;
}

} // namespace

void fw3_set_iface_dump(struct blob_attr *dump)
{
	fw3_iface_dump = dump;
	// Clearing the index here matters even though lookups compare pointers: a new dump may be
	// allocated at the address of a freed one and would then look unchanged.
	kept_index.by_name.clear();
	kept_index.dump = nullptr;
}

int fw3_resolve_network(struct list_head *list, const char *name)
{
	if (!fw3_iface_dump || !name || !*name)
		return 0;
	const std::vector<iface_addrs> *records = iface_records(name);
	if (!records)
		return 0;
	int n = 0;
	// The order shows in the result: a single field filled by fw3_read_network takes the first
	// address, so IPv4 comes before IPv6 within a record.
	for (const iface_addrs &r : *records) {
		n += fw3_add_iface_addrs(list, FW3_FAMILY_V4, r.v4);
		n += fw3_add_iface_addrs(list, FW3_FAMILY_V6, r.v6);
		n += fw3_add_iface_addrs(list, FW3_FAMILY_V6, r.prefix6);
	}
	return n;
}

bool fw3_read_port(void *ptr, const char *val, bool is_list)
{
	struct fw3_port p = {};
	val = read_invert(val, p.invert);
	const char *end = val;
	uint64_t lo, hi;
	// A missing number reads as 0, so ":80" is the range 0 to 80.
	if (!fw3::read_number<fw3::port_form>(end, lo))
		return false;
	if (*end == 0) {
		hi = lo;
	} else if (*end == '-' || *end == ':') {
		end++;
		if (!fw3::read_number<fw3::port_form>(end, hi))
			return false;
	} else {
		return false;
	}
	p.port_min = static_cast<uint16_t>(lo & 0xffff);
	p.port_max = static_cast<uint16_t>(hi & 0xffff);
	// This also refuses "80-", whose missing end reads as 0.
	if (p.port_max < p.port_min)
		return false;
	p.set = true;
	fw3_store_value(ptr, &p, sizeof(p), is_list);
	return true;
}

bool fw3_read_protocol(void *ptr, const char *val, bool is_list)
{
	struct fw3_protocol p = {};
	val = read_invert(val, p.invert);
	if (!strcmp(val, "all") || !strcmp(val, "any") || !strcmp(val, "*")) {
		p.any = true;
		fw3_store_value(ptr, &p, sizeof(p), is_list);
		return true;
	}
	if (!strcmp(val, "tcpudp")) {
		p.protocol = 6;
		// Protocols 6 and 17 need two entries. A single field has room for one, so it keeps 6 and
		// the second store is skipped.
		if (fw3_store_value(ptr, &p, sizeof(p), is_list)) {
			p.protocol = 17;
			fw3_store_value(ptr, &p, sizeof(p), is_list);
		}
		return true;
	}
	// The protocol database lists this protocol as "ipv6-icmp".
	const char *lookup = !strcmp(val, "icmpv6") ? "ipv6-icmp" : val;
	proto_db &db = protocols();
	auto it = db.by_name.find(lookup);
	// Names from the database come before plain numbers, so a number is still accepted when the
	// database is empty.
	if (it != db.by_name.end()) {
		p.protocol = it->second;
		fw3_store_value(ptr, &p, sizeof(p), is_list);
		return true;
	}
	uint64_t n;
	if (!fw3::read_number_text<fw3::decimal_form>(val, n))
		return false;
	p.protocol = static_cast<uint32_t>(n); // kept as read, modulo 2^32
	fw3_store_value(ptr, &p, sizeof(p), is_list);
	return true;
}

bool fw3_read_mac(void *ptr, const char *val, bool is_list)
{
	struct fw3_mac m = {};
	val = read_invert(val, m.invert);
	// Returns null for text that is no MAC address, and then nothing is stored.
	if (!ether_aton_r(val, &m.mac))
		return false;
	m.set = true;
	fw3_store_value(ptr, &m, sizeof(m), is_list);
	return true;
}

bool fw3_read_icmp_type(void *ptr, const char *val, bool is_list)
{
	struct fw3_icmptype t = {};
	const icmp_pair found = find_icmp(val);
	const icmp_name *v4 = found.v4;
	const icmp_name *v6 = found.v6;
	if (v4 || v6) {
		// A name in both tables applies to both families: "ping" sets type 8 and type6 128. A name
		// in one table, such as "no-route", limits the match to that family.
		t.family = v4 && v6 ? FW3_FAMILY_ANY : v4 ? FW3_FAMILY_V4 : FW3_FAMILY_V6;
		if (v4) {
			t.type = v4->type;
			t.code_min = v4->code_min;
			t.code_max = v4->code_max;
		}
		if (v6) {
			t.type6 = v6->type;
			t.code6_min = v6->code_min;
			t.code6_max = v6->code_max;
		}
		fw3_store_value(ptr, &t, sizeof(t), is_list);
		return true;
	}
	const char *p = val;
	// Without a code the whole type matches: "3" covers codes 0 to 255, "3/1" only code 1.
	unsigned type, code_min = 0, code_max = 255;
	if (!fw3::read_number<fw3::part_form>(p, type, 0u, 255u))
		return false;
	if (*p == '/') {
		p++;
		if (!fw3::read_number<fw3::part_form>(p, code_min, 0u, 255u))
			return false;
		code_max = code_min;
	}
	if (*p)
		return false;
	// A number does not tell its family, so the same type and codes are stored for both.
	t.family = FW3_FAMILY_ANY;
	t.type = t.type6 = static_cast<uint8_t>(type);
	t.code_min = t.code6_min = static_cast<uint8_t>(code_min);
	t.code_max = t.code6_max = static_cast<uint8_t>(code_max);
	fw3_store_value(ptr, &t, sizeof(t), is_list);
	return true;
}
