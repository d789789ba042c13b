// The kernel loader's main routine: announces the loader, reads the
// LZMA-alone stream's header, decompresses the payload to the kernel load
// address, makes it coherent for instruction fetch and enters the kernel
// with the boot monitor's four argument words. It never returns.
#include "console.h"
#include "layout.h"
#include "lzma/lzma_kernel.h"

namespace
{

constexpr uint32_t LZMA_HEADER_SIZE = 13;
constexpr uint32_t LZMA_PROPS_LIMIT = 9 * 5 * 5; // 225

[[noreturn]] void loader_halt()
{
	console_printf("\nSystem halted!\n");
	loader_spin();
}

inline void cache_line_to_memory(uint32_t addr)
{
	// Hit_Writeback_Invalidate_D, then Hit_Invalidate_I, on one line.
	asm volatile("cache 0x15, 0(%0)\n\t"
	             "cache 0x10, 0(%0)"
	             :
	             : "r"(addr)
	             : "memory");
}

} // namespace

extern "C" {

uint8_t lzma_read_byte(void)
{
	// No end test: at a count of 0 it still reads, and the count wraps.
	loader_data.in_remaining--;
	uint8_t b = *reinterpret_cast<const volatile uint8_t *>(loader_data.in_ptr);
	loader_data.in_ptr++;
	return b;
}

void loader_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
	// The boot monitor's words, kept in this frame until the hand-over.
	volatile uint32_t monitor_args[4] = { a0, a1, a2, a3 };
	uint8_t props[5];

	console_printf("\n\nBasilex kernel loader for AR7XXX/AR9XXX\n");
	console_printf("Boot image of the Basilex firmware: LZMA kernel payload\n");

	loader_data.kernel_addr = LOADER_KERNEL_LOAD_ADDR;
	loader_data.in_ptr = reinterpret_cast<uint32_t>(loader_stream_start);
	uint32_t stream_len = static_cast<uint32_t>(loader_image_end - loader_stream_start);
	loader_data.in_remaining = stream_len;

	for (int i = 0; i < 5; ++i)
		props[i] = lzma_read_byte();
	uint32_t size = 0;
	for (int i = 0; i < 4; ++i)
		size |= static_cast<uint32_t>(lzma_read_byte()) << (8 * i);
	loader_data.out_size = size;
	for (int i = 0; i < 4; ++i)
		(void)lzma_read_byte(); // high half of the size

	uint32_t p = props[0];
	if (p >= LZMA_PROPS_LIMIT) {
		console_printf("Incorrect LZMA stream properties!\n");
		loader_halt();
	}
	loader_data.pb = p / 45;
	loader_data.lp = (p % 45) / 9;
	loader_data.lc = p % 9;

	// Nothing to start, and a cache pass over no lines: refuse before
	// anything is written.
	if (size == 0) {
		console_printf("Kernel image is empty!\n");
		loader_halt();
	}
	// The output area ends at the link base, where this loader and the
	// stream lie: a larger size (all ones: size not stored) would
	// overwrite them.
	if (size > LOADER_MAX_SIZE) {
		console_printf("Kernel image too large for memory!\n");
		loader_halt();
	}

	console_printf("Decompressing kernel... ");
	loader_data.probs = reinterpret_cast<uint32_t>(loader_stack_top);
	// A stream shorter than its header leaves the count wrapped: the
	// decoder then gets no input at all and reports a data error.
	uint32_t in_len = stream_len < LZMA_HEADER_SIZE ? 0 : loader_data.in_remaining;
	int rc = lzma_kernel_decode(loader_data.lc, loader_data.lp, loader_data.pb,
	                            reinterpret_cast<uint32_t *>(loader_data.probs),
	                            reinterpret_cast<const uint8_t *>(loader_data.in_ptr), in_len,
	                            nullptr, reinterpret_cast<uint8_t *>(LOADER_KERNEL_LOAD_ADDR),
	                            loader_data.out_size, nullptr);
	if (rc != LZMA_KERNEL_OK) {
		console_printf("failed, ");
		console_printf("data error!\n");
		loader_halt();
	}
	console_printf("done!\n");

	// Over the header's size, not the bytes written: an end marker may
	// have stopped decoding earlier.
	uint32_t line = loader_data.kernel_addr & ~(LOADER_CACHE_LINE - 1);
	uint32_t last =
	        (loader_data.kernel_addr + loader_data.out_size - 1) & ~(LOADER_CACHE_LINE - 1);
	for (;;) {
		cache_line_to_memory(line);
		if (line == last)
			break;
		line += LOADER_CACHE_LINE;
	}

	console_printf("Starting kernel at %08x...\n\n", loader_data.kernel_addr);

	using kernel_entry = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
	auto entry = reinterpret_cast<kernel_entry>(loader_data.kernel_addr);
	entry(monitor_args[0], monitor_args[1], monitor_args[2], monitor_args[3]);
}

} // extern "C"
