// Polled output on the board's UART. Only THR and LSR are touched: speed,
// character format and FIFO stay as the boot monitor set them.
#include "console.h"
#include "uart.h"

static inline volatile uint32_t *uart_reg(uint32_t off)
{
	return reinterpret_cast<volatile uint32_t *>(UART_BASE + off);
}

static inline void uart_wait_thre()
{
	while ((*uart_reg(UART_LSR) & UART_LSR_THRE) == 0) {
	}
}

extern "C" void uart_putc(int c)
{
	uart_wait_thre();
	*uart_reg(UART_THR) = static_cast<uint32_t>(c) & 0xffu;
	// Wait again, so nothing of ours is left in the transmitter when a
	// routine of the console returns.
	uart_wait_thre();
}
