# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Paths by name: one connect across two units that answer after 5 ms, and
# the rules' check on four 64 x 64 matrices joined by wires; each printed
# against its goal. The connect runs in a private network namespace the
# program makes for itself.
if(TARGET lab_support AND TARGET sarna AND TARGET sim_unit)
  add_executable(paths_bench ${CMAKE_CURRENT_LIST_DIR}/paths_bench.cc)
  target_link_libraries(paths_bench PRIVATE sarna orvalis_paths sim_unit lab_support
                                            benchmark::benchmark)
endif()
