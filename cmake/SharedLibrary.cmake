# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The recipe both shared libraries (libtavren, libkorva) follow:
#
#   lxi_shared_library(TARGET
#     SOURCES source...           # the library's sources and objects
#     MAP version-script          # which symbols leave it, under which node
#     VERSION_NODE NODE           # the first release's version node
#     EXPORTS list                # every exported function, one a line
#     EXPORT_TEST test-name)      # the ctest that compares the two
#
# The library takes the project's version (VERSION, and the major one as
# SONAME), exports only what the version script names (static libraries
# linked in keep their symbols inside), links with no undefined symbol left
# (not under the sanitizers, whose run-time is resolved at load) and relinks
# when the script changes. With the tests on, EXPORT_TEST runs
# check_exports.sh on the built library against EXPORTS.
function(lxi_shared_library target)
  if(WIN32)
    lxi_windows_shared_library(${target} ${ARGN})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAP;VERSION_NODE;EXPORTS;EXPORT_TEST" "SOURCES")
  foreach(required SOURCES MAP VERSION_NODE EXPORTS EXPORT_TEST)
    if(NOT arg_${required})
      message(FATAL_ERROR "lxi_shared_library(${target}): ${required} is missing")
    endif()
  endforeach()
  add_library(${target} SHARED ${arg_SOURCES})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${arg_MAP})
  if(NOT LXI_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${arg_MAP}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(LXI_BUILD_TESTS)
    add_test(NAME ${arg_EXPORT_TEST}
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_exports.sh $<TARGET_FILE:${target}>
              ${arg_EXPORTS} ${arg_VERSION_NODE})
  endif()
endfunction()
