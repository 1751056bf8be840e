// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The exports of sarna.h: each checks its arguments, makes one call on the
// rack and turns the outcome into a code. No exception leaves.

#include <new>
#include <string>
#include <vector>

#include "rack/src/export_frame.h"
#include "rack/src/messages.h"
#include "rack/src/rack.h"
#include "sarna.h"

namespace {

using sarna::BufferOk;
using sarna::Guard;

constexpr uint32_t kVersion = 100;

uint32_t CopyEntry(const std::vector<std::string>& list, uint32_t index, char* buffer,
                   uint32_t length) {
  if (!BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  if (index >= list.size()) return SARNA_NO_SUCH_ENTRY;
  sarna::CopyText(list[index], buffer, length);
  return SARNA_OK;
}

// The three calls on a pair of channels.
template <typename Call>
uint32_t OnPair(SarnaRack* rack, const char* a, const char* b, uint32_t* status, Call call) {
  if (rack == nullptr || a == nullptr || b == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    sarna::Rack::Status answer = sarna::Rack::Status::kNoPath;
    const uint32_t code = call(rack->rack, std::string(a), std::string(b), &answer);
    if (status != nullptr) *status = static_cast<uint32_t>(answer);
    return code;
  });
}

}  // namespace

extern "C" {

uint32_t SARNA_GetVersion(void) noexcept { return kVersion; }

uint32_t SARNA_ErrorCodeToMessage(uint32_t code, char* buffer, uint32_t length) noexcept {
  if (!BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  sarna::CopyText(sarna::MessageOf(code), buffer, length);
  return SARNA_OK;
}

uint32_t SARNA_StatusWord(uint32_t status, char* buffer, uint32_t length) noexcept {
  if (!BufferOk(buffer, length) || status >= orvalis::paths::kStatusCount) {
    return SARNA_BAD_ARGUMENT;
  }
  sarna::CopyText(StatusWord(static_cast<orvalis::paths::Status>(status)), buffer, length);
  return SARNA_OK;
}

uint32_t SARNA_Open(const char* path, uint32_t flags, SarnaRack** rack, char* error,
                    uint32_t length) noexcept {
  if (BufferOk(error, length)) error[0] = '\0';
  if (path == nullptr || rack == nullptr || (flags & ~SARNA_OPEN_READ_ONLY) != 0) {
    return SARNA_BAD_ARGUMENT;
  }
  try {
    *rack = new SarnaRack(path, (flags & SARNA_OPEN_READ_ONLY) != 0);
    return SARNA_OK;
  } catch (const sarna::Failure& failure) {
    if (BufferOk(error, length)) sarna::CopyText(failure.text, error, length);
    return failure.code;
  } catch (...) {
    if (BufferOk(error, length)) sarna::CopyText("out of memory", error, length);
    return SARNA_CARD_CALL_FAILED;
  }
}

uint32_t SARNA_Close(SarnaRack* rack) noexcept {
  delete rack;
  return SARNA_OK;
}

uint32_t SARNA_LastError(SarnaRack* rack, char* buffer, uint32_t length) noexcept {
  if (rack == nullptr || !BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    sarna::CopyText(rack->rack.LastError(), buffer, length);
    return SARNA_OK;
  });
}

uint32_t SARNA_CanConnect(SarnaRack* rack, const char* a, const char* b,
                          uint32_t* status) noexcept {
  if (status == nullptr) return SARNA_BAD_ARGUMENT;
  return OnPair(rack, a, b, status,
                [](sarna::Rack& r, const std::string& x, const std::string& y,
                   sarna::Rack::Status* s) { return r.CanConnect(x, y, s); });
}

uint32_t SARNA_Connect(SarnaRack* rack, const char* a, const char* b, uint32_t* status) noexcept {
  return OnPair(rack, a, b, status,
                [](sarna::Rack& r, const std::string& x, const std::string& y,
                   sarna::Rack::Status* s) { return r.Connect(x, y, s); });
}

uint32_t SARNA_Disconnect(SarnaRack* rack, const char* a, const char* b,
                          uint32_t* status) noexcept {
  return OnPair(rack, a, b, status,
                [](sarna::Rack& r, const std::string& x, const std::string& y,
                   sarna::Rack::Status* s) { return r.Disconnect(x, y, s); });
}

uint32_t SARNA_DisconnectAll(SarnaRack* rack) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return rack->rack.DisconnectAll(); });
}

uint32_t SARNA_Refresh(SarnaRack* rack) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return rack->rack.Refresh(); });
}

uint32_t SARNA_GetPath(SarnaRack* rack, const char* a, const char* b, char* path,
                       uint32_t pathLength, char* relays, uint32_t relaysLength) noexcept {
  return SARNA_GetPathEx(rack, a, b, nullptr, path, pathLength, relays, relaysLength);
}

