# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The install road end to end (tests/install/install_test.sh): the installed
# tree, the example built against it through pkg-config and find_package, and
# its card calls to the installed unitsim on loopback.
set(lxi_installed_targets)
foreach(target orvalis orvalis-cli sarnad unitsim)
  if(TARGET ${target})
    list(APPEND lxi_installed_targets ${target})
  endif()
endforeach()
include(GNUInstallDirs)
list(JOIN lxi_installed_targets " " lxi_installed_targets)
set(lxi_install_test_flags)
set(lxi_install_link_flags)
if(LXI_SANITIZE)
  set(lxi_install_test_flags -fsanitize=${LXI_SANITIZE})
  list(JOIN LXI_C_SANITIZER_LINK_FLAGS " " lxi_install_link_flags)
endif()
add_test(NAME install_tree_and_consumers
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/install_test.sh ${PROJECT_BINARY_DIR}
          ${PROJECT_SOURCE_DIR} ${CMAKE_INSTALL_LIBDIR} "${lxi_installed_targets}"
          "${lxi_install_test_flags}" "${lxi_install_link_flags}")
set_tests_properties(install_tree_and_consumers PROPERTIES
  ENVIRONMENT "CC=${CMAKE_C_COMPILER}" TIMEOUT 120)

# The Debian packages' maintainer scripts: CPack's ldconfig calls taken out
# of the packages that carry the ldconfig trigger (cmake/DebLdconfigTrigger.cmake).
add_test(NAME deb_ldconfig_trigger
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/deb_ldconfig_trigger.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(deb_ldconfig_trigger PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
