// Test stand-in for loader_main: prints through the whole console chain on
// the emulated UART, then takes the fatal path with an over-long run.
#include "console.h"

extern "C" void loader_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
	console_printf("a\nb|x\r\ny|");
	console_printf("%08x|%d|%5s|%-3c|%X|", 0x80060000u, -42, "abc", 'A', 171);
	console_printf("%d %d %d %d %d %d %s|", a0, a1, a2, a3, 5, -6, "seven");
	console_printf("");
	console_printf("0123456789012345678901234567890123456789012345678901234567890123456789"
	               "0123456789012345678901234567890123456789012345678901234567890123456789"
	               "0123456789012345678901234567890123456789012345678901234567890123456789"
	               "01234567890123456789012345678901234567890123456"); // 257 bytes
	console_printf("not reached\n");
	loader_spin();
}
