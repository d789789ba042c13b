# Package installation side of the package manager: package files,
# downloads, checksums and signatures, and (with the package database) the
# install, remove, upgrade, configure, flag, update and download commands.
# Included from this directory's CMakeLists.txt.

find_package(PkgConfig QUIET)
find_package(LibArchive REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

set(OPKG_PKGIO_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(opkg_pkgio STATIC
  ${OPKG_PKGIO_DIR}/libopkg/pkg_extract.cpp
  ${OPKG_PKGIO_DIR}/libopkg/pkg_fetch.cpp
  ${OPKG_PKGIO_DIR}/libopkg/pkg_gunzip.cpp
  ${OPKG_PKGIO_DIR}/libopkg/pkg_verify.cpp)
target_include_directories(opkg_pkgio PUBLIC ${OPKG_PKGIO_DIR})
target_link_libraries(opkg_pkgio PUBLIC LibArchive::LibArchive CURL::libcurl OpenSSL::Crypto ZLIB::ZLIB)

# The handlers of the state-changing sub-commands join the package
# manager's core library.
target_sources(opkg_core PRIVATE ${OPKG_PKGIO_DIR}/libopkg/pkg_install.cpp
  ${OPKG_PKGIO_DIR}/libopkg/opkg_update.cpp)
target_link_libraries(opkg_core PUBLIC opkg_pkgio ZLIB::ZLIB)

basilex_add_fuzzer(opkg_ipk_fuzz SOURCES ${OPKG_PKGIO_DIR}/tests/fuzz_ipk.cpp
  LIBS opkg_pkgio CORPUS ${OPKG_PKGIO_DIR}/tests/corpus/ipk)
basilex_add_fuzzer(opkg_gunzip_fuzz SOURCES ${OPKG_PKGIO_DIR}/tests/fuzz_gunzip.cpp
  LIBS opkg_pkgio CORPUS ${OPKG_PKGIO_DIR}/tests/corpus/gunzip)

if(NOT BASILEX_FUZZ)
  add_library(opkg_feedtest STATIC ${OPKG_PKGIO_DIR}/tests/feed/feed_helper.cpp)
  target_include_directories(opkg_feedtest PUBLIC ${OPKG_PKGIO_DIR}/tests)
  target_compile_definitions(opkg_feedtest PUBLIC OPKG_SOURCE_DIR="${OPKG_PKGIO_DIR}"
    MKFEED_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/mkfeed")
  find_package(Threads REQUIRED)
  target_link_libraries(opkg_feedtest PUBLIC Threads::Threads OpenSSL::Crypto)

  basilex_add_gtest(opkg_pkgio_test
    SOURCES ${OPKG_PKGIO_DIR}/tests/extract_test.cpp ${OPKG_PKGIO_DIR}/tests/verify_fetch_test.cpp
    LIBS opkg_pkgio opkg_feedtest)
endif()

if(NOT BASILEX_FUZZ)
  basilex_add_gtest(opkg_install_test
    SOURCES ${OPKG_PKGIO_DIR}/tests/install_test.cpp ${OPKG_PKGIO_DIR}/tests/db_safety_test.cpp
    LIBS opkg_feedtest)
  target_compile_definitions(opkg_install_test PRIVATE OPKG_BIN="$<TARGET_FILE:opkg>")
  add_dependencies(opkg_install_test opkg)

  # update and install against a misbehaving feed server of the test's own.
  basilex_add_gtest(opkg_hostile_feed_test
    SOURCES ${OPKG_PKGIO_DIR}/tests/hostile_feed_test.cpp
    LIBS opkg_feedtest ZLIB::ZLIB LABELS opkg)
  target_compile_definitions(opkg_hostile_feed_test PRIVATE OPKG_BIN="$<TARGET_FILE:opkg>")
  add_dependencies(opkg_hostile_feed_test opkg)
endif()

basilex_add_bench(opkg_install_bench
  SOURCES ${OPKG_PKGIO_DIR}/bench/install_bench.cpp
  LIBS opkg_feedtest)
if(TARGET opkg_install_bench)
  target_compile_definitions(opkg_install_bench PRIVATE OPKG_BIN="$<TARGET_FILE:opkg>")
  add_dependencies(opkg_install_bench opkg)
endif()

# The default verify program for feed signatures.
install(PROGRAMS ${OPKG_PKGIO_DIR}/opkg-key DESTINATION sbin)
