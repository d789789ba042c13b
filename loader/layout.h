// Run-time memory map of the kernel loader. The addresses that move with
// the length of the stream come from the linker script (loader.ld) as
// symbols; the fixed ones are constants here. The one map for the loader
// (cross-compiled) and for the host tools: the boot image's container,
// the image builder and the emulated board.
//
//   0x80060000             load address: the boot monitor places the image
//                          here; later the output area (the payload)
//   0x81800000             link base: loader code, constant data, stream
//   loader_stream_start    the LZMA-alone stream (4-byte aligned)
//   loader_image_end       end of the image (the stream's last byte + 1)
//   loader_data            32-byte zeroed data area (16-byte aligned)
//   loader_data_end        start of the 8 KiB stack
//   loader_stack_top       stack top; sp starts 16 bytes below it;
//                          the probability area starts here
#ifndef LOADER_LAYOUT_H
#define LOADER_LAYOUT_H

#include <stdint.h>

constexpr uint32_t LOADER_KERNEL_LOAD_ADDR = 0x80060000u;
// The boot monitor loads the boot image's segment and starts it where the
// kernel goes later.
constexpr uint32_t LOADER_IMAGE_LOAD_ADDR = LOADER_KERNEL_LOAD_ADDR;
constexpr uint32_t LOADER_LINK_BASE = 0x81800000u;
// Room below the link base: the most a payload or a loader image may take.
constexpr uint32_t LOADER_MAX_SIZE = LOADER_LINK_BASE - LOADER_KERNEL_LOAD_ADDR; // 0x017a0000
constexpr uint32_t LOADER_DATA_SIZE = 32;
constexpr uint32_t LOADER_STACK_SIZE = 0x2000;
constexpr uint32_t LOADER_STACK_RESERVE = 16; // o32 argument save area above sp
constexpr uint32_t LOADER_CACHE_LINE = 32;

// The zero-initialised data area, eight 32-bit words in this order.
// lc, lp, pb and probs form the decoder's state record.
struct loader_data_area {
	uint32_t in_remaining; // bytes of the stream not yet read
	uint32_t in_ptr;       // address of the next stream byte
	uint32_t lc;
	uint32_t lp;
	uint32_t pb;
	uint32_t probs;       // probability area (the stack top)
	uint32_t out_size;    // low 32 bits of the header's uncompressed size
	uint32_t kernel_addr; // LOADER_KERNEL_LOAD_ADDR
};
static_assert(sizeof(loader_data_area) == LOADER_DATA_SIZE);

// Cells of the probability area for given lc and lp.
constexpr uint32_t loader_prob_cells(uint32_t lc, uint32_t lp)
{
	return 1846u + (768u << (lc + lp));
}

// Addresses that follow from the loader image's length (host tools and
// tests compute them the same way the linker script does).
constexpr uint32_t loader_data_addr(uint32_t image_len)
{
	return (LOADER_LINK_BASE + image_len + 15u) & ~15u;
}
constexpr uint32_t loader_stack_top_addr(uint32_t image_len)
{
	return loader_data_addr(image_len) + LOADER_DATA_SIZE + LOADER_STACK_SIZE;
}

#if defined(__mips__)
extern "C" {
// Symbols of the linker script.
extern loader_data_area loader_data;
extern const uint8_t loader_stream_start[];
extern const uint8_t loader_image_end[];
extern uint32_t loader_stack_top[];
}
#endif

#endif
