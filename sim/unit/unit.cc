// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The unit's listeners and its device lock.
#include "sim/unit/unit.h"

#include "sim/unit/session.h"
#include "sim/wire/wire.h"

namespace sim {

using asio::ip::tcp;

// Opens the unit's three listeners, hands over their connections and keeps the device lock its
// sessions compete for. Bind comes before Accept and records the ports really bound, which can
// differ from the configured ones when the HTTP port falls back or the kernel picks. The mutex
// guards the session map, the queue of waiters and changes of the lock holder. Both collections
// hold weak pointers, so a session lives only as long as its own handlers need it. A passed lock
// is announced by a handler posted to the new holder's loop, after the mutex is released.
void Unit::Bind() {
  Listen(sessions_acceptor_, tcp::endpoint(address_, config_.session_port));
  Listen(echo_acceptor_, tcp::endpoint(address_, config_.echo_port));
  try {
    Listen(http_acceptor_, tcp::endpoint(address_, config_.http_port));
  } catch (const std::system_error&) {
    Listen(http_acceptor_, tcp::endpoint(address_, config_.http_fallback_port));
  }
  endpoints_ = {config_.address, sessions_acceptor_.local_endpoint().port(),
                echo_acceptor_.local_endpoint().port(), http_acceptor_.local_endpoint().port()};
}

// Each completed accept starts the next one, until the acceptor is closed. The handlers refer to
// acceptor and retry, so both must outlive them.
template <typename Handler>
void Unit::AcceptOn(tcp::acceptor& acceptor, asio::steady_timer& retry, Handler handler) {
  acceptor.async_accept(
      [this, &acceptor, &retry, handler](asio::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (ec) {
          return AcceptFailed(acceptor, retry, ec, [this, &acceptor, &retry, handler] {
            AcceptOn(acceptor, retry, handler);
          });
        }
        backoff_.Succeeded();
        handler(std::move(socket));
        AcceptOn(acceptor, retry, handler);
      });
}

// Accepts each connection onto the next loop, where it then runs.
void Unit::AcceptSession() {
  sessions_acceptor_.async_accept(loops_.Next(), [this](asio::error_code ec, tcp::socket socket) {
    if (!sessions_acceptor_.is_open()) return;
    if (ec) {
      return AcceptFailed(sessions_acceptor_, sessions_retry_, ec, [this] { AcceptSession(); });
    }
    backoff_.Succeeded();
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Replies are written straight from the handler that made them.
    socket.non_blocking(true, ignored);
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(mutex_);
      session = std::make_shared<Session>(*this, std::move(socket), next_client_++);
      // Registered before Start is posted, so CloseAll can find the session from the beginning.
      sessions_.emplace(session.get(), session);
    }
    // This handler runs on the acceptor's loop; posting moves the session's work to its own.
    asio::post(session->executor(), [session] { session->Start(); });
    AcceptSession();
  });
}

// Transient errors are retried at once. Others wait for kPause first, so a lasting failure does
// not spin the loop. Cancelling the timer also ends the retries.
void Unit::AcceptFailed(tcp::acceptor& acceptor, asio::steady_timer& retry,
                        const asio::error_code& ec, std::function<void()> again) {
  if (AcceptBackoff::Transient(ec)) return again();
  asio::error_code ignored;
  backoff_.Failed(acceptor.local_endpoint(ignored), ec);
  retry.expires_after(AcceptBackoff::kPause);
  retry.async_wait([again = std::move(again)](asio::error_code error) {
    if (!error) again();
  });
}

void Unit::Accept() {
  AcceptSession();
  AcceptOn(echo_acceptor_, echo_retry_,
           [this](tcp::socket socket) { ServeEcho(std::move(socket)); });
  AcceptOn(http_acceptor_, http_retry_,
           [this](tcp::socket socket) { ServeHttp(std::move(socket)); });
}

void Unit::CloseAll() {
  asio::error_code ignored;
  sessions_acceptor_.close(ignored);
  echo_acceptor_.close(ignored);
  http_acceptor_.close(ignored);
  sessions_retry_.cancel();
  echo_retry_.cancel();
  http_retry_.cancel();
  // Sessions are collected first and closed without the mutex, because Close calls Forget, which
  // takes it and erases from this map.
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    for (auto& [raw, session] : sessions_) {
      if (auto live = session.lock()) sessions.push_back(std::move(live));
    }
  }
  for (auto& session : sessions) session->Close();
}

Unit::LockResult Unit::TakeLock(const std::shared_ptr<Session>& session, bool may_wait) {
  std::lock_guard lock(mutex_);
  const Session* holder = holder_.load(std::memory_order_relaxed);
  // Taking the lock again succeeds but is not counted, so one Unlock frees it.
  if (holder == nullptr || holder == session.get()) {
    holder_.store(session.get(), std::memory_order_release);
    return LockResult::kTaken;
  }
  if (!may_wait) return LockResult::kBusy;
  session->waiting_for_lock_ = true;
  waiters_.push_back(session);
  return LockResult::kWaiting;
}

// The waiting flag decides between timeout and grant: whichever clears it under the mutex sends
// the reply. The queue entry stays behind for PassLock to skip.
bool Unit::StopWaiting(Session* session) {
  std::lock_guard lock(mutex_);
  if (!session->waiting_for_lock_) return false;
  session->waiting_for_lock_ = false;
  return true;
}

// Call with the mutex held. Waiters are served in order of arrival: if the first has timed out and
// the second is gone, the third gets the lock.
std::shared_ptr<Session> Unit::PassLock() {
  holder_.store(nullptr, std::memory_order_release);
  while (!waiters_.empty()) {
    std::shared_ptr<Session> next = waiters_.front().lock();
    waiters_.pop_front();
    if (next && next->waiting_for_lock_) {
      next->waiting_for_lock_ = false;
      holder_.store(next.get(), std::memory_order_release);
      return next;
    }
  }
  return nullptr;
}

void Unit::Grant(std::shared_ptr<Session> session) {
  if (session == nullptr) return;
  // Fetched beforehand, because moving session into the lambda could empty it before the other
  // argument is evaluated.
  asio::any_io_executor executor = session->executor();
  asio::post(executor, [session = std::move(session)] { session->LockGranted(); });
}

// Unlocking a free lock succeeds; only a lock held by another session is refused.
uint32_t Unit::Unlock(Session* session) {
  std::shared_ptr<Session> next;
  {
    std::lock_guard lock(mutex_);
    const Session* holder = holder_.load(std::memory_order_relaxed);
    if (holder == nullptr) return 0;
    if (holder != session) return wire::kDeviceLocked;
    next = PassLock();
  }
  Grant(std::move(next));
  return 0;
}

void Unit::Forget(Session* session, ClientId client) {
  // The cards go before the lock, so its next holder finds them free.
  cards_.ReleaseClient(client);
  std::shared_ptr<Session> next;
  {
    std::lock_guard lock(mutex_);
    // Cleared before PassLock runs, or the lock could go to the session being closed, which may
    // still be queued.
    session->waiting_for_lock_ = false;
    if (holder_.load(std::memory_order_relaxed) == session) next = PassLock();
    sessions_.erase(session);
  }
  Grant(std::move(next));
}

}  // namespace sim
