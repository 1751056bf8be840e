// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/bridge_state.h"
#include "bridge/core/export_frame.h"
#include "bridge/core/messages.h"
#include "bridge/core/ping.h"
#include "common/fair_locks.h"
#include "tavren.h"

uint8_t TAVREN_Ping(const char* host, uint32_t timeoutMs) noexcept {
  // The ping needs no state of the library; it enters through the gate like
  // every export, so that TAVREN_Lock keeps it out, and waits for its
  // answer outside it.
  return tavren::ClearedAndLocked(
      [&](tavren::BridgeState& /*state*/) -> uint8_t {
        const tavren::OutsideGate outside;
        switch (tavren::Ping(host, timeoutMs)) {
          case tavren::PingResult::kAnswered:
            return 1;
          case tavren::PingResult::kNoSocket:
            // Not the host's answer: the process could not ask.
            tavren::SetGlobalLastError(tavren::kOutOfDescriptors);
            return 0;
          case tavren::PingResult::kUnanswered:
            break;
        }
        return 0;
      },
      uint8_t{0});
}
