// Formatted printing of the kernel loader. This file also builds on the
// host (tests), where uart_putc, loader_spin and the string-argument
// lookup come from the test fixture.
#include "console.h"

#include <stddef.h>

#if !defined(__mips__)
// On the host an argument word cannot hold a pointer; the fixture maps
// the word of a %s argument to its string.
extern "C" const char *console_host_string(uint32_t word);
#endif

namespace
{

const char *console_string_arg(uint32_t word)
{
#if defined(__mips__)
	return reinterpret_cast<const char *>(static_cast<uintptr_t>(word));
#else
	return console_host_string(word);
#endif
}

[[noreturn]] void console_fatal()
{
	static constexpr char text[] = CONSOLE_FATAL_TEXT;
	console_write(nullptr, text, sizeof text - 1);
	loader_spin();
}

// Number of characters format_number produces before padding.
int number_length(uint32_t value, uint32_t base, int negative)
{
	int n = 0;
	do {
		++n;
		value /= base;
	} while (value != 0);
	return n + (negative ? 1 : 0);
}

void reverse(char *buf, int n)
{
	for (int i = 0, j = n - 1; i < j; ++i, --j) {
		char t = buf[i];
		buf[i] = buf[j];
		buf[j] = t;
	}
}

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

} // namespace

extern "C" int format_number(char *buf, uint32_t value, int base, int negative, int width,
                             int ladjust, char padc, int upcase)
{
	const uint32_t b = static_cast<uint32_t>(base);
	int length = 0;
	do {
		uint32_t digit = value % b;
		buf[length++] = static_cast<char>(digit < 10 ? '0' + digit
		                                             : (upcase ? 'A' : 'a') + digit - 10);
		value /= b;
	} while (value != 0);
	if (negative)
		buf[length++] = '-';

	int field = width > length ? width : length;
	if (ladjust) {
		for (int i = length; i < field; ++i)
			buf[i] = ' ';
		reverse(buf, length);
	} else if (negative && padc == '0') {
		// The sign goes in front, zeros between it and the digits.
		for (int i = length - 1; i <= field - 2; ++i)
			buf[i] = '0';
		buf[field - 1] = '-';
		reverse(buf, field);
	} else {
		for (int i = length; i < field; ++i)
			buf[i] = padc;
		reverse(buf, field);
	}
	return field;
}

extern "C" void console_write(void *ctx, const char *buf, int32_t len)
{
	(void)ctx;
	if (len == 1 && buf[0] == '\0')
		return;
	for (int32_t i = 0; i < len; ++i) {
		uart_putc(static_cast<unsigned char>(buf[i]));
		if (buf[i] == '\n')
			uart_putc('\r');
	}
}

extern "C" void lp_Print(const char *fmt, const uint32_t *args)
{
	char field[CONSOLE_PIECE_MAX];

	for (;;) {
		const char *run = fmt;
		while (*fmt != '\0' && *fmt != '%')
			++fmt;
		ptrdiff_t run_len = fmt - run;
		if (run_len > CONSOLE_PIECE_MAX)
			console_fatal();
		console_write(nullptr, run, static_cast<int32_t>(run_len));
		if (*fmt == '\0') {
			console_write(nullptr, fmt, 1); // the terminating NUL piece
			return;
		}

		++fmt; // over the '%'
		int ladjust = 0;
		char padc = ' ';
		uint32_t width = 0;
		if (*fmt == 'l')
			++fmt;
		if (*fmt == '-') {
			ladjust = 1;
			++fmt;
		}
		if (*fmt == '0') {
			padc = '0';
			++fmt;
		}
		while (is_digit(*fmt)) {
			// Saturate: any width this large is over the piece limit anyway.
			uint32_t d = static_cast<uint32_t>(*fmt - '0');
			width = width > (0x7fffffffu - d) / 10 ? 0x7fffffffu : width * 10 + d;
			++fmt;
		}
		if (*fmt == '.') {
			++fmt;
			while (is_digit(*fmt))
				++fmt;
		}

		const char conv = *fmt;
		int base = 0, is_signed = 0, upcase = 0;
		switch (conv) {
		case 'b': base = 2; break;
		case 'd':
		case 'D':
			base = 10;
			is_signed = 1;
			break;
		case 'o':
		case 'O': base = 8; break;
		case 'u':
		case 'U': base = 10; break;
		case 'x': base = 16; break;
		case 'X':
			base = 16;
			upcase = 1;
			break;
		default: break;
		}
		const int w = static_cast<int>(width);

		if (base != 0) {
			uint32_t value = *args++;
			int negative = 0;
			if (is_signed && (value & 0x80000000u) != 0) {
				value = 0u - value; // two's complement: 0x80000000 stays
				negative = 1;
			}
			int len = number_length(value, static_cast<uint32_t>(base), negative);
			int need = w > len ? w : len;
			if (need > CONSOLE_PIECE_MAX)
				console_fatal();
			int n = format_number(field, value, base, negative, w, ladjust, padc,
			                      upcase);
			console_write(nullptr, field, n);
		} else if (conv == 'c') {
			char ch = static_cast<char>(*args++ & 0xffu);
			int n = w > 1 ? w : 1;
			if (n > CONSOLE_PIECE_MAX)
				console_fatal();
			for (int i = 0; i < n; ++i)
				field[i] = ' ';
			field[ladjust ? 0 : n - 1] = ch;
			console_write(nullptr, field, n);
		} else if (conv == 's') {
			const char *s = console_string_arg(*args++);
			if (s == nullptr)
				s = "(null)";
			uint32_t slen = 0;
			while (s[slen] != '\0' && slen <= CONSOLE_PIECE_MAX)
				++slen;
			uint32_t n = width > slen ? width : slen;
			if (n > CONSOLE_PIECE_MAX)
				console_fatal();
			uint32_t pad = n - slen;
			uint32_t at = 0;
			if (!ladjust)
				for (; at < pad; ++at)
					field[at] = ' ';
			for (uint32_t i = 0; i < slen; ++i)
				field[at++] = s[i];
			for (; at < n; ++at)
				field[at] = ' ';
			console_write(nullptr, field, static_cast<int32_t>(n));
		} else if (conv != '\0') {
			console_write(nullptr, fmt, 1); // unrecognised: the byte itself
		}

		if (conv != '\0')
			++fmt;
	}
}

#if defined(__mips__)
// o32 keeps the variable arguments as consecutive words in the caller's
// argument area (a1..a3 spilled in front of the stacked ones), so the list
// is already the word array lp_Print takes.
extern "C" void console_printf(const char *fmt, ...)
{
	__builtin_va_list ap;
	__builtin_va_start(ap, fmt);
	lp_Print(fmt, reinterpret_cast<const uint32_t *>(ap));
	__builtin_va_end(ap);
}
#endif
