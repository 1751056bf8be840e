// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The exports of sarna.h: each checks its arguments, makes one call on the
// rack and turns the outcome into a code. No exception leaves.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/private_network.h"
#include "paths/rack_file.h"
#include "paths/service_address.h"
#include "rack/src/direct_rack.h"
#include "rack/src/export_frame.h"
#include "rack/src/messages.h"
#include "rack/src/rack.h"
#include "rack/src/remote_rack.h"
#include "sarna.h"
#include "station/token.h"

namespace {

using sarna::BufferOk;
using sarna::Guard;

// Opens racks and carries calls on them across a C boundary, where a SarnaRack handle owns one
// RackFront. An opening call goes through OpenInto, which runs OpenRack or OpenServed and hands
// out a handle on success; these choose between a RemoteRack and a DirectRack. Later calls check
// pointers and buffers, then reach the front, mostly inside Guard. Shared steps sit in helpers:
// OnPair for calls on two channels, LastPathEntry and CopyEntry for lists read by index.
// SARNA_Close ends the handle, which must not be used afterwards.
constexpr uint32_t kVersion = 100;
// The flags an opening call accepts. OpenInto turns down a call with a bit outside this mask, so a
// new flag has to be added here before it can reach OpenServed or OpenRack.
constexpr uint32_t kOpenFlags = SARNA_OPEN_READ_ONLY | SARNA_OPEN_KEEP_LEASES;

// A file a rack file names, from the rack file's folder; else the
// variable's value; else "".
std::string FileOf(const std::string& given, const std::string& folder, const char* variable) {
  // An empty name means "not given". The variable's value is returned as it stands, without the
  // folder, so a relative one goes by the process's working directory.
  if (given.empty()) {
    const char* env = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): read only
    return env == nullptr ? "" : env;
  }
  // With folder "/etc/rack", "token" becomes "/etc/rack/token", while "/run/token" stays as it is.
  // With no folder a relative name is left to the working directory.
  if (!folder.empty() && std::filesystem::path(given).is_relative()) {
    return (std::filesystem::path(folder) / given).string();
  }
  return given;
}

// A rack through the service at `address`; the token from token_file
// (relative to folder), else $SARNA_TOKEN_FILE; a TCP service's
// certificate checked against tls_ca (relative to folder), else
// $SARNA_TLS_CA, else the system's CA store. Throws Failure.
std::unique_ptr<sarna::RackFront> OpenServed(const std::string& address, std::string token_file,
                                             const std::string& tls_ca, const std::string& folder,
                                             uint32_t flags) {
  std::string why;
  const auto where = orvalis::paths::ParseServiceAddress(address, &why);
  if (!where) throw sarna::Failure{SARNA_BAD_ARGUMENT, "service " + why};
  // The token and the CA start empty and are filled in for a TCP address alone; for another kind
  // of address the token_file and tls_ca arguments go unused.
  sarna::RemoteOptions options{.address = *where,
                               .token = "",
                               .tls_ca = "",
                               .read_only = (flags & SARNA_OPEN_READ_ONLY) != 0,
                               .keep = (flags & SARNA_OPEN_KEEP_LEASES) != 0};
  if (where->kind == orvalis::paths::ServiceAddress::Kind::kTcp) {
    // Whether the service may be reached is settled before a token is looked for, so a refused
    // connection is reported as such and not as a missing token, and the token file is not read
    // for it.
    if (const std::string unreachable = sarna::TcpUnreachable(); !unreachable.empty()) {
      throw sarna::Failure{SARNA_SERVICE_FAILED, "station service " + address + ": " + unreachable};
    }
    // A lab-only build outside a private network reaches loopback alone.
    if (!orvalis::client::IsLoopbackAddress(where->host) &&
        !orvalis::client::MayReachNetwork(&why)) {
      throw sarna::Failure{SARNA_SERVICE_FAILED,
                           "connecting to the station service " + address + " refused: " + why +
                               "; run it in the lab (scripts/lab run -- ...)"};
    }
    // From here token_file holds the resolved name. An empty result is an error for the token, but
    // not for the CA, where it stands for the system's store.
    token_file = FileOf(token_file, folder, "SARNA_TOKEN_FILE");
    options.tls_ca = FileOf(tls_ca, folder, "SARNA_TLS_CA");
    if (token_file.empty()) {
      throw sarna::Failure{SARNA_SERVICE_FAILED,
                           "station service " + address +
                               ": a TCP service needs its token: token-file in the rack's "
                               "[station] table, or SARNA_TOKEN_FILE"};
    }
    // On failure the reason is left in why, which goes into the text the caller of the opening
    // export sees.
    const auto token = orvalis::station::ReadTokenFile(token_file, false, &why);
    if (!token) {
      throw sarna::Failure{SARNA_SERVICE_FAILED, "station service " + address + ": " + why};
    }
    options.token = *token;
  }
  return std::make_unique<sarna::RemoteRack>(options);
}

