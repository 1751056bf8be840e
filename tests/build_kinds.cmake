# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Both kinds of build on a network like a user's (a veth pair, no bridge):
# this tree's own and the other kind, built by the fixture
# other_build_kind from the same sources into a tree of its own (the
# programs the test runs and the libraries under them; a few minutes the
# first time, then only what changed). LXI_OTHER_KIND_TREE names a tree of
# the other kind already configured instead (scripts/test --full gives the
# packages' tree, build/pkg): the fixture builds the programs there.
set(LXI_OTHER_KIND_TREE "" CACHE PATH
    "A configured tree of the other kind of build for network_by_build_kind; empty: one of its own")
if(TARGET orvalis-cli AND TARGET orvalis_search_probe AND TARGET unitsim AND TARGET remote_call
   AND TARGET lxi_demo)
  set(lxi_other_configured OFF)
  if(LXI_OTHER_KIND_TREE)
    set(lxi_other_tree ${LXI_OTHER_KIND_TREE})
    set(lxi_other_configured ON)
  endif()
  if(LXI_LAB_ONLY)
    set(lxi_other_lab_only OFF)
    if(NOT lxi_other_configured)
      set(lxi_other_tree ${PROJECT_BINARY_DIR}/any-network)
    endif()
    set(lxi_kind_trees ${lxi_other_tree} ${PROJECT_BINARY_DIR})
  else()
    set(lxi_other_lab_only ON)
    if(NOT lxi_other_configured)
      set(lxi_other_tree ${PROJECT_BINARY_DIR}/lab-only)
    endif()
    set(lxi_kind_trees ${PROJECT_BINARY_DIR} ${lxi_other_tree})
  endif()
  add_test(NAME other_build_kind
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${lxi_other_tree}
            -DLAB_ONLY=${lxi_other_lab_only} -DGENERATOR=${CMAKE_GENERATOR}
            -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER} -DLINKER=${LXI_LINKER} -DWERROR=${LXI_WERROR}
            -DCONFIGURED=${lxi_other_configured}
            -P ${CMAKE_CURRENT_LIST_DIR}/safety/other_build_kind.cmake)
  set_tests_properties(other_build_kind PROPERTIES FIXTURES_SETUP other_build_kind
                                                   TIMEOUT 1800 PROCESSORS 2)
  add_test(NAME network_by_build_kind
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/safety/network_by_build_kind.sh $<TARGET_FILE:unitsim>
            ${lxi_kind_trees})
  set_tests_properties(network_by_build_kind PROPERTIES FIXTURES_REQUIRED other_build_kind
                                                        TIMEOUT 300)
endif()
