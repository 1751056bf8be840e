// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A lab-only build (the CMake option LXI_LAB_ONLY, on in the builds the
// project's own scripts make for tests, demos and screenshots) sends beyond
// loopback only from a private network, one whose interfaces are loopback
// and bridges alone (lxi_lab::InsidePrivateNetwork of lab/closed_network.h,
// linked in such a build alone), so that nothing run from a development
// tree reaches a real network by mistake. Any other build, the shipped
// programs among them, works on whatever network the machine has.
#ifndef CLIENT_PRIVATE_NETWORK_H_
#define CLIENT_PRIVATE_NETWORK_H_

#include <string>

namespace orvalis::client {

// Whether this is a lab-only build.
bool LabOnlyBuild();

// Whether this process may send beyond loopback: always in a build for any
// network; in a lab-only build only inside a private network, and otherwise
// false with the reason in `why`.
bool MayReachNetwork(std::string* why);

// Whether `address` is an IPv4 address of 127.0.0.0/8, which every build
// may reach: traffic to it never leaves the machine.
bool IsLoopbackAddress(const std::string& address);

}  // namespace orvalis::client

#endif  // CLIENT_PRIVATE_NETWORK_H_