// A rack file opened where it says: through its service, or on its units.
// The file is read once, here.
std::unique_ptr<sarna::RackFront> OpenRack(const std::string& path, uint32_t flags) {
  // An address may stand where a path is expected. No rack file is read then, so for a TCP service
  // the token and CA files can come from the environment alone.
  if (orvalis::paths::LooksLikeServiceAddress(path)) return OpenServed(path, "", "", "", flags);
  orvalis::paths::RackLayout layout;
  // OpenInto takes its code and text from a Failure, so the reader's own exception is turned into
  // one here to keep SARNA_FILE_ERROR and the message.
  try {
    layout = orvalis::paths::ReadRackFile(path);
  } catch (const orvalis::paths::RackFileError& e) {
    throw sarna::Failure{SARNA_FILE_ERROR, e.what()};
  }
  // A service named in the file wins: the layout's units are then not opened from this process.
  // Names in the file go by its folder: "/etc/rack/a.toml" gives "/etc/rack", and a bare "a.toml"
  // gives "", hence the working directory.
  if (!layout.station.service.empty()) {
    return OpenServed(layout.station.service, layout.station.token_file, layout.station.tls_ca,
                      std::filesystem::path(path).parent_path().string(), flags);
  }
  return std::make_unique<sarna::DirectRack>(std::move(layout),
                                             (flags & SARNA_OPEN_READ_ONLY) != 0);
}

// The opening exports' frame: the arguments checked, the rack made by
// `open` (null: an argument was missing), its failure written to error.
template <typename Open>
uint32_t OpenInto(Open open, SarnaRack** rack, uint32_t flags, char* error,
                  uint32_t length) noexcept {
  // Cleared before anything can fail, so the caller does not read text left from an earlier call.
  // The buffer is optional, and a SARNA_BAD_ARGUMENT returned below leaves it empty.
  if (BufferOk(error, length)) error[0] = '\0';
  // Decided at compile time because a nullptr_t cannot be called: with a plain if, the open()
  // below would not compile for it.
  if constexpr (std::is_same_v<Open, std::nullptr_t>) {
    return SARNA_BAD_ARGUMENT;
  } else {
    // The mask test finds bits outside kOpenFlags, which are refused and not ignored.
    if (rack == nullptr || (flags & ~kOpenFlags) != 0) return SARNA_BAD_ARGUMENT;
    try {
      // The unique_ptr owns the handle until open() has succeeded, so a throw frees it and the
      // caller's *rack keeps its old value.
      auto made = std::make_unique<SarnaRack>();
      made->rack = open();
      *rack = made.release();
      return SARNA_OK;
    } catch (const sarna::Failure& failure) {
      if (BufferOk(error, length)) sarna::CopyText(failure.text, error, length);
      return failure.code;
    } catch (...) {
      if (BufferOk(error, length)) sarna::CopyText("out of memory", error, length);
      return SARNA_CARD_CALL_FAILED;
    }
  }
}

