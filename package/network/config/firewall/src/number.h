// The one reader of numbers in option values.  Each value writes its
// numbers in its own way (which bases, whether a sign or leading blanks
// are allowed, whether anything may follow, what happens out of range);
// a number_form states that way, the forms of all values sit together
// below, and one reader, built on std::from_chars, reads them all.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>

namespace fw3
{

struct number_form {
	// 8, 10 or 16; or 0: hexadecimal after "0x" or "0X", octal with a
	// leading "0", decimal otherwise.
	int base;
	bool blanks; // white space before the number is skipped
	bool plus;   // a leading "+" is accepted
	bool minus;  // a leading "-" is accepted; otherwise it fails
	bool whole;  // nothing may follow the digits
	// No digits at all (also after blanks or a sign) read as 0, with
	// nothing taken: the end stays at the start of the text.  Otherwise
	// they fail.
	bool none_is_zero;
	// Out of [min, max] (also beyond 64 bits): the nearest end instead of
	// a failure.
	bool clamp;
};

// ---- the forms of the values -------------------------------------------

// integer options: any base, blanks, either sign, clamped to 32 bits.
inline constexpr number_form integer_form{ 0, true, true, true, true, false, true };
// mark, mark mask, DSCP number, protocol database numbers: any base,
// digits only.
inline constexpr number_form mark_form{ 0, false, false, false, true, false, false };
// protocol numbers, weekday and month-day numbers: decimal digits only.
inline constexpr number_form decimal_form{ 10, false, false, false, true, false, false };
// parts of dates, times of day and ICMP types: decimal digits, with
// something after them.
inline constexpr number_form part_form{ 10, false, false, false, false, false, false };
// the rate of a limit: decimal, blanks, either sign; a "/" follows.
inline constexpr number_form rate_form{ 10, true, true, true, false, true, false };
// the prefix length of an address: decimal, blanks, either sign.
inline constexpr number_form prefix_form{ 10, true, true, true, true, true, false };
// each number of a port range: decimal, blanks, "+" but no "-".
inline constexpr number_form port_form{ 10, true, true, false, false, true, false };

static_assert(integer_form.clamp && !mark_form.clamp && !port_form.minus);
static_assert(!part_form.whole && !rate_form.whole && !port_form.whole,
              "these are read where more text follows");

// ---- the reader ----------------------------------------------------------

namespace number_detail
{

inline bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool is_digit(char c, int base)
{
	if (base == 16)
		return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
	return c >= '0' && c < '0' + base;
}

// Reads a number of FORM at P, between MIN and MAX, as its magnitude and
// sign.  On success P is left after the digits (at the start of the text
// when none_is_zero took no digits) and true returned; on failure P is
// unchanged.  One copy per form, with the conversion compiled into it.
template <number_form Form>
[[gnu::flatten]] bool read(const char *&p, int64_t min, uint64_t max, uint64_t &magnitude,
                           bool &negative)
{
	static_assert(Form.base == 0 || Form.base == 8 || Form.base == 10 || Form.base == 16);
	const char *s = p;
	if (Form.blanks)
		while (is_space(*s))
			s++;
	bool neg = false;
	if (*s == '-') {
		if (!Form.minus)
			return false;
		neg = true;
		s++;
	} else if (*s == '+') {
		if (!Form.plus)
			return false;
		s++;
	}
	int base = Form.base;
	if (Form.base == 0) {
		if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && is_digit(s[2], 16)) {
			base = 16;
			s += 2;
		} else {
			base = s[0] == '0' ? 8 : 10;
		}
	}

	uint64_t mag = 0;
	const char *end;
	if (!is_digit(*s, base)) {
		if (!Form.none_is_zero)
			return false;
		end = p; // nothing taken
		neg = false;
	} else {
		end = s;
		while (is_digit(*end, base))
			end++;
		bool beyond = std::from_chars(s, end, mag, base).ec != std::errc();
		if (!beyond && mag == 0)
			neg = false;
		// The lowest and highest value as magnitude and sign.
		uint64_t min_mag = min < 0 ? static_cast<uint64_t>(-(min + 1)) + 1
		                           : static_cast<uint64_t>(min);
		bool below = neg ? (min >= 0 || beyond || mag > min_mag)
		                 : (min > 0 && !beyond && mag < min_mag);
		bool above = !neg && (beyond || mag > max);
		if (below || above) {
			if (!Form.clamp)
				return false;
			mag = below ? min_mag : max;
			neg = below && min < 0;
		}
	}
	if (Form.whole && *end)
		return false;
	p = end;
	magnitude = mag;
	negative = neg;
	return true;
}

} // namespace number_detail

// Reads a number of FORM at P into OUT, between MIN and MAX (by default
// the whole range of T).  On success P is left after it; on failure P and
// OUT are unchanged.
template <number_form Form, typename T>
bool read_number(const char *&p, T &out, T min = std::numeric_limits<T>::min(),
                 T max = std::numeric_limits<T>::max())
{
	static_assert(std::numeric_limits<T>::is_integer && sizeof(T) <= 8);
	uint64_t mag;
	bool neg;
	if (!number_detail::read<Form>(p, static_cast<int64_t>(min), static_cast<uint64_t>(max),
	                               mag, neg))
		return false;
	// -mag without overflow, also for the lowest int64_t.
	out = neg ? static_cast<T>(-static_cast<int64_t>(mag - 1) - 1) : static_cast<T>(mag);
	return true;
}

// A number that is the whole of TEXT (FORM must be a whole form).
template <number_form Form, typename T>
bool read_number_text(const char *text, T &out, T min = std::numeric_limits<T>::min(),
                      T max = std::numeric_limits<T>::max())
{
	static_assert(Form.whole);
	return read_number<Form>(text, out, min, max);
}

} // namespace fw3
