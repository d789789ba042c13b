// The one reader of numbers in option values.

#include "number.h"

#include <charconv>

namespace fw3 {

namespace {

// Reads a number as magnitude and sign, so that one routine covers both the lowest int64_t and the
// highest uint64_t. It works on a private cursor and writes the position and results last, so a
// failure leaves the caller's values alone.
bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c, int base)
{
	if (base == 16)
		return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
	return c >= '0' && c < '0' + base;
}

} // namespace

bool read_number(const char *&p, const number_form &form, int64_t min, uint64_t max,
                 uint64_t &magnitude, bool &negative)
{
	const char *s = p;
	if (form.blanks)
		while (is_space(*s))
			s++;
	bool neg = false;
	if (*s == '-') {
		if (!form.minus)
			return false;
		neg = true;
		s++;
	} else if (*s == '+') {
		if (!form.plus)
			return false;
		s++;
	}
	int base = form.base;
	if (base == 0) {
		// Without a hexadecimal digit after it, "0x" is not a prefix: the "0" is read as octal and
		// reading stops at "x".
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
		if (!form.none_is_zero)
			return false;
		end = p;   // nothing taken
		neg = false;
	} else {
		end = s;
		while (is_digit(*end, base))
			end++;
		bool beyond = std::from_chars(s, end, mag, base).ec != std::errc();
		// "-0" becomes plain 0 and so passes a minimum of 0.
		if (!beyond && mag == 0)
			neg = false;
		// The lowest and highest value as magnitude and sign.
		uint64_t min_mag = min < 0 ? static_cast<uint64_t>(-(min + 1)) + 1
		                           : static_cast<uint64_t>(min);
		// Among negatives the larger magnitude is lower: with a minimum of -5, "-7" is below
		// because 7 > 5.
		bool below = neg ? (min >= 0 || beyond || mag > min_mag)
		                 : (min > 0 && !beyond && mag < min_mag);
		bool above = !neg && (beyond || mag > max);
		if (below || above) {
			if (!form.clamp)
				return false;
			mag = below ? min_mag : max;
			neg = below && min < 0;
		}
	}
	if (form.whole && *end)
		return false;
	p = end;
	magnitude = mag;
	negative = neg;
	return true;
}

} // namespace fw3
