# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Configures and builds the other kind of build than the suite's own tree
# (lab-only or for any network) in BINARY, from SOURCE, with the packages'
# build type, and only the programs network_by_build_kind runs:
#   cmake -DSOURCE=... -DBINARY=... -DLAB_ONLY=ON|OFF [-DGENERATOR=...]
#         [-DC_COMPILER=... -DCXX_COMPILER=...] [-DLAUNCHER=ccache] [-DLINKER=lld]
#         [-DWERROR=ON|OFF] -P other_build_kind.cmake
# The compiler, launcher, linker and warnings setting are the suite tree's
# (warnings are errors unless WERROR says otherwise), so that a compiler
# cache gives this tree the objects the two share. A rerun builds only what
# changed. With -DCONFIGURED=ON, BINARY is a tree already configured (the
# packages' tree, say), of the kind LAB_ONLY says: the programs are built
# there as it is configured.
foreach(required SOURCE BINARY LAB_ONLY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "other_build_kind.cmake: -D${required}=... is needed")
  endif()
endforeach()
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
if(NOT DEFINED WERROR OR WERROR STREQUAL "")
  set(WERROR ON)
endif()
set(options -DCMAKE_BUILD_TYPE=Release -DLXI_LAB_ONLY=${LAB_ONLY} -DLXI_WERROR=${WERROR}
            -DLXI_BUILD_BENCH=OFF -DLXI_SANITIZE=)
foreach(language C CXX)
  if(${language}_COMPILER)
    list(APPEND options -DCMAKE_${language}_COMPILER=${${language}_COMPILER})
  endif()
  if(LAUNCHER)
    list(APPEND options -DCMAKE_${language}_COMPILER_LAUNCHER=${LAUNCHER})
  endif()
endforeach()
if(LINKER)
  list(APPEND options -DLXI_LINKER=${LINKER})
endif()
if(CONFIGURED)
  if(NOT EXISTS ${BINARY}/CMakeCache.txt)
    message(FATAL_ERROR "other_build_kind.cmake: ${BINARY} is not a configured build tree")
  endif()
  file(STRINGS ${BINARY}/CMakeCache.txt lab_only REGEX "^LXI_LAB_ONLY:")
  string(REGEX REPLACE "^[^=]*=" "" lab_only "${lab_only}")
  if((lab_only AND NOT LAB_ONLY) OR (LAB_ONLY AND NOT lab_only))
    message(FATAL_ERROR "other_build_kind.cmake: ${BINARY} has LXI_LAB_ONLY=${lab_only}, "
                        "not the other kind of build (${LAB_ONLY})")
  endif()
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} ${options}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel 2 --target orvalis-cli
                        orvalis_search_probe remote_call lxi_demo
                COMMAND_ERROR_IS_FATAL ANY)
