// The one reader of numbers in option values.  Each value writes its
// numbers in its own way (which bases, whether a sign or leading blanks
// are allowed, whether anything may follow, what happens out of range);
// a number_form states that way, and the forms of all values sit together
// at the end of this file.
#pragma once

#include <cstdint>
#include <limits>

namespace fw3 {

struct number_form {
	// 8, 10 or 16; or 0: hexadecimal after "0x" or "0X", octal with a
	// leading "0", decimal otherwise.
	int base;
	bool blanks;       // white space before the number is skipped
	bool plus;         // a leading "+" is accepted
	bool minus;        // a leading "-" is accepted; otherwise it fails
	bool whole;        // nothing may follow the digits
	// No digits at all (also after blanks or a sign) read as 0, with
	// nothing taken: the end stays at the start of the text.  Otherwise
	// they fail.
	bool none_is_zero;
	// Out of [min, max] (also beyond 64 bits): the nearest end instead of
	// a failure.
	bool clamp;
};

// Reads a number of FORM at P, between MIN and MAX, as its magnitude and
// sign.  On success P is left after the digits (at the start of the text
// when none_is_zero took no digits) and true returned; on failure P is
// unchanged.
bool read_number(const char *&p, const number_form &form, int64_t min, uint64_t max,
                 uint64_t &magnitude, bool &negative);

// The same into an integer of type T (by default its whole range).
template <typename T>
bool read_number(const char *&p, const number_form &form, T &out,
                 T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max())
{
	static_assert(std::numeric_limits<T>::is_integer && sizeof(T) <= 8);
	uint64_t mag;
	bool neg;
	if (!read_number(p, form, static_cast<int64_t>(min), static_cast<uint64_t>(max), mag, neg))
		return false;
	// -mag without overflow, also for the lowest int64_t.
	out = neg ? static_cast<T>(-static_cast<int64_t>(mag - 1) - 1) : static_cast<T>(mag);
	return true;
}

// A number that is the whole of TEXT (FORM must be a whole form).
template <typename T>
bool read_number_text(const char *text, const number_form &form, T &out,
                      T min = std::numeric_limits<T>::min(),
                      T max = std::numeric_limits<T>::max())
{
	return read_number(text, form, out, min, max);
}

// ---- the forms of the values -------------------------------------------

// integer options: any base, blanks, either sign, clamped to 32 bits.
inline constexpr number_form integer_form{0, true, true, true, true, false, true};
// mark, mark mask, DSCP number, protocol database numbers: any base,
// digits only.
inline constexpr number_form mark_form{0, false, false, false, true, false, false};
// protocol numbers, weekday and month-day numbers: decimal digits only.
inline constexpr number_form decimal_form{10, false, false, false, true, false, false};
// parts of dates, times of day and ICMP types: decimal digits, with
// something after them.
inline constexpr number_form part_form{10, false, false, false, false, false, false};
// the rate of a limit: decimal, blanks, either sign; a "/" follows.
inline constexpr number_form rate_form{10, true, true, true, false, true, false};
// the prefix length of an address: decimal, blanks, either sign.
inline constexpr number_form prefix_form{10, true, true, true, true, true, false};
// each number of a port range: decimal, blanks, "+" but no "-".
inline constexpr number_form port_form{10, true, true, false, false, true, false};

static_assert(integer_form.clamp && !mark_form.clamp && !port_form.minus);
static_assert(!part_form.whole && !rate_form.whole && !port_form.whole,
              "these are read where more text follows");

} // namespace fw3
