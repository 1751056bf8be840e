# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The host's header-only packages for the Windows tree. Their own package
# files name /usr/include, which would put the host's C library before
# mingw-w64's; instead each header folder is linked into one folder of the
# build tree (host-include), and that alone is on the include path.
#   lxi_host_headers(NAME...)  links /usr/include/NAME for each NAME
set(LXI_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-include)
function(lxi_host_headers)
  file(MAKE_DIRECTORY ${LXI_HOST_HEADERS})
  foreach(name ${ARGN})
    if(NOT EXISTS ${LXI_HOST_HEADERS}/${name})
      file(CREATE_LINK /usr/include/${name} ${LXI_HOST_HEADERS}/${name} SYMBOLIC)
    endif()
  endforeach()
endfunction()
