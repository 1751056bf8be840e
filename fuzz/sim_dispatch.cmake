# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Requests the simulator takes from its clients.
if(TARGET sim_unit)
  add_executable(fuzz_sim_dispatch ${CMAKE_CURRENT_LIST_DIR}/sim_dispatch_fuzz.cc)
  target_link_libraries(fuzz_sim_dispatch PRIVATE sim_unit)
  target_compile_options(fuzz_sim_dispatch PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_sim_dispatch PRIVATE -fsanitize=fuzzer)
  list(APPEND LXI_FUZZ_TARGETS fuzz_sim_dispatch)
endif()
