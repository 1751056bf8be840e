// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/discovery/dnssd.h"

#include <dns_sd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/clock.h"
#include "bridge/core/messages.h"
#include "bridge/discovery/dnssd_service.h"
#include "bridge/discovery/dnssd_txt.h"
#include "common/fair_locks.h"
#include "common/host_lookup.h"
#include "common/socket_platform.h"

namespace tavren {
namespace {

// Owns one DNSServiceRef: the connection to the daemon behind a browse or
// a resolve.
class ServiceRef {
 public:
  ServiceRef() = default;
  ~ServiceRef() { reset(); }
  ServiceRef(const ServiceRef&) = delete;
  ServiceRef& operator=(const ServiceRef&) = delete;

  DNSServiceRef* out() { return &ref_; }
  DNSServiceRef get() const { return ref_; }
  void reset() {
    if (ref_ != nullptr) DNSServiceRefDeallocate(ref_);
    ref_ = nullptr;
  }

 private:
  DNSServiceRef ref_ = nullptr;
};

constexpr size_t kNameCapacity = sizeof(LxiServiceInfo::Domain);

void CopyField(const char* text, char* field, size_t capacity) {
  if (text == nullptr) return;
  CopyText(std::string_view(text), field, static_cast<int64_t>(capacity));
}

// What is left until `deadline_ms` (NowMs's clock) as a wait for ppoll, to
// the nanosecond: a wait in whole milliseconds from the millisecond clock
// ends up to a millisecond past the deadline. False when none is left.
bool TimeLeft(int64_t deadline_ms, timespec* wait) {
  const auto left =
      std::chrono::milliseconds(deadline_ms) - std::chrono::steady_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  if (ns <= 0) return false;
  wait->tv_sec = static_cast<time_t>(ns / 1000000000);
  wait->tv_nsec = static_cast<decltype(wait->tv_nsec)>(ns % 1000000000);
  return true;
}

// Hands pending answers to their callbacks. Returns false on an error, after
// writing the debug message of the wait loop.
bool ProcessResult(DNSServiceRef ref) {
  const DNSServiceErrorType error = DNSServiceProcessResult(ref);
  if (error == kDNSServiceErr_NoError) return true;
  static_cast<void>(std::fprintf(stderr, "DNSServiceProcessResult returned %d\n", error));
  return false;
}

// Whether a DNS-SD call that just failed (with `error` the errno it left)
// failed for want of a descriptor: each call holds a connection to the
// daemon, a socket. Either its errno says so, or this process cannot open a
// socket now.
bool FailedForDescriptors(int error) {
  if (lxi_common::OutOfDescriptors(error)) return true;
  const int fd = lxi_common::OpenSocket(SOCK_DGRAM);
  if (fd < 0) return lxi_common::OutOfDescriptors(lxi_common::LastError());
  lxi_common::CloseSocket(fd);
  return false;
}

// At most this many resolves run at once; later browse answers wait their
// turn. Each resolve holds a connection to the daemon (and, with Avahi's
// compatibility library, a thread), so a network with thousands of services
// must not open thousands of them together.
constexpr size_t kMaxResolvesInFlight = 64;

// The first IPv4 address of host by the ordinary host-name look-up, in
// dotted form, looked up until `deadline_ms` at the latest: a name server
// that does not answer (a .local name asked of unicast DNS where no mDNS
// look-up is installed) would otherwise hold the discovery for its own
// retries, many seconds past its time-out. Empty when the look-up fails or
// runs out of time; `*out_of_descriptors` then says whether it failed for
// want of a descriptor.
std::string LookUpAddress(const char* host, int64_t deadline_ms, bool* out_of_descriptors) {
  std::string address;
  const int64_t left = deadline_ms - NowMs();
  if (host == nullptr || left <= 0 ||
      !lxi_common::LookUpIpv4Within(host, static_cast<uint32_t>(std::min<int64_t>(left, INT32_MAX)),
                                    &address, out_of_descriptors)) {
    return {};
  }
  return address;
}

// One browse answer: its record, already in the service list, and the
// resolve that fills the rest of it.
struct Instance {
  LxiServiceInfo* record = nullptr;
  std::string name;
  std::string type;
  std::string domain;
  ServiceRef resolve;
  int64_t deadline = 0;
  // The resolve callback has run, with an answer or with the daemon's word
  // that none will come.
  bool called = false;
  // Its resolve could not start, or its host's look-up failed, for want of
  // a descriptor.
  bool out_of_descriptors = false;
};

void DNSSD_API ResolveReply(DNSServiceRef /*ref*/, DNSServiceFlags /*flags*/,
                            uint32_t /*interface_index*/, DNSServiceErrorType error,
                            const char* full_name, const char* host_target, uint16_t port,
                            uint16_t txt_length, const unsigned char* txt_record, void* context) {
  auto& instance = *static_cast<Instance*>(context);
  if (instance.called) return;
  instance.called = true;
  if (error != kDNSServiceErr_NoError) return;
  LxiServiceInfo& record = *instance.record;
  CopyField(full_name, record.FullName, kNameCapacity);
  CopyField(host_target, record.HostTarget, kNameCapacity);
  // The look-up blocks, until the discovery's deadline at the latest.
  CopyField(LookUpAddress(host_target, instance.deadline, &instance.out_of_descriptors).c_str(),
            record.HostAddress, kNameCapacity);
  record.Port = ntohs(port);
  try {
    const std::string line =
        txt_record == nullptr ? std::string() : RenderTxtRecord({txt_record, txt_length});
    CopyField(line.c_str(), record.TxtText, sizeof record.TxtText);
  } catch (const std::bad_alloc&) {
    record.TxtText[0] = '\0';
  }
}

// One discovery: the browse and the resolves of its answers, all waited on
// together in one poll set until one deadline. Each browse answer is listed
// the moment it arrives, so an instance whose resolve does not finish in
// time keeps its browse fields; a resolve that finishes fills its record in
// place.
class Discovery {
 public:
  Discovery(ItemList<LxiServiceInfo>& found, int64_t deadline)
      : found_(found), deadline_(deadline) {}

