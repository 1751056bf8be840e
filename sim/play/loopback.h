// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// unitsim --loopback: the units on loopback addresses alone (127.0.1.1 and
// on), where any user may bind them without root or a namespace, and no
// listener of the host on any other address.
//
// Thread safety: free functions of plain values.
#ifndef SIM_PLAY_LOOPBACK_H_
#define SIM_PLAY_LOOPBACK_H_

#include <string>

#include "sim/unit/unit_config.h"

namespace sim::play {

inline constexpr const char* kFirstLoopbackAddress = "127.0.1.1";

// Whether a dotted address is in 127.0.0.0/8.
bool IsLoopback(const std::string& address);

// Places the units at `first` and the addresses after it, and turns the
// UDP echo responder off (it listens on every address, and broadcasts
// never reach loopback). Throws std::runtime_error when `first` or the
// last unit's address is not in 127.0.0.0/8.
void PlaceOnLoopback(HostConfig& config, const std::string& first);

}  // namespace sim::play

#endif  // SIM_PLAY_LOOPBACK_H_
