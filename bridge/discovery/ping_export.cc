/*
 * Pings a host for the caller, returning 1 or 0; without a bridge state it stores 0x1001 and
 * returns 0.
 */
#include "core/bridge_state.h"
#include "discovery/ping.h"
#include "tavren.h"

uint8_t TAVREN_Ping(const char* host, uint32_t timeoutMs) noexcept {
  tavren::BridgeState* state = tavren::Bridge();
  if (state == nullptr) {
    tavren::SetGlobalLastError(0x1001);
    return 0;
  }
  tavren::SetGlobalLastError(0);
  tavren::ScopedEnter lock(*state);
  return tavren::Ping(host, timeoutMs) ? 1 : 0;
}
