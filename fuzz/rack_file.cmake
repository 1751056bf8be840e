# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The rack file reader (TOML, bounded before the parser sees it) and the
# graph and rules it feeds.
if(TARGET orvalis_paths)
  add_executable(fuzz_rack_file ${CMAKE_CURRENT_LIST_DIR}/rack_file_fuzz.cc)
  target_link_libraries(fuzz_rack_file PRIVATE orvalis_paths)
  target_compile_options(fuzz_rack_file PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_rack_file PRIVATE -fsanitize=fuzzer)
  list(APPEND LXI_FUZZ_TARGETS fuzz_rack_file)
endif()
