/* Register names and CP0 numbers for the loader's assembly sources. */
#ifndef LOADER_REGDEF_H
#define LOADER_REGDEF_H

#define zero                   $0
#define AT                     $1
#define a0                     $4
#define a1                     $5
#define a2                     $6
#define a3                     $7
#define t0                     $8
#define t1                     $9
#define t2                     $10
#define t3                     $11
#define k0                     $26
#define k1                     $27
#define sp                     $29
#define ra                     $31

/* Coprocessor 0 numbers share the $n spelling with the general registers: CP0_COUNT and t1 are
   both $9, so these belong in mfc0 and mtc0. */
#define CP0_COUNT              $9
#define CP0_COMPARE            $11
#define CP0_STATUS             $12
#define CP0_CAUSE              $13
#define CP0_CONFIG             $16
#define CP0_WATCHLO            $18
#define CP0_WATCHHI            $19

/* The low two bits choose the cache (0 instruction, 1 data), the upper three the operation: 0x15
   is operation 5 on the data cache. */
#define HIT_INVALIDATE_I       0x10
#define HIT_WRITEBACK_INV_D    0x15

#define LOADER_CACHE_LINE_SIZE 32

#endif
