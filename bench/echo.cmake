# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# One echo broadcast answered by 1000 simulated units, each from its own
# address, in a private network namespace the program makes for itself.
add_executable(echo_bench ${CMAKE_CURRENT_LIST_DIR}/echo_bench.cc)
target_link_libraries(echo_bench PRIVATE tavren_objects tavren_internal lab_support)
