// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "common/host_lookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/socket_platform.h"

namespace lxi_common {
namespace {

// What the look-up thread and its caller share; the last of them to let go
// frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;                // guarded by mutex
  bool resolved = false;            // guarded by mutex
  bool out_of_descriptors = false;  // guarded by mutex
  std::string dotted;               // guarded by mutex
};

// Runs on the look-up thread. Writes *dotted only on success, and *out_of_descriptors only when
// getaddrinfo fails.
bool LookUp(const std::string& host, std::string* dotted, bool* out_of_descriptors) {
  if (!lxi_common::StartSockets()) return false;
  addrinfo hints{};
  // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // LookUpOutOfDescriptors may read errno, so no other call may come between getaddrinfo and this
  // test.
  if (result != 0 || found == nullptr) {
    *out_of_descriptors = result != 0 && LookUpOutOfDescriptors(result);
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  const bool written =
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
                sizeof text) != nullptr;
  // The address lies inside the list, so it is turned into text before the list is freed.
  freeaddrinfo(found);
  if (written) *dotted = text;
  return written;
}

}  // namespace

bool IsDottedIpv4(const std::string& host) {
  in_addr parsed{};
  return inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

bool LookUpIpv4Within(const std::string& host, uint32_t timeout_ms, std::string* dotted,
                      bool* out_of_descriptors) {
  // Cleared first, so that a time-out, an empty name or a failed thread start reports false here.
  if (out_of_descriptors != nullptr) *out_of_descriptors = false;
  if (IsDottedIpv4(host)) {
    *dotted = host;
    return true;
  }
  if (host.empty()) return false;
  auto lookup = std::make_shared<Lookup>();
  try {
    // The caller may return at its time-out while this thread still runs, so the thread captures
    // its own copy of host and a share of the Lookup, never a reference to the caller's variables.
    std::thread([lookup, host] {
      std::string found;
      bool short_of_descriptors = false;
      const bool resolved = LookUp(host, &found, &short_of_descriptors);
      {
        // The results and done change under one hold of the mutex, so a caller that sees done also
        // sees the results.
        std::lock_guard hold(lookup->mutex);
        lookup->resolved = resolved;
        lookup->out_of_descriptors = short_of_descriptors;
        lookup->dotted = std::move(found);
        lookup->done = true;
      }
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to be had: no look-up either
  }
  std::unique_lock hold(lookup->mutex);
  // Testing done under the mutex covers a look-up that finishes before the wait begins, as well as
  // spurious wake-ups.
  const auto done = [&] { return lookup->done; };
  if (timeout_ms == 0) {
    lookup->finished.wait(hold, done);
  } else if (!lookup->finished.wait_for(hold, std::chrono::milliseconds(timeout_ms), done)) {
    return false;
  }
  if (!lookup->resolved) {
    if (out_of_descriptors != nullptr) *out_of_descriptors = lookup->out_of_descriptors;
    return false;
  }
  *dotted = lookup->dotted;
  return true;
}

}  // namespace lxi_common
