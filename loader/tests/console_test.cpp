// The console's format engine built for the host, over a fake UART.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"

namespace
{

std::string uart_bytes;
std::vector<std::string> strings; // %s arguments, by word = index + 1

struct loader_stopped {
};

// Argument words; strings are passed through str().
uint32_t str(const char *s)
{
	strings.emplace_back(s);
	return static_cast<uint32_t>(strings.size());
}

struct print_result {
	std::string out;
	bool stopped;
};

print_result print(const char *fmt, std::vector<uint32_t> args = {})
{
	uart_bytes.clear();
	args.resize(args.size() + 4, 0xdeadbeef); // words past the end stay defined
	bool stopped = false;
	try {
		lp_Print(fmt, args.data());
	} catch (const loader_stopped &) {
		stopped = true;
	}
	return { uart_bytes, stopped };
}

// A test name for a format text: letters and digits as they are, the
// directive characters by name, other characters as '_'; a run of more
// than eight of one letter or digit as <c>x<count>; at most 40 characters.
std::string format_name(std::string_view fmt)
{
	std::string n;
	auto add_word = [&n](const char *w) {
		if (!n.empty() && n.back() != '_')
			n += '_';
		n += w;
		n += '_';
	};
	for (size_t i = 0; i < fmt.size() && n.size() < 40;) {
		const char c = fmt[i];
		size_t run = 1;
		while (i + run < fmt.size() && fmt[i + run] == c)
			++run;
		if (isalnum(static_cast<unsigned char>(c)) && run > 8) {
			n += c;
			n += 'x' + std::to_string(run) + '_';
			i += run;
			continue;
		}
		switch (c) {
		case '%': add_word("pct"); break;
		case '-': add_word("minus"); break;
		case '+': add_word("plus"); break;
		case '.': add_word("dot"); break;
		case '#': add_word("hash"); break;
		case '*': add_word("star"); break;
		case '|': add_word("bar"); break;
		case '\n': add_word("lf"); break;
		case '\r': add_word("cr"); break;
		default:
			if (isalnum(static_cast<unsigned char>(c)))
				n += c;
			else if (!n.empty() && n.back() != '_')
				n += '_';
		}
		++i;
	}
	n = n.substr(0, 40);
	while (!n.empty() && n.back() == '_')
		n.pop_back();
	return n.empty() ? "empty" : n;
}

// The name of case index of cases; "_2", "_3" ... on the second and later
// cases of the same name.
template <class Case> std::string case_name(const std::vector<Case> &cases, size_t index)
{
	const std::string name = format_name(cases[index].fmt);
	int same = 1;
	for (size_t i = 0; i < index; ++i)
		same += format_name(cases[i].fmt) == name;
	return same == 1 ? name : name + "_" + std::to_string(same);
}

} // namespace

extern "C" void uart_putc(int c)
{
	uart_bytes.push_back(static_cast<char>(c & 0xff));
}
extern "C" void loader_spin(void)
{
	throw loader_stopped{};
}
extern "C" const char *console_host_string(uint32_t word)
{
	if (word == 0 || word > strings.size())
		return nullptr;
	return strings[word - 1].c_str();
}

struct format_case {
	const char *fmt;
	std::vector<uint32_t> args;
	std::string want;
};

void PrintTo(const format_case &c, std::ostream *os)
{
	*os << '"' << c.fmt << '"';
}

class ConsoleFormat : public ::testing::TestWithParam<format_case>
{
};

TEST_P(ConsoleFormat, WritesExactBytes)
{
	const format_case &c = GetParam();
	print_result r = print(c.fmt, c.args);
	EXPECT_FALSE(r.stopped) << c.fmt;
	EXPECT_EQ(r.out, c.want) << "format \"" << c.fmt << "\"";
}

