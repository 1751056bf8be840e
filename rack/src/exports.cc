// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The exports of sarna.h: each checks its arguments, makes one call on the
// rack and turns the outcome into a code. No exception leaves.

#include <new>
#include <string>
#include <vector>

#include "rack/src/channel_table.h"
#include "rack/src/messages.h"
#include "rack/src/rack.h"
#include "sarna.h"

struct SarnaRack {
  sarna::Rack rack;
  const std::vector<SarnaChannel> channels;  // by name
  SarnaRack(const std::string& path, bool read_only)
      : rack(path, read_only), channels(sarna::ChannelTable(rack.topology())) {}
};

namespace {

constexpr uint32_t kVersion = 100;

bool BufferOk(const char* buffer, uint32_t length) { return buffer != nullptr && length != 0; }

// Runs body, turning a failure thrown inside into a code.
template <typename Body>
uint32_t Guard(Body body) noexcept {
  try {
    return body();
  } catch (const sarna::Failure& failure) {
    return failure.code;
  } catch (const std::bad_alloc&) {
    return SARNA_CARD_CALL_FAILED;
  } catch (...) {
    return SARNA_CARD_CALL_FAILED;
  }
}

uint32_t CopyEntry(const std::vector<std::string>& list, uint32_t index, char* buffer,
                   uint32_t length) {
  if (!BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  if (index >= list.size()) return SARNA_NO_SUCH_ENTRY;
  sarna::CopyText(list[index], buffer, length);
  return SARNA_OK;
}

// A path and its relays into the caller's buffers, the relays one a line.
void CopyPath(const std::string& path, const std::vector<std::string>& relays, char* path_buffer,
              uint32_t path_length, char* relays_buffer, uint32_t relays_length) {
  sarna::CopyText(path, path_buffer, path_length);
  if (relays_buffer == nullptr) return;
  std::string lines;
  for (const std::string& relay : relays) lines += relay + "\n";
  sarna::CopyText(lines, relays_buffer, relays_length);
}

// One channel (from the first) or one relay of the last path moved.
template <typename Pick>
uint32_t LastPathEntry(SarnaRack* rack, uint32_t index, char* buffer, uint32_t length, Pick pick) {
  if (rack == nullptr || !BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    std::string path;
    std::vector<std::string> relays;
    std::vector<std::string> channels;
    if (const uint32_t code = rack->rack.LastPath(&path, &relays, &channels); code != SARNA_OK) {
      return code;
    }
    return CopyEntry(pick(channels, relays), index, buffer, length);
  });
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
    CopyPath(text, list, path, pathLength, relays, relaysLength);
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
    CopyPath(text, list, path, pathLength, relays, relaysLength);
    return SARNA_OK;
  });
}

uint32_t SARNA_LastPathChannel(SarnaRack* rack, uint32_t index, char* channel,
                               uint32_t length) noexcept {
  return LastPathEntry(
      rack, index, channel, length,
      [](const auto& channels, const auto&) -> const auto& { return channels; });
}

uint32_t SARNA_LastPathRelay(SarnaRack* rack, uint32_t index, char* relay,
                             uint32_t length) noexcept {
  return LastPathEntry(
      rack, index, relay, length,
      [](const auto&, const auto& relays) -> const auto& { return relays; });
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

uint32_t SARNA_PathChannel(SarnaRack* rack, uint32_t path, uint32_t index, char* channel,
                           uint32_t length) noexcept {
  if (rack == nullptr || !BufferOk(channel, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    std::vector<std::string> channels;
    if (const uint32_t code = rack->rack.PathChannels(path, &channels); code != SARNA_OK) {
      return code;
    }
    return CopyEntry(channels, index, channel, length);
  });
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
  *count = static_cast<uint32_t>(rack->channels.size());
  return SARNA_OK;
}

uint32_t SARNA_Channel(SarnaRack* rack, uint32_t index, SarnaChannel* channel) noexcept {
  if (rack == nullptr || channel == nullptr) return SARNA_BAD_ARGUMENT;
  if (index >= rack->channels.size()) return SARNA_NO_SUCH_ENTRY;
  *channel = rack->channels[index];
  return SARNA_OK;
}

}  // extern "C"
