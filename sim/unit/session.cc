// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A session's requests and replies, with the reply faults it plays.
#include "sim/unit/session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "lxi/protocol.h"
#include "sim/unit/call_script.h"

namespace sim {
namespace {

// Runs one connection as a cycle that answers one request at a time. NextFrame looks for a whole
// request in in_ and ReadMore fetches bytes until there is one; Handle works out the answer, Reply
// sends it plainly or with faults, and Finished drops the request and starts again. Requests that
// arrive early wait in in_. Each path out of Handle must end in one Finished or Close: without it
// the connection stalls, and a second Finished would drop bytes of the next request. Pending
// handlers hold a shared_ptr that keeps the session alive.
constexpr uint32_t kServerVersion = lxi::protocol::kServerVersionFunction;
constexpr uint32_t kServerInfo = lxi::protocol::kServerInfoFunction;
constexpr uint32_t kCardTypeCount = lxi::protocol::kCountCardTypeFunction;
constexpr uint32_t kDeviceLock = lxi::protocol::kDeviceLockFunction;
constexpr uint32_t kDeviceUnlock = lxi::protocol::kDeviceUnlockFunction;

}  // namespace

using std::chrono::milliseconds;

void Session::Start() {
  if (unit_.config().idle_timeout_ms != 0) WatchIdle();
  NextFrame();
}

// One timer is re-armed when it fires instead of being reset on each read. With an idle time of
// 1000 ms and a read begun at 400, it fires at 1000, finds 600 ms waited and sets itself for 1400.
// If it fires while a request is being answered, it looks again a full idle time later, which is
// still no later than the next read could expire.
void Session::WatchIdle() {
  const auto idle = milliseconds(unit_.config().idle_timeout_ms);
  const auto now = std::chrono::steady_clock::now();
  if (reading_ && now - idle_since_ >= idle) return Close();
  idle_timer_.expires_at(reading_ ? idle_since_ + idle : now + idle);
  idle_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec && !self->closed_) self->WatchIdle();
  });
}

void Session::NextFrame() {
  if (closed_) return;
  if (have_ >= wire::kHeaderSize) {
    uint32_t length = wire::LoadU32(&in_[4]);
    if (length > wire::kMaxPayload) {
      // The request cannot be framed: answer once and drop the connection.
      auto bytes = std::make_shared<Bytes>(wire::Message(wire::kCorruptedRpc, {}));
      auto self = shared_from_this();
      // The handler owns the buffer until the write ends, and closes whether or not the write
      // succeeded.
      asio::async_write(socket_, asio::buffer(*bytes),
                        [self, bytes](asio::error_code, size_t) { self->Close(); });
      return;
    }
    // Bytes past this request stay in in_ for Finished to move up.
    if (have_ >= wire::kHeaderSize + length) {
      frame_ = wire::kHeaderSize + length;
      Handle(wire::LoadU32(&in_[0]), std::span(&in_[wire::kHeaderSize], length));
      return;
    }
  }
  ReadMore();
}

void Session::ReadMore() {
  if (unit_.config().idle_timeout_ms != 0) {
    reading_ = true;
    // Each read restarts the idle time, so a request arriving in pieces counts as activity.
    idle_since_ = std::chrono::steady_clock::now();
  }
  socket_.async_read_some(asio::buffer(in_.data() + have_, in_.size() - have_),
                          [self = shared_from_this()](asio::error_code ec, size_t n) {
                            self->reading_ = false;
                            if (ec) return self->Close();
                            self->have_ += n;
                            self->NextFrame();
                          });
}

