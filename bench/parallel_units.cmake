# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Units in parallel: a healthy unit's worst call while another thread waits
# on a slow unit, a switched-off one or a search, and calls to eight slow
# units from one thread against eight, in a private network namespace the
# program makes for itself.
if(TARGET lab_support AND TARGET korva_objects)
  add_executable(parallel_units_bench ${CMAKE_CURRENT_LIST_DIR}/parallel_units_bench.cc)
  target_link_libraries(parallel_units_bench PRIVATE korva_objects korva_internal tavren_objects
                                                     tavren_internal lab_support benchmark::benchmark)
  target_include_directories(parallel_units_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
