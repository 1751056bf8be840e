# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Every program that broadcasts, announces or connects beyond loopback when
# the lab's variables say "lab" refuses where the network is not one: the
# benchmarks and the lab's own tools always, the examples in a lab-only
# build. Added once every directory is read, so that the benchmarks count
# too.
function(lxi_add_refuse_outside_lab_test)
  set(names echo_bench lab_dns_sd_check)
  if(LXI_LAB_ONLY)
    list(APPEND names lxi_demo remote_call switch_path)
  endif()
  set(programs)
  foreach(name ${names})
    if(TARGET ${name})
      list(APPEND programs ${name}=$<TARGET_FILE:${name}>)
    endif()
  endforeach()
  if(LXI_LAB_ONLY AND TARGET orvalis-cli)
    list(APPEND programs orvalis_cli_path=$<TARGET_FILE:orvalis-cli>)
  endif()
  if(LXI_LAB_ONLY AND TARGET sarnad)
    list(APPEND programs sarnad=$<TARGET_FILE:sarnad>)
  endif()
  if(TARGET unitsim)
    list(APPEND programs unitsim_announce=$<TARGET_FILE:unitsim>)
  endif()
  add_test(NAME refuse_outside_lab
           COMMAND ${PROJECT_SOURCE_DIR}/tests/safety/refuse_outside_lab.sh ${programs})
  set_tests_properties(refuse_outside_lab PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "SKIP ")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL lxi_add_refuse_outside_lab_test)
