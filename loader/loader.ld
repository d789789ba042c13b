/*
 * Memory map of the kernel loader, linked anew for every stream.
 *
 * The image (one output section, .text) runs from the link base:
 *   start-up code first (its entry is the image's first byte), the rest of
 *   the code, the constant data, then the LZMA-alone stream at the next
 *   4-byte boundary, ending with the image's last byte.
 * Behind the image, not in the file:
 *   the 32-byte data area at the next 16-byte boundary, the 8 KiB stack,
 *   and the probability area from the stack top upward.
 *
 * The stream comes in as a raw binary input file named lzma_stream.bin.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

loader_link_base = 0x81800000;

SECTIONS
{
	. = loader_link_base;

	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		. = ALIGN(4);
		loader_rodata_start = .;
		*(.rodata .rodata.*)
		EXCLUDE_FILE(*lzma_stream.bin) *(.data .data.* .sdata .sdata.*)
		. = ALIGN(4);
		loader_stream_start = .;
		KEEP(*lzma_stream.bin(.data))
		loader_image_end = .;
	}

	loader_data = ALIGN(loader_image_end, 16);
	loader_data_end = loader_data + 32;
	loader_stack_top = loader_data_end + 0x2000;
	loader_prob_area = loader_stack_top;

	/* Only the data area is cleared: no other zero-initialised statics. */
	.bss (NOLOAD) : {
		loader_bss_start = .;
		*(.bss .bss.* .sbss .sbss.* COMMON .scommon)
		loader_bss_end = .;
	}

	/DISCARD/ : {
		*(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
		*(.note .note.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr)
		*(.mdebug.*) *(.gcc_except_table)
	}
}

ASSERT(startup == loader_link_base, "startup must be the image's first byte")
ASSERT(loader_bss_end == loader_bss_start, "the loader must not use zero-initialised statics: only its 32-byte data area is cleared")
ASSERT(loader_image_end - loader_link_base <= 0x17a0000, "loader image larger than 24,772,608 bytes")
