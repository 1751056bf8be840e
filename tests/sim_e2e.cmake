# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The bridge library (the real shared object) against simulated units on
# loopback: ping, sessions, remote calls, device services, direct echo and
# the client's view of reply faults.
if(TARGET sim_unit AND TARGET tavren)
  add_executable(sim_e2e_test ${CMAKE_CURRENT_LIST_DIR}/sim_e2e_test.cc)
  target_link_libraries(sim_e2e_test PRIVATE tavren sim_unit GTest::gtest_main)
  gtest_discover_tests(sim_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
