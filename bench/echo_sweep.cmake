# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# One echo sweep of a /22 holding 200 simulated units, in a private network
# namespace the program makes for itself.
add_executable(echo_sweep_bench ${CMAKE_CURRENT_LIST_DIR}/echo_sweep_bench.cc)
target_link_libraries(echo_sweep_bench PRIVATE tavren_objects tavren_internal lab_support benchmark::benchmark)
target_include_directories(echo_sweep_bench PRIVATE ${PROJECT_SOURCE_DIR})
