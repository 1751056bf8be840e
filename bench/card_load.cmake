# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Card calls under load: 256 sessions over 16 simulated units from 8 threads,
# beside one thread on one session, in a private network namespace the
# program makes for itself.
if(TARGET lab_support AND TARGET korva_objects)
  add_executable(card_load_bench ${CMAKE_CURRENT_LIST_DIR}/card_load_bench.cc)
  target_link_libraries(card_load_bench PRIVATE korva_objects korva_internal tavren_objects
                                                tavren_internal lab_support benchmark::benchmark)
  target_include_directories(card_load_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
