// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Whether this process's network namespace is closed off from every real
// network: its only interfaces are loopback and bridges (a bridge's ports
// would be interfaces of the same namespace, so a bridge alone has no way
// out). The lab's namespaces look so; the machine's own never does.
//
// A lab-only build (the CMake option LXI_LAB_ONLY, on in the builds the
// project's own scripts make for tests, demos and screenshots) sends beyond
// loopback only where this holds, so that nothing run from a development
// tree reaches a real network by mistake. Any other build, the shipped
// programs among them, works on whatever network the machine has.
#ifndef APP_PRIVATE_NETWORK_H_
#define APP_PRIVATE_NETWORK_H_

#include <string>

namespace orvalis {

// True when every interface is loopback or a bridge; otherwise false, with
// the first interface that could lead out (or the failing query) in `why`.
bool InsidePrivateNetwork(std::string* why);

// Whether this is a lab-only build.
bool LabOnlyBuild();

// Whether this process may send beyond loopback: always in a build for any
// network; in a lab-only build only inside a private network, and otherwise
// false with the reason in `why`.
bool MayReachNetwork(std::string* why);

}  // namespace orvalis

#endif  // APP_PRIVATE_NETWORK_H_
