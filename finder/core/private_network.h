// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Whether this process's network namespace is closed off from every real
// network: its only interfaces are loopback and bridges (a bridge's ports
// would be interfaces of the same namespace, so a bridge alone has no way
// out). The lab's namespaces look so; the machine's own never does. The
// finder broadcasts only where this holds.
#ifndef FINDER_CORE_PRIVATE_NETWORK_H_
#define FINDER_CORE_PRIVATE_NETWORK_H_

#include <string>

namespace orvalis {

// True when every interface is loopback or a bridge; otherwise false, with
// the first interface that could lead out (or the failing query) in `why`.
bool InsidePrivateNetwork(std::string* why);

}  // namespace orvalis

#endif  // FINDER_CORE_PRIVATE_NETWORK_H_
