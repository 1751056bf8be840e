// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A private network for tests: moves the calling process into a network
// namespace of its own, and builds the lab bridge in it, so that
// broadcasts, pings and connections to unit addresses never leave it.
//
// Call EnterPrivateNetwork before the process starts any thread: a
// namespace change applies to the calling thread and the threads and
// processes it creates afterwards. As root it unshares the network alone;
// otherwise it also makes a user namespace that maps the caller to root,
// where the kernel allows that.
#ifndef LAB_PRIVATE_NET_H_
#define LAB_PRIVATE_NET_H_

#include <cstdint>
#include <string>

namespace lxi_lab {

// The bridge "br0": the client side's address, the default route through
// the bridge (so 255.255.255.255 stays on it), and `units` more addresses
// from first_unit on, one per simulated unit. Without the default route an
// address beyond the prefix has no route at all (the ping tests need that).
struct Bridge {
  std::string client_address = "10.77.0.1";
  std::string first_unit = "10.77.1.1";
  uint32_t units = 0;
  int prefix = 16;
  bool default_route = true;
};

// Returns false with the reason when the namespace cannot be made.
bool EnterPrivateNetwork(std::string* error);
// Runs `ip` to build the bridge; returns false with the failing command.
bool BuildBridge(const Bridge& bridge, std::string* error);

// Both of the above: a private namespace holding the lab bridge.
bool EnterLab(const Bridge& bridge, std::string* error);

// A unit that is switched off, at `address` of `network` (a.b.c.d/p):
// frames to it leave through a veth pair whose peer answers nothing, and a
// static neighbour entry keeps ARP from failing, so a ping or a connect
// waits for its whole time-out and no error ever comes back. Call it in a
// private namespace; returns false with the failing command.
bool MakeBlackHole(const std::string& network, const std::string& address, std::string* error);

// True only when the current network namespace is a lab: the bridge's
// client address sits on br0, and no interface but loopback and br0
// exists. A program that was told it runs in a lab (by scripts/lab's
// environment) checks this before it broadcasts; otherwise says why not.
bool InLab(const Bridge& bridge, std::string* why);

// True when this process's network namespace is not the one the machine
// started with (process 1's): the weaker proof, for a lab whose network
// is a daemon's rather than a bridge of units.
bool InNetworkNamespaceOfItsOwn();

}  // namespace lxi_lab

#endif  // LAB_PRIVATE_NET_H_
