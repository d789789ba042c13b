# `boot`: builds the stand-in kernel and the board's device tree, makes the
# boot image with mkbootimage and boots it on the emulated board
# (bootsim --run-kernel), showing the whole serial console. It succeeds only
# when the stand-in kernel ran and reported what it received.
#
# The kernel directory is configured after this one, so the target is
# defined once the whole tree has been read.

set(LOADER_BOOT_IMAGE ${CMAKE_BINARY_DIR}/boot/basilex-boot.img CACHE INTERNAL "")
# The four words the emulated boot monitor hands over (a0..a3).
set(LOADER_BOOT_ARGS 0x00000002 0x87f9ff00 0x87f9ff10 0x00000000 CACHE STRING
    "a0..a3 that `make boot` passes to the boot image")

function(loader_define_boot_target)
  if(BASILEX_FUZZ)
    return()
  endif()
  if(NOT TARGET standin_kernel OR NOT TARGET board_dtb OR NOT TARGET mkbootimage OR NOT TARGET bootsim)
    add_custom_target(boot
      COMMAND ${CMAKE_COMMAND} -E echo "boot: needs the loader and kernel components (BASILEX_COMPONENTS)"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  get_property(kernel GLOBAL PROPERTY KERNEL_STANDIN_BIN)
  get_property(dtb GLOBAL PROPERTY KERNEL_BOARD_DTB)
  list(GET LOADER_BOOT_ARGS 0 a0)
  list(GET LOADER_BOOT_ARGS 1 a1)
  list(GET LOADER_BOOT_ARGS 2 a2)
  list(GET LOADER_BOOT_ARGS 3 a3)
  get_filename_component(dir ${LOADER_BOOT_IMAGE} DIRECTORY)
  add_custom_target(boot
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:mkbootimage> --kernel ${kernel} --dtb ${dtb} -o ${LOADER_BOOT_IMAGE}
    COMMAND ${CMAKE_COMMAND} -DBOOTSIM=$<TARGET_FILE:bootsim> -DIMAGE=${LOADER_BOOT_IMAGE}
            -DA0=${a0} -DA1=${a1} -DA2=${a2} -DA3=${a3}
            -P ${CMAKE_SOURCE_DIR}/loader/boot_run.cmake
    DEPENDS ${kernel} ${dtb}
    USES_TERMINAL
    COMMENT "Booting ${LOADER_BOOT_IMAGE} on the emulated board"
    VERBATIM)
  add_dependencies(boot mkbootimage bootsim standin_kernel board_dtb loader_objects)

  # The same boot as a test, and the check's own failures: a payload that
  # is no kernel, and a kernel without its device tree.
  file(WRITE ${CMAKE_BINARY_DIR}/boot/empty.dtb "")
  set(cases "standin|${kernel}|${dtb}|0" "not-a-kernel|${dtb}|${dtb}|1"
            "no-device-tree|${kernel}|${CMAKE_BINARY_DIR}/boot/empty.dtb|1")
  foreach(c ${cases})
    string(REPLACE "|" ";" f "${c}")
    list(GET f 0 name)
    list(GET f 1 k)
    list(GET f 2 d)
    list(GET f 3 fails)
    add_test(NAME loader.boot.${name}
      COMMAND ${CMAKE_COMMAND} -DMKBOOTIMAGE=$<TARGET_FILE:mkbootimage> -DBOOTSIM=$<TARGET_FILE:bootsim>
              -DKERNEL=${k} -DDTB=${d} -DWORKDIR=${CMAKE_BINARY_DIR}/boot/test-${name}
              -DA0=0x01234567 -DA1=0x89abcdef -DA2=0xfffffffe -DA3=0x80000000
              -P ${CMAKE_SOURCE_DIR}/loader/boot_test.cmake)
    set_tests_properties(loader.boot.${name} PROPERTIES LABELS loader WILL_FAIL ${fails})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL loader_define_boot_target)
