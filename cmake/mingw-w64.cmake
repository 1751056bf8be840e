# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# compilers, whose C++ library has std::thread and std::mutex). The
# header-only dependencies (Asio, nlohmann-json, CLI11, toml++) are taken
# from the host's Debian -dev packages; nothing else of the host is linked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
set(CMAKE_AR ${mingw_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# The mingw-w64 system, then any root the caller gives (a Windows package
# unzipped, for example: -DCMAKE_FIND_ROOT_PATH=DIR).
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} ${CMAKE_FIND_ROOT_PATH})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only packages, through a folder of links to the host's headers
# (mingw/HostHeaders.cmake): never /usr/include itself.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "")

# Programs run under Wine where ctest runs them, and only inside the lab
# (windows/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../windows/wine-run CACHE STRING "")
