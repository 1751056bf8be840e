# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# One DNS-SD discovery of 200 units announced by a second avahi-daemon, with
# the browsing daemon freshly started and then warm. Runs under the DNS-SD
# lab script, which makes the namespaces and daemons:
#   bash bridge/discovery/tests/dnssd_lab.sh build/.../dnssd_bench [UNITS] [TIMEOUT_MS,...] [ROUNDS]
add_executable(dnssd_bench ${CMAKE_CURRENT_LIST_DIR}/dnssd_bench.cc)
target_link_libraries(dnssd_bench PRIVATE tavren_objects tavren_internal lab_support)
