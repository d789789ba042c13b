# Test driver: builds a boot image from KERNEL and DTB with MKBOOTIMAGE and
# checks it with boot_run.cmake (same checks as `make boot`).
get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(COMMAND ${MKBOOTIMAGE} --kernel ${KERNEL} --dtb ${DTB} -o ${WORKDIR}/boot.img
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mkbootimage failed (${rc})")
endif()
set(IMAGE ${WORKDIR}/boot.img)
include(${here}/boot_run.cmake)
