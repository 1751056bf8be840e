# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The station service's reading of its clients: framing, JSON-RPC requests
# and the lease rules they reach, over a rack in memory.
if(TARGET orvalis_station_server)
  add_executable(fuzz_station_request ${CMAKE_CURRENT_LIST_DIR}/station_request_fuzz.cc)
  target_link_libraries(fuzz_station_request PRIVATE orvalis_station_server)
  target_compile_options(fuzz_station_request PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_station_request PRIVATE -fsanitize=fuzzer)
  list(APPEND LXI_FUZZ_TARGETS fuzz_station_request)
endif()