  // state is the one whose search lock the discovery holds.
  void Run(BridgeState& state, DNSServiceRef browse) REQUIRES(state.search) {
    for (;;) {
      StartWaitingResolves(state);
      timespec wait{};
      if (!TimeLeft(deadline_, &wait)) return;
      fds_.clear();
      polled_.clear();
      fds_.push_back(lxi_common::Watch(DNSServiceRefSockFD(browse), POLLIN));
      for (Instance* instance : in_flight_) {
        fds_.push_back(lxi_common::Watch(DNSServiceRefSockFD(instance->resolve.get()), POLLIN));
        polled_.push_back(instance);
      }
      const int ready = lxi_common::PollFor(fds_.data(), fds_.size(), wait);
      if (ready < 0) {
        const int error = errno;
        static_cast<void>(std::printf("select() returned %d errno %d\n", ready, error));
        static_cast<void>(std::fflush(stdout));
        if (error == EINTR) continue;
        return;
      }
      if (ready == 0) continue;
      // Resolves first: the browse may add answers, and polled_ names only
      // the resolves that were waited on.
      for (size_t i = 0; i < polled_.size(); ++i) {
        if (fds_[i + 1].revents != 0) Advance(*polled_[i]);
      }
      std::erase_if(in_flight_,
                    [](const Instance* instance) { return instance->resolve.get() == nullptr; });
      if (fds_[0].revents != 0 && !ProcessResult(browse)) return;
    }
  }

  // Whether a resolve, or the look-up of a host it gave, could not run for
  // want of a descriptor: what was found is listed, but not all it could be.
  bool OutOfDescriptors() const {
    return std::any_of(instances_.begin(), instances_.end(),
                       [](const auto& instance) { return instance->out_of_descriptors; });
  }

  static void DNSSD_API BrowseReply(DNSServiceRef /*ref*/, DNSServiceFlags /*flags*/,
                                    uint32_t /*interface_index*/, DNSServiceErrorType error,
                                    const char* service_name, const char* service_type,
                                    const char* reply_domain, void* context) {
    if (error != kDNSServiceErr_NoError) return;
    static_cast<Discovery*>(context)->Add(service_name, service_type, reply_domain);
  }