void Session::Handle(uint32_t id, std::span<const uint8_t> payload) {
  ++requests_;
  // Results go straight behind the space for the header, so SendNow need not copy them.
  wire::Writer out(std::span<uint8_t>(out_).subspan(wire::kHeaderSize));
  uint32_t status;
  if (const auto& script = unit_.config().script) {
    const CallScript::Outcome outcome =
        script->Answer(unit_.config().script_unit, client_, id, payload, out);
    if (outcome.action == CallScript::Action::kClose) return Close();
    // No reply is sent, but the request is still consumed and the next one read.
    if (outcome.action == CallScript::Action::kSilent) return Finished();
    status = outcome.status;
  } else if (const CardRow* row = FindCardRow(id)) {
    status = unit_.LockedByOther(this) ? wire::kDeviceLocked
                                       : RunCardCall(*row, unit_.cards(), client_, payload, out);
  } else {
    bool deferred = false;
    status = DeviceService(id, payload, out, &deferred);
    // Lock has replied already or will do so later; a reply here would answer the request twice.
    if (deferred) return;
  }
  // A failing status goes out without results, even if some were written to out_.
  Reply(status, status == 0 ? std::span<const uint8_t>(&out_[wire::kHeaderSize], out.size())
                            : std::span<const uint8_t>());
}

uint32_t Session::DeviceService(uint32_t id, std::span<const uint8_t> payload, wire::Writer& out,
                                bool* deferred) {
  // Each service with its request format.
  struct Service {
    uint32_t id;
    const char* send;
  };
  static constexpr Service kServices[] = {{kServerVersion, ""},
                                          {kServerInfo, "u"},
                                          {kCardTypeCount, "u"},
                                          {kDeviceLock, "u"},
                                          {kDeviceUnlock, ""}};
  const Service* service = nullptr;
  for (const Service& s : kServices) {
    if (s.id == id) service = &s;
  }
  if (service == nullptr) return wire::kInvalidFunction;
  if (!wire::MatchesFormat(service->send, payload)) return wire::kCorruptedRpc;
  // A payload under four bytes gives 0 instead of a read past its end.
  uint32_t argument = payload.size() >= 4 ? wire::LoadU32(payload.data()) : 0;
  switch (id) {
    case kServerVersion:
      out.U32(unit_.config().server_version);
      return 0;
    case kServerInfo:
      // The client's argument caps the text, and the room left in out_ caps the argument.
      out.Text(unit_.config().info, std::min<uint32_t>(argument, out.room() - 4));
      return 0;
    case kCardTypeCount: {
      uint32_t count = unit_.cards().CountCardsOfType(argument);
      out.U32(count);
      return count == 0 ? wire::kNoSuchCardType : 0;
    }
    case kDeviceLock:
      *deferred = true;
      Lock(argument);
      return 0;
    // Only kDeviceUnlock gets here, as ids outside the table have returned above.
    default:
      return unit_.Unlock(this);
  }
}

// A wait of 0 asks for the lock without queueing, so the answer is immediate. While the session is
// queued no further request is read, because Finished has not run.
void Session::Lock(uint32_t wait_ms) {
  switch (unit_.TakeLock(shared_from_this(), wait_ms != 0)) {
    case Unit::LockResult::kTaken:
      return Reply(0, {});
    case Unit::LockResult::kBusy:
      return Reply(wire::kWaitTimeout, {});
    case Unit::LockResult::kWaiting:
      break;
  }
  // LockGranted is posted to this loop, so it cannot run before the timer
  // is set; it cancels the timer.
  lock_timer_.expires_after(milliseconds(wait_ms));
  lock_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    // The timer can expire just as the lock is passed on. StopWaiting settles it: false means
    // LockGranted will reply, so the client gets one answer, not two.
    if (ec || !self->unit_.StopWaiting(self.get())) return;
    self->Reply(wire::kWaitTimeout, {});
  });
}

void Session::Reply(uint32_t status, std::span<const uint8_t> payload) {
  if (closed_) return;
  const Faults& f = unit_.config().faults;
  // requests_ already counts this request: with clean_requests at 2, the first two replies are
  // plain and faults start with the third.
  if (!plays_reply_faults_ || requests_ <= f.clean_requests) return SendNow(status, payload);
  auto bytes = std::make_shared<Bytes>(wire::Message(status, payload));
  if (f.close_instead_of_reply) return Close();
  if (f.length == Faults::Length::kOversized) {
    // The header promises four bytes more than follow: a payload of 8 is announced as 12.
    wire::StoreU32(&(*bytes)[4], static_cast<uint32_t>(payload.size() + 4));
  } else if (f.length == Faults::Length::kShort) {
    // Four zero bytes follow the payload while the header keeps the true length, so the length is
    // short of what is sent.
    bytes->insert(bytes->end(), 4, 0);
  }
  if (f.glue == Faults::Glue::kDuplicate) {
    bytes->insert(bytes->end(), bytes->begin(), bytes->end());
  } else if (f.glue == Faults::Glue::kWithNext) {
    // Replies leave in pairs: the first is kept and its request finished, then the second goes out
    // behind it in one buffer. A held reply is not sent until another request is answered.
    if (held_.empty()) {
      held_ = std::move(*bytes);
      return Finished();
    }
    bytes->insert(bytes->begin(), held_.begin(), held_.end());
    held_.clear();
  }
  Send(bytes, f.reply_delay_ms, f.split_at, f.split_pause_ms);
}

