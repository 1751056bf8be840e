# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# CLI11 for the Windows tree, from the host's header-only package.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
lxi_host_headers(CLI)
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${LXI_HOST_HEADERS})
endif()