// The buffer is checked before the index, so a bad buffer gives SARNA_BAD_ARGUMENT even past the
// end. In a list of 3, index 2 is the last entry and 3 gives SARNA_NO_SUCH_ENTRY, which lets a
// caller walk without a count.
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
  // Null means the relays are not wanted. Callers must have turned down a buffer of length 0
  // already.
  if (relays_buffer == nullptr) return;
  std::string lines;
  // The last relay gets its line end too: "K1" and "K2" become "K1\nK2\n".
  for (const std::string& relay : relays) lines += relay + "\n";
  sarna::CopyText(lines, relays_buffer, relays_length);
}

// One channel (from the first) or one relay of the last path moved.
template <typename Pick>
uint32_t LastPathEntry(SarnaRack* rack, uint32_t index, char* buffer, uint32_t length, Pick pick) {
  // pick is handed both lists and returns a reference to one of them. Both are locals of the
  // lambda below, so the entry is copied out before it returns.
  if (rack == nullptr || !BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    std::string path;
    std::vector<std::string> relays;
    std::vector<std::string> channels;
    if (const uint32_t code = rack->rack->LastPath(&path, &relays, &channels); code != SARNA_OK) {
      return code;
    }
    return CopyEntry(pick(channels, relays), index, buffer, length);
  });
}

// The three calls on a pair of channels.
template <typename Call>
uint32_t OnPair(SarnaRack* rack, const char* a, const char* b, uint32_t* status, Call call) {
  // Null names must be caught here, since building a std::string from a null pointer is undefined.
  if (rack == nullptr || a == nullptr || b == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    // A starting value, so that a call that sets no status reports kNoPath and not an
    // indeterminate number.
    sarna::RackFront::Status answer = sarna::RackFront::Status::kNoPath;
    const uint32_t code = call(*rack->rack, std::string(a), std::string(b), &answer);
    // Written whatever code came back, unlike in SARNA_GetPathEx. If the call throws, this line is
    // skipped and the caller's status stays as it was.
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
  // The range is checked before the cast, so StatusWord is handed a value below kStatusCount.
  if (!BufferOk(buffer, length) || status >= orvalis::paths::kStatusCount) {
    return SARNA_BAD_ARGUMENT;
  }
  sarna::CopyText(StatusWord(static_cast<orvalis::paths::Status>(status)), buffer, length);
  return SARNA_OK;
}

uint32_t SARNA_Open(const char* path, uint32_t flags, SarnaRack** rack, char* error,
                    uint32_t length) noexcept {
  // A null path still goes through OpenInto, so that the error buffer is cleared as for other
  // failures.
  if (path == nullptr) return OpenInto(nullptr, rack, flags, error, length);
  return OpenInto([&] { return OpenRack(path, flags); }, rack, flags, error, length);
}

uint32_t SARNA_OpenService(const char* address, const char* tokenFile, uint32_t flags,
                           SarnaRack** rack, char* error, uint32_t length) noexcept {
  if (address == nullptr) return OpenInto(nullptr, rack, flags, error, length);
  return OpenInto(
      [&] { return OpenServed(address, tokenFile == nullptr ? "" : tokenFile, "", "", flags); },
      rack, flags, error, length);
}

uint32_t SARNA_OpenServiceEx(const char* address, const char* tokenFile, const char* tlsCa,
                             uint32_t flags, SarnaRack** rack, char* error,
                             uint32_t length) noexcept {
  if (address == nullptr) return OpenInto(nullptr, rack, flags, error, length);
  return OpenInto(
      [&] {
        // Null and "" mean the same for both files: look in the environment.
        return OpenServed(address, tokenFile == nullptr ? "" : tokenFile,
                          tlsCa == nullptr ? "" : tlsCa, "", flags);
      },
      rack, flags, error, length);
}

uint32_t SARNA_Close(SarnaRack* rack) noexcept {
  // Deleting null does nothing, so closing a null handle also returns SARNA_OK. Otherwise the
  // front goes with the handle that owns it.
  delete rack;
  return SARNA_OK;
}

uint32_t SARNA_LastError(SarnaRack* rack, char* buffer, uint32_t length) noexcept {
  if (rack == nullptr || !BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    // The text is the rack's own. A call turned down for its arguments before it reached the rack
    // has left it unchanged, so it may belong to an earlier call.
    sarna::CopyText(rack->rack->LastError(), buffer, length);
    return SARNA_OK;
  });
}

