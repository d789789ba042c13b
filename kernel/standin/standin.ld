/* Stand-in kernel: a raw image for 0x80060000, the head first. The image
 * ends at a 4-byte boundary, where the image build appends the device
 * tree. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(standin_head)

SECTIONS
{
	. = 0x80060000;
	.text : {
		KEEP(*(.text.head))
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.* .sdata .sdata.*)
		. = ALIGN(4);
		standin_image_end = .;
	}
	.bss (NOLOAD) : {
		standin_bss_start = .;
		*(.bss .bss.* .sbss .sbss.* COMMON .scommon)
		standin_bss_end = .;
	}
	/DISCARD/ : {
		*(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
		*(.note .note.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr)
		*(.mdebug.*)
	}
}

ASSERT(standin_head == 0x80060000, "the head must be the image's first byte")
ASSERT(standin_entry - standin_head == 0x810, "entry code must start at offset 0x810")
ASSERT(standin_bss_end == standin_bss_start, "a raw image has no zero-initialised data")
