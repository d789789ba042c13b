// Serial console of the kernel loader: formatted printing over the board's
// 16550 UART, polled, with interrupts off.
//
//   console_printf -> lp_Print -> format_number (number fields)
//                              -> console_write (every piece) -> uart_putc
//
// Nothing here keeps state between calls or needs set-up; the chain may be
// used from the loader's first message to the jump into the kernel.
#ifndef LOADER_CONSOLE_H
#define LOADER_CONSOLE_H

#include <stdint.h>

extern "C" {

// Largest piece (literal run of the format or one converted field) that
// lp_Print writes; a longer one stops the loader with the fatal text.
enum { CONSOLE_PIECE_MAX = 256 };

// Text written before the loader stops on an over-long piece.
#define CONSOLE_FATAL_TEXT "fatal error in lp_Print!"

// printf-like entry: every variable argument is one 32-bit word (integers,
// characters passed as integers, string pointers).
void console_printf(const char *fmt, ...);

// The format engine: fmt with its arguments as consecutive 32-bit words.
void lp_Print(const char *fmt, const uint32_t *args);

// Writes one number field into buf (least significant digit handling,
// sign and padding as the console's format rules say) and returns its
// length, max(width, digits + sign). buf must hold that many bytes.
int format_number(char *buf, uint32_t value, int base, int negative, int width, int ladjust,
                  char padc, int upcase);

// Writes len bytes to the UART, a carriage return after each line feed.
// ctx is unused (lp_Print passes null). A one-byte piece holding NUL and a
// length of 0 or less write nothing.
void console_write(void *ctx, const char *buf, int32_t len);

// Sends the low 8 bits of c: waits for THRE, writes THR, waits for THRE.
void uart_putc(int c);

// Spins for ever on a branch to itself (interrupts stay as they are).
// The loader's fatal paths end here.
[[noreturn]] void loader_spin(void);

} // extern "C"

#endif
