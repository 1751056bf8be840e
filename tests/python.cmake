# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The Python package's pytest suite against three simulated units in the
# lab (DNS-SD included), loading this tree's libraries. Needs Debian's
# python3 with python3-pytest (scripts/deps); left out without them.
find_program(LXI_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(LXI_PYTHON3 AND TARGET unitsim AND TARGET korva)
  execute_process(COMMAND ${LXI_PYTHON3} -c "import pytest" RESULT_VARIABLE lxi_no_pytest
                  OUTPUT_QUIET ERROR_QUIET)
  if(lxi_no_pytest EQUAL 0)
    set(python_test_env "LXI_UNITSIM=$<TARGET_FILE:unitsim>" "ORVALIS_LIBRARY_PATH=${PROJECT_BINARY_DIR}"
                        "PYTHONDONTWRITEBYTECODE=1")
    if(TARGET sarnad)
      # test_station.py starts a station service of its own.
      list(APPEND python_test_env "LXI_SARNAD=$<TARGET_FILE:sarnad>")
    endif()
    lxi_interpreter_runner(python_runner)
    # The tests' temporary folders in this tree: under the default, every
    # run of the machine's user shares /tmp/pytest-of-USER, and each run
    # deletes all but the newest three of the folders there.
    add_test(NAME python_orvalis
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/lab run --dns-sd --units 3 -- ${python_runner}
                     ${LXI_PYTHON3} -m pytest -q -p no:cacheprovider
                     --basetemp=${PROJECT_BINARY_DIR}/python-tests-tmp ${PROJECT_SOURCE_DIR}/python/tests)
    # COST: one of the suite's longest tests (about 35 s), started first.
    set_tests_properties(python_orvalis PROPERTIES ENVIRONMENT "${python_test_env}" TIMEOUT 300
                                                   COST 35)
  endif()
endif()