const std::vector<format_case> &format_cases()
{
	static const std::vector<format_case> cases = {
		// Signs and pad characters.
		{ "%05d", { uint32_t(-42) }, "-0042" },
		{ "%04d", { uint32_t(-42) }, "-042" },
		{ "%03d", { uint32_t(-42) }, "-42" },
		{ "%5d", { uint32_t(-42) }, "  -42" },
		{ "%-5d", { uint32_t(-42) }, "-42  " },
		{ "%-05d", { 42 }, "42   " },
		{ "%05d", { 42 }, "00042" },
		{ "%00005d", { 42 }, "00042" },
		// Zero and the extremes.
		{ "%d", { 0 }, "0" },
		{ "%b", { 0 }, "0" },
		{ "%u", { 0xffffffffu }, "4294967295" },
		{ "%U", { 0xffffffffu }, "4294967295" },
		{ "%d", { 0x80000000u }, "-2147483648" },
		{ "%o", { 0xffffffffu }, "37777777777" },
		{ "%O", { 8 }, "10" },
		{ "%b", { 0xffffffffu }, std::string(32, '1') },
		{ "%b", { 5 }, "101" },
		{ "%x", { 171 }, "ab" },
		{ "%X", { 171 }, "AB" },
		{ "%x", { 0xffffffffu }, "ffffffff" },
		{ "%08x", { 0x80060000u }, "80060000" },
		{ "%08x", { 0x1f }, "0000001f" },
		{ "%#x", { 1 }, "#x" },
		// Ignored elements.
		{ "%ld", { uint32_t(-3) }, "-3" },
		{ "%D", { uint32_t(-3) }, "-3" },
		{ "%.3d", { 5 }, "5" },
		{ "%5.2d", { 5 }, "    5" },
		{ "%.2s", { str("abcdef") }, "abcdef" },
		{ "%2s", { str("abcdef") }, "abcdef" },
		{ "%1d", { 12345 }, "12345" },
		// c and s.
		{ "%3c", { 'A' }, "  A" },
		{ "%-3c", { 'A' }, "A  " },
		{ "%03c", { 'A' }, "  A" },
		{ "%c", { 0x141 }, "A" },
		{ "%5s", { str("abc") }, "  abc" },
		{ "%05s", { str("abc") }, "  abc" },
		{ "%-5s", { str("abc") }, "abc  " },
		{ "%s", { str("") }, "" },
		{ "%3s", { str("") }, "   " },
		{ "[%s]", { 0 }, "[(null)]" },
		// NUL characters.
		{ "%c", { 0 }, "" },
		{ "%3c", { 0 }, std::string("  \0", 3) },
		// Unrecognised and stray directives.
		{ "%%", {}, "%" },
		{ "%q", {}, "q" },
		{ "%5q|%d", { 7 }, "q|7" },
		{ "%i", {}, "i" },
		{ "%*d", {}, "*d" },
		{ "%+d", {}, "+d" },
		{ "%0-5d", {}, "-5d" },
		{ "%-ld", {}, "ld" },
		{ "ab%", {}, "ab" },
		{ "ab%5", {}, "ab" },
		{ "ab%-", {}, "ab" },
		{ "ab%.", {}, "ab" },
		{ "ab%l", {}, "ab" },
		{ "100%", {}, "100" },
		{ "%-5", {}, "" },
		// Arguments are taken in order, one word per converting directive.
		{ "%d,%s,%c,%x", { 1, str("two"), '3', 4 }, "1,two,3,4" },
		// Line ends: LF then CR; CR already in the text goes as it is.
		{ "a\nb", {}, "a\n\rb" },
		{ "x\r\ny", {}, "x\r\n\ry" },
		{ "%s", { str("1\n2") }, "1\n\r2" },
		{ "%c", { '\n' }, "\n\r" },
		{ "\n\nBasilex kernel loader for AR7XXX/AR9XXX\n",
		  {},
		  "\n\r\n\rBasilex kernel loader for AR7XXX/AR9XXX\n\r" },
		{ "Starting kernel at %08x...\n\n",
		  { 0x80060000u },
		  "Starting kernel at 80060000...\n\r\n\r" },
		// An empty format writes nothing.
		{ "", {}, "" },
	};
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleFormat, ::testing::ValuesIn(format_cases()),
                         [](const auto &info) { return case_name(format_cases(), info.index); });

// Pieces at and over the 256-byte limit.
struct limit_case {
	std::string fmt;
	std::vector<uint32_t> args;
	size_t want_len; // bytes before the fatal text, or the whole output
	bool fatal;
};

void PrintTo(const limit_case &c, std::ostream *os)
{
	*os << '"' << c.fmt.substr(0, 12) << '"';
}

class ConsoleLimit : public ::testing::TestWithParam<limit_case>
{
};

