// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Session: one session to a unit, open for the object's life (RAII):
// Session::Connect opens it, the destructor (or Close) closes it, Reconnect
// connects it again under the same SID after its connection went. Its typed
// calls are the bridge's calls about the unit and the card library's about
// its free cards, each through the UnitApi it was made with (the real
// libraries, or a fake in tests); a failure comes back as an Error with the
// card library's message for the code, whose table holds the bridge's
// codes too.
//
// Thread safety: one session object is driven from one thread at a time;
// the libraries take care of calls on other sessions meanwhile.
#ifndef CLIENT_SESSION_H_
#define CLIENT_SESSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "client/card.h"
#include "client/result.h"
#include "client/unit_api.h"

namespace orvalis::client {

class Session {
 public:
  // Connects to `host` at `port` (the session port the unit's echo reply
  // names) within `timeout_ms`. The session is open whenever the library
  // says so, whatever SID it hands out.
  static Result<Session> Connect(UnitApi& api, const std::string& host, uint32_t port,
                                 uint32_t timeout_ms);

  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Closes the session if still open; the close's result is not looked at.
  ~Session();

  uint32_t sid() const { return sid_; }
  UnitApi& api() const { return *api_; }
  bool is_open() const { return open_; }
  // Closes the session now.
  void Close();

  // Connects the session again (the unit restarted or the connection was
  // lost); its cards are forgotten by the unit and must be opened again.
  Result<void> Reconnect(uint32_t timeout_ms);
  // Whether the connection still stands, asking nothing of the unit: the
  // code that says it is gone.
  Result<void> CheckConnection();

  // The unit's free cards: how many, and where the first `count` sit.
  Result<uint32_t> CountFreeCards();
  Result<std::vector<CardPlace>> FindFreeCards(uint32_t count);
  Result<Card> OpenCard(CardPlace place, Access access = Access::kWrite);

  // The unit as a whole: its server version, its information text (read
  // through a buffer of `capacity` bytes), its cards of one type, its
  // device lock.
  Result<int32_t> ServerVersion();
  Result<std::string> Information(int32_t capacity = kMessageCapacity);
  // As the library answers: negative when the count could not be read.
  int32_t CountCardsOfType(uint32_t type);
  Result<void> LockDevice(uint32_t wait_ms);
  Result<void> UnlockDevice();

  // The bridge's own message for a code (empty for the card library's own
  // codes), where a front end shows that text rather than the error's.
  std::string BridgeMessage(uint32_t code) const { return api_->ErrorCodeToMessage(code); }

 private:
  Session(UnitApi& api, uint32_t sid) : api_(&api), sid_(sid) {}
  Error Failure(uint32_t code) const { return {code, api_->CallMessage(code)}; }

  UnitApi* api_;
  uint32_t sid_;
  bool open_ = true;
};

}  // namespace orvalis::client

#endif  // CLIENT_SESSION_H_
