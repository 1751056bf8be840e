# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The lab with DNS-SD end to end: scripts/lab run --dns-sd brings up a
# private bus and avahi-daemon, unitsim announces three units, and the
# bridge's DNS-SD discovery finds them. Needs root for the lab's mount
# namespace; skipped (77) where the lab cannot be made.
if(TARGET unitsim AND TARGET tavren)
  add_executable(lab_dns_sd_check ${CMAKE_CURRENT_LIST_DIR}/lab_dns_sd_check.cc)
  target_link_libraries(lab_dns_sd_check PRIVATE tavren lab_support GTest::gtest_main)
  add_test(NAME lab_dns_sd
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/lab run --dns-sd --units 3 --
                   $<TARGET_FILE:lab_dns_sd_check>)
  set_tests_properties(lab_dns_sd PROPERTIES ENVIRONMENT "LXI_UNITSIM=$<TARGET_FILE:unitsim>"
                                             TIMEOUT 180)
endif()