uint32_t SARNA_CanConnect(SarnaRack* rack, const char* a, const char* b,
                          uint32_t* status) noexcept {
  // The status is required here though OnPair takes null, which the calls that connect and
  // disconnect allow.
  if (status == nullptr) return SARNA_BAD_ARGUMENT;
  return OnPair(rack, a, b, status,
                [](sarna::RackFront& r, const std::string& x, const std::string& y,
                   sarna::RackFront::Status* s) { return r.CanConnect(x, y, s); });
}

uint32_t SARNA_Connect(SarnaRack* rack, const char* a, const char* b, uint32_t* status) noexcept {
  return OnPair(rack, a, b, status,
                [](sarna::RackFront& r, const std::string& x, const std::string& y,
                   sarna::RackFront::Status* s) { return r.Connect(x, y, s); });
}

uint32_t SARNA_Disconnect(SarnaRack* rack, const char* a, const char* b,
                          uint32_t* status) noexcept {
  return OnPair(rack, a, b, status,
                [](sarna::RackFront& r, const std::string& x, const std::string& y,
                   sarna::RackFront::Status* s) { return r.Disconnect(x, y, false, s); });
}

uint32_t SARNA_Break(SarnaRack* rack, const char* a, const char* b, uint32_t* status) noexcept {
  // Differs from SARNA_Disconnect in the true alone. A DirectRack ignores that flag, so on its own
  // units both do the same.
  return OnPair(rack, a, b, status,
                [](sarna::RackFront& r, const std::string& x, const std::string& y,
                   sarna::RackFront::Status* s) { return r.Disconnect(x, y, true, s); });
}

uint32_t SARNA_DisconnectAll(SarnaRack* rack) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return rack->rack->DisconnectAll(); });
}

uint32_t SARNA_Refresh(SarnaRack* rack) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return rack->rack->Refresh(); });
}

uint32_t SARNA_GetPath(SarnaRack* rack, const char* a, const char* b, char* path,
                       uint32_t pathLength, char* relays, uint32_t relaysLength) noexcept {
  return SARNA_GetPathEx(rack, a, b, nullptr, path, pathLength, relays, relaysLength);
}

uint32_t SARNA_GetPathEx(SarnaRack* rack, const char* a, const char* b, uint32_t* status,
                         char* path, uint32_t pathLength, char* relays,
                         uint32_t relaysLength) noexcept {
  // The path buffer is required and the relays optional, but a relays buffer with length 0 counts
  // as a mistake, not as "not wanted".
  if (rack == nullptr || a == nullptr || b == nullptr || !BufferOk(path, pathLength) ||
      (relays != nullptr && relaysLength == 0)) {
    return SARNA_BAD_ARGUMENT;
  }
  return Guard([&] {
    // Results are gathered in locals first, so the caller's text buffers are untouched unless the
    // rack answers SARNA_OK.
    std::string text;
    std::vector<std::string> list;
    sarna::RackFront::Status answer = sarna::RackFront::Status::kNoPath;
    const uint32_t code = rack->rack->GetPath(a, b, &text, &list, &answer);
    // A refusal carries a status that explains it, so it is passed on as well as on success. With
    // another code the caller's status keeps its old value.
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
    std::vector<std::string> channels;
    // The front hands over the channels along with the path; they are dropped here, and
    // SARNA_LastPathChannel gives them one by one.
    const uint32_t code = rack->rack->LastPath(&text, &list, &channels);
    if (code != SARNA_OK) return code;
    CopyPath(text, list, path, pathLength, relays, relaysLength);
    return SARNA_OK;
  });
}

uint32_t SARNA_LastPathChannel(SarnaRack* rack, uint32_t index, char* channel,
                               uint32_t length) noexcept {
  // The lambda's "const auto&" return type matters: with plain auto it would copy the whole list
  // to read one entry.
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
    *count = static_cast<uint32_t>(rack->rack->Paths(true).size());
    return SARNA_OK;
  });
}

