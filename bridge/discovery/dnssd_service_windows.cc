// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The dns_sd.h functions the discovery calls, forwarded to the DNS-SD
// service's DLL, which is loaded the first time one is needed. Without the
// DLL each reports kDNSServiceErr_Unknown; the discovery asks
// DnsSdServiceAvailable first and reports the service missing instead.
#include <dns_sd.h>

#include "bridge/discovery/dnssd_service.h"
#include "common/dynamic_library.h"
#include "common/socket_platform.h"

namespace tavren {
namespace {

constexpr const char* kServiceLibrary = "dnssd.dll";

using BrowseFunction = decltype(&DNSServiceBrowse);
using ResolveFunction = decltype(&DNSServiceResolve);
using SockFdFunction = decltype(&DNSServiceRefSockFD);
using ProcessFunction = decltype(&DNSServiceProcessResult);
using DeallocateFunction = decltype(&DNSServiceRefDeallocate);

struct Service {
  BrowseFunction browse = nullptr;
  ResolveFunction resolve = nullptr;
  SockFdFunction sock_fd = nullptr;
  ProcessFunction process = nullptr;
  DeallocateFunction deallocate = nullptr;
  bool complete() const {
    return browse != nullptr && resolve != nullptr && sock_fd != nullptr && process != nullptr &&
           deallocate != nullptr;
  }
};

template <typename Function>
Function Find(void* library, const char* name) {
  return reinterpret_cast<Function>(lxi_common::LibraryFunction(library, name));
}

// Loaded once per process and kept until it ends: callbacks of the service
// may still be on their way when a discovery returns.
const Service& Loaded() {
  static const Service service = [] {
    Service found;
    // The service is reached through sockets.
    if (!lxi_common::StartSockets()) return found;
    void* library = lxi_common::OpenLibrary(kServiceLibrary);
    if (library == nullptr) return found;
    found.browse = Find<BrowseFunction>(library, "DNSServiceBrowse");
    found.resolve = Find<ResolveFunction>(library, "DNSServiceResolve");
    found.sock_fd = Find<SockFdFunction>(library, "DNSServiceRefSockFD");
    found.process = Find<ProcessFunction>(library, "DNSServiceProcessResult");
    found.deallocate = Find<DeallocateFunction>(library, "DNSServiceRefDeallocate");
    if (!found.complete()) {
      lxi_common::CloseLibrary(library);
      return Service{};
    }
    return found;
  }();
  return service;
}

}  // namespace

bool DnsSdServiceAvailable() { return Loaded().complete(); }

}  // namespace tavren

extern "C" {

DNSServiceErrorType DNSSD_API DNSServiceBrowse(DNSServiceRef* ref, DNSServiceFlags flags,
                                               uint32_t interface_index, const char* type,
                                               const char* domain, DNSServiceBrowseReply reply,
                                               void* context) {
  const auto& service = tavren::Loaded();
  if (!service.complete()) return kDNSServiceErr_Unknown;
  return service.browse(ref, flags, interface_index, type, domain, reply, context);
}

DNSServiceErrorType DNSSD_API DNSServiceResolve(DNSServiceRef* ref, DNSServiceFlags flags,
                                                uint32_t interface_index, const char* name,
                                                const char* type, const char* domain,
                                                DNSServiceResolveReply reply, void* context) {
  const auto& service = tavren::Loaded();
  if (!service.complete()) return kDNSServiceErr_Unknown;
  return service.resolve(ref, flags, interface_index, name, type, domain, reply, context);
}

int DNSSD_API DNSServiceRefSockFD(DNSServiceRef ref) {
  const auto& service = tavren::Loaded();
  return service.complete() ? service.sock_fd(ref) : -1;
}

DNSServiceErrorType DNSSD_API DNSServiceProcessResult(DNSServiceRef ref) {
  const auto& service = tavren::Loaded();
  if (!service.complete()) return kDNSServiceErr_Unknown;
  return service.process(ref);
}

void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef ref) {
  const auto& service = tavren::Loaded();
  if (service.complete()) service.deallocate(ref);
}

}  // extern "C"