TEST_P(ConsoleLimit, StopsOnlyOverTheLimit)
{
	const limit_case &c = GetParam();
	print_result r = print(c.fmt.c_str(), c.args);
	EXPECT_EQ(r.stopped, c.fatal);
	if (c.fatal) {
		ASSERT_GE(r.out.size(), 24u);
		EXPECT_EQ(r.out.substr(r.out.size() - 24), CONSOLE_FATAL_TEXT);
		EXPECT_EQ(r.out.size() - 24, c.want_len);
	} else {
		EXPECT_EQ(r.out.size(), c.want_len);
	}
}

const std::vector<limit_case> &limit_cases()
{
	static std::string s256(256, 's'), s257(257, 's');
	static const std::vector<limit_case> cases = {
		{ std::string(256, 'r'), {}, 256, false },
		{ std::string(257, 'r'), {}, 0, true },
		{ "ok|" + std::string(257, 'r'),
		  {},
		  0,
		  true }, // the run is one piece: nothing of it
		{ "%256d", { 7 }, 256, false },
		{ "%257d", { 7 }, 0, true },
		{ "ab%257d", { 7 }, 2, true }, // what came before is written
		{ "%-257d", { 7 }, 0, true },
		{ "%0257d", { uint32_t(-7) }, 0, true },
		{ "%256c", { 'c' }, 256, false },
		{ "%257c", { 'c' }, 0, true },
		{ "%256s", { str("abc") }, 256, false },
		{ "%257s", { str("abc") }, 0, true },
		{ "%s", { str(s256.c_str()) }, 256, false },
		{ "%s", { str(s257.c_str()) }, 0, true },
		{ "%b", { 0xffffffffu }, 32, false },
		{ "%99999999999999999999d", { 1 }, 0, true }, // width beyond 32 bits
		{ "%2147483648c", { 1 }, 0, true },
	};
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleLimit, ::testing::ValuesIn(limit_cases()),
                         [](const auto &info) { return case_name(limit_cases(), info.index); });

TEST(ConsoleFatal, TextIsExactlyTheMessage)
{
	print_result r = print(std::string(300, 'x').c_str());
	EXPECT_TRUE(r.stopped);
	EXPECT_EQ(r.out, "fatal error in lp_Print!");
}

// format_number on its own: the field it builds and the length it returns.
struct number_case {
	uint32_t value;
	int base, negative, width, ladjust;
	char padc;
	int upcase;
	std::string want;
};

TEST(FormatNumber, BuildsFields)
{
	const number_case cases[] = {
		{ 42, 10, 1, 5, 0, '0', 0, "-0042" },
		{ 42, 10, 1, 5, 0, ' ', 0, "  -42" },
		{ 42, 10, 1, 5, 1, '0', 0, "-42  " },
		{ 42, 10, 0, 5, 0, '0', 0, "00042" },
		{ 42, 10, 1, 0, 0, '0', 0, "-42" },
		{ 0, 16, 0, 0, 0, ' ', 0, "0" },
		{ 0xabcdef, 16, 0, 0, 0, ' ', 1, "ABCDEF" },
		{ 0xabcdef, 16, 0, 8, 0, '0', 0, "00abcdef" },
		{ 7, 2, 0, 1, 0, ' ', 0, "111" },
		{ 0x80000000u, 10, 1, 0, 0, ' ', 0, "-2147483648" },
	};
	for (const auto &c : cases) {
		char buf[CONSOLE_PIECE_MAX];
		int n = format_number(buf, c.value, c.base, c.negative, c.width, c.ladjust, c.padc,
		                      c.upcase);
		EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.want) << c.value;
	}
}

TEST(ConsoleWrite, PiecesAndLengths)
{
	struct {
		std::string bytes;
		int32_t len;
		std::string want;
	} cases[] = {
		{ std::string(1, '\0'), 1, "" },                       // the terminating NUL piece
		{ std::string("a\0b", 3), 3, std::string("a\0b", 3) }, // NULs inside a longer piece
		{ "abc", 0, "" },
		{ "abc", -1, "" },
		{ "\n", 1, "\n\r" },
		{ "\r\n", 2, "\r\n\r" },
	};
	for (const auto &c : cases) {
		uart_bytes.clear();
		console_write(nullptr, c.bytes.data(), c.len);
		EXPECT_EQ(uart_bytes, c.want);
	}
}
