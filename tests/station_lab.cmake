# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The station service against two simulated units in a private network the
# test makes for itself, with client processes of its own: station_client
# (a program on sarna.h alone, which the benchmark runs too) and
# orvalis-cli.
if(TARGET sim_unit AND TARGET sarna AND TARGET sarnad AND TARGET orvalis-cli AND TARGET lab_support)
  add_executable(station_client ${CMAKE_CURRENT_LIST_DIR}/station_client.cc)
  target_link_libraries(station_client PRIVATE sarna nlohmann_json::nlohmann_json)

  # The bench's certificates are made as docs/station.md makes them.
  find_program(LXI_OPENSSL_PROGRAM openssl REQUIRED)
  add_executable(station_lab_test ${CMAKE_CURRENT_LIST_DIR}/station_lab_test.cc)
  target_link_libraries(station_lab_test PRIVATE sarna korva tavren sim_unit lab_support
                                                 nlohmann_json::nlohmann_json GTest::gtest)
  target_compile_definitions(station_lab_test PRIVATE
    ORVALIS_CLI="$<TARGET_FILE:orvalis-cli>"
    SARNAD="$<TARGET_FILE:sarnad>"
    OPENSSL_PROGRAM="${LXI_OPENSSL_PROGRAM}"
    STATION_CLIENT="$<TARGET_FILE:station_client>")
  add_dependencies(station_lab_test orvalis-cli sarnad station_client)
  add_test(NAME station_lab_test COMMAND station_lab_test)
  # COST: about 10 s, started early.
  set_tests_properties(station_lab_test PROPERTIES TIMEOUT 300 COST 10)
endif()
