// The value parsers against a table of inputs and their stored forms.

#include "number.h"
#include "render.h"
#include "show.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>

using namespace fwtest;

namespace
{

// Storage for one field of any kind; list kinds use it as a list head.
union field {
	// The parsers take a pointer to the field they fill. Members of a union share one address, so
	// the same pointer serves whichever member a row's parser writes and its show function reads
	// back. The two must agree on the member, or the row compares unrelated bytes.
	bool b;
	int i;
	uint8_t u8;
	uint32_t u32;
	const char *text;
	fw3_limit limit;
	fw3_mark mark;
	fw3_dscp dscp;
	struct tm tm;
	fw3_setmatch set;
	// A zeroed list head is not an empty list: an empty one points to itself. Rows of list kinds
	// therefore need INIT_LIST_HEAD before the parser runs.
	list_head list;
	// Keeps the union at 256 bytes or more, whatever the size of the other members, and the test
	// clears all of it.
	char raw[256];
};

using show_fn = std::function<std::string(field &)>;

// Enumerations are shown with this too, read back through the int member, so their rows expect the
// stored number: the target "acc" gives "6".
std::string plain_int(field &f)
{
	return std::to_string(f.i);
}
// std::to_string has no overload for bool, so the value is promoted to int and prints as "1" or
// "0".
std::string plain_bool(field &f)
{
	return std::to_string(f.b);
}
// The byte is promoted to int as well and prints as a number, not as a character.
std::string plain_u8(field &f)
{
	return std::to_string(f.u8);
}
// Used for times of day, which are stored as seconds since midnight: "07:30" is 7 * 3600 + 30 * 60
// = 27000, and "007:030:059" is 25200 + 1800 + 59 = 27059.
std::string plain_u32(field &f)
{
	return std::to_string(f.u32);
}
std::string plain_text(field &f)
{
	// Building a std::string from a null pointer is undefined, so a text field that was never
	// written gets a spelling of its own.
	return f.text ? f.text : "(null)";
}
// The unit is shown as its stored number: 0 for seconds, 1 for minutes, 2 for hours and 3 for
// days. "!5/min" becomes "!5/1".
std::string limit(field &f)
{
	// The parentheses are needed because + binds tighter than ?:. Without them the rest of the
	// text would belong to one branch only.
	return (f.limit.invert ? "!" : "") + std::to_string(f.limit.rate) + "/" +
	       std::to_string(f.limit.unit);
}
// The "unset " prefix exposes what a refused input leaves behind. "0x10/zz" fails at its mask,
// after the value and the full default mask were written, and shows as "unset 0x10/0xffffffff";
// "abc" fails earlier and shows zeros.
std::string mark(field &f)
{
	// The longest text is "unset !0x" with eight digits, a slash, and "0x" with eight more, 28
	// characters in all, so snprintf does not cut it short.
	char b[64];
	snprintf(b, sizeof(b), "%s%s0x%x/0x%x", f.mark.set ? "" : "unset ",
	         f.mark.invert ? "!" : "", f.mark.mark, f.mark.mask);
	return b;
}
// Always decimal, however the input was spelled: "AF41" shows as 34 and "0x3f" as 63. A refused
// value such as "64" shows as "unset 0".
std::string dscp(field &f)
{
	return std::string(f.dscp.set ? "" : "unset ") + (f.dscp.invert ? "!" : "") +
	       std::to_string(f.dscp.dscp);
}
// For the days of a month, where bit n stands for day n and bit 0 for negation. "1 15 31" sets
// 0x2, 0x8000 and 0x80000000, together 0x80008002; "!2" sets 0x1 and 0x4, giving 0x5.
std::string hexbits(field &f)
{
	char b[16];
	snprintf(b, sizeof(b), "0x%x", f.u32);
	return b;
}
// Weekdays fill a single byte, so this reads the u8 member. "Mon tue 7" sets bits 1, 2 and 7: 0x2
// + 0x4 + 0x80 = 0x86.
std::string hexbits8(field &f)
{
	char b[16];
	snprintf(b, sizeof(b), "0x%x", f.u8);
	return b;
}
// Shows the set name and then each direction slot, with "-" for a null one. In "s dest_ip foo src
// x" the unknown word "foo" uses up the second slot and leaves it null, and "x" comes too late for
// a slot, hence "s dst - src". The name ends at a blank and not at a comma, so "lan,src" is a name
// without directions; it is also cut to 31 characters.
std::string setmatch(field &f)
{
	std::string s =
	        std::string(f.set.set ? "" : "unset ") + (f.set.invert ? "!" : "") + f.set.name;
	for (const char *d : f.set.dir)
		s += std::string(" ") + (d ? d : "-");
	return s;
}
// This and the list functions below pass the elements one by one to a show function for their type
// and join the results with " | ", as in "6 | 17" for tcpudp. A refused input adds no element, and
// the empty list gives the empty string that the failing rows expect.
std::string devices(field &f)
{
	return join<fw3_device>(&f.list, dev);
}
std::string addresses(field &f)
{
	return join<fw3_address>(&f.list, addr);
}
std::string ports(field &f)
{
	return join<fw3_port>(&f.list, port);
}
std::string protos(field &f)
{
	return join<fw3_protocol>(&f.list, proto);
}
std::string macs(field &f)
{
	return join<fw3_mac>(&f.list, mac);
}
std::string icmps(field &f)
{
	return join<fw3_icmptype>(&f.list, icmp);
}
std::string helpers(field &f)
{
	return join<fw3_cthelpermatch>(&f.list, helper);
}
std::string datatypes(field &f)
{
	return join<fw3_ipset_datatype>(&f.list, datatype);
}
std::string entries(field &f)
{
	return join<fw3_ipset_entry>(&f.list, entry);
}

// One row of the table. The members are filled in by position, so their order must match the rows,
// and the first two come from the P macro.
struct parser_case {
	// Used only to label failures and to build the test name; the call goes through fn.
	const char *parser;
	fw3_opt_parser fn;
	const char *input;
	bool ok;
	// Compared for refused inputs too, so a row with ok false also fixes what the parser leaves in
	// the zeroed field. "mon x" is refused but still shows 0x2 for Monday.
	const char *expect; // description of the field afterwards
	show_fn show;
	// Rows of plain kinds leave this out and get false. It decides whether the field is set up as
	// a list head, is passed on to the parser, and decides whether there are elements to free.
	bool list = false; // an element kind, read into a list
};

// Gives two initialisers, the name as a string and the function: P(int) becomes "int",
// fw3_read_int. The argument is used only with # and ##, so it is not macro-expanded first.
#define P(fn) #fn, fw3_read_##fn

// The rows pin down odd results as well as plain ones, since a changed result would change how an
// existing configuration is read. Port "70000" wraps to 16 bits, 70000 - 65536 = 4464, and
// protocol "4294967302" wraps to 32 bits, giving 6. Port "0-+-6" is accepted as 0-0 although
// "5-+-6" is refused. The readers also differ on a leading zero: "010" is 8 as an int or a mark,
// but 10 as a limit or a port. The position of a row becomes part of its test name, so a row added
// in the middle renumbers those after it.
const parser_case cases[] = {
	// Flags: only three spellings are true.
	{ P(bool), "true", true, "1", plain_bool },
	{ P(bool), "yes", true, "1", plain_bool },
	{ P(bool), "1", true, "1", plain_bool },
	{ P(bool), "on", true, "0", plain_bool },
	{ P(bool), "TRUE", true, "0", plain_bool },
	{ P(bool), "enabled", true, "0", plain_bool },

	// Integers: automatic base, clamped to 32 bits.
	{ P(int), "42", true, "42", plain_int },
	{ P(int), "0x10", true, "16", plain_int },
	{ P(int), "010", true, "8", plain_int },
	{ P(int), " -5", true, "-5", plain_int },
	{ P(int), "99999999999", true, "2147483647", plain_int },
	{ P(int), "-99999999999", true, "-2147483648", plain_int },
	{ P(int), "12a", false, "0", plain_int },
	{ P(int), "", false, "0", plain_int },
	{ P(int), "-", false, "0", plain_int },

	{ P(text), "some text", true, "some text", plain_text },

	// Families.
	{ P(family), "any", true, "0", plain_int },
	{ P(family), "*", true, "0", plain_int },
	{ P(family), "inet", true, "4", plain_int },
	{ P(family), "ipv4", true, "4", plain_int },
	{ P(family), "inet6", true, "5", plain_int },
	{ P(family), "ipv6", true, "5", plain_int },
	{ P(family), "64", true, "4", plain_int },
	{ P(family), "foo", false, "0", plain_int },

	// Enumerations take any prefix, case-blind, the earlier name first.
	{ P(target), "acc", true, "6", plain_int },
	{ P(target), "ACCEPT", true, "6", plain_int },
	{ P(target), "reject", true, "7", plain_int },
	{ P(target), "d", true, "8", plain_int },
	{ P(target), "m", true, "11", plain_int },
	{ P(target), "s", true, "14", plain_int },
	{ P(target), "masquerade", true, "15", plain_int },
	{ P(target), "x", false, "0", plain_int },
	{ P(target), "", false, "0", plain_int },
	{ P(target), "acceptx", false, "0", plain_int },
	{ P(reject_code), "tcp", true, "0", plain_int },
	{ P(reject_code), "port-unreach", true, "1", plain_int },
	{ P(reject_code), "ADM", true, "2", plain_int },
	{ P(reject_code), "icmp", false, "0", plain_int },
	{ P(reflection_src), "int", true, "0", plain_int },
	{ P(reflection_src), "external", true, "1", plain_int },
	{ P(include_type), "script", true, "0", plain_int },
	{ P(include_type), "r", true, "1", plain_int },
	{ P(storage), "b", true, "1", plain_int },
	{ P(storage), "hash", true, "2", plain_int },
	{ P(storage), "list", true, "3", plain_int },
	{ P(storage), "", false, "0", plain_int },

	{ P(direction), "in", true, "0", plain_u8 },
	{ P(direction), "ingress", true, "0", plain_u8 },
	{ P(direction), "out", true, "1", plain_u8 },
	{ P(direction), "egress", true, "1", plain_u8 },
	{ P(direction), "IN", false, "0", plain_u8 },

	// Limits.
	{ P(limit), "10/s", true, "10/0", limit },
	{ P(limit), "10/minute", true, "10/1", limit },
	{ P(limit), "!5/min", true, "!5/1", limit },
	{ P(limit), "3/d", true, "3/3", limit },
	{ P(limit), "!  7/hour", true, "!7/2", limit },
	{ P(limit), "10", false, "0/0", limit },
	{ P(limit), "10/", false, "0/0", limit },
	{ P(limit), "10/week", false, "0/0", limit },
	{ P(limit), "!10", false, "!0/0", limit },
	{ P(limit), "99999999999/s", false, "0/0", limit },

	// Marks.
	{ P(mark), "0x10/0xff", true, "0x10/0xff", mark },
	{ P(mark), "16", true, "0x10/0xffffffff", mark },
	{ P(mark), "!1", true, "!0x1/0xffffffff", mark },
	{ P(mark), "0x10/zz", false, "unset 0x10/0xffffffff", mark },
	{ P(mark), "abc", false, "unset 0x0/0x0", mark },
	{ P(mark), "4294967296", false, "unset 0x0/0x0", mark },
	{ P(mark), "1/", false, "unset 0x1/0xffffffff", mark },

	// DSCP.
	{ P(dscp), "AF41", true, "34", dscp },
	{ P(dscp), "EF", true, "46", dscp },
	{ P(dscp), "CS7", true, "56", dscp },
	{ P(dscp), "BE", true, "0", dscp },
	{ P(dscp), "0x3f", true, "63", dscp },
	{ P(dscp), "!10", true, "!10", dscp },
	{ P(dscp), "64", false, "unset 0", dscp },
	{ P(dscp), "ef", false, "unset 0", dscp },

	// Times of day.
	{ P(time), "07:30", true, "27000", plain_u32 },
	{ P(time), "23:59:59", true, "86399", plain_u32 },
	{ P(time), "1:2:3", true, "3723", plain_u32 },
	{ P(time), "24:00", false, "0", plain_u32 },
	{ P(time), "7", false, "0", plain_u32 },
	{ P(time), "12:60", false, "0", plain_u32 },
	{ P(time), "12:00x", false, "0", plain_u32 },
	{ P(time), "12:00:", false, "0", plain_u32 },

	// Weekdays: bit 0 negation, bit n day n; earlier bits stay on failure.
	{ P(weekdays), "Mon tue 7", true, "0x86", hexbits8 },
	{ P(weekdays), "! sat sun", true, "0xc1", hexbits8 },
	{ P(weekdays), "s", true, "0x40", hexbits8 },
	{ P(weekdays), "su\twe", true, "0x88", hexbits8 },
	{ P(weekdays), "", true, "0x0", hexbits8 },
	{ P(weekdays), "8", false, "0x0", hexbits8 },
	{ P(weekdays), "mon x", false, "0x2", hexbits8 },
	{ P(weekdays), "0", false, "0x0", hexbits8 },

	{ P(monthdays), "1 15 31", true, "0x80008002", hexbits },
	{ P(monthdays), "!2", true, "0x5", hexbits },
	{ P(monthdays), "0", false, "0x0", hexbits },
	{ P(monthdays), "3 32", false, "0x8", hexbits },
	{ P(monthdays), "x", false, "0x0", hexbits },

	// Ipset references.
	{ P(ipset_ref), "myset src,dst", true, "myset src dst -", setmatch },
	{ P(ipset_ref), "!myset", true, "!myset - - -", setmatch },
	{ P(ipset_ref), "lan,src", true, "lan,src - - -", setmatch },
	{ P(ipset_ref), "s dest_ip foo src x", true, "s dst - src", setmatch },
	{ P(ipset_ref), "a234567890123456789012345678901234 dst", true,
	  "a234567890123456789012345678901 dst - -", setmatch },
	{ P(ipset_ref), "", false, "unset  - - -", setmatch },
	{ P(ipset_ref), " \t", false, "unset  - - -", setmatch },

	// Helper references.
	{ P(ct_helper), "ftp", true, "ftp", helpers, true },
	{ P(ct_helper), "!  sip", true, "!sip", helpers, true },
	{ P(ct_helper), "", false, "", helpers, true },
	{ P(ct_helper), "!", false, "", helpers, true },

	// Device matches.
	{ P(device), "*", true, "any ", devices, true },
	{ P(device), "*junk", true, "any ", devices, true },
	{ P(device), "!*", true, "!*", devices, true },
	{ P(device), "wan@lan", true, "wan@lan", devices, true },
	{ P(device), "!eth0", true, "!eth0", devices, true },
	{ P(device), "!", false, "", devices, true },
	{ P(device), "@lan", false, "", devices, true },
	{ P(device), "", false, "", devices, true },

	// Addresses.
	{ P(address), "192.168.1.0/24", true, "v4 192.168.1.0/255.255.255.0 set", addresses, true },
	{ P(address), "192.168.1.0/255.255.255.0", true, "v4 192.168.1.0/255.255.255.0 set",
	  addresses, true },
	{ P(address), "10.0.0.1-10.0.0.9", true, "v4 10.0.0.1-10.0.0.9 set", addresses, true },
	{ P(address), "10.0.0.1", true, "v4 10.0.0.1/255.255.255.255 set", addresses, true },
	{ P(address), "10.0.0.1/", true, "v4 10.0.0.1/0.0.0.0 set", addresses, true },
	{ P(address), "10.0.0.1/-8", true, "v4 10.0.0.1/0.255.255.255 set", addresses, true },
	{ P(address), "!10.0.0.0/8", true, "!v4 10.0.0.0/255.0.0.0 set", addresses, true },
	{ P(address), "::1/-64", true, "v6 ::1/::ffff:ffff:ffff:ffff set", addresses, true },
	{ P(address), "fe80::1/64", true, "v6 fe80::1/ffff:ffff:ffff:ffff:: set", addresses, true },
	{ P(address), "fe80::1", true, "v6 fe80::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff set",
	  addresses, true },
	{ P(address), "::1/ffff::", true, "v6 ::1/ffff:: set", addresses, true },
	{ P(address), "::1-::9", true, "v6 ::1-::9 set", addresses, true },
	{ P(address), "10.0.0.1/33", false, "", addresses, true },
	{ P(address), "::1/129", false, "", addresses, true },
	{ P(address), "10.0.0.1/8x", false, "", addresses, true },
	{ P(address), "10.0.0.1-::1", false, "", addresses, true },
	{ P(address), "10.0.0.256", false, "", addresses, true },
	{ P(address), "lan", false, "", addresses, true },
	{ P(address), "", false, "", addresses, true },

	// Ports.
	{ P(port), "70000", true, "4464-4464", ports, true },
	{ P(port), "90-80", false, "", ports, true },
	{ P(port), "80-90abc", true, "80-90", ports, true },
	{ P(port), "", true, "0-0", ports, true },
	{ P(port), "!  22", true, "!22-22", ports, true },
	{ P(port), "22:25", true, "22-25", ports, true },
	{ P(port), "0-65535", true, "0-65535", ports, true },
	{ P(port), "abc", false, "", ports, true },
	{ P(port), "80x", false, "", ports, true },
	{ P(port), "80-", false, "", ports, true },
	{ P(port), "-5", false, "", ports, true },
	{ P(port), "5--6", false, "", ports, true },
	{ P(port), "99999999999999999999999", false, "", ports, true },
	{ P(port), "+5", true, "5-5", ports, true },
	{ P(port), "+5-+6", true, "5-6", ports, true },
	{ P(port), "+22:+25", true, "22-25", ports, true },
	{ P(port), "!+22", true, "!22-22", ports, true },
	{ P(port), "5-+6", true, "5-6", ports, true },
	{ P(port), "+", false, "", ports, true },
	{ P(port), "++5", false, "", ports, true },
	{ P(port), "+-5", false, "", ports, true },
	{ P(port), "5-+-6", false, "", ports, true },

	// Protocols.
	{ P(protocol), "tcpudp", true, "6 | 17", protos, true },
	{ P(protocol), "!tcpudp", true, "!6 | !17", protos, true },
	{ P(protocol), "!icmp", true, "!1", protos, true },
	{ P(protocol), "icmpv6", true, "58", protos, true },
	{ P(protocol), "tcp", true, "6", protos, true },
	{ P(protocol), "udp", true, "17", protos, true },
	{ P(protocol), "999", true, "999", protos, true },
	{ P(protocol), "all", true, "any", protos, true },
	{ P(protocol), "any", true, "any", protos, true },
	{ P(protocol), "*", true, "any", protos, true },
	{ P(protocol), "foo", false, "", protos, true },
	{ P(protocol), "12x", false, "", protos, true },
	{ P(protocol), "", false, "", protos, true },
	{ P(protocol), "!", false, "", protos, true },

	{ P(mac), "00:11:22:33:44:55", true, "00:11:22:33:44:55", macs, true },
	{ P(mac), "!AA:bb:cc:dd:ee:ff", true, "!aa:bb:cc:dd:ee:ff", macs, true },
	{ P(mac), "00:11:22:33:44", false, "", macs, true },
	{ P(mac), "zz:11:22:33:44:55", false, "", macs, true },

	// ICMP types: names from both tables, numbers for both families.
	{ P(icmp_type), "any", true, "v4 255/0-255 0/0-0", icmps, true },
	{ P(icmp_type), "echo-request", true, "any 8/0-255 128/0-255", icmps, true },
	{ P(icmp_type), "port-unreachable", true, "any 3/3-3 1/4-4", icmps, true },
	{ P(icmp_type), "source-quench", true, "v4 4/0-255 0/0-0", icmps, true },
	{ P(icmp_type), "neighbour-solicitation", true, "v6 0/0-0 135/0-255", icmps, true },
	{ P(icmp_type), "no-route", true, "v6 0/0-0 1/0-0", icmps, true },
	{ P(icmp_type), "3/4", true, "any 3/4-4 3/4-4", icmps, true },
	{ P(icmp_type), "8", true, "any 8/0-255 8/0-255", icmps, true },
	{ P(icmp_type), "255/255", true, "any 255/255-255 255/255-255", icmps, true },
	{ P(icmp_type), "256", false, "", icmps, true },
	{ P(icmp_type), "4294967295", false, "", icmps, true },
	{ P(icmp_type), "3/256", false, "", icmps, true },
	{ P(icmp_type), "8/", false, "", icmps, true },
	{ P(icmp_type), "/3", false, "", icmps, true },
	{ P(icmp_type), "3/4/5", false, "", icmps, true },
	{ P(icmp_type), "8x", false, "", icmps, true },
	{ P(icmp_type), "Echo-Request", false, "", icmps, true },

	// Ipset match types and entries.
	{ P(match_type), "ip", true, "1 src", datatypes, true },
	{ P(match_type), "src_net", true, "4 src", datatypes, true },
	{ P(match_type), "dest_port", true, "2 dst", datatypes, true },
	{ P(match_type), "dst_m", true, "3 dst", datatypes, true },
	{ P(match_type), "set", true, "5 src", datatypes, true },
	{ P(match_type), "src_", false, "", datatypes, true },
	{ P(match_type), "foo", false, "", datatypes, true },
	{ P(entry), "10.0.0.1,80", true, "10.0.0.1,80", entries, true },

	// Numbers, reader by reader: which bases, signs and leading blanks each
	// takes, what may follow the digits and what lies out of range.
	{ P(int), "+0x1F", true, "31", plain_int },
	{ P(int), "-0x10", true, "-16", plain_int },
	{ P(int), "\t\n7", true, "7", plain_int },
	{ P(int), "0", true, "0", plain_int },
	{ P(int), "-0", true, "0", plain_int },
	{ P(int), "0x", false, "0", plain_int },
	{ P(int), "08", false, "0", plain_int },
	{ P(int), "0x1g", false, "0", plain_int },
	{ P(int), "5 ", false, "0", plain_int },
	{ P(int), " ", false, "0", plain_int },
	{ P(int), "+", false, "0", plain_int },
	{ P(int), "- 5", false, "0", plain_int },
	{ P(int), "+-5", false, "0", plain_int },
	{ P(int), "2147483647", true, "2147483647", plain_int },
	{ P(int), "-2147483648", true, "-2147483648", plain_int },
	{ P(int), "2147483648", true, "2147483647", plain_int },
	{ P(int), "0xffffffff", true, "2147483647", plain_int },
	{ P(int), "99999999999999999999999", true, "2147483647", plain_int },
	{ P(int), "-99999999999999999999999", true, "-2147483648", plain_int },

	{ P(limit), "+5/s", true, "5/0", limit },
	{ P(limit), "-5/s", true, "-5/0", limit },
	{ P(limit), " 5/s", true, "5/0", limit },
	{ P(limit), "010/s", true, "10/0", limit },
	{ P(limit), "/s", true, "0/0", limit },
	{ P(limit), "!/m", true, "!0/1", limit },
	{ P(limit), "5/S", true, "5/0", limit },
	{ P(limit), "2147483647/s", true, "2147483647/0", limit },
	{ P(limit), "-2147483648/s", true, "-2147483648/0", limit },
	{ P(limit), "2147483648/s", false, "0/0", limit },
	{ P(limit), "-2147483649/s", false, "0/0", limit },
	{ P(limit), "0x10/s", false, "0/0", limit },
	{ P(limit), " /s", false, "0/0", limit },
	{ P(limit), "+/s", false, "0/0", limit },
	{ P(limit), "- 5/s", false, "0/0", limit },
	{ P(limit), "5 /s", false, "0/0", limit },
	{ P(limit), "5/ s", false, "0/0", limit },

	{ P(mark), "0X10", true, "0x10/0xffffffff", mark },
	{ P(mark), "010/077", true, "0x8/0x3f", mark },
	{ P(mark), "0xffffffff/0", true, "0xffffffff/0x0", mark },
	{ P(mark), "0x100000000", false, "unset 0x0/0x0", mark },
	{ P(mark), "99999999999999999999999", false, "unset 0x0/0x0", mark },
	{ P(mark), "08", false, "unset 0x0/0x0", mark },
	{ P(mark), "0x", false, "unset 0x0/0x0", mark },
	{ P(mark), "+1", false, "unset 0x0/0x0", mark },
	{ P(mark), "-1", false, "unset 0x0/0x0", mark },
	{ P(mark), " 1", false, "unset 0x0/0x0", mark },
	{ P(mark), "1 ", false, "unset 0x0/0x0", mark },
	{ P(mark), "1/+2", false, "unset 0x1/0xffffffff", mark },
	{ P(mark), "1/ 2", false, "unset 0x1/0xffffffff", mark },
	{ P(mark), "1/2/3", false, "unset 0x1/0xffffffff", mark },
	{ P(mark), "/1", false, "unset 0x0/0x0", mark },

	{ P(dscp), "077", true, "63", dscp },
	{ P(dscp), "63", true, "63", dscp },
	{ P(dscp), "0", true, "0", dscp },
	{ P(dscp), "0x40", false, "unset 0", dscp },
	{ P(dscp), "+1", false, "unset 0", dscp },
	{ P(dscp), " 1", false, "unset 0", dscp },
	{ P(dscp), "1x", false, "unset 0", dscp },
	{ P(dscp), "99999999999999999999999", false, "unset 0", dscp },

	{ P(weekdays), "07 01", true, "0x82", hexbits8 },
	{ P(weekdays), "+1", false, "0x0", hexbits8 },
	{ P(weekdays), "0x1", false, "0x0", hexbits8 },
	{ P(weekdays), "1x", false, "0x0", hexbits8 },
	{ P(weekdays), "99999999999999999999999", false, "0x0", hexbits8 },
	{ P(monthdays), "031 010", true, "0x80000400", hexbits },
	{ P(monthdays), "+3", false, "0x0", hexbits },
	{ P(monthdays), "-3", false, "0x0", hexbits },
	{ P(monthdays), "0x3", false, "0x0", hexbits },

	{ P(time), "007:030:059", true, "27059", plain_u32 },
	{ P(time), "0:0", true, "0", plain_u32 },
	{ P(time), " 7:30", false, "0", plain_u32 },
	{ P(time), "+7:30", false, "0", plain_u32 },
	{ P(time), "7: 30", false, "0", plain_u32 },
	{ P(time), "7:-30", false, "0", plain_u32 },
	{ P(time), "99999999999999999999999:00", false, "0", plain_u32 },

	{ P(icmp_type), "03/04", true, "any 3/4-4 3/4-4", icmps, true },
	{ P(icmp_type), "0255", true, "any 255/0-255 255/0-255", icmps, true },
	{ P(icmp_type), "+3", false, "", icmps, true },
	{ P(icmp_type), " 3", false, "", icmps, true },
	{ P(icmp_type), "3/+4", false, "", icmps, true },
	{ P(icmp_type), "0x3", false, "", icmps, true },

	{ P(address), "10.0.0.1/+8", true, "v4 10.0.0.1/255.0.0.0 set", addresses, true },
	{ P(address), "10.0.0.1/ 8", true, "v4 10.0.0.1/255.0.0.0 set", addresses, true },
	{ P(address), "10.0.0.1/08", true, "v4 10.0.0.1/255.0.0.0 set", addresses, true },
	{ P(address), "10.0.0.1/-0", true, "v4 10.0.0.1/0.0.0.0 set", addresses, true },
	{ P(address), "10.0.0.1/-32", true, "v4 10.0.0.1/0.0.0.0 set", addresses, true },
	{ P(address), "10.0.0.1/0x8", false, "", addresses, true },
	{ P(address), "10.0.0.1/ ", false, "", addresses, true },
	{ P(address), "10.0.0.1/+", false, "", addresses, true },
	{ P(address), "10.0.0.1/8 ", false, "", addresses, true },
	{ P(address), "10.0.0.1/-33", false, "", addresses, true },
	{ P(address), "10.0.0.1/4294967304", false, "", addresses, true },
	{ P(address), "10.0.0.1/99999999999999999999999", false, "", addresses, true },
	{ P(address), "::1/+128", true, "v6 ::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff set",
	  addresses, true },

	{ P(port), " 22", true, "22-22", ports, true },
	{ P(port), "22- 25", true, "22-25", ports, true },
	{ P(port), "010", true, "10-10", ports, true },
	{ P(port), "0x10", false, "", ports, true },
	{ P(port), " -5", false, "", ports, true },
	{ P(port), ":", true, "0-0", ports, true },
	{ P(port), "0-", true, "0-0", ports, true },
	{ P(port), "0-+-6", true, "0-0", ports, true },
	{ P(port), " ", false, "", ports, true },
	{ P(port), "+ 5", false, "", ports, true },
	{ P(port), "4294967296", true, "0-0", ports, true },
	{ P(port), "18446744073709551615", true, "65535-65535", ports, true },
	{ P(port), "18446744073709551616", false, "", ports, true },
	{ P(port), "1-18446744073709551616", false, "", ports, true },

	{ P(protocol), "017", true, "17", protos, true },
	{ P(protocol), "4294967302", true, "6", protos, true },
	{ P(protocol), "18446744073709551615", true, "4294967295", protos, true },
	{ P(protocol), "18446744073709551616", false, "", protos, true },
	{ P(protocol), "+6", false, "", protos, true },
	{ P(protocol), " 6", false, "", protos, true },
	{ P(protocol), "0x11", false, "", protos, true },
	{ P(protocol), "6 ", false, "", protos, true },
};

// Adds no state of its own; it only ties the parameter type to the test. Each row gets a fresh
// fixture and runs as a separate test.
class Parsers : public ::testing::TestWithParam<parser_case>
{
};

// Clears a field, runs the row's parser on it, and compares both the result and the shown form.
// Elements that the parser added are freed at the end.
TEST_P(Parsers, StoredForm)
{
	const parser_case &c = GetParam();
	field f;
	// Without this, rows for refused inputs would compare leftover stack bytes with the zeros they
	// expect.
	memset(&f, 0, sizeof(f));
	if (c.list)
		INIT_LIST_HEAD(&f.list);
	// The flag tells the parser what the pointer is: true for a list head to append new elements
	// to, false for the value itself.
	bool ok = c.fn(&f, c.input, c.list);
	// EXPECT and not ASSERT, so that a wrong result still lets the shown form be checked and the
	// list be freed.
	EXPECT_EQ(ok, c.ok) << c.parser << " '" << c.input << "'";
	// The left side is a std::string, so this compares the characters and not the pointer in the
	// row.
	EXPECT_EQ(c.show(f), c.expect) << c.parser << " '" << c.input << "'";
	if (c.list) {
		while (!list_empty(&f.list)) {
			// Takes the first element each time. It must be unlinked before it is freed, because
			// list_del still reads and writes through its links.
			list_head *p = f.list.next;
			list_del(p);
			// The pointer is that of the list member. It equals the start of the allocated block
			// only while that member comes first in its element type.
			free(p);
		}
	}
}

// Many rows share a parser and gtest wants unique names, so the row index is added: the first row
// is "bool_0". The parser names hold only letters, digits and underscores, as test names must.
std::string case_name(const ::testing::TestParamInfo<parser_case> &info)
{
	std::string n = std::string(info.param.parser) + "_" + std::to_string(info.index);
	return n;
}

// ValuesIn makes one test per row, so a single one can be picked with a filter such as
// Table/Parsers.StoredForm/bool_0.
INSTANTIATE_TEST_SUITE_P(Table, Parsers, ::testing::ValuesIn(cases), case_name);

// ---- dates, in several time zones --------------------------------------

struct date_case {
	const char *input;
	bool ok;
	// Null in rows that must be refused, where there is no date to compare.
	const char *expect;
};

// Parts left out default to the first month, the first day and midnight. Each part is checked
// against a fixed range and the date is then normalised: 31 February 2021 is three days past the
// 28th and becomes 3 March, month 0 is December of the year before, and day 0 is the last day of
// the month before. The result must still lie in 1970 to 2038, so "1970-00" is refused because it
// lands in 1969. "2021-03-28T02:30:00" falls in the hour that Central European clocks skip, and
// must come back unchanged all the same.
const date_case date_cases[] = {
	{ "2021-02-31", true, "2021-03-03T00:00:00" },
	{ "2021-01-01T12:30:15", true, "2021-01-01T12:30:15" },
	{ "2021-07-01T02:30", true, "2021-07-01T02:30:00" },
	{ "2021-03-28T02:30:00", true, "2021-03-28T02:30:00" },
	{ "2038", true, "2038-01-01T00:00:00" },
	{ "2038-12-31T23:59:59", true, "2038-12-31T23:59:59" },
	{ "1970", true, "1970-01-01T00:00:00" },
	{ "2021-00-10", true, "2020-12-10T00:00:00" },
	{ "2021-03-00", true, "2021-02-28T00:00:00" },
	{ "2020-03-00", true, "2020-02-29T00:00:00" },
	{ "2021-12-31T23", true, "2021-12-31T23:00:00" },
	{ "1969-12-31", false, nullptr },
	{ "2039", false, nullptr },
	{ "1970-00", false, nullptr },
	{ "1970-01-00", false, nullptr },
	{ "2021-13", false, nullptr },
	{ "2021-01-32", false, nullptr },
	{ "2021-01-01T24", false, nullptr },
	{ "2021-01-01T10:60", false, nullptr },
	{ "2021-01-01T10:00:60", false, nullptr },
	{ "2021-01-01x", false, nullptr },
	{ "2021/01", false, nullptr },
	{ "2021-", false, nullptr },
	{ "2021-01-01T", false, nullptr },
	{ "02021-01-01", true, "2021-01-01T00:00:00" },
	{ "2021-001-001T001:002:003", true, "2021-01-01T01:02:03" },
	{ "+2021", false, nullptr },
	{ " 2021", false, nullptr },
	{ "2021-+1", false, nullptr },
	{ "2021- 1", false, nullptr },
	{ "2021-0x1", false, nullptr },
	{ "10000", false, nullptr },
	{ "99999999999999999999999", false, nullptr },
	{ "", false, nullptr },
};

// Sets TZ for one test, and back afterwards.  A zone name (Area/City, as
// opposed to a rule such as "CET-1CEST,M3.5.0,M10.5.0/3") needs its file
// from the time zone database; without it the test is skipped.
class TimeZone
{
      public:
	// On failure this returns false with the reason in why and leaves the environment untouched.
	// Call it once per object: a second call would save the zone set by the first as the one to
	// put back.
	bool set(const char *tz, std::string &why)
	{
		// The comma tells rules from names, since a rule can hold a slash too, as in "M10.5.0/3".
		if (strchr(tz, '/') && !strchr(tz, ',')) {
			// An empty TZDIR counts as not set and falls back to the usual directory.
			const char *dir = getenv("TZDIR");
			std::string file =
			        std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + tz;
			// The C library may quietly use UTC for a zone it cannot find. The dates would then
			// pass without the named zone having been tried.
			if (access(file.c_str(), R_OK) != 0) {
				why = "time zone file " + file + " is missing";
				return false;
			}
		}
		// The text is copied because the setenv below may overwrite or invalidate what getenv
		// returned.
		if (const char *cur = getenv("TZ")) {
			old_ = cur;
			had_ = true;
		}
		setenv("TZ", tz, 1);
		// Makes the C library take up the new TZ at once; changing the environment alone does not
		// promise that for each time function.
		tzset();
		// Marks that there is something to undo. It stays false when the zone file is missing, and
		// the destructor then does nothing.
		set_ = true;
		return true;
	}
	~TimeZone()
	{
		if (!set_)
			return;
		// An unset TZ means the system's default zone while an empty one is commonly read as UTC,
		// so the two are restored differently.
		if (had_)
			setenv("TZ", old_.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

      private:
	std::string old_;
	// had_ records whether TZ existed before, which old_ alone cannot tell from an empty value.
	// set_ records whether this object changed it.
	bool had_ = false, set_ = false;
};

// Returns the date as text, or an empty string when the parser refuses it; ok tells the two apart.
std::string read_date(const char *text, bool &ok)
{
	// Cleared on each call, so nothing from an earlier date can reach the result through this
	// struct.
	struct tm tm = {};
	ok = fw3_read_date(&tm, text, false);
	char b[64] = "";
	// strftime prints these members of the struct as they stand, without converting between zones,
	// so the text shows exactly what was stored.
	if (ok)
		strftime(b, sizeof(b), "%Y-%m-%dT%H:%M:%S", &tm);
	return b;
}

// The parameter is a TZ value. The dates are read with that zone in force, yet the expected text
// is the same for all of them.
class Dates : public ::testing::TestWithParam<const char *>
{
      protected:
	// A member of the fixture, so its destructor puts TZ back when the test ends, including after
	// a failed or skipped one.
	TimeZone zone;
	void SetUp() override
	{
		std::string why;
		// Skipping in SetUp keeps the test body from running, so no date is read in the wrong
		// zone.
		if (!zone.set(GetParam(), why))
			GTEST_SKIP() << why;
	}
};

TEST_P(Dates, StoredAsUtc)
{
	// Goes through the whole table within one test, so the messages name both the input and the
	// zone.
	for (const date_case &c : date_cases) {
		bool ok;
		std::string got = read_date(c.input, ok);
		EXPECT_EQ(ok, c.ok) << "'" << c.input << "' in " << GetParam();
		// expect is null in the refused rows, and comparing a string with null is undefined. A
		// disagreement about ok has already been reported above.
		if (ok && c.ok) {
			EXPECT_EQ(got, c.expect) << "'" << c.input << "' in " << GetParam();
		}
	}
}

TEST_P(Dates, IndependentOfEarlierDates)
{
	// What a date is stored as does not depend on the dates read before
	// it (in Pacific/Apia the standard offset changed at the end of 2011;
	// Europe/London kept summer time all through 1970).
	const char *before[] = { "2010-06-01", "2012-06-01", "1971-01-01", "1970-06-01", "2038" };
	// The Apia change skipped 30 December 2011 as a local date, so the first two rows lie in and
	// next to a day without local times there. The 1970 rows do the same job for London, where
	// local time ran an hour ahead of UTC even in January.
	const struct {
		const char *input, *expect;
	} dates[] = {
		{ "2011-12-30", "2011-12-30T00:00:00" },
		{ "2011-12-29T23:30", "2011-12-29T23:30:00" },
		{ "1970-06-01", "1970-06-01T00:00:00" },
		{ "1970-01-01", "1970-01-01T00:00:00" },
	};
	for (const char *b : before) {
		for (const auto &d : dates) {
			bool ok;
			// Read again before each date, so that it is always the call just before the one under
			// test. Five earlier dates with four dates each make 20 pairs.
			read_date(b, ok);
			ASSERT_TRUE(ok) << b;
			// This call overwrites ok, so the check after it is about the date under test and not
			// the earlier one.
			EXPECT_EQ(read_date(d.input, ok), d.expect)
			        << "'" << d.input << "' after '" << b << "' in " << GetParam();
			EXPECT_TRUE(ok);
		}
	}
}

// Zones given as rules need no file and run everywhere; those given by name may be skipped.
// Together they cover offsets on both sides of UTC, both hemispheres, and zones whose offset is
// not a whole hour.
INSTANTIATE_TEST_SUITE_P(Zones, Dates,
                         ::testing::Values("UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0",
                                           "CET-1CEST,M3.5.0,M10.5.0/3",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "Europe/London",
                                           "Pacific/Apia", "America/Sao_Paulo", "Asia/Kathmandu",
                                           "Australia/Lord_Howe", "Pacific/Kiritimati"),
                         [](const auto &info) {
	                         // Different zones could look alike once their punctuation is
	                         // replaced, so the index keeps the names unique. "JST-9" becomes
	                         // "tz1_JST_9".
	                         std::string n = "tz" + std::to_string(info.index) + "_";
	                         // gtest allows only letters, digits and underscores here. The cast is
	                         // needed because isalnum is undefined for negative values, which a
	                         // plain char can hold.
	                         for (const char *p = info.param; *p; p++)
		                         n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	                         return n;
                         });

// ---- single values against lists ----------------------------------------

TEST(ElementKinds, SingleValueKeepsOneElement)
{
	// tcpudp in a single-value field keeps only the TCP entry.
	fw3_protocol p = {};
	// With the flag false the pointer is the protocol itself. The same text read into a list gives
	// two elements, "!6 | !17".
	EXPECT_TRUE(fw3_read_protocol(&p, "!tcpudp", false));
	EXPECT_EQ(p.protocol, 6u);
	EXPECT_TRUE(p.invert);

	fw3_port port = {};
	EXPECT_TRUE(fw3_read_port(&port, "1000-2000", false));
	EXPECT_TRUE(port.set);
	EXPECT_EQ(port.port_min, 1000);
	EXPECT_EQ(port.port_max, 2000);

	fw3_device d = {};
	// A refused value must leave set false, so that the option still counts as not given.
	EXPECT_FALSE(fw3_read_device(&d, "", false));
	EXPECT_FALSE(d.set);
}

TEST(Helpers, PrefixMask)
{
	struct pm_case {
		fw3_family fam;
		int prefix;
		bool ok;
		const char *mask;
	} pcs[] = {
		{ FW3_FAMILY_V4, 0, true, "0.0.0.0" },
		{ FW3_FAMILY_V4, 32, true, "255.255.255.255" },
		{ FW3_FAMILY_V4, 20, true, "255.255.240.0" },
		{ FW3_FAMILY_V4, -8, true, "0.255.255.255" },
		{ FW3_FAMILY_V4, -32, true, "0.0.0.0" },
		{ FW3_FAMILY_V4, 33, false, nullptr },
		{ FW3_FAMILY_V4, -33, false, nullptr },
		{ FW3_FAMILY_V6, 128, true, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" },
		{ FW3_FAMILY_V6, 65, true, "ffff:ffff:ffff:ffff:8000::" },
		{ FW3_FAMILY_V6, -128, true, "::" },
		{ FW3_FAMILY_V6, 129, false, nullptr },
	};
	for (const auto &c : pcs) {
		fw3_inaddr m;
		// Starts from a pattern that is not zero, so that a byte the function fails to write shows
		// up in the printed mask. With zeros, prefix 0 would pass even if nothing were written.
		memset(&m, 0xaa, sizeof(m));
		EXPECT_EQ(fw3_prefix_mask(c.fam, c.prefix, &m), c.ok) << c.prefix;
		// A refused prefix promises nothing about the mask, and its row has no text to compare
		// with.
		if (c.ok) {
			// Large enough for the text of either family.
			char b[INET6_ADDRSTRLEN];
			inet_ntop(c.fam == FW3_FAMILY_V6 ? AF_INET6 : AF_INET, &m, b, sizeof(b));
			EXPECT_STREQ(b, c.mask) << c.prefix;
		}
	}
}

TEST(Helpers, LookupName)
{
	// The last two arguments below are the values of the first and last name, so index i stands
	// for 10 + i. "ALP" begins both "alpha" and "alphabet" and the earlier one wins, giving 10;
	// "alphab" fits only the third and gives 12.
	static const char *const names[] = { "alpha", "beta", "alphabet" };
	int v = -1;
	EXPECT_TRUE(fw3_lookup_name(&v, "ALP", names, 10, 12));
	EXPECT_EQ(v, 10);
	EXPECT_TRUE(fw3_lookup_name(&v, "alphab", names, 10, 12));
	EXPECT_EQ(v, 12);
	EXPECT_TRUE(fw3_lookup_name(&v, "b", names, 10, 12));
	EXPECT_EQ(v, 11);
	// Reset because v still holds 11, and the failing calls must be seen to leave it alone. The
	// empty string is refused although it is a prefix of every name.
	v = -1;
	EXPECT_FALSE(fw3_lookup_name(&v, "", names, 10, 12));
	EXPECT_FALSE(fw3_lookup_name(&v, "gamma", names, 10, 12));
	EXPECT_EQ(v, -1);
}

TEST(Helpers, StoreValue)
{
	list_head head;
	INIT_LIST_HEAD(&head);
	fw3_port p = {};
	p.port_min = 7;
	// The value is copied into a new element, which is why p can be used again below and the
	// element has to be freed at the end.
	EXPECT_TRUE(fw3_store_value(&head, &p, sizeof(p), true));
	// Only port_min was filled in, so the copy shows an upper end of 0 and "unset". The helper
	// stores the value as it is and does not complete it.
	EXPECT_EQ(join<fw3_port>(&head, port), "7-0 unset");
	fw3_port single = {};
	// False does not mean failure here: the value is copied all the same, as the next check shows.
	// A caller must not take this result for a parse error.
	EXPECT_FALSE(fw3_store_value(&single, &p, sizeof(p), false));
	EXPECT_EQ(single.port_min, 7);
	list_head *first = head.next;
	list_del(first);
	free(first);
}

TEST(Protocols, DatabaseCanBeReplaced)
{
	// The database is read once per process; the default one is the
	// system's, which knows the usual names and their aliases.
	list_head head;
	INIT_LIST_HEAD(&head);
	// Two reads into the same head append in order, so "58 | 47" checks both the numbers and the
	// order. Both names have to be in the system's protocol list.
	EXPECT_TRUE(fw3_read_protocol(&head, "ipv6-icmp", true));
	EXPECT_TRUE(fw3_read_protocol(&head, "gre", true));
	EXPECT_EQ(join<fw3_protocol>(&head, proto), "58 | 47");
	while (!list_empty(&head)) {
		list_head *p = head.next;
		list_del(p);
		free(p);
	}
}

} // namespace

// ---- the number reader itself -------------------------------------------

namespace
{

struct number_case {
	const char *input;
	// The reader gets the text position and the value by reference, then the lowest and highest
	// value allowed. It moves the position past what it used.
	bool (*read)(const char *&, int64_t &, int64_t, int64_t);
	int64_t min, max;
	bool ok;
	// Compared only when ok is true.
	int64_t value;
	// Counts blanks, sign and base prefix as well as digits: " -7/s" takes 3 and stops at the
	// slash.
	int taken; // characters the reader moved past
};

// A form that reads decimal, takes a sign, and clamps to the range where others refuse: with -9 to
// 9, "50" gives 9. It is defined at namespace scope because a reference template argument needs an
// object with static storage.
constexpr fw3::number_form clamp_dec{ 10, true, true, true, true, false, true };

// Names the reader for one form with 64-bit values, so that all rows have the same function type
// and fit the read member.
template <const fw3::number_form &Form> constexpr auto reader = fw3::read_number<Form, int64_t>;

// A reader may stop before the end of the text and leave the rest to its caller, so "12x" succeeds
// with 2 characters taken. "0xg" is refused outright and not read as 0 followed by "xg". "0777" is
// octal in the mark form: 7 * 64 + 7 * 8 + 7 = 511. The rows one past the lowest 64-bit value
// check that clamping works without overflowing on the way.
const number_case number_cases[] = {
	{ "12x", reader<fw3::part_form>, 0, 99, true, 12, 2 },
	{ "100", reader<fw3::part_form>, 0, 99, false, 0, 0 },
	{ "x", reader<fw3::part_form>, 0, 99, false, 0, 0 },
	{ " -x", reader<fw3::rate_form>, -9, 9, true, 0, 0 }, // no digits: 0, nothing taken
	{ " -7/s", reader<fw3::rate_form>, -9, 9, true, -7, 3 },
	{ "-10/s", reader<fw3::rate_form>, -9, 9, false, 0, 0 },
	{ "-0", reader<fw3::decimal_form>, 0, 9, false, 0, 0 }, // a "-" where none is allowed
	{ "0", reader<fw3::decimal_form>, 1, 9, false, 0, 0 },  // below the lowest
	{ "-50", reader<clamp_dec>, -9, 9, true, -9, 3 },
	{ "50", reader<clamp_dec>, -9, 9, true, 9, 2 },
	{ "-0", reader<clamp_dec>, 1, 9, true, 1, 2 }, // clamped up to the lowest
	{ "-9223372036854775808", reader<fw3::integer_form>, INT64_MIN, INT64_MAX, true, INT64_MIN,
	  20 },
	{ "-9223372036854775809", reader<fw3::integer_form>, INT64_MIN, INT64_MAX, true, INT64_MIN,
	  20 },
	{ "0x7fffffffffffffff", reader<fw3::integer_form>, INT64_MIN, INT64_MAX, true, INT64_MAX,
	  18 },
	{ "0xg", reader<fw3::mark_form>, 0, 9, false, 0, 0 },
	{ "0xA", reader<fw3::mark_form>, 0, 99, true, 10, 3 },
	{ "0777", reader<fw3::mark_form>, 0, 999, true, 511, 4 },
};

} // namespace

TEST(NumberReader, FormsAndRanges)
{
	for (const number_case &c : number_cases) {
		// A copy of the pointer, so that c.input still marks the start when the distance is
		// measured.
		const char *p = c.input;
		int64_t v = 0;
		bool ok = c.read(p, v, c.min, c.max);
		EXPECT_EQ(ok, c.ok) << "'" << c.input << "'";
		if (ok) {
			EXPECT_EQ(v, c.value) << "'" << c.input << "'";
			EXPECT_EQ(p - c.input, c.taken) << "'" << c.input << "'";
		} else {
			// Compares the two addresses, not the text. A caller may try another reading after a
			// failure, which needs the position to be where it was.
			EXPECT_EQ(p, c.input) << "'" << c.input << "' moved on failure";
		}
	}
}

// ---- the kind table against the option tables ---------------------------

TEST(ValueKinds, EveryOptionHasItsRow)
{
	// The option tables are listed by hand, so a new one is checked only once it is added here.
	const struct fw3_optdesc *const tables[] = {
		fw3_default_opts, fw3_zone_opts,     fw3_forward_opts,
		fw3_rule_opts,    fw3_redirect_opts, fw3_snat_opts,
		fw3_ipset_opts,   fw3_include_opts,  fw3_cthelper_opts,
	};
	for (const struct fw3_optdesc *t : tables) {
		// Each table ends with an entry whose name is null.
		for (const struct fw3_optdesc *o = t; o->name; o++) {
			const fw3::value_kind *k = fw3::kind_of(o->parse);
			// ASSERT, because k is used just below and must not be null.
			ASSERT_NE(k, nullptr) << o->name << ": its parser has no kind row";
			// A list field holds elements, which only element kinds build.
			if (o->elem_size) {
				EXPECT_NE(k->element_size, 0u)
				        << o->name << " is a list of a plain kind";
			}
		}
	}
	// Now the other way round, from the rows of the kind table back to their parsers.
	for (const fw3::value_kind &k : fw3::value_kinds()) {
		EXPECT_NE(k.text, nullptr) << k.name;
		// Compares addresses. If two rows shared a parser, the lookup could return only one of
		// them, and the check would fail for the other.
		EXPECT_EQ(fw3::kind_of(k.parse), &k) << k.name << ": a parser with two rows";
	}
}
