# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The simulator's other inputs: its JSON configuration, the echo request
# datagram, and the call trace unitsim --replay reads.
if(TARGET sim_unit)
  foreach(name sim_config echo_request)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cc)
    target_link_libraries(fuzz_${name} PRIVATE sim_unit)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    list(APPEND LXI_FUZZ_TARGETS fuzz_${name})
  endforeach()
endif()
if(TARGET sim_play)
  add_executable(fuzz_sim_trace ${CMAKE_CURRENT_LIST_DIR}/sim_trace_fuzz.cc)
  target_link_libraries(fuzz_sim_trace PRIVATE sim_play)
  target_compile_options(fuzz_sim_trace PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_sim_trace PRIVATE -fsanitize=fuzzer)
  list(APPEND LXI_FUZZ_TARGETS fuzz_sim_trace)
endif()
