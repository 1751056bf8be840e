# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Debian packages through CPack (cpack -G DEB in a Release build configured
# with -DCMAKE_INSTALL_PREFIX=/usr -DLXI_DEB_PACKAGES=ON; scripts/packages):
#   libtavren1, libkorva1   one shared library each, as Debian policy wants,
#                           so that each can move to a new SONAME alone
#   libtavren-korva-dev     headers, .so links, pkg-config and CMake files
#   libsarna1, libsarna-dev the rack library, and its development files
#   orvalis                 the finder and orvalis-cli
#   sarnad                  the station service and its systemd unit
#   unitsim                 the unit simulator
# Depends on system libraries come from dpkg-shlibdeps; Depends between these
# packages come from the component dependencies (exact version), since the
# libraries built here belong to no installed package dpkg-shlibdeps could
# name.
option(LXI_DEB_PACKAGES "Install the Debian package documents (copyright, changelog)" OFF)
# What users install must work on their networks: never a lab-only build.
if(LXI_DEB_PACKAGES AND LXI_LAB_ONLY)
  message(FATAL_ERROR "LXI_DEB_PACKAGES needs LXI_LAB_ONLY=OFF: the packages work on any network")
endif()

set(lxi_components libtavren libkorva dev)
set(lxi_package_libtavren libtavren${PROJECT_VERSION_MAJOR})
set(lxi_package_libkorva libkorva${PROJECT_VERSION_MAJOR})
set(lxi_package_dev libtavren-korva-dev)
if(TARGET sarna)
  list(APPEND lxi_components libsarna sarna_dev)
  set(lxi_package_libsarna libsarna${PROJECT_VERSION_MAJOR})
  set(lxi_package_sarna_dev libsarna-dev)
endif()
if(TARGET orvalis OR TARGET orvalis-cli)
  list(APPEND lxi_components orvalis)
  set(lxi_package_orvalis orvalis)
endif()
if(TARGET sarnad)
  list(APPEND lxi_components sarnad)
  set(lxi_package_sarnad sarnad)
endif()
if(TARGET unitsim)
  list(APPEND lxi_components unitsim)
  set(lxi_package_unitsim unitsim)
endif()

# Every Debian package carries its copyright and changelog under
# /usr/share/doc/<package>.
if(LXI_DEB_PACKAGES)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${CMAKE_COMMAND} -E copy ${lxi_packaging_dir}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
    COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${lxi_packaging_dir}/changelog VERBATIM)
  add_custom_target(package_documents ALL DEPENDS ${changelog})
  foreach(component IN LISTS lxi_components)
    install(FILES ${lxi_packaging_dir}/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${lxi_package_${component}}
            COMPONENT ${component})
  endforeach()
endif()

# Everything the packages hold, for a build limited to them.
add_custom_target(package_files)
foreach(target tavren korva sarna orvalis orvalis-cli sarnad unitsim man_pages package_documents)
  if(TARGET ${target})
    add_dependencies(package_files ${target})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalis)
set(CPACK_PACKAGE_VENDOR "The Orvalis developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drive PXI cards in LXI units over the network")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${lxi_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Orvalis developers <developers@orvalis.example.org>")
set(CPACK_DEBIAN_PACKAGE_SOURCE orvalis)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Where dpkg-shlibdeps finds this build's own libraries.
get_target_property(tavren_dir tavren BINARY_DIR)
get_target_property(korva_dir korva BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${tavren_dir} ${korva_dir})
if(TARGET sarna)
  get_target_property(sarna_dir sarna BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${sarna_dir})
endif()

foreach(component IN LISTS lxi_components)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${lxi_package_${component}})
endforeach()
set(CPACK_DEBIAN_LIBTAVREN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBKORVA_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBSARNA_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_SARNA_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_ORVALIS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_UNITSIM_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_SARNAD_PACKAGE_SECTION electronics)
# The libraries' packages refresh the linker cache through the ldconfig
# trigger alone: the postinst and postrm that CPack writes to call ldconfig
# are taken out again once the packages are built.
set(CPACK_DEBIAN_LIBTAVREN_PACKAGE_CONTROL_EXTRA ${lxi_packaging_dir}/debian/triggers)
set(CPACK_DEBIAN_LIBKORVA_PACKAGE_CONTROL_EXTRA ${lxi_packaging_dir}/debian/triggers)
set(CPACK_DEBIAN_LIBSARNA_PACKAGE_CONTROL_EXTRA ${lxi_packaging_dir}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebLdconfigTrigger.cmake)

# Descriptions: the synopsis, then the long description.
set(lxi_describe_libtavren "LXI bridge library
Tavren finds LXI units on the local network (UDP echo broadcast, DNS-SD),
pings them, opens sessions and carries remote calls to them.")
set(lxi_describe_libkorva "card API library for PXI cards in LXI units
Korva drives the PXI cards of LXI units over the network, and those of the
local system through its card driver, with the same card functions.")
set(lxi_describe_dev "development files of the Tavren and Korva libraries
C headers, development links, pkg-config files (tavren, korva) and CMake
packages (Tavren::tavren, Korva::korva).")
set(lxi_describe_libsarna "rack library: switch paths by channel name
Sarna reads a rack file that names the channels of a bench's switching
cards once, and connects and disconnects channels by name across cards and
LXI units, checking the rules (sources, exclusions, channels in use) before
any relay moves and reading every relay it moves back.")
set(lxi_describe_sarna_dev "development files of the Sarna rack library
C header (sarna.h), development link, pkg-config file (sarna) and CMake
package (Sarna::sarna).")
set(lxi_describe_orvalis "finder for LXI units and their PXI cards
Orvalis searches the network for LXI units, lists and diagnoses their PXI
cards and cycles the output switches of switching cards, in a Qt dialog
(orvalis) or from the command line (orvalis-cli).")
set(lxi_describe_sarnad "station service: one rack shared by many programs
sarnad owns a rack (its LXI units' sessions, its cards and the rules of its
paths) and serves it to many programs and hosts at once over JSON-RPC on a
Unix socket (and TCP with a token), with leases that name each path's
holder. A systemd unit (sarnad@RACK) comes with it, not enabled.")
set(lxi_describe_unitsim "simulated LXI units for tests
unitsim plays one or many LXI units with PXI cards in one process, each on
its own address, for tests and demonstrations without hardware.")
foreach(component IN LISTS lxi_components)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION ${lxi_describe_${component}})
endforeach()

include(CPack)
cpack_add_component(libtavren)
cpack_add_component(libkorva DEPENDS libtavren)
cpack_add_component(dev DEPENDS libtavren libkorva)
set(lxi_orvalis_depends libtavren libkorva)
if(lxi_package_libsarna)
  cpack_add_component(libsarna DEPENDS libtavren libkorva)
  cpack_add_component(sarna_dev DEPENDS libsarna dev)
  # orvalis-cli switches paths by name through the rack library.
  list(APPEND lxi_orvalis_depends libsarna)
endif()
if(lxi_package_orvalis)
  cpack_add_component(orvalis DEPENDS ${lxi_orvalis_depends})
endif()
if(lxi_package_sarnad)
  cpack_add_component(sarnad DEPENDS libtavren libkorva)
endif()
if(lxi_package_unitsim)
  cpack_add_component(unitsim)
endif()
