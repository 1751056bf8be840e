# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Reply decoding: received bytes and a receive format from the fuzzer.
add_executable(fuzz_reply_decoder ${CMAKE_CURRENT_LIST_DIR}/reply_decoder_fuzz.cc)
target_link_libraries(fuzz_reply_decoder PRIVATE tavren_objects tavren_internal)
target_compile_options(fuzz_reply_decoder PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_reply_decoder PRIVATE -fsanitize=fuzzer)
list(APPEND LXI_FUZZ_TARGETS fuzz_reply_decoder)
