# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The rack library and orvalis-cli path against two simulated units in a
# private network the test makes for itself: a path across both units read
# back through card calls, refusals that move nothing, break before make,
# paths found by a second process, clearing.
if(TARGET sim_unit AND TARGET sarna AND TARGET orvalis-cli AND TARGET lab_support)
  add_executable(rack_lab_test ${CMAKE_CURRENT_LIST_DIR}/rack_lab_test.cc)
  target_link_libraries(rack_lab_test PRIVATE sarna korva tavren sim_unit lab_support
                                              nlohmann_json::nlohmann_json GTest::gtest)
  target_compile_definitions(rack_lab_test PRIVATE ORVALIS_CLI="$<TARGET_FILE:orvalis-cli>")
  add_dependencies(rack_lab_test orvalis-cli)
  add_test(NAME rack_lab_test COMMAND rack_lab_test)
  set_tests_properties(rack_lab_test PROPERTIES TIMEOUT 300)
endif()

# Named states, scans and the relays' wear against two simulated units:
# the relays each change moves counted by the cards themselves, break
# before make across the units, changes and scans that fail half-way.
if(TARGET sim_unit AND TARGET sarna AND TARGET orvalis-cli AND TARGET lab_support)
  add_executable(rack_states_lab_test ${CMAKE_CURRENT_LIST_DIR}/rack_states_lab_test.cc)
  target_link_libraries(rack_states_lab_test PRIVATE sarna korva tavren sim_unit lab_support
                                                     nlohmann_json::nlohmann_json GTest::gtest)
  target_compile_definitions(rack_states_lab_test PRIVATE ORVALIS_CLI="$<TARGET_FILE:orvalis-cli>")
  add_dependencies(rack_states_lab_test orvalis-cli)
  add_test(NAME rack_states_lab_test COMMAND rack_states_lab_test)
  set_tests_properties(rack_states_lab_test PROPERTIES TIMEOUT 300)
endif()
