# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The card layer's round trip beside the bridge call it makes.
add_executable(korva_bench ${CMAKE_CURRENT_LIST_DIR}/korva_bench.cc)
target_link_libraries(korva_bench PRIVATE korva_objects korva_internal tavren_objects tavren_internal benchmark::benchmark)
target_include_directories(korva_bench PRIVATE ${PROJECT_SOURCE_DIR}/bridge/tests)
