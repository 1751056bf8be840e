// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Load and unload of the bridge library's process-wide state.
//
// The shared library calls Attach from its constructor and Detach from its
// destructor; tests that link the library's objects directly call them
// themselves, so that every "state missing" path can be reached.
#ifndef TAVREN_CORE_LIFECYCLE_H_
#define TAVREN_CORE_LIFECYCLE_H_

namespace tavren {

// First attach creates BridgeState and DeviceServiceState; later attaches
// only count.
void Attach();

// Last detach closes every open session (oldest first) and destroys the
// state; earlier detaches only count.
void Detach();

}  // namespace tavren

#endif  // TAVREN_CORE_LIFECYCLE_H_
