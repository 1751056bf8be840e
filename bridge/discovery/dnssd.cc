#include "discovery/dnssd.h"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/messages.h"
#include "discovery/dnssd_txt.h"

namespace tavren {
namespace {

// Owns one DNSServiceRef: the connection to the daemon behind a browse or
// a resolve.
class ServiceRef {
 public:
  ServiceRef() = default;
  ~ServiceRef() {
    if (ref_ != nullptr) DNSServiceRefDeallocate(ref_);
  }
  ServiceRef(const ServiceRef&) = delete;
  ServiceRef& operator=(const ServiceRef&) = delete;

  DNSServiceRef* out() { return &ref_; }
  DNSServiceRef get() const { return ref_; }

 private:
  DNSServiceRef ref_ = nullptr;
};

constexpr size_t kNameCapacity = sizeof(LxiServiceInfo::Domain);

void CopyField(const char* text, char* field, size_t capacity) {
  if (text == nullptr) return;
  CopyText(std::string_view(text), field, static_cast<int64_t>(capacity));
}

int PollTimeout(int64_t ms) { return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)); }

// Waits for fd to become readable. Returns poll's result; on failure writes
// the debug message of the wait loop.
int WaitReadable(int fd, int64_t timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, PollTimeout(timeout_ms));
  if (ready < 0) {
    const int error = errno;
    // A debug trace: a failed write of it changes nothing.
    static_cast<void>(std::printf("select() returned %d errno %d\n", ready, error));
    static_cast<void>(std::fflush(stdout));
    errno = error;
  }
  return ready;
}

// Hands pending answers to their callbacks. Returns false on an error, after
// writing the debug message of the wait loop.
bool ProcessResult(DNSServiceRef ref) {
  const DNSServiceErrorType error = DNSServiceProcessResult(ref);
  if (error == kDNSServiceErr_NoError) return true;
  static_cast<void>(std::fprintf(stderr, "DNSServiceProcessResult returned %d\n", error));
  return false;
}

// The record a resolve fills, and whether its callback has run (with an
// answer or with the daemon's word that none will come).
struct ResolveContext {
  LxiServiceInfo* record;
  bool called = false;
};

// The first IPv4 address of host by the ordinary host-name look-up, in
// dotted form; empty when the look-up fails.
std::string LookUpAddress(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host == nullptr || getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  return ok ? std::string(text) : std::string();
}

void DNSSD_API ResolveReply(DNSServiceRef /*ref*/, DNSServiceFlags /*flags*/,
                            uint32_t /*interface_index*/, DNSServiceErrorType error,
                            const char* full_name, const char* host_target, uint16_t port,
                            uint16_t txt_length, const unsigned char* txt_record, void* context) {
  auto* resolve = static_cast<ResolveContext*>(context);
  resolve->called = true;
  if (error != kDNSServiceErr_NoError) return;
  LxiServiceInfo& record = *resolve->record;
  CopyField(full_name, record.FullName, kNameCapacity);
  CopyField(host_target, record.HostTarget, kNameCapacity);
  CopyField(LookUpAddress(host_target).c_str(), record.HostAddress, kNameCapacity);
  record.Port = ntohs(port);
  try {
    const std::string line =
        txt_record == nullptr ? std::string() : RenderTxtRecord({txt_record, txt_length});
    CopyField(line.c_str(), record.TxtText, sizeof record.TxtText);
  } catch (const std::bad_alloc&) {
    record.TxtText[0] = '\0';
  }
}

// Resolves one instance into record, processing the resolve's answers until
// its callback has run or timeout_ms has passed. The daemon may need more
// than one round on the connection before the answer itself arrives.
void Resolve(const BridgeState& state, const char* name, const char* type, const char* domain,
             uint32_t timeout_ms, LxiServiceInfo* record) REQUIRES(state) {
  ServiceRef resolve;
  ResolveContext context{record};
  const DNSServiceErrorType error = DNSServiceResolve(resolve.out(), 0, state.resolve_interface,
                                                      name, type, domain, ResolveReply, &context);
  if (error != kDNSServiceErr_NoError || resolve.get() == nullptr) return;
  const int fd = DNSServiceRefSockFD(resolve.get());
  const int64_t deadline = NowMs() + timeout_ms;
  while (!context.called) {
    const int64_t left = deadline - NowMs();
    if (left < 0) return;
    const int ready = WaitReadable(fd, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) return;
    if (!ProcessResult(resolve.get())) return;
  }
}

void DNSSD_API BrowseReply(DNSServiceRef /*ref*/, DNSServiceFlags /*flags*/,
                           uint32_t /*interface_index*/, DNSServiceErrorType error,
                           const char* service_name, const char* service_type,
                           const char* reply_domain, void* context) {
  if (error != kDNSServiceErr_NoError) return;
  auto& state = *static_cast<BridgeState*>(context);
  // The callback runs inside DiscoverServices, on the thread that holds the
  // library lock: entering it again costs nothing and lets clang see it.
  ScopedEnter lock(state);
  std::unique_ptr<LxiServiceInfo> record(new (std::nothrow) LxiServiceInfo{});
  if (record == nullptr) return;
  CopyField(service_name, record->ServiceName, kNameCapacity);
  CopyField(service_type, record->ServiceType, kNameCapacity);
  CopyField(reply_domain, record->Domain, kNameCapacity);
  Resolve(state, service_name, service_type, reply_domain, state.dnssd_timeout_ms, record.get());
  // An instance that did not resolve is still listed, with its browse
  // fields only.
  try {
    state.services.Push(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

uint32_t DiscoverServices(BridgeState& state, const char* domain, const char* service_type,
                          uint32_t timeout_ms, uint32_t* count) {
  if (count == nullptr) return kBadArgument;
  state.services.Clear();
  state.dnssd_timeout_ms = timeout_ms;
  state.resolve_interface = 0;

  ServiceRef browse;
  uint32_t result = kDnsServiceFailed;
  if (service_type != nullptr &&
      DNSServiceBrowse(browse.out(), 0, 0, service_type, domain, BrowseReply, &state) ==
          kDNSServiceErr_NoError &&
      browse.get() != nullptr) {
    result = 0;
    state.browse_reference = browse.get();
    const int fd = DNSServiceRefSockFD(browse.get());
    const int64_t start = NowMs();
    while (NowMs() - start <= static_cast<int64_t>(timeout_ms)) {
      // Each wait may take the whole time-out: answers that keep arriving
      // can stretch the call to nearly twice the time-out.
      const int ready = WaitReadable(fd, timeout_ms);
      if (ready > 0) {
        if (!ProcessResult(browse.get())) break;
      } else if (ready < 0 && errno != EINTR) {
        break;
      }
    }
    state.browse_reference = nullptr;
  }
  *count = static_cast<uint32_t>(state.services.Count());
  return result;
}

uint32_t CopyService(BridgeState& state, int32_t index, LxiServiceInfo* info) {
  return CopyListItem(state, state.services, index, info);
}

}  // namespace tavren
