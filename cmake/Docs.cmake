# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Optional target `docs`: HTML reference of the public headers, made by
# Doxygen from the headers themselves so that it cannot drift from them.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(LXI_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
  # Warnings fail the target when the build treats warnings as errors.
  if(LXI_WERROR)
    set(LXI_DOCS_WARN_AS_ERROR YES)
  else()
    set(LXI_DOCS_WARN_AS_ERROR NO)
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
    DEPENDS ${PROJECT_SOURCE_DIR}/bridge/include/tavren.h
            ${PROJECT_SOURCE_DIR}/cardapi/include/korva.h
    COMMENT "HTML reference of tavren.h and korva.h in ${PROJECT_BINARY_DIR}/docs/html"
    VERBATIM)
endif()
