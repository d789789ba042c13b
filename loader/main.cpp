// Placeholder main routine: announces the loader and halts. The real one
// (decompression and hand-over) replaces this file.
#include "console.h"

extern "C" void loader_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    (void)a0;
    (void)a1;
    (void)a2;
    (void)a3;
    console_printf("\n\nBasilex kernel loader for AR7XXX/AR9XXX\n");
    console_printf("\nSystem halted!\n");
    loader_spin();
}
