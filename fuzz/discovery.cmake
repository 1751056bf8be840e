# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Replies from the network during discovery: echo replies and TXT records.
foreach(name echo_reply dnssd_txt)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cc)
  target_link_libraries(fuzz_${name} PRIVATE tavren_objects tavren_internal)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  list(APPEND LXI_FUZZ_TARGETS fuzz_${name})
endforeach()
