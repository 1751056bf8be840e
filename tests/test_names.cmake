# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Every parameterised GoogleTest case reads as words in ctest's listing (its
# name and its GetParam()), never as the bytes of a case struct.
add_test(NAME gtest_cases_read_as_words
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/test_names.sh ${CMAKE_CTEST_COMMAND}
                 ${PROJECT_BINARY_DIR})