uint32_t SARNA_GetPathEx(SarnaRack* rack, const char* a, const char* b, uint32_t* status,
                         char* path, uint32_t pathLength, char* relays,
                         uint32_t relaysLength) noexcept {
  if (rack == nullptr || a == nullptr || b == nullptr || !BufferOk(path, pathLength) ||
      (relays != nullptr && relaysLength == 0)) {
    return SARNA_BAD_ARGUMENT;
  }
  return Guard([&] {
    std::string text;
    std::vector<std::string> list;
    sarna::Rack::Status answer = sarna::Rack::Status::kNoPath;
    const uint32_t code = rack->rack.GetPath(a, b, &text, &list, &answer);
    if (status != nullptr && (code == SARNA_OK || code == SARNA_REFUSED)) {
      *status = static_cast<uint32_t>(answer);
    }
    if (code != SARNA_OK) return code;
    sarna::CopyText(text, path, pathLength);
    if (relays != nullptr) {
      std::string lines;
      for (const std::string& relay : list) lines += relay + "\n";
      sarna::CopyText(lines, relays, relaysLength);
    }
    return SARNA_OK;
  });
}

uint32_t SARNA_LastPath(SarnaRack* rack, char* path, uint32_t pathLength, char* relays,
                        uint32_t relaysLength) noexcept {
  if (rack == nullptr || !BufferOk(path, pathLength) || (relays != nullptr && relaysLength == 0)) {
    return SARNA_BAD_ARGUMENT;
  }
  return Guard([&] {
    std::string text;
    std::vector<std::string> list;
    const uint32_t code = rack->rack.LastPath(&text, &list);
    if (code != SARNA_OK) return code;
    sarna::CopyText(text, path, pathLength);
    if (relays != nullptr) {
      std::string lines;
      for (const std::string& relay : list) lines += relay + "\n";
      sarna::CopyText(lines, relays, relaysLength);
    }
    return SARNA_OK;
  });
}

uint32_t SARNA_PathCount(SarnaRack* rack, uint32_t* count) noexcept {
  if (rack == nullptr || count == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    *count = static_cast<uint32_t>(rack->rack.Paths().size());
    return SARNA_OK;
  });
}

uint32_t SARNA_PathAt(SarnaRack* rack, uint32_t index, char* path, uint32_t length) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return CopyEntry(rack->rack.Paths(), index, path, length); });
}

uint32_t SARNA_StrayCount(SarnaRack* rack, uint32_t* count) noexcept {
  if (rack == nullptr || count == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    *count = static_cast<uint32_t>(rack->rack.Stray().size());
    return SARNA_OK;
  });
}

uint32_t SARNA_StrayAt(SarnaRack* rack, uint32_t index, char* relay, uint32_t length) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return CopyEntry(rack->rack.Stray(), index, relay, length); });
}

uint32_t SARNA_ChannelCount(SarnaRack* rack, uint32_t* count) noexcept {
  if (rack == nullptr || count == nullptr) return SARNA_BAD_ARGUMENT;
  *count = static_cast<uint32_t>(rack->rack.topology().ChannelCount());
  return SARNA_OK;
}

uint32_t SARNA_Channel(SarnaRack* rack, uint32_t index, SarnaChannel* channel) noexcept {
  if (rack == nullptr || channel == nullptr) return SARNA_BAD_ARGUMENT;
  const auto& topology = rack->rack.topology();
  if (index >= topology.ChannelCount()) return SARNA_NO_SUCH_ENTRY;
  return Guard([&] {
    size_t node = 0;
    while (topology.Rank(node) != index) ++node;
    const auto& c = topology.Channel(node);
    const auto& card = topology.layout().cards[c.card];
    using orvalis::paths::Terminal;
    std::string terminal;
    switch (c.terminal) {
      case Terminal::kRow:
        terminal = "row " + std::to_string(c.number);
        break;
      case Terminal::kColumn:
        terminal = "column " + std::to_string(c.number);
        break;
      case Terminal::kCommon:
        terminal = "common";
        break;
      case Terminal::kChannel:
        terminal = "channel " + std::to_string(c.number);
        break;
      case Terminal::kPoleA:
      case Terminal::kPoleB:
        terminal = "switch " + std::to_string(c.number) +
                   (c.terminal == Terminal::kPoleA ? " pole a" : " pole b");
        break;
    }
    *channel = SarnaChannel{};
    sarna::CopyText(c.name, channel->Name, sizeof channel->Name);
    sarna::CopyText(topology.layout().units[card.unit].name, channel->Unit, sizeof channel->Unit);
    sarna::CopyText(card.name, channel->Card, sizeof channel->Card);
    channel->Sub = c.sub;
    sarna::CopyText(terminal, channel->Terminal, sizeof channel->Terminal);
    channel->Source = c.source ? 1 : 0;
    channel->Configuration = c.configuration ? 1 : 0;
    return SARNA_OK;
  });
}

}  // extern "C"
