# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Run by CPack after it has built the packages (CPACK_POST_BUILD_SCRIPTS),
# with CPACK_PACKAGE_FILES naming them; also runs alone:
#   cmake -DCPACK_PACKAGE_FILES="a.deb;b.deb" -P DebLdconfigTrigger.cmake
#
# CPack writes a postinst and a postrm that call ldconfig into every package
# holding a shared library under /usr/lib. A package that carries the
# ldconfig trigger (DEBIAN/triggers: activate-noawait ldconfig) has dpkg
# refresh the linker cache on installation and on removal already, as
# current Debian packages do; for such a package the two scripts are taken
# out again when they do nothing else, so that it ships no maintainer script
# at all. Other packages and other scripts are left as they are.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...), also when run alone with -P
find_program(lxi_dpkg_deb dpkg-deb)
if(NOT lxi_dpkg_deb)
  message(WARNING "dpkg-deb not found: the packages keep CPack's ldconfig calls")
  return()
endif()

# True when `script` holds nothing but CPack's ldconfig call and its frame.
function(lxi_only_ldconfig script result)
  file(STRINGS "${script}" lines)
  set(rest)
  set(calls FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "ldconfig")
      set(calls TRUE)
    elseif(NOT (line STREQUAL "" OR line MATCHES "^#!" OR line STREQUAL "set -e" OR
                line STREQUAL "fi" OR line MATCHES "^if \\[ \"\\$1\" = \"[a-z]+\" \\]; then$"))
      list(APPEND rest "${line}")
    endif()
  endforeach()
  if(calls AND NOT rest)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${lxi_dpkg_deb} --raw-extract "${package}" "${tree}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()
  set(changed FALSE)
  if(EXISTS "${tree}/DEBIAN/triggers")
    file(STRINGS "${tree}/DEBIAN/triggers" triggers)
    if("activate-noawait ldconfig" IN_LIST triggers)
      foreach(script postinst postrm)
        if(EXISTS "${tree}/DEBIAN/${script}")
          lxi_only_ldconfig("${tree}/DEBIAN/${script}" only)
          if(only)
            file(REMOVE "${tree}/DEBIAN/${script}")
            set(changed TRUE)
          endif()
        endif()
      endforeach()
    endif()
  endif()
  if(changed)
    execute_process(COMMAND ${lxi_dpkg_deb} --root-owner-group --build "${tree}" "${package}"
                    OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb could not build ${package} again")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
