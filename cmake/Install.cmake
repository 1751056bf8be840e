# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# What `cmake --install` puts in place: the three shared libraries with their
# headers, pkg-config and CMake package files, the finder with its desktop
# entry and icons, the command-line program and the unit simulator with their
# manual pages. Included last, after every directory has made its targets.
# Tests, benchmarks, the simulated local driver and every internal library
# stay out. Components: libtavren, libkorva, libsarna (one shared library
# each), dev (Tavren's and Korva's development files), sarna_dev (Sarna's),
# orvalis (both finder programs), sarnad (the station service), unitsim.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(lxi_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(lxi_man_dir ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${lxi_man_dir})

# --- The libraries ---
# Shared objects are not programs: installed without the execute bits. The
# development link (libX.so) goes with the headers.
foreach(lib tavren korva)
  install(TARGETS ${lib}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            COMPONENT lib${lib} NAMELINK_COMPONENT dev)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/bridge/include/tavren.h
              ${PROJECT_SOURCE_DIR}/cardapi/include/korva.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The rack library, over the card library, has packages of its own.
if(TARGET sarna)
  install(TARGETS sarna
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            COMPONENT libsarna NAMELINK_COMPONENT sarna_dev)
  install(FILES ${PROJECT_SOURCE_DIR}/rack/include/sarna.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sarna_dev)
endif()

# pkg-config and CMake package files. The imported targets are written by
# hand: an export set would have to carry the internal static libraries the
# shared ones are built from, which consumers never link.
set(LXI_TAVREN_FILE libtavren.so.${PROJECT_VERSION})
set(LXI_TAVREN_SONAME libtavren.so.${PROJECT_VERSION_MAJOR})
set(LXI_KORVA_FILE libkorva.so.${PROJECT_VERSION})
set(LXI_KORVA_SONAME libkorva.so.${PROJECT_VERSION_MAJOR})
set(LXI_SARNA_FILE libsarna.so.${PROJECT_VERSION})
set(LXI_SARNA_SONAME libsarna.so.${PROJECT_VERSION_MAJOR})
# The pkg-config files name their prefix from where they lie (${pcfiledir}),
# so that a tree installed with `cmake --install --prefix DIR`, or moved
# after, still points at itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(LXI_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH lxi_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" lxi_pc_up "${lxi_pc_up}")
  set(LXI_PC_PREFIX "\${pcfiledir}/${lxi_pc_up}")
endif()
foreach(package Tavren Korva Sarna)
  string(TOLOWER ${package} lib)
  set(component dev)
  if(package STREQUAL Sarna)
    if(NOT TARGET sarna)
      continue()
    endif()
    set(component sarna_dev)
  endif()
  configure_file(${lxi_packaging_dir}/${lib}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})

  set(config_dir ${PROJECT_BINARY_DIR}/cmake-package/${package})
  configure_package_config_file(${lxi_packaging_dir}/${package}Config.cmake.in
    ${config_dir}/${package}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package}
    PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  # A program built against 1.x runs with any later 1.y (versioned symbols).
  write_basic_package_version_file(${config_dir}/${package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${config_dir}/${package}Config.cmake ${config_dir}/${package}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package} COMPONENT ${component})
endforeach()

# --- Manual pages, compressed as Debian wants them ---
# lxi_man_page(NAME [PROGRAM target DESCRIPTION text [INCLUDE file]]
#              [SOURCE file]): from a hand-written page, or made by help2man
# from the built program's --help, with the sections of an include file.
find_program(LXI_HELP2MAN help2man)
set(lxi_man_pages)
function(lxi_man_page name)
  cmake_parse_arguments(arg "" "PROGRAM;DESCRIPTION;SOURCE;INCLUDE;COMPONENT" "" ${ARGN})
  set(page ${lxi_man_dir}/${name}.1)
  if(arg_SOURCE)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${arg_SOURCE} ${page}
      COMMAND gzip -9nf ${page}
      DEPENDS ${arg_SOURCE} VERBATIM)
  elseif(LXI_HELP2MAN)
    set(include)
    if(arg_INCLUDE)
      set(include --include=${arg_INCLUDE})
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${LXI_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --name=${arg_DESCRIPTION} ${include}
              --output=${page} $<TARGET_FILE:${arg_PROGRAM}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${arg_PROGRAM} ${arg_INCLUDE} VERBATIM)
  else()
    message(STATUS "help2man not found: no manual page for ${name}")
    return()
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${arg_COMPONENT})
  set(lxi_man_pages ${lxi_man_pages} ${page}.gz PARENT_SCOPE)
endfunction()

# --- Programs ---
if(TARGET orvalis)
  install(TARGETS orvalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT orvalis)
  install(FILES ${lxi_packaging_dir}/orvalis.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT orvalis)
  set(icons ${PROJECT_SOURCE_DIR}/finder/resources)
  install(FILES ${icons}/orvalis.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT orvalis)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${icons}/orvalis-${size}.png RENAME orvalis.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT orvalis)
  endforeach()
  lxi_man_page(orvalis SOURCE ${lxi_packaging_dir}/orvalis.1 COMPONENT orvalis)
endif()
if(TARGET orvalis-cli)
  install(TARGETS orvalis-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT orvalis)
  # The include file adds a section per subcommand, read from the
  # subcommands' --help.
  set(cli_sections ${lxi_man_dir}/orvalis-cli.h2m)
  add_custom_command(OUTPUT ${cli_sections}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:orvalis-cli>
            -DSTATIC=${lxi_packaging_dir}/orvalis-cli.h2m -DOUTPUT=${cli_sections}
            -P ${PROJECT_SOURCE_DIR}/cmake/CliManSections.cmake
    DEPENDS orvalis-cli ${lxi_packaging_dir}/orvalis-cli.h2m
            ${PROJECT_SOURCE_DIR}/cmake/CliManSections.cmake
    VERBATIM)
  lxi_man_page(orvalis-cli PROGRAM orvalis-cli COMPONENT orvalis
               DESCRIPTION "find LXI units and diagnose their PXI cards from the command line"
               INCLUDE ${cli_sections})
  if(LXI_BUILD_TESTS AND LXI_HELP2MAN)
    # Every subcommand's subsection, options and examples, and its --help's.
    add_test(NAME orvalis_cli_man_page
             COMMAND ${PROJECT_SOURCE_DIR}/cli/tests/man_page_test.sh $<TARGET_FILE:orvalis-cli>
                     ${lxi_man_dir}/orvalis-cli.1.gz)
  endif()
endif()
if(TARGET sarnad)
  # The station service, with its systemd unit (installed, not enabled).
  install(TARGETS sarnad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sarnad)
  install(FILES ${lxi_packaging_dir}/sarnad@.service DESTINATION lib/systemd/system
          COMPONENT sarnad)
  lxi_man_page(sarnad PROGRAM sarnad COMPONENT sarnad
               DESCRIPTION "station service: one rack shared by many programs, with leases"
               INCLUDE ${lxi_packaging_dir}/sarnad.h2m)
endif()
if(TARGET unitsim)
  install(TARGETS unitsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT unitsim)
  lxi_man_page(unitsim PROGRAM unitsim COMPONENT unitsim
               DESCRIPTION "simulated LXI units for tests and demonstrations")
endif()
# Built with the default targets, so that an install after a plain build
# finds them.
add_custom_target(man_pages ALL DEPENDS ${lxi_man_pages})
