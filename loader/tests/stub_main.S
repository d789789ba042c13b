/*
 * Test stand-in for loader_main: records the CP0 registers that start-up
 * sets, using only k0/k1, and halts, so that every other general register
 * is still as start-up left it.
 *
 * stub_preamble is the test's boot monitor: started by the test with the
 * image's entry in t9, it gives CP0 a known non-reset state, records the
 * Config value it leaves, and jumps to the entry.
 */
#include "regdef.h"

#define REPORT		0x83000000	/* kseg0 view of physical 0x03000000 */
#define t9		$25

	.set	noreorder
	.set	noat
	.set	mips32r2
	.text

	.globl	loader_main
	.ent	loader_main
loader_main:
	lui	k1, %hi(REPORT)
	mfc0	k0, CP0_STATUS
	sw	k0, 0(k1)
	mfc0	k0, CP0_CONFIG
	sw	k0, 4(k1)
	mfc0	k0, CP0_CAUSE
	sw	k0, 8(k1)
	mfc0	k0, CP0_COUNT
	sw	k0, 12(k1)
	mfc0	k0, CP0_COMPARE
	sw	k0, 16(k1)
	mfc0	k0, CP0_WATCHLO
	sw	k0, 20(k1)
	mfc0	k0, CP0_WATCHHI
	sw	k0, 24(k1)
	sw	ra, 28(k1)
1:	b	1b
	 nop
	.end	loader_main

	.globl	stub_preamble
	.ent	stub_preamble
stub_preamble:
	lui	k1, %hi(REPORT)
	li	k0, 0x7ffffff8 | 7	/* watch any address, I/R/W enabled */
	mtc0	k0, CP0_WATCHLO
	li	k0, 0x40ff0ff8
	mtc0	k0, CP0_WATCHHI
	li	k0, 0x08c00300		/* DC, IV, WP, IP1, IP0 */
	mtc0	k0, CP0_CAUSE
	li	k0, 0xc0000000
	mtc0	k0, CP0_COUNT
	li	k0, 0x12345678
	mtc0	k0, CP0_COMPARE
	mfc0	k0, CP0_CONFIG
	ori	k0, k0, 7
	xori	k0, k0, 5		/* K0 = 2: uncached */
	mtc0	k0, CP0_CONFIG
	ehb
	mfc0	k0, CP0_CONFIG
	sw	k0, 0x40(k1)
	mfc0	k0, CP0_CAUSE
	sw	k0, 0x44(k1)
	mfc0	k0, CP0_WATCHLO
	sw	k0, 0x48(k1)
	mfc0	k0, CP0_WATCHHI
	sw	k0, 0x4c(k1)
	mfc0	k0, CP0_COMPARE
	sw	k0, 0x50(k1)
	jr	t9
	 nop
	.end	stub_preamble
