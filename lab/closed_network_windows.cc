// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The lab-only guard on Windows. A lab is a private Linux network
// namespace, which a Windows program reaches only under Wine: so the guard
// holds under Wine alone, and there when every adapter Wine shows is
// loopback or the lab's bridge (br0). On Windows itself a lab-only build
// never sends beyond loopback.
#include <cwchar>

#include "common/adapter_list_windows.h"
#include "lab/closed_network.h"

namespace lxi_lab {
namespace {

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text != nullptr && *text != L'\0'; ++text) {
    narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return narrow;
}

}  // namespace

bool InsidePrivateNetwork(std::string* why) {
  if (!UnderWine()) {
    *why = "a lab is a private network namespace under Wine, and this is Windows itself";
    return false;
  }
  const lxi_common::AdapterList adapters =
      lxi_common::ReadAdapters(AF_UNSPEC, GAA_FLAG_SKIP_DNS_SERVER);
  if (adapters.result == ERROR_NO_DATA) return true;
  if (adapters.result != NO_ERROR) {
    *why = "cannot list the network interfaces";
    return false;
  }
  for (auto* adapter = adapters.first(); adapter != nullptr; adapter = adapter->Next) {
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    const std::string name = Narrow(adapter->FriendlyName);
    if (name == "br0") continue;
    *why = "interface " + name + " may lead out of this machine";
    return false;
  }
  return true;
}

}  // namespace lxi_lab
