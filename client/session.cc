// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "client/session.h"

#include <cstring>
#include <utility>

namespace orvalis::client {

// No Session exists until the library has returned 0, so a failed connect leaves no object whose
// destructor would disconnect.
Result<Session> Session::Connect(UnitApi& api, const std::string& host, uint32_t port,
                                 uint32_t timeout_ms) {
  uint32_t sid = 0;
  if (const uint32_t code = api.Connect(host.c_str(), port, timeout_ms, &sid); code != 0) {
    // The message comes from `api` directly, since Failure needs a Session to be called on.
    return Error(code, api.CallMessage(code));
  }
  return Session(api, sid);
}

// Takes over the duty to close: `other` is marked closed, so its destructor does nothing, though
// its sid() still answers.
Session::Session(Session&& other) noexcept
    : api_(other.api_), sid_(other.sid_), open_(std::exchange(other.open_, false)) {}

Session& Session::operator=(Session&& other) noexcept {
  // Without this check a self-assignment would disconnect the session, and the exchange below
  // would then keep it closed.
  if (this != &other) {
    // Must come before the members are overwritten, because Close needs the old api_ and sid_ to
    // disconnect the right session.
    Close();
    api_ = other.api_;
    sid_ = other.sid_;
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

Session::~Session() { Close(); }

void Session::Close() {
  if (!open_) return;
  // Cleared before the call, so a later Close or the destructor returns early whatever Disconnect
  // answers.
  open_ = false;
  (void)api_->Disconnect(sid_);
}

Result<void> Session::Reconnect(uint32_t timeout_ms) {
  if (const uint32_t code = api_->Reconnect(sid_, timeout_ms); code != 0) return Failure(code);
  return {};
}

Result<void> Session::CheckConnection() {
  if (const uint32_t code = api_->CheckConnection(sid_); code != 0) return Failure(code);
  return {};
}

Result<uint32_t> Session::CountFreeCards() {
  uint32_t count = 0;
  if (const uint32_t code = api_->CountFreeCards(sid_, &count); code != 0) return Failure(code);
  return count;
}

Result<std::vector<CardPlace>> Session::FindFreeCards(uint32_t count) {
  std::vector<uint32_t> buses(count, 0u), slots(count, 0u);
  if (const uint32_t code = api_->FindFreeCards(sid_, count, buses.data(), slots.data());
      code != 0) {
    return Failure(code);
  }
  std::vector<CardPlace> places(count);
  for (uint32_t i = 0; i < count; ++i) places[i] = {buses[i], slots[i]};
  return places;
}

Result<Card> Session::OpenCard(CardPlace place, Access access) {
  uint32_t number = 0;
  const uint32_t code = access == Access::kRead
                            ? api_->OpenSpecifiedCardForRead(sid_, place.bus, place.slot, &number)
                            : api_->OpenSpecifiedCard(sid_, place.bus, place.slot, &number);
  // A Card is made just after a success, so a refused opening leaves nothing to close.
  if (code != 0) return Failure(code);
  return Card(*api_, sid_, number);
}

Result<int32_t> Session::ServerVersion() {
  const int32_t version = api_->SbVersion(sid_);
  if (version >= 0) return version;
  // The version's call answers -1 and leaves its code as the session's.
  uint32_t code = 0;
  (void)api_->GetLastErrorCode(sid_, &code);
  return Failure(code);
}

Result<std::string> Session::Information(int32_t capacity) {
  // `capacity` must not be negative: the cast would turn it into a huge size.
  std::vector<char> text(static_cast<size_t>(capacity), '\0');
  if (const uint32_t code = api_->SbInfo(sid_, text.data(), capacity); code != 0) {
    return Failure(code);
  }
  // strnlen stops at the buffer's end, so text that fills it without a terminator is still read
  // within bounds.
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

int32_t Session::CountCardsOfType(uint32_t type) { return api_->GetCountCardType(sid_, type); }

Result<void> Session::LockDevice(uint32_t wait_ms) {
  if (const uint32_t code = api_->DeviceLock(sid_, wait_ms); code != 0) return Failure(code);
  return {};
}

Result<void> Session::UnlockDevice() {
  if (const uint32_t code = api_->DeviceUnlock(sid_); code != 0) return Failure(code);
  return {};
}

}  // namespace orvalis::client