// A plain reply from out_: written at once when the socket takes it (it
// nearly always does), so the next request is read without another trip
// through the loop.
void Session::SendNow(uint32_t status, std::span<const uint8_t> payload) {
  uint8_t* results = &out_[wire::kHeaderSize];
  if (!payload.empty() && payload.data() != results) {
    std::memmove(results, payload.data(), payload.size());
  }
  wire::StoreU32(&out_[0], status);
  wire::StoreU32(&out_[4], static_cast<uint32_t>(payload.size()));
  const size_t size = wire::kHeaderSize + payload.size();
  asio::error_code ec;
  size_t sent = socket_.send(asio::buffer(out_.data(), size), 0, ec);
  // A full socket buffer is no failure: nothing was taken, so the whole reply goes to async_write.
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    sent = 0;
  } else if (ec) {
    return Close();
  }
  if (sent == size) return Finished();
  // If 60 of 100 bytes were taken, the other 40 go from here. out_ stays untouched meanwhile,
  // since Finished runs only after the write.
  asio::async_write(socket_, asio::buffer(out_.data() + sent, size - sent),
                    [self = shared_from_this()](asio::error_code error, size_t) {
                      if (error) return self->Close();
                      self->Finished();
                    });
}

void Session::Send(const std::shared_ptr<Bytes>& bytes, uint32_t delay_ms, size_t split,
                   uint32_t pause_ms) {
  auto self = shared_from_this();
  if (delay_ms != 0) {
    timer_.expires_after(milliseconds(delay_ms));
    timer_.async_wait([self, bytes, split, pause_ms](asio::error_code ec) {
      // Comes back with no delay, so the second pass goes on to the split.
      if (!ec) self->Send(bytes, 0, split, pause_ms);
    });
    return;
  }
  // A split at 0 or past the end leaves nothing to divide, so the reply goes in one write.
  if (split == 0 || split >= bytes->size()) {
    return Write(bytes, 0, bytes->size(), [self] { self->Finished(); });
  }
  // With a split at 4, a reply of 20 bytes goes as bytes 0 to 3, the pause, then 4 to 19. timer_
  // is free for the pause because the reply delay is over by now.
  Write(bytes, 0, split, [self, bytes, split, pause_ms] {
    self->timer_.expires_after(milliseconds(pause_ms));
    self->timer_.async_wait([self, bytes, split](asio::error_code ec) {
      if (!ec) self->Write(bytes, split, bytes->size(), [self] { self->Finished(); });
    });
  });
}

// `then` runs only after a full write; an error closes the session instead. The handler holds
// `bytes`, which must outlive the write.
void Session::Write(const std::shared_ptr<Bytes>& bytes, size_t from, size_t to,
                    std::function<void()> then) {
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(bytes->data() + from, to - from),
                    [self, bytes, then = std::move(then)](asio::error_code ec, size_t) {
                      if (ec) return self->Close();
                      then();
                    });
}

void Session::Finished() {
  // With 50 bytes held and a request of 20, the remaining 30 move to the front. The ranges may
  // overlap, hence memmove.
  std::memmove(in_.data(), in_.data() + frame_, have_ - frame_);
  have_ -= frame_;
  frame_ = 0;
  NextFrame();
}

void Session::Close() {
  if (closed_) return;
  // Set before the cancels and the socket close, whose handlers may call Close again and must find
  // it done.
  closed_ = true;
  timer_.cancel();
  lock_timer_.cancel();
  idle_timer_.cancel();
  CloseQuietly(socket_);
  unit_.Forget(this, client_);
}

}  // namespace sim
