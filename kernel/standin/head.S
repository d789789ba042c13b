/*
 * Head of the stand-in kernel image: a raw memory image for 0x80060000,
 * entered at its first byte with the boot monitor's a0..a3.
 *
 *   0x000  1,024 zero bytes (no-operations)
 *   0x400  jump to the entry code, zero word in its delay slot
 *   0x408  "CMDLINE:" and a 1,024-byte zero field
 *   0x810  entry code
 */
	.set	noreorder
	.set	noat
	.set	mips32r2

	.section .text.head, "ax", @progbits
	.globl	standin_head
standin_head:
	.fill	256, 4, 0
	j	standin_entry
	 .word	0
	.ascii	"CMDLINE:"
	.fill	256, 4, 0

	.globl	standin_entry
	.type	standin_entry, @function
standin_entry:
	/* Stack: the boot monitor's RAM just below the load address, free
	 * by now; a0..a3 go on to standin_main untouched. */
	lui	$sp, %hi(0x80060000 - 32)
	addiu	$sp, $sp, %lo(0x80060000 - 32)
	jal	standin_main
	 nop
	.globl	standin_halt
standin_halt:
1:	b	1b
	 nop
	.size	standin_entry, . - standin_entry
