# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# scripts/lab's answers to mistakes (one line, non-zero exit), its choice of
# unitsim, and the clean-up after a failed or interrupted "up"; fake unitsim
# programs, so it needs no build. Skipped (77) without root.
add_test(NAME lab_script_errors COMMAND ${CMAKE_CURRENT_LIST_DIR}/lab_script_errors.sh)
set_tests_properties(lab_script_errors PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

# scripts/demo --help is its usage on stdout and a success; an unknown
# argument is named on stderr, with the usage, and exits 2. Neither builds.
add_test(NAME demo_script_usage COMMAND ${CMAKE_CURRENT_LIST_DIR}/demo_script_usage.sh)

# The labs that start daemons (scripts/lab run --dns-sd, the bridge's DNS-SD
# lab) leave no process behind after TERM, or after SIGKILL of their whole
# tree (ctest's time-out). Skipped (77) without root or the daemons.
if(TARGET unitsim)
  add_test(NAME lab_cleanup COMMAND ${CMAKE_CURRENT_LIST_DIR}/lab_cleanup.sh $<TARGET_FILE:unitsim>)
  # COST: the two labs come up four times (about 15 s), started early.
  set_tests_properties(lab_cleanup PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 COST 15)
endif()

# scripts/lab run --rack: the units and cards of a rack file in the lab, and
# the copy of the rack the command is given; its mistakes. Skipped (77)
# where no namespace can be made.
if(TARGET unitsim AND TARGET orvalis-cli)
  add_test(NAME lab_rack COMMAND ${CMAKE_CURRENT_LIST_DIR}/lab_rack.sh $<TARGET_FILE:unitsim>
                                 $<TARGET_FILE:orvalis-cli>)
  set_tests_properties(lab_rack PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
