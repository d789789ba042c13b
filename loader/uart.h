// The board's 16550-compatible UART as the loader uses it: registers four
// bytes apart, read and written as 32-bit words, reached through the
// uncached kseg1 view of physical 0x18020000.
#ifndef LOADER_UART_H
#define LOADER_UART_H

#include <stdint.h>

constexpr uint32_t UART_BASE = 0xb8020000u; // kseg1 view of 0x18020000
constexpr uint32_t UART_PHYS_BASE = 0x18020000u;
constexpr uint32_t UART_THR = 0x00;      // transmit holding register
constexpr uint32_t UART_LSR = 0x14;      // line status register
constexpr uint32_t UART_LSR_THRE = 0x20; // transmit holding register empty

#endif
