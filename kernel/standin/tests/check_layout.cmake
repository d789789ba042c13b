# Checks the stand-in kernel's raw image against the layout the loader
# enters: 1,024 zero bytes, a jump at 0x400 with a zero delay slot,
# "CMDLINE:" and a 1,024-byte zero field, code from 0x810, a length that is
# a multiple of 4 (the device tree follows directly).
# cmake -DBIN=... -P check_layout.cmake
file(SIZE ${BIN} size)
math(EXPR rem "${size} % 4")
if(size LESS 2100 OR NOT rem EQUAL 0)
  message(FATAL_ERROR "image length ${size}: too short or not a multiple of 4")
endif()
file(READ ${BIN} head LIMIT 1024 HEX)
string(REGEX MATCH "^0+$" zeros "${head}")
if(NOT zeros)
  message(FATAL_ERROR "the first 1,024 bytes are not all zero")
endif()
file(READ ${BIN} jump OFFSET 1024 LIMIT 4 HEX)
file(READ ${BIN} slot OFFSET 1028 LIMIT 4 HEX)
file(READ ${BIN} tag OFFSET 1032 LIMIT 8 HEX)
file(READ ${BIN} field OFFSET 1040 LIMIT 1024 HEX)
file(READ ${BIN} code OFFSET 2064 LIMIT 4 HEX)
# j target: opcode 2 in the top six bits, target (0x80060810 >> 2) & 0x3ffffff.
if(NOT jump STREQUAL "08018204")
  message(FATAL_ERROR "word at 0x400 is ${jump}, not a jump to 0x80060810")
endif()
if(NOT slot STREQUAL "00000000")
  message(FATAL_ERROR "delay slot at 0x404 is ${slot}")
endif()
if(NOT tag STREQUAL "434d444c494e453a")  # "CMDLINE:"
  message(FATAL_ERROR "no CMDLINE: tag at 0x408")
endif()
string(REGEX MATCH "^0+$" zeros "${field}")
if(NOT zeros)
  message(FATAL_ERROR "the command-line field is not zero")
endif()
if(code STREQUAL "00000000")
  message(FATAL_ERROR "no code at 0x810")
endif()
