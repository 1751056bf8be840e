# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The simulator's round trip for one small call beside a minimal blocking
# server answering the same bytes, from one client and from sixteen.
add_executable(sim_bench ${CMAKE_CURRENT_LIST_DIR}/sim_bench.cc)
target_link_libraries(sim_bench PRIVATE sim_unit benchmark::benchmark)
