# The cross toolchain of the freestanding code that runs on the board: the
# boot loader (loader/) and the stand-in kernel (kernel/standin/). Both
# include this file; the tools are looked up here, once (cached).

set(BASILEX_CROSS_PREFIX "mips-linux-gnu-" CACHE STRING
    "Prefix of the cross toolchain of the loader and the stand-in kernel")
find_program(BASILEX_CROSS_CC ${BASILEX_CROSS_PREFIX}gcc)
find_program(BASILEX_CROSS_CXX ${BASILEX_CROSS_PREFIX}g++)
find_program(BASILEX_CROSS_LD ${BASILEX_CROSS_PREFIX}ld)
find_program(BASILEX_CROSS_OBJCOPY ${BASILEX_CROSS_PREFIX}objcopy)
find_program(BASILEX_CROSS_READELF ${BASILEX_CROSS_PREFIX}readelf)

# The board's core: big-endian MIPS 74Kc, absolute addresses, no small data.
set(BASILEX_CROSS_ARCH_FLAGS -march=74kc -mno-dsp -EB -fno-pic -mno-abicalls -G0)
# Code with no C library, no unwind tables and no stack protector.
set(BASILEX_CROSS_FREESTANDING_FLAGS -ffreestanding -nostdlib -Os
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-common -ffunction-sections -Wall -Wextra)
# C++ without exceptions, run-time type information or guarded statics.
set(BASILEX_CROSS_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# basilex_cross_require(WHO TOOL...): stops the configuration with WHO's
# message when one of the tools (CC CXX LD OBJCOPY READELF) is missing.
function(basilex_cross_require who)
  foreach(tool ${ARGN})
    if(NOT BASILEX_CROSS_${tool})
      message(FATAL_ERROR "${who}: the ${BASILEX_CROSS_PREFIX} cross toolchain is missing (scripts/install-deps installs it)")
    endif()
  endforeach()
endfunction()
