# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Project-wide compiler settings: warnings, sanitizers, symbol visibility.

option(LXI_WERROR "Treat compiler warnings as errors" OFF)
set(LXI_SANITIZE "" CACHE STRING
    "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
option(LXI_BUILD_TESTS "Build the tests (needs GoogleTest)" ON)
option(LXI_BUILD_BENCH "Build the Google Benchmark programs" ON)
option(LXI_BUILD_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
# A lab-only build: the finder, orvalis-cli and the examples send nothing
# beyond 127.0.0.0/8 unless their network namespace is private (loopback and
# bridges alone, as the lab's), and refuse elsewhere with the reason. The
# project's own scripts turn it on for the trees they build (tests, demo,
# screenshots; CMakePresets.json for hand builds); shipped builds leave it
# off and work on whatever network the machine has. The benchmarks keep
# their own guard in every build.
option(LXI_LAB_ONLY "Send beyond loopback only from a private network namespace" OFF)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Only symbols marked with the export macros leave the shared libraries.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
# Clang checks the lock annotations of common/thread_annotations.h.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
endif()
if(LXI_WERROR)
  add_compile_options(-Werror)
endif()

if(LXI_SANITIZE)
  add_compile_options(-fsanitize=${LXI_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${LXI_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND LXI_SANITIZE MATCHES "undefined")
    # clang links C programs with the C half of the UBSan runtime alone; the
    # C++ libraries they load need its C++ half (the vptr checks) as well,
    # and that half needs the C++ library's type information.
    set(LXI_C_SANITIZER_LINK_FLAGS -fsanitize-link-c++-runtime -lstdc++)
    add_link_options("$<$<LINK_LANGUAGE:C>:${LXI_C_SANITIZER_LINK_FLAGS}>")
    # The vptr check looks a type up through a pipe, which fails in a process
    # that is out of descriptors (a state the simulator's tests bring about
    # on purpose), and it then reports the sound objects of Asio's timer
    # queues as of no type. Asio's own code is left out of that one check.
    add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/ubsan_ignore.txt)
  endif()
endif()

# Build speed, for the trees the scripts make (scripts/test, scripts/demo).
# A faster linker than the default: lld or mold (-fuse-ld=NAME).
set(LXI_LINKER "" CACHE STRING "Linker to use (-fuse-ld=NAME: lld, mold, gold); empty: the compiler's default")
if(LXI_LINKER)
  add_link_options(-fuse-ld=${LXI_LINKER})
endif()
# Debug information reduced to line tables: enough for the sanitizers' and
# debuggers' stack traces (file, line, inlined frames), much less to compile
# and link than full debug information. Given after the build type's -g.
option(LXI_LINE_TABLES_ONLY "Debug information: line tables only" OFF)
if(LXI_LINE_TABLES_ONLY)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
endif()

# The words to put before an uninstrumented interpreter (Python) that loads
# this tree's instrumented libraries, into `out`: with AddressSanitizer the
# sanitizer's shared runtime has to be loaded first (GCC's libasan, or
# clang's, which holds the C++ half the libraries' vptr checks call as
# well), and the interpreter's own leaks are not ours; empty otherwise.
function(lxi_interpreter_runner out)
  set(runner)
  if(LXI_SANITIZE MATCHES "address")
    set(runtime libasan.so)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(runner env "LD_PRELOAD=${path}" "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  set(${out} ${runner} PARENT_SCOPE)
endfunction()

# Tests that run again under ThreadSanitizer add themselves to this target
# (lxi_add_tsan_test) and carry the ctest label "concurrency".
add_custom_target(tsan_tests)
function(lxi_add_tsan_test target)
  add_dependencies(tsan_tests ${target})
endfunction()

# A fuzz build instruments all code for coverage; the fuzz targets link the
# libFuzzer driver themselves.
if(LXI_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
