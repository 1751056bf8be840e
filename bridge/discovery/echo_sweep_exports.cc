// The echo sweep export: checks the state, takes the library lock, hands
// the work to EchoSweep and stores the result in GlobalLastError.
#include "core/bridge_state.h"
#include "core/messages.h"
#include "discovery/echo_sweep.h"
#include "tavren.h"

uint32_t TAVREN_EchoSweep(const char* range, uint32_t port, uint32_t timeoutMs, uint32_t limitMs,
                          uint32_t maxInFlight, uint32_t* count) noexcept {
  tavren::BridgeState* state = tavren::Bridge();
  uint32_t result = tavren::kNotInitialized;
  if (state != nullptr) {
    tavren::ScopedEnter lock(*state);
    result = tavren::EchoSweep(*state, range, port, timeoutMs, limitMs, maxInFlight, count);
  }
  tavren::SetGlobalLastError(result);
  return result;
}