 private:
  void Add(const char* name, const char* type, const char* domain) {
    try {
      auto record = std::make_unique<LxiServiceInfo>();
      std::memset(record.get(), 0, sizeof(LxiServiceInfo));
      CopyField(name, record->ServiceName, kNameCapacity);
      CopyField(type, record->ServiceType, kNameCapacity);
      CopyField(domain, record->Domain, kNameCapacity);
      auto instance = std::make_unique<Instance>();
      instance->record = record.get();
      instance->name = name != nullptr ? name : "";
      instance->type = type != nullptr ? type : "";
      instance->domain = domain != nullptr ? domain : "";
      instance->deadline = deadline_;
      found_.Push(std::move(record));
      instances_.push_back(std::move(instance));
    } catch (const std::bad_alloc&) {
      // Without memory the answer is listed with its browse fields at most;
      // the discovery goes on.
    }
  }

  // Starts resolves in browse-answer order while there is room in flight
  // and time left. Starting one is a round trip to the daemon (with Avahi's
  // compatibility library, a new bus connection: several milliseconds), so
  // none is begun once the deadline has passed. A resolve that cannot be
  // started leaves its record with its browse fields.
  void StartWaitingResolves(const BridgeState& state) REQUIRES(state.search) {
    while (in_flight_.size() < kMaxResolvesInFlight && next_ < instances_.size() &&
           NowMs() < deadline_) {
      Instance& instance = *instances_[next_++];
      errno = 0;
      const DNSServiceErrorType error = DNSServiceResolve(
          instance.resolve.out(), 0, state.resolve_interface, instance.name.c_str(),
          instance.type.c_str(), instance.domain.c_str(), ResolveReply, &instance);
      if (error != kDNSServiceErr_NoError || instance.resolve.get() == nullptr) {
        instance.out_of_descriptors = FailedForDescriptors(errno);
        instance.resolve.reset();
        continue;
      }
      in_flight_.push_back(&instance);
    }
  }

  // Processes a readable resolve. One readable event does not always carry
  // the answer, so the resolve stays in the poll set until its callback
  // has run; it is released then, or after an error.
  static void Advance(Instance& instance) {
    if (!ProcessResult(instance.resolve.get()) || instance.called) instance.resolve.reset();
  }

  ItemList<LxiServiceInfo>& found_;
  const int64_t deadline_;
  std::vector<std::unique_ptr<Instance>> instances_;  // in browse-answer order
  size_t next_ = 0;                                   // the first not yet started
  std::vector<Instance*> in_flight_;
  std::vector<Instance*> polled_;
  std::vector<lxi_common::PollEntry> fds_;
};

}  // namespace

uint32_t DiscoverServices(BridgeState& state, const char* domain, const char* service_type,
                          uint32_t timeout_ms, uint32_t* count) {
  if (count == nullptr) return kBadArgument;
  const OutsideGate outside;
  MutexHold search(state.search);
  {
    MutexHold table(state.table);
    state.services.Clear();
  }
  state.dnssd_timeout_ms = timeout_ms;
  state.resolve_interface = 0;

  // One deadline bounds the browse and every resolve together.
  ItemList<LxiServiceInfo> found;
  Discovery discovery(found, NowMs() + timeout_ms);
  ServiceRef browse;
  uint32_t result = DnsSdServiceAvailable() ? kDnsServiceFailed : kDnsSdUnavailable;
  if (result != kDnsSdUnavailable && service_type != nullptr) {
    errno = 0;
    const DNSServiceErrorType browsed = DNSServiceBrowse(browse.out(), 0, 0, service_type, domain,
                                                         Discovery::BrowseReply, &discovery);
    const int error = errno;
    if (browsed == kDNSServiceErr_NoError && browse.get() != nullptr) {
      result = 0;
      state.browse_reference = browse.get();
      try {
        discovery.Run(state, browse.get());
      } catch (const std::bad_alloc&) {
        // Out of memory for the poll set: what was found so far stays listed.
      }
      state.browse_reference = nullptr;
      if (discovery.OutOfDescriptors()) result = kOutOfDescriptors;
    } else if (FailedForDescriptors(error)) {
      // Not the daemon's absence: this process could not reach it.
      result = kOutOfDescriptors;
    }
  }
  MutexHold table(state.table);
  state.services = std::move(found);
  *count = static_cast<uint32_t>(state.services.Count());
  return result;
}

uint32_t CopyService(BridgeState& state, int32_t index, LxiServiceInfo* info) {
  MutexHold table(state.table);
  return CopyListItem(state, state.services, index, info);
}

}  // namespace tavren
