/*
 * startup: entry of the boot image, the first byte of its segment.
 *
 * The boot monitor starts the image at the load address (0x80060000) in
 * kernel mode with its four argument words in a0..a3. The loader is linked
 * at 0x81800000, so start-up puts CP0 into a known state, moves the whole
 * image (code, constant data and the stream) to the link address, makes the
 * caches coherent over the moved copy, clears the data area, sets the stack
 * and jumps to loader_main.
 *
 * Position-independent up to the last jump: only PC-relative branches;
 * link-time addresses are used as data. No stack, no calls. Registers
 * changed: at, t0..t3, ra (the position probe) and sp. a0..a3 and all
 * callee-saved registers reach loader_main as the boot monitor left them.
 */
#include "regdef.h"

	.set	noreorder
	.set	noat
	.set	mips32r2

	.section .text.entry, "ax", @progbits
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	/* 1. Watchpoint off. */
	mtc0	zero, CP0_WATCHLO
	mtc0	zero, CP0_WATCHHI

	/* 2. Cause: DC, IV, WP, IP1, IP0 cleared. */
	mtc0	zero, CP0_CAUSE

	/* 3. Status: CU0 set; KSU, ERL, EXL and IE cleared; the rest kept. */
	mfc0	t0, CP0_STATUS
	lui	t1, 0x1000
	ori	t1, t1, 0x1f
	or	t0, t0, t1
	xori	t0, t0, 0x1f
	mtc0	t0, CP0_STATUS
	ehb

	/* 4. Config.K0 = 3: kseg0 cacheable, write-back, write-allocate. */
	mfc0	t0, CP0_CONFIG
	ori	t0, t0, 0x7
	xori	t0, t0, 0x4
	mtc0	t0, CP0_CONFIG
	nop

	/* 5. Timer: Count and Compare 0 (clears a pending timer interrupt). */
	mtc0	zero, CP0_COUNT
	mtc0	zero, CP0_COMPARE
	ehb

	/* 6. Position probe: t1 = run-time minus link-time address. */
	bal	1f
	 nop
1:	lui	t1, %hi(1b)
	addiu	t1, t1, %lo(1b)
	subu	t1, ra, t1

	/* 7. Already at the link address: nothing to move. */
	beqz	t1, 4f
	 nop

	/* 8. Move the image word by word, ascending, up to the data area. */
	lui	t2, %hi(loader_link_base)
	addiu	t2, t2, %lo(loader_link_base)	/* destination */
	addu	t0, t2, t1			/* source */
	lui	t3, %hi(loader_data)
	addiu	t3, t3, %lo(loader_data)	/* end */
2:	lw	AT, 0(t0)
	addiu	t0, t0, 4
	sw	AT, 0(t2)
	addiu	t2, t2, 4
	sltu	AT, t2, t3
	bnez	AT, 2b
	 nop

	/* 9. Write back and invalidate the moved copy, line by line. */
	lui	t0, %hi(loader_link_base)
	addiu	t0, t0, %lo(loader_link_base)
	li	AT, -LOADER_CACHE_LINE_SIZE
	and	t0, t0, AT
	and	t3, t3, AT
3:	beq	t0, t3, 5f
	 nop
	cache	HIT_WRITEBACK_INV_D, 0(t0)
	cache	HIT_INVALIDATE_I, 0(t0)
	b	3b
	 addiu	t0, t0, LOADER_CACHE_LINE_SIZE
5:	sync

	/* 10. Zero the data area (every time, moved or not). */
4:	lui	t0, %hi(loader_data)
	addiu	t0, t0, %lo(loader_data)
	lui	t3, %hi(loader_data_end)
	addiu	t3, t3, %lo(loader_data_end)
6:	sw	zero, 0(t0)
	addiu	t0, t0, 4
	bne	t0, t3, 6b
	 nop

	/* 11. Stack: 16 bytes of argument save area below the top. */
	lui	sp, %hi(loader_stack_top - 16)
	addiu	sp, sp, %lo(loader_stack_top - 16)

	/* 12. Into the moved copy. */
	lui	t0, %hi(loader_main)
	addiu	t0, t0, %lo(loader_main)
	jr	t0
	 nop
	.end	startup
	.size	startup, . - startup

/* loader_spin: the loader's last state on a fatal path. */
	.text
	.globl	loader_spin
	.type	loader_spin, @function
	.ent	loader_spin
loader_spin:
7:	b	7b
	 nop
	.end	loader_spin
	.size	loader_spin, . - loader_spin
