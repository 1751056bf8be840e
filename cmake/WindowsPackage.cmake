# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The zip of the Windows build (cpack -G ZIP in build/windows; scripts/windows
# makes it): bin/ the DLLs and orvalis-cli.exe, lib/ their import libraries
# and CMake package files (find_package(Tavren), Korva, Sarna), include/ the
# public headers, and the licence. Nothing of the tests or the lab.
include(CMakePackageConfigHelpers)

set(LXI_BIN_DIR bin)
set(LXI_LIB_DIR lib)
set(LXI_INCLUDE_DIR include)
install(TARGETS orvalis-cli RUNTIME DESTINATION ${LXI_BIN_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# lxi_windows_package(PACKAGE LIB HEADER [DEPENDS PACKAGE...])
function(lxi_windows_package LXI_PACKAGE LXI_LIB header)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  install(TARGETS ${LXI_LIB} RUNTIME DESTINATION ${LXI_BIN_DIR} ARCHIVE DESTINATION ${LXI_LIB_DIR})
  install(FILES ${header} DESTINATION ${LXI_INCLUDE_DIR})
  set(LXI_DEPENDS ${arg_DEPENDS})
  set(LXI_DEPENDS_TARGETS)
  set(LXI_DEPENDS_TEXT)
  foreach(dependency ${arg_DEPENDS})
    string(TOLOWER ${dependency} lib)
    list(APPEND LXI_DEPENDS_TARGETS ${dependency}::${lib})
    string(APPEND LXI_DEPENDS_TEXT ", which brings ${dependency}::${lib} along")
  endforeach()
  set(dir ${PROJECT_BINARY_DIR}/cmake-package/${LXI_PACKAGE})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/windows/LibraryConfig.cmake.in
    ${dir}/${LXI_PACKAGE}Config.cmake
    INSTALL_DESTINATION ${LXI_LIB_DIR}/cmake/${LXI_PACKAGE}
    PATH_VARS LXI_BIN_DIR LXI_LIB_DIR LXI_INCLUDE_DIR)
  write_basic_package_version_file(${dir}/${LXI_PACKAGE}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${dir}/${LXI_PACKAGE}Config.cmake ${dir}/${LXI_PACKAGE}ConfigVersion.cmake
          DESTINATION ${LXI_LIB_DIR}/cmake/${LXI_PACKAGE})
endfunction()

lxi_windows_package(Tavren tavren ${PROJECT_SOURCE_DIR}/bridge/include/tavren.h)
lxi_windows_package(Korva korva ${PROJECT_SOURCE_DIR}/cardapi/include/korva.h DEPENDS Tavren)
if(TARGET sarna)
  lxi_windows_package(Sarna sarna ${PROJECT_SOURCE_DIR}/rack/include/sarna.h DEPENDS Korva Tavren)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvalis)
set(CPACK_PACKAGE_VENDOR "The Orvalis developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
