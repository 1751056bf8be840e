// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Echo discovery: the broadcast that fills the available-unit list, the
// direct echo that asks one known host, and the copies out of the list.
//
// The broadcast names a TCP port in one UDP datagram to 255.255.255.255:9999;
// every unit that hears it connects back to that port and sends one echo
// reply (echo_reply.h). Replies are gathered for a window of at least
// 500 ms, each new unit going in at the head of the list.
//
// Every function here expects the caller to hold the library gate (shared
// at least) and sets LibraryError as it goes, except where a comment says
// otherwise. The broadcast holds the search lock while it runs, and takes
// the table lock only to empty and to fill the list: calls on sessions go
// on meanwhile.
#ifndef TAVREN_DISCOVERY_ECHO_H_
#define TAVREN_DISCOVERY_ECHO_H_

#include <cstdint>

#include "bridge/core/bridge_state.h"
#include "tavren.h"

namespace tavren {

inline constexpr int32_t kMinimumEchoWindowMs = 500;

// Empties the unit list, broadcasts the echo request and collects replies
// until the window has passed. Returns LibraryError: 0, or the code of the
// step that failed (the list is then empty and count untouched).
uint32_t EchoBroadcast(BridgeState& state, uint32_t port, int32_t window_ms, uint32_t* count)
    REQUIRES_SHARED(state.gate);

// Looks host up when it is a name, pings it, connects to its echo port and
// reads its reply into entry (written only on success). The time-out bounds
// the look-up, the ping, the connect and the reply each; a name that does
// not resolve in time is kHostUnavailable. Returns LibraryError.
uint32_t EchoDirect(BridgeState& state, const char* host, uint32_t port, uint32_t timeout_ms,
                    AvailableLXIEntry* entry) REQUIRES_SHARED(state.gate);

// Copies the unit at index into entry: 0, or kBadArgument for a null entry
// or an index outside the list. Leaves the result in LibraryError.
uint32_t CopyUnit(BridgeState& state, int32_t index, AvailableLXIEntry* entry)
    REQUIRES_SHARED(state.gate);

// The unit at index as separate values: 0, or 1 for an index outside the
// list or a null place. Texts are cut to the caller's sizes. LibraryError is
// not touched.
uint32_t CopyUnitFields(BridgeState& state, int32_t index, int32_t* value0, int32_t* value1,
                        int32_t* value2, int32_t* value3, char* identity, int32_t identity_size,
                        char* ip_address, int32_t ip_address_size) REQUIRES_SHARED(state.gate);

}  // namespace tavren

#endif  // TAVREN_DISCOVERY_ECHO_H_
