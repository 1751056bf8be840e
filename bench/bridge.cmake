# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The bridge's remote-call round trip against plain send/recv.
add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cc)
target_link_libraries(bridge_bench PRIVATE tavren_objects tavren_internal benchmark::benchmark)
target_include_directories(bridge_bench PRIVATE ${PROJECT_SOURCE_DIR}/bridge/tests)
# The program replaces operator new and delete to count allocations; GCC
# then mistakes the library's own new/delete pairs for mismatched ones.
target_compile_options(bridge_bench PRIVATE -Wno-mismatched-new-delete)
