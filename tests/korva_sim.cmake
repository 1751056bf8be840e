# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The card library against the unit simulator, remotely and through the
# simulated local driver (found through LD_LIBRARY_PATH by its file name).
# Its threads-on-unit-sessions case makes it a concurrency test: it runs
# under ThreadSanitizer too.
if(TARGET sim_unit AND TARGET morvex AND TARGET korva_objects)
  add_executable(korva_sim_test ${CMAKE_CURRENT_LIST_DIR}/korva_sim_test.cc)
  target_link_libraries(korva_sim_test PRIVATE korva_objects korva_internal tavren_objects tavren_internal sim_unit
                                               GTest::gtest_main)
  add_dependencies(korva_sim_test morvex)
  gtest_discover_tests(korva_sim_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${KORVA_SIM_DRIVER_DIR}" TIMEOUT 300
               LABELS concurrency)
  lxi_add_tsan_test(korva_sim_test)
endif()
