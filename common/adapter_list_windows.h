// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The network adapters of a Windows system (GetAdaptersAddresses), read
// into one buffer; for the platform files that walk them.
#ifndef LXI_ADAPTER_LIST_WINDOWS_H_
#define LXI_ADAPTER_LIST_WINDOWS_H_

// winsock2.h must come before iphlpapi.h.
// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
// clang-format on

#include <cstdint>
#include <memory>

namespace lxi_common {

struct AdapterList {
  ULONG result = ERROR_NO_DATA;  // GetAdaptersAddresses's result
  std::unique_ptr<uint8_t[]> buffer;
  // The first adapter, or nullptr when the read failed or found none.
  IP_ADAPTER_ADDRESSES* first() const {
    return result == NO_ERROR ? reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()) : nullptr;
  }
};

// The adapters of `family` (AF_INET, AF_UNSPEC) with GetAdaptersAddresses's
// `flags`. The list may grow between the size query and the read: a few
// tries.
inline AdapterList ReadAdapters(ULONG family, ULONG flags) {
  AdapterList list;
  ULONG size = 16 * 1024;
  list.result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && list.result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    list.buffer = std::make_unique<uint8_t[]>(size);
    list.result = GetAdaptersAddresses(
        family, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.buffer.get()), &size);
  }
  return list;
}

}  // namespace lxi_common

#endif  // LXI_ADAPTER_LIST_WINDOWS_H_
