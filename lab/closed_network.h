// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Whether this process's network namespace is closed off from every real
// network: its only interfaces are loopback and bridges (a bridge's ports
// would be interfaces of the same namespace, so a bridge alone has no way
// out). The lab's namespaces look so; the machine's own never does.
//
// The guard of a lab-only build (LXI_LAB_ONLY): the front ends' core
// (app/private_network.cc) links this only in such a build.
#ifndef LAB_CLOSED_NETWORK_H_
#define LAB_CLOSED_NETWORK_H_

#include <string>

namespace lxi_lab {

// True when every interface is loopback or a bridge; otherwise false, with
// the first interface that could lead out (or the failing query) in `why`.
bool InsidePrivateNetwork(std::string* why);

}  // namespace lxi_lab

#endif  // LAB_CLOSED_NETWORK_H_