uint32_t SARNA_PathAt(SarnaRack* rack, uint32_t index, char* path, uint32_t length) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  // CopyEntry checks the buffer, after the list has been fetched. The list is asked for anew at
  // each call, so an index below an earlier SARNA_PathCount may give SARNA_NO_SUCH_ENTRY if paths
  // have gone since.
  return Guard([&] { return CopyEntry(rack->rack->Paths(false), index, path, length); });
}

uint32_t SARNA_PathChannel(SarnaRack* rack, uint32_t path, uint32_t index, char* channel,
                           uint32_t length) noexcept {
  if (rack == nullptr || !BufferOk(channel, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    std::vector<std::string> channels;
    // An error for the path itself is the rack's code, passed on unchanged; the index is checked
    // against that path's channels afterwards.
    if (const uint32_t code = rack->rack->PathChannels(path, &channels); code != SARNA_OK) {
      return code;
    }
    return CopyEntry(channels, index, channel, length);
  });
}

uint32_t SARNA_StrayCount(SarnaRack* rack, uint32_t* count) noexcept {
  if (rack == nullptr || count == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    *count = static_cast<uint32_t>(rack->rack->Stray(true).size());
    return SARNA_OK;
  });
}

uint32_t SARNA_StrayAt(SarnaRack* rack, uint32_t index, char* relay, uint32_t length) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  // As in SARNA_PathAt, the list is fetched per call and CopyEntry checks buffer and index.
  return Guard([&] { return CopyEntry(rack->rack->Stray(false), index, relay, length); });
}

uint32_t SARNA_ChannelCount(SarnaRack* rack, uint32_t* count) noexcept {
  // Runs without Guard in a noexcept function, so a front's Channels() must not throw. A
  // DirectRack just returns a reference to the table made at opening.
  if (rack == nullptr || count == nullptr) return SARNA_BAD_ARGUMENT;
  *count = static_cast<uint32_t>(rack->rack->Channels().size());
  return SARNA_OK;
}

uint32_t SARNA_Channel(SarnaRack* rack, uint32_t index, SarnaChannel* channel) noexcept {
  if (rack == nullptr || channel == nullptr) return SARNA_BAD_ARGUMENT;
  // Held by reference, so one row is copied and not the table. On a DirectRack an index names the
  // same channel as long as the handle is open.
  const auto& table = rack->rack->Channels();
  if (index >= table.size()) return SARNA_NO_SUCH_ENTRY;
  *channel = table[index];
  return SARNA_OK;
}

uint32_t SARNA_PathHolder(SarnaRack* rack, uint32_t index, SarnaHolder* holder) noexcept {
  if (rack == nullptr || holder == nullptr) return SARNA_BAD_ARGUMENT;
  // A DirectRack answers SARNA_NOT_SERVED and leaves holder as it was.
  return Guard([&] { return rack->rack->PathHolder(index, holder); });
}

uint32_t SARNA_LastHolder(SarnaRack* rack, SarnaHolder* holder, char* path,
                          uint32_t length) noexcept {
  if (rack == nullptr || holder == nullptr || (path != nullptr && length == 0)) {
    return SARNA_BAD_ARGUMENT;
  }
  return Guard([&] {
    std::string text;
    const uint32_t code = rack->rack->LastHolder(holder, &text);
    // The path is optional and written on SARNA_OK alone, while holder goes straight to the front.
    // A DirectRack answers SARNA_NO_SUCH_ENTRY.
    if (code == SARNA_OK && path != nullptr) sarna::CopyText(text, path, length);
    return code;
  });
}

uint32_t SARNA_NextChange(SarnaRack* rack, uint32_t timeoutMs, SarnaChange* change) noexcept {
  if (rack == nullptr || change == nullptr) return SARNA_BAD_ARGUMENT;
  // Any waiting is up to the front: a DirectRack returns SARNA_NOT_SERVED at once, whatever
  // timeoutMs is, so a loop on this call must stop on that code or it will spin.
  return Guard([&] { return rack->rack->NextChange(timeoutMs, change); });
}

}  // extern "C"
