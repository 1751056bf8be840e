# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# unitsim --rack and --replay with orvalis-cli on loopback (tests/sim_play.sh):
# the demo rack switched through the copy unitsim writes, a trace replayed
# to the same output, and a departure named at its call.
if(TARGET unitsim AND TARGET orvalis-cli)
  add_test(NAME sim_play COMMAND ${CMAKE_CURRENT_LIST_DIR}/sim_play.sh $<TARGET_FILE:unitsim>
                                 $<TARGET_FILE:orvalis-cli> ${PROJECT_SOURCE_DIR})
  set_tests_properties(sim_play PROPERTIES TIMEOUT 120)
endif()
