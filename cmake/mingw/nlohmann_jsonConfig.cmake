# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# nlohmann-json for the Windows tree, from the host's header-only package.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
lxi_host_headers(nlohmann)
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${LXI_HOST_HEADERS})
endif()
