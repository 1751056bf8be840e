# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Settings of the Windows tree (cmake/mingw-w64.cmake, the preset windows,
# scripts/windows): the Windows API level, the system libraries the
# platform files use, GoogleTest from Debian's source package and the
# export check of the DLLs.

# Release at -O2: GCC 12 warns falsely at -O3 in the standard library
# (-Wrestrict), and the tree keeps warnings as errors.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)

# Windows 7 and later: WSAPoll, GetAdaptersAddresses with prefixes, IcmpSendEcho2.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# The few POSIX headers the CLI and the bridge's trace include besides the
# sockets (windows/include: unistd.h, arpa/inet.h, sys/uio.h).
# posix_compat.h is read before every source; the C run-time's reentrant
# time calls (gmtime_r, localtime_r) and its C99 printf (%zu) are asked for.
include_directories(BEFORE SYSTEM ${PROJECT_SOURCE_DIR}/windows/include)
add_compile_options(-include ${PROJECT_SOURCE_DIR}/windows/include/posix_compat.h)
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS __USE_MINGW_ANSI_STDIO=1)
# GCC checks `format(printf)` against Microsoft's printf on this target,
# which lacks %zu; the C99 printf asked for above has it. The Linux builds
# check the formats.
add_compile_options(-Wno-format)
# The public headers mark their exports for ELF's visibility; on PE the .def
# files made from the export lists decide what leaves a DLL.
add_compile_options(-Wno-attributes)
# The C++ run-time goes into each DLL and program, so that the zip carries
# no mingw DLL beside them.
add_link_options(-static-libgcc -static-libstdc++ -static)
# mswsock: Asio's sockets (the rack library's station client).
set(LXI_WINDOWS_SYSTEM_LIBRARIES ws2_32 mswsock iphlpapi)
# toml++ and dns_sd.h from the host, in the folder of links.
include(${CMAKE_CURRENT_LIST_DIR}/mingw/HostHeaders.cmake)
lxi_host_headers(toml++ avahi-compat-libdns_sd asio asio.hpp)
set(LXI_TOMLPP_INCLUDE ${LXI_HOST_HEADERS} CACHE PATH "toml++'s include folder")
set(LXI_ASIO_INCLUDE ${LXI_HOST_HEADERS} CACHE PATH "Asio's include folder")

# The Linux tests need the lab's namespaces and the simulator; the Windows
# tests (windows/, LXI_WINDOWS_TESTS) are chosen from them and run under
# Wine. LXI_BUILD_TESTS is off for every other directory of this tree.
set(LXI_WINDOWS_TESTS ${LXI_BUILD_TESTS})
set(LXI_BUILD_TESTS OFF)
set(LXI_BUILD_BENCH OFF)
if(LXI_WINDOWS_TESTS)
  set(LXI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${LXI_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  enable_testing()
endif()

# lxi_shared_library on Windows: the DLL exports what its list names (a .def
# file made from the list), with an import library beside it, and the export
# test reads the DLL's export table.
function(lxi_windows_shared_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAP;VERSION_NODE;EXPORTS;EXPORT_TEST" "SOURCES")
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(STRINGS ${arg_EXPORTS} names REGEX "[A-Za-z]")
  list(TRANSFORM names REPLACE "@.*" "")
  list(JOIN names "\n" lines)
  file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${target}.dll\nEXPORTS\n${lines}\n")
  add_library(${target} SHARED ${arg_SOURCES} ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
                                             VERSION ${PROJECT_VERSION})
  target_link_libraries(${target} PRIVATE ${LXI_WINDOWS_SYSTEM_LIBRARIES})
  if(LXI_WINDOWS_TESTS)
    add_test(NAME ${arg_EXPORT_TEST}
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_dll_exports.sh $<TARGET_FILE:${target}> ${arg_EXPORTS})
    set_tests_properties(${arg_EXPORT_TEST} PROPERTIES LABELS exports)
  endif()
endfunction()
