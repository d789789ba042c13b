# Checks the compiled board device tree property by property with fdtget.
cmake_policy(SET CMP0007 NEW)
# cmake -DFDTGET=... -DDTB=... -P check_board_dtb.cmake
set(checks
  "/chosen|bootargs|-ts|console=ttyS0,115200n8"
  "/|compatible|-ts|tplink,eap225-v3 qca,qca9563"
  "/ahb/apb/uart@18020000|compatible|-ts|ns16550a"
  "/ahb/apb/uart@18020000|reg|-tx|18020000 20"
  "/ahb/apb/uart@18020000|reg-shift|-tu|2"
  "/ahb/spi@1f000000/flash@0/partitions/partition@40000|label|-ts|firmware"
  "/ahb/spi@1f000000/flash@0/partitions/partition@40000|compatible|-ts|basilex,elf"
  "/ahb/spi@1f000000/flash@0/partitions/partition@40000|reg|-tx|40000 d80000"
  "/ahb/ethernet@19000000|status|-ts|okay"
  "/ahb/ethernet@1a000000|status|-ts|disabled"
  "/ahb/ethernet@1a000000/mdio/switch@1f|compatible|-ts|qca,ar8229"
  "/ahb/ethernet@1a000000/mdio/switch@1f|reg|-tx|1f"
  "/ahb/ethernet@1a000000/mdio/switch@1f|qca,mib-poll-interval|-tu|500"
  "/ahb/ethernet@1a000000/mdio/switch@1f|phy-mode|-ts|gmii"
  "/ahb/ethernet@1a000000/mdio/switch@1f|qca,phy4-mii-enable|-tx|"
)
file(READ ${DTB} head LIMIT 4 HEX)
if(NOT head STREQUAL "d00dfeed")
  message(FATAL_ERROR "${DTB}: magic ${head}, not d00dfeed")
endif()
set(failed 0)
foreach(c ${checks})
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 node)
  list(GET f 1 prop)
  list(GET f 2 type)
  list(LENGTH f n)
  set(want "")
  if(n GREATER 3)
    list(GET f 3 want)
  endif()
  execute_process(COMMAND ${FDTGET} ${type} ${DTB} ${node} ${prop}
    OUTPUT_VARIABLE got ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT got STREQUAL want)
    message(SEND_ERROR "${node} ${prop}: got '${got}' (${err}), want '${want}'")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "board device tree check failed")
endif()
