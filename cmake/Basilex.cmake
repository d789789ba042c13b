# Helpers shared by every component's CMakeLists.txt.

find_package(GTest REQUIRED)
include(GoogleTest)
if(BASILEX_BENCH AND NOT BASILEX_FUZZ)
  find_package(benchmark QUIET)
endif()

set(BASILEX_FUZZ_TARGETS "" CACHE INTERNAL "")
set(BASILEX_FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz target runs in the fuzz test")

# basilex_component(NAME DIR): adds DIR when NAME is selected in
# BASILEX_COMPONENTS. Every test registered under DIR carries the label
# BASILEX_TEST_LABEL: NAME, or NAME.<part> where a part of the component sets
# it (kernel.net, kernel.mtd). `ctest -L` matches labels as regular
# expressions, so `ctest -L NAME` runs all of the component's tests and
# `ctest -L <part>` those of a part.
function(basilex_component name dir)
  if(NOT BASILEX_COMPONENTS STREQUAL "all")
    list(FIND BASILEX_COMPONENTS ${name} idx)
    if(idx EQUAL -1)
      return()
    endif()
  endif()
  set(BASILEX_TEST_LABEL ${name})
  add_subdirectory(${dir})
endfunction()

# basilex_library(NAME DIR): adds DIR, a library that several components
# link, whatever BASILEX_COMPONENTS selects; its tests carry the label NAME.
function(basilex_library name dir)
  set(BASILEX_TEST_LABEL ${name})
  add_subdirectory(${dir})
endfunction()

# basilex_test_label(OUT_VAR NAME [label]): the label of test NAME, from
# BASILEX_TEST_LABEL. A label given beside it must be the component's own
# (or the component of its part); a test outside every component is a
# configuration error.
function(basilex_test_label out name)
  if(NOT BASILEX_TEST_LABEL)
    message(FATAL_ERROR "${name}: a test needs a label: register it inside a component (basilex_component)")
  endif()
  foreach(label ${ARGN})
    if(NOT label STREQUAL BASILEX_TEST_LABEL AND NOT BASILEX_TEST_LABEL MATCHES "^${label}\\.")
      message(FATAL_ERROR "${name}: label ${label}: the tests here carry the label ${BASILEX_TEST_LABEL}")
    endif()
  endforeach()
  set(${out} ${BASILEX_TEST_LABEL} PARENT_SCOPE)
endfunction()

# basilex_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS label])
# A GoogleTest program NAME (ending in _test) in build/tests whose cases are
# registered with CTest as Suite.Test, parameterised ones as
# Suite.Test/<name from the case's name generator>, each labelled with the
# component's label (LABELS, when given, names the same). The test's working
# directory is the component's binary directory.
function(basilex_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(BASILEX_FUZZ)
    return()
  endif()
  if(NOT name MATCHES "_test$")
    message(FATAL_ERROR "${name}: a test program's name ends in _test")
  endif()
  basilex_test_label(label ${name} ${T_LABELS})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${label})
endfunction()

# basilex_add_fuzzer(NAME SOURCES... [LIBS libs...] [CORPUS dir])
# A fuzz target NAME (ending in _fuzz). With BASILEX_FUZZ (clang): a
# libFuzzer program, and a CTest test fuzz.NAME labelled "fuzz" that runs
# it for BASILEX_FUZZ_RUNS inputs from the seed corpus.
# Otherwise: the same entry point linked with a small driver that feeds it
# every file of the seed corpus, registered as the ordinary test seeds.NAME.
# Both carry the component's label.
function(basilex_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  set(srcs ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
  if(NOT name MATCHES "_fuzz$")
    message(FATAL_ERROR "${name}: a fuzz target's name ends in _fuzz")
  endif()
  basilex_test_label(label ${name})
  if(BASILEX_FUZZ)
    add_executable(${name} ${srcs})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set(BASILEX_FUZZ_TARGETS ${BASILEX_FUZZ_TARGETS} ${name} CACHE INTERNAL "")
    set(workdir ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    file(MAKE_DIRECTORY ${workdir})
    set(seed "")
    if(F_CORPUS)
      set(seed ${F_CORPUS})
    endif()
    add_test(NAME fuzz.${name}
      COMMAND $<TARGET_FILE:${name}> -runs=${BASILEX_FUZZ_RUNS} -max_len=65536
              -timeout=20 -rss_limit_mb=2048 ${workdir} ${seed})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz;${label}" TIMEOUT 600)
  else()
    add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/cmake/fuzz_driver.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(F_CORPUS)
      add_test(NAME seeds.${name} COMMAND $<TARGET_FILE:${name}> ${F_CORPUS})
    else()
      add_test(NAME seeds.${name} COMMAND $<TARGET_FILE:${name}>)
    endif()
    set_tests_properties(seeds.${name} PROPERTIES LABELS ${label})
  endif()
endfunction()

# basilex_add_bench(NAME SOURCES... [LIBS libs...]): a Google Benchmark
# program in build/bench; built, never run by the tests.
function(basilex_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BASILEX_BENCH OR BASILEX_FUZZ OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
