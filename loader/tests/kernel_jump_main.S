/*
 * Test stand-in for loader_main: writes a tiny "kernel" to the load
 * address (a branch to itself, then the words 0..13), records its length
 * in the data area's uncompressed-size word and jumps there with a0..a3 as
 * start-up handed them over.
 */
#include "regdef.h"

	.set	noreorder
	.set	noat
	.set	mips32r2
	.text
	.globl	loader_main
	.ent	loader_main
loader_main:
	lui	t0, %hi(loader_data)
	addiu	t0, t0, %lo(loader_data)
	li	t1, 64
	sw	t1, 24(t0)
	lui	t2, 0x8006
	li	t3, 0x1000ffff		/* b . */
	sw	t3, 0(t2)
	sw	zero, 4(t2)
	addiu	t0, t2, 8
	move	t1, zero
1:	sw	t1, 0(t0)
	addiu	t1, t1, 1
	sltiu	AT, t1, 14
	bnez	AT, 1b
	 addiu	t0, t0, 4
	jr	t2
	 nop
	.end	loader_main
