// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The unit host: the loops, the units and the echo responder of one
// process, started and stopped together.
#include "sim/unit/unit_server.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/unit/echo_responder.h"
#include "sim/unit/event_loops.h"
#include "sim/unit/unit.h"

namespace sim {

namespace {

// When it fits its loops, a host keeps this share of the descriptors free
// after its listeners for connections, and this many at the least.
constexpr uint64_t kConnectionShare = 4;  // a quarter
constexpr uint64_t kMinConnectionRoom = 16;

}  // namespace

// The loops come first so that they outlive the units: a handler still
// queued on a stopped loop may hold a connection until the loop goes.
struct UnitHost::Impl {
  Loops loops;
  size_t loops_wanted = 1;
  AcceptBackoff backoff;
  std::vector<std::unique_ptr<Unit>> units;
  std::vector<UnitEndpoints> endpoints;
  std::unique_ptr<EchoResponder> responder;
  std::mutex mutex;
  std::condition_variable closed_changed;
  bool stopped = false;  // guarded by mutex
  bool closed = false;   // guarded by mutex
};

UnitHost::UnitHost(HostConfig config) : impl_(std::make_unique<Impl>()) {
  for (UnitConfig& unit : config.units) {
    impl_->units.push_back(std::make_unique<Unit>(impl_->loops, impl_->backoff, std::move(unit)));
    impl_->units.back()->Bind();
    impl_->endpoints.push_back(impl_->units.back()->endpoints());
  }
  if (config.udp_port != 0) {
    impl_->responder =
        std::make_unique<EchoResponder>(impl_->loops.first(), config.udp_port, impl_->units);
    impl_->responder->Receive();
  }
  // The other loops with what the listeners left.
  impl_->loops_wanted =
      std::clamp<size_t>(config.loops != 0 ? config.loops : DefaultLoopCount(), 1, kMaxLoops);
  const uint64_t keep = std::max(kMinConnectionRoom, FreeDescriptors() / kConnectionShare);
  impl_->loops.Grow(impl_->loops_wanted, keep);
}

UnitHost::~UnitHost() { Stop(); }

const std::vector<UnitEndpoints>& UnitHost::endpoints() const { return impl_->endpoints; }

uint16_t UnitHost::udp_port() const {
  return impl_->responder ? impl_->responder->port() : uint16_t{0};
}

CardModel& UnitHost::cards(size_t unit) { return impl_->units.at(unit)->cards(); }

size_t UnitHost::OpenSessions(size_t unit) { return impl_->units.at(unit)->OpenSessions(); }

size_t UnitHost::loops_wanted() const { return impl_->loops_wanted; }

size_t UnitHost::loops() const { return impl_->loops.size(); }

void UnitHost::Run() {
  Start();
  std::unique_lock lock(impl_->mutex);
  impl_->closed_changed.wait(lock, [this] { return impl_->closed; });
}

void UnitHost::Start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped || impl_->loops.started()) return;
  // The loops that get no thread go before any accept picks one of them.
  impl_->loops.Start();
  asio::post(impl_->loops.first(), [impl = impl_.get()] {
    for (auto& unit : impl->units) unit->Accept();
  });
}

void UnitHost::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->loops.StopAndJoin();
  // No loop runs now, so this thread may close everything.
  if (impl_->responder) impl_->responder->Close();
  for (auto& unit : impl_->units) unit->CloseAll();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
  }
  impl_->closed_changed.notify_all();
}

}  // namespace sim
