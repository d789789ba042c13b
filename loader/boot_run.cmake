# Runs a boot image on the emulated board and checks that the kernel was
# entered with a0..a3 and reported them, with the device tree behind it.
# cmake -DBOOTSIM=... -DIMAGE=... -DA0=.. -DA1=.. -DA2=.. -DA3=.. -P boot_run.cmake
foreach(v BOOTSIM IMAGE A0 A1 A2 A3)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "boot_run.cmake: ${v} not set")
  endif()
endforeach()
get_filename_component(dir ${IMAGE} DIRECTORY)
set(console ${dir}/console.log)
set(log ${dir}/bootsim.log)
execute_process(
  COMMAND ${BOOTSIM} ${IMAGE} --a0 ${A0} --a1 ${A1} --a2 ${A2} --a3 ${A3} --run-kernel --stats
  OUTPUT_FILE ${console} ERROR_FILE ${log} RESULT_VARIABLE rc)
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${console} ${log})
file(READ ${console} out)
string(REPLACE "\r" "" out "${out}")

# Hex words as the stand-in kernel prints them: 0x and eight lower-case digits.
set(words "")
foreach(v ${A0} ${A1} ${A2} ${A3})
  math(EXPR n "${v}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${n}" 2 -1 digits)
  string(TOLOWER "${digits}" digits)
  string(LENGTH "${digits}" len)
  while(len LESS 8)
    string(PREPEND digits "0")
    math(EXPR len "${len} + 1")
  endwhile()
  list(APPEND words "0x${digits}")
endforeach()
list(GET words 0 w0)
list(GET words 1 w1)
list(GET words 2 w2)
list(GET words 3 w3)

set(expect
  "Decompressing kernel... done!\n"
  "Starting kernel at 80060000...\n\n"
  "Basilex stand-in kernel: entered at 0x80060000\n"
  "Basilex stand-in kernel: a0=${w0} a1=${w1} a2=${w2} a3=${w3}\n"
  "Basilex stand-in kernel: device tree found at "
  "Basilex stand-in kernel: halted\n")
set(missing "")
foreach(e ${expect})
  string(FIND "${out}" "${e}" at)
  if(at EQUAL -1)
    string(APPEND missing "  ${e}")
  endif()
endforeach()
if(NOT rc EQUAL 0 OR missing)
  message(FATAL_ERROR "boot: the stand-in kernel did not run and report as expected (bootsim exit ${rc}); missing:\n${missing}")
endif()
message(STATUS "boot: the stand-in kernel ran and received a0..a3 unchanged")
