// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/commands.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "app/card_reports.h"
#include "app/private_network.h"
#include "app/switch_walk.h"
#include "app/unit_api.h"
#include "app/unit_search.h"
#include "cli/src/parallel_units.h"
#include "cli/src/remote_call.h"
#include "cli/src/table.h"

namespace orvalis::cli {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The one route to the libraries (stateless: the searches' two threads
// share it).
LibraryUnitApi& Library() {
  // A function-local static is built on first use, and C++ makes that first use safe when several
  // threads arrive together, as the search threads can.
  static LibraryUnitApi api;
  return api;
}

std::string Message(uint32_t code) { return Library().CallMessage(code); }

// "orvalis-cli: <what>: 0x100D Client: Can't connect to remote host."
int Failed(const std::string& what, uint32_t code) {
  // Sixteen bytes hold the longest result: "0x", eight digits for a full 32-bit code and the
  // terminator. Short codes are padded to four digits, so 0x2A prints as 0x002A.
  char hex[16] = {};
  (void)std::snprintf(hex, sizeof hex, "0x%04X", code);
  ReportError(what + ": " + hex + " " + Message(code), code);
  return kExitFailed;
}

// Returns the usage status so that a caller can write `return Usage(...)`. It takes no library
// code, since nothing has been asked of a unit when the arguments are at fault.
int Usage(const std::string& why) {
  ReportError(why + " (see orvalis-cli --help)");
  return kExitUsage;
}

// Fixed-size record fields may fill their array with no terminator, so the length is bounded by
// the field size instead of trusting a NUL to be there.
std::string Text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

bool IsLoopback(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// A lab-only build sends beyond loopback only from a network that has no
// way out of this machine (the lab's namespaces); elsewhere the command is
// refused with the reason. Any other build goes wherever it is told.
bool MayReach(const std::string& address, const std::string& what) {
  std::string why;
  // Loopback is tested first, so the network check runs, and fills in the reason, only for other
  // addresses. Searches with no single destination pass an empty address, which is never loopback,
  // and so depend on the network check alone.
  if (IsLoopback(address) || MayReachNetwork(&why)) return true;
  ReportError(what + " refused: " + why +
              "; run it in the lab: scripts/lab run -- orvalis-cli ...");
  return false;
}

// A progress line on stderr while a window runs, only on a terminal.
class Progress {
 public:
  explicit Progress(std::string what) : what_(std::move(what)) {
    // Without a terminal no thread is started; the destructor recognises that by the thread not
    // being joinable.
    if (isatty(STDERR_FILENO) == 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Progress() {
    if (!thread_.joinable()) return;
    {
      // The flag is set under the mutex that Run holds while it tests it. Otherwise the change
      // could fall between that test and the wait, and the wake-up would be lost until the next
      // 100 ms timeout.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    (void)std::fprintf(stderr, "\r\033[K");
  }
  // The thread keeps a pointer to this object, so a copy or an assignment would leave it working
  // on the wrong one.
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  // Runs on the drawing thread and holds the mutex except while waiting. Each pass rewrites the
  // same line by starting with a carriage return.
  void Run() {
    static constexpr char kSpin[] = "|/-\\";
    const auto start = Clock::now();
    std::unique_lock lock(mutex_);
    for (int i = 0; !done_; ++i) {
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      (void)std::fprintf(stderr, "\r%c %s %.1f s", kSpin[i % 4], what_.c_str(), seconds);
      (void)std::fflush(stderr);
      // The wait releases the mutex, which is what lets the destructor set the flag. It needs no
      // predicate: a spurious wake only redraws early, and the loop condition tests the flag
      // again.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// ---- units -------------------------------------------------------------

// ADDRESS[:PORT] read into an address and a port (0 when none was given).
bool SplitUnit(const std::string& text, std::string* address, uint32_t* port) {
  const size_t colon = text.rfind(':');
  *address = text.substr(0, colon);
  *port = 0;
  if (address->empty()) return false;
  if (colon == std::string::npos) return true;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *port = static_cast<uint32_t>(std::stoul(digits));
  // An explicit port 0 is refused because 0 already tells the callers that no port was given. The
  // upper bound catches five-digit values such as 70000.
  return *port >= 1 && *port <= 65535;
}

// A UNIT argument read into its address and port (0 when none was given),
// or a usage failure.
int CheckUnit(const std::string& text, std::string* address, uint32_t* port) {
  if (!SplitUnit(text, address, port)) {
    return Usage("bad unit \"" + text + "\": want ADDRESS[:PORT]");
  }
  // An address as long as the field is refused as well, since the terminator needs a byte.
  // ResolveUnit relies on this when it copies size() + 1 bytes into the same field.
  if (address->size() >= sizeof AvailableLXIEntry::IpAddress) {
    return Usage("bad unit address \"" + *address + "\"");
  }
  return kExitOk;
}

// The unit as the finder's reports take it: its address and, in Value0,
// its session port, asked of the unit by direct echo when not given.
int ResolveUnit(const Common& common, const std::string& text, AvailableLXIEntry* unit) {
  std::string address;
  uint32_t port = 0;
  if (const int rc = CheckUnit(text, &address, &port); rc != kExitOk) return rc;
  if (!MayReach(address, "connecting to " + address)) return kExitFailed;
  *unit = AvailableLXIEntry{};
  if (port == 0) {
    const uint32_t rc =
        Library().EchoDirect(address.c_str(), common.echo_port, common.timeout_ms, unit);
    if (rc != 0) {
      return Failed("asking " + address + " for its session port (direct echo on port " +
                        std::to_string(common.echo_port) + ")",
                    rc);
    }
    port = static_cast<uint32_t>(unit->Value0);
  }
  // The address as typed replaces whatever the echo reply put there, so later connects and
  // messages use the name the user gave. CheckUnit has made sure that it fits with its terminator.
  std::memcpy(unit->IpAddress, address.c_str(), address.size() + 1);
  unit->Value0 = static_cast<int32_t>(port);
  return kExitOk;
}

std::string UnitName(const AvailableLXIEntry& unit) {
  return Text(unit.IpAddress, sizeof unit.IpAddress) + ":" + std::to_string(unit.Value0);
}

// A session to a resolved unit, closed with this object.
class Session {
 public:
  int Open(const Common& common, const std::string& text) {
    if (const int rc = ResolveUnit(common, text, &unit_); rc != kExitOk) return rc;
    const uint32_t rc = Library().Connect(unit_.IpAddress, static_cast<uint32_t>(unit_.Value0),
                                          common.timeout_ms, &sid_);
    if (rc != 0) {
      sid_ = 0;
      return Failed("connecting to " + UnitName(unit_), rc);
    }
    open_ = true;
    return kExitOk;
  }
  ~Session() {
    if (open_) Library().Disconnect(sid_);
  }
  uint32_t sid() const { return sid_; }
  const AvailableLXIEntry& unit() const { return unit_; }

 private:
  AvailableLXIEntry unit_{};
  uint32_t sid_ = 0;
  bool open_ = false;
};

// The real libraries, remembering how the reports' session and card count
// went, since the finder's reports write no line when a connect fails.
class WatchedApi : public LibraryUnitApi {
 public:
  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    connect_status = LibraryUnitApi::Connect(host, port, timeout_ms, sid);
    return connect_status;
  }
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override {
    count_status = LibraryUnitApi::CountFreeCards(sid, count);
    return count_status;
  }
  uint32_t connect_status = 0;
  uint32_t count_status = 0;
};

// Lines kept for the JSON document, and printed as they come otherwise.
class Lines : public OutputLines {
 public:
  explicit Lines(bool echo) : echo_(echo) {}
  void Clear() override { lines.clear(); }
  void Add(const std::string& line) override {
    lines.push_back(line);
    // std::endl flushes each line, so a long walk shows its progress even when stdout is a pipe.
    if (echo_) std::cout << line << std::endl;
  }
  size_t Count() const override { return lines.size(); }
  // A terminal keeps its scrolled-off lines; the document keeps them all.
  void RemoveFirst() override {}
  std::vector<std::string> lines;

 private:
  bool echo_;
};

// Turns the remembered statuses into an exit status once a report has returned. The connect is
// looked at first because the count depends on it; only one failure is reported.
int ReportFailure(const WatchedApi& api, const AvailableLXIEntry& unit) {
  if (api.connect_status != 0) return Failed("connecting to " + UnitName(unit), api.connect_status);
  if (api.count_status != 0) return Failed("counting the free cards", api.count_status);
  return kExitOk;
}

// ---- find --------------------------------------------------------------

struct Found {
  std::string address;
  int32_t port = 0;
  std::string name, model, serial, hostname, description;
  std::set<std::string> methods;
};

uint32_t AddressOrder(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? ntohl(parsed.s_addr) : UINT32_MAX;
}

// Units by address, in address order.
class FoundUnits {
 public:
  Found& At(const std::string& address, const std::string& fallback_key) {
    // A service whose address did not resolve is keyed by its name behind "~". Without that, every
    // unresolved service would fall under the empty address and collapse into one row.
    const std::string key = address.empty() ? "~" + fallback_key : address;
    Found& found = units_[{AddressOrder(address), key}];
    found.address = address;
    return found;
  }
  // An echo reply overwrites the fields already held for its address, unlike AddService, which
  // fills only the empty ones. Of two replies from one address, the later wins.
  void AddEcho(const AvailableLXIEntry& entry, const std::string& method) {
    const std::string address = Text(entry.IpAddress, sizeof entry.IpAddress);
    Found& found = At(address, address);
    const auto fields = SplitIdentity(entry.Identity);
    found.port = entry.Value0;
    found.model = fields[0];
    found.serial = fields[1];
    found.hostname = fields[2];
    found.description = fields[6];
    found.methods.insert(method);
  }
  void AddService(const LxiServiceInfo& record);
  // Adds another search's units: fields already known stay, methods join.
  void Merge(const FoundUnits& other) {
    // Both maps build their keys the same way, so a unit found by both searches meets itself here.
    // operator[] creates an empty entry for a unit only the other search found, and the steps
    // below then fill all of it. Because known fields win, the caller's own units should be the
    // better source: SearchAll merges DNS-SD into the broadcast's units, which keeps the session
    // port that Targets hands out.
    for (const auto& [key, theirs] : other.units_) {
      Found& ours = units_[key];
      if (ours.address.empty()) ours.address = theirs.address;
      if (ours.port == 0) ours.port = theirs.port;
      for (auto [mine, their] : {std::pair{&ours.name, &theirs.name},
                                 {&ours.model, &theirs.model},
                                 {&ours.serial, &theirs.serial},
                                 {&ours.hostname, &theirs.hostname},
                                 {&ours.description, &theirs.description}}) {
        if (mine->empty()) *mine = *their;
      }
      ours.methods.insert(theirs.methods.begin(), theirs.methods.end());
    }
  }
  Json ToJson() const;
  void Print(bool with_methods) const;
  size_t size() const { return units_.size(); }
  // The units as UNIT arguments, in address order: ADDRESS:PORT for a unit
  // that answered the broadcast (its echo reply names its session port),
  // the address alone for one found by DNS-SD only (whose record names its
  // web port), and none for a service whose address did not resolve.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& [key, f] : units_) {
      if (f.address.empty()) continue;
      // The port is attached only when it came from an echo reply. ResolveUnit then connects
      // straight to it; a bare address makes it ask the unit for the session port first.
      targets.push_back(f.methods.contains("broadcast") ? f.address + ":" + std::to_string(f.port)
                                                        : f.address);
    }
    return targets;
  }

 private:
  std::map<std::pair<uint32_t, std::string>, Found> units_;
};

// The value of `key` in a TXT record line (" key=value key=value", with
// "\ " for a space and "\\" for a backslash inside a value).
std::string TxtValue(const std::string& line, const std::string& key) {
  std::vector<std::string> pairs(1);
  for (size_t i = 0; i < line.size(); ++i) {
    // The bound check leaves a lone backslash at the end of the line as an ordinary character
    // instead of reading past the end.
    if (line[i] == '\\' && i + 1 < line.size()) {
      pairs.back() += line[++i];
    } else if (line[i] == ' ') {
      pairs.emplace_back();
    } else {
      pairs.back() += line[i];
    }
  }
  for (const std::string& pair : pairs) {
    // The pair must be longer than the key, so that the character after the key exists to be
    // tested. Requiring "=" there keeps "Model" from matching "ModelName=...".
    if (pair.size() > key.size() && pair.compare(0, key.size(), key) == 0 &&
        pair[key.size()] == '=') {
      return pair.substr(key.size() + 1);
    }
  }
  return "";
}

// Fills only what is still empty, except for the service name, which each record sets. Several
// services on one address therefore share a row that shows the last one's name and the first one's
// port.
void FoundUnits::AddService(const LxiServiceInfo& record) {
  const std::string address = Text(record.HostAddress, sizeof record.HostAddress);
  const std::string name = Text(record.ServiceName, sizeof record.ServiceName);
  Found& found = At(address, name);
  const std::string txt = Text(record.TxtText, sizeof record.TxtText);
  found.name = name;
  if (found.port == 0) found.port = record.Port;
  if (found.model.empty()) found.model = TxtValue(txt, "Model");
  if (found.serial.empty()) found.serial = TxtValue(txt, "SerialNumber");
  if (found.hostname.empty()) found.hostname = Text(record.HostTarget, sizeof record.HostTarget);
  found.methods.insert("dns-sd");
}

Json FoundUnits::ToJson() const {
  Json list = Json::array();
  for (const auto& [key, f] : units_) {
    list.push_back({{"address", f.address},
                    {"port", f.port},
                    {"name", f.name},
                    {"model", f.model},
                    {"serial", f.serial},
                    {"hostname", f.hostname},
                    {"description", f.description},
                    {"methods", f.methods}});
  }
  return list;
}

void FoundUnits::Print(bool with_methods) const {
  Table table({"ADDRESS", "PORT", "MODEL", "SERIAL", "HOSTNAME", "DESCRIPTION"});
  if (with_methods) table.AddColumn("FOUND BY");
  for (const auto& [key, f] : units_) {
    // The description comes from echo replies alone, so a unit known only through DNS-SD shows its
    // service name in that column.
    std::vector<std::string> row = {f.address,  std::to_string(f.port),
                                    f.model,    f.serial,
                                    f.hostname, f.description.empty() ? f.name : f.description};
    if (with_methods) {
      std::string methods;
      for (const std::string& m : f.methods) methods += (methods.empty() ? "" : ",") + m;
      row.push_back(methods);
    }
    table.AddRow(std::move(row));
  }
  if (units_.empty()) {
    std::cout << kNoUnits << '\n';
  } else {
    table.Print(std::cout);
  }
}

// Copies the library's result list after a broadcast or a sweep. An entry that cannot be read is
// skipped, so one bad entry does not lose the others.
void ReadEchoList(FoundUnits& units, const std::string& method) {
  const int32_t count = Library().GetAvailableLXICount();
  for (int32_t i = 0; i < count; ++i) {
    AvailableLXIEntry entry{};
    if (Library().GetAvailableLXIEntry(i, &entry) == 0) units.AddEcho(entry, method);
  }
}

void ReadServiceList(FoundUnits& units) {
  const int32_t count = Library().LxiServiceGetCount();
  for (int32_t i = 0; i < count; ++i) {
    LxiServiceInfo record{};
    if (Library().LxiServiceGetInfo(i, &record) == 0) units.AddService(record);
  }
}

// The list is read only after success, so a failed search adds nothing to `units`. The count the
// call returns is not needed, since the list reports its own length.
uint32_t Broadcast(const FindOptions& options, FoundUnits& units) {
  uint32_t count = 0;
  const uint32_t rc = Library().EchoBroadcast(options.port, options.window_ms, &count);
  if (rc == 0) ReadEchoList(units, "broadcast");
  return rc;
}

uint32_t BrowseDnsSd(const FindOptions& options, FoundUnits& units) {
  uint32_t count = 0;
  // The window is signed in the options and unsigned here; the 500 ms minimum that Find and
  // OnUnits enforce keeps a negative value from turning into a huge one.
  const uint32_t rc = Library().DiscoveryServices(options.type.c_str(),
                                                  static_cast<uint32_t>(options.window_ms), &count);
  if (rc == 0) ReadServiceList(units);
  return rc;
}

// The echo broadcast and the DNS-SD browse started together, their units
// merged by address. The library runs one search at a time, so the browse
// waits for the broadcast's window (or the other way round). A search that
// fails is reported; what the other found stays.
int SearchAll(const FindOptions& options, FoundUnits& units) {
  // Each thread fills a collection and a status of its own, so neither needs a lock. The browse's
  // pair is read only after join(), which makes its writes visible here.
  FoundUnits browsed;
  uint32_t rc = 0;
  uint32_t browse_rc = 0;
  {
    Progress progress("searching");
    std::thread browse([&] { browse_rc = BrowseDnsSd(options, browsed); });
    rc = Broadcast(options, units);
    browse.join();
  }
  units.Merge(browsed);
  int status = kExitOk;
  // Both failures are reported when both searches fail. One failure is enough for a failing
  // status, yet the caller still prints the units that the other search found.
  if (rc != 0) status = Failed("echo broadcast", rc);
  if (browse_rc != 0) status = Failed("DNS-SD browse", browse_rc);
  return status;
}

}  // namespace

int Find(const Common& common, const FindOptions& options) {
  // Each option adds 0 or 1, so a sum above 1 means that two modes were asked for. A sum of 0 is
  // allowed and selects the plain broadcast.
  const int chosen = int{options.dns_sd} + int{options.direct.has_value()} +
                     int{options.sweep.has_value()} + int{options.all};
  if (chosen > 1) return Usage("find takes one of --dns-sd, --direct, --sweep and --all");
  if (options.window_ms < 500) return Usage("--window is at least 500 ms");
  FoundUnits units;
  std::string method = "broadcast";
  int status = kExitOk;
  if (options.direct) {
    method = "direct";
    std::string address;
    uint32_t port = 0;
    if (!SplitUnit(*options.direct, &address, &port)) {
      return Usage("bad --direct \"" + *options.direct + "\": want HOST[:PORT]");
    }
    if (!MayReach(address, "direct echo to " + address)) return kExitFailed;
    AvailableLXIEntry entry{};
    // A port given with --direct is the echo port to ask, whereas the port in a UNIT argument is
    // the session port to connect to.
    const uint32_t rc = Library().EchoDirect(address.c_str(), port != 0 ? port : common.echo_port,
                                             common.timeout_ms, &entry);
    if (rc != 0) return Failed("direct echo to " + address, rc);
    units.AddEcho(entry, method);
  } else if (options.sweep) {
    method = "sweep";
    const std::string base = options.sweep->substr(0, options.sweep->find('/'));
    if (!MayReach(base, "sweep of " + *options.sweep)) return kExitFailed;
    uint32_t count = 0;
    uint32_t rc = 0;
    {
      Progress progress("sweeping " + *options.sweep);
      rc = Library().EchoSweep(options.sweep->c_str(), common.echo_port, common.timeout_ms, &count);
    }
    // The sweep call is what parses the range, so a malformed one shows up only as this code. It
    // is turned into a usage error (exit 2) and kept apart from a sweep that ran and failed (exit
    // 1).
    if (rc == TAVREN_BAD_ARGUMENT) {
      return Usage("bad --sweep \"" + *options.sweep + "\": want a.b.c.d/16..32");
    }
    if (rc != 0) return Failed("sweep of " + *options.sweep, rc);
    ReadEchoList(units, method);
  } else {
    method = options.all ? "all" : options.dns_sd ? "dns-sd" : "broadcast";
    if (!MayReach("", options.dns_sd ? "DNS-SD browse" : "echo broadcast")) return kExitFailed;
    if (options.all) {
      status = SearchAll(options, units);
    } else {
      Progress progress("searching");
      const uint32_t rc = options.dns_sd ? BrowseDnsSd(options, units) : Broadcast(options, units);
      if (rc != 0) return Failed(options.dns_sd ? "DNS-SD browse" : "echo broadcast", rc);
    }
  }
  if (common.json) {
    PrintJson({{"command", "find"}, {"method", method}, {"units", units.ToJson()}});
  } else {
    units.Print(options.all);
  }
  // With --all this may be a failure even though units were printed, because one of the two
  // searches failed.
  return status;
}

namespace {

// ---- cards, diag and info on one unit each --------------------------------

void CardsOf(const Common& common, const std::string& text, UnitOutcome& out) {
  AvailableLXIEntry unit{};
  if ((out.status = ResolveUnit(common, text, &unit)) != kExitOk) return;
  out.name = UnitName(unit);
  WatchedApi api;
  Lines lines(false);
  ListFreeCards(api, unit, lines);
  if ((out.status = ReportFailure(api, unit)) != kExitOk) return;
  Json cards = Json::array();
  for (const std::string& line : lines.lines) {
    // The first double space separates the resource from the identity, so single spaces inside
    // either are kept. Without one, the whole line is the resource and the identity is "".
    const size_t gap = line.find("  ");
    cards.push_back({{"resource", line.substr(0, gap)},
                     {"identity", gap == std::string::npos ? "" : line.substr(gap + 2)}});
    out.text += line + '\n';
  }
  // The message is for text output only; the JSON document shows the same state as an empty
  // "cards" array.
  if (lines.lines.empty()) out.text = std::string(kNoFreeCards) + '\n';
  out.document = {{"unit", out.name}, {"cards", cards}};
}

void DiagOf(const Common& common, const std::string& text, UnitOutcome& out) {
  AvailableLXIEntry unit{};
  if ((out.status = ResolveUnit(common, text, &unit)) != kExitOk) return;
  out.name = UnitName(unit);
  WatchedApi api;
  Lines lines(false);
  ReportDiagnostics(api, unit, lines);
  if ((out.status = ReportFailure(api, unit)) != kExitOk) return;
  for (const std::string& line : lines.lines) out.text += line + '\n';
  out.document = {{"unit", out.name}, {"lines", lines.lines}};
}

void InfoOf(const Common& common, const std::string& text, uint32_t card_type, UnitOutcome& out) {
  Session session;
  if ((out.status = session.Open(common, text)) != kExitOk) return;
  out.name = UnitName(session.unit());
  // Set to failed before the queries, so that each early return below needs only to report its
  // reason. It goes back to kExitOk once the last query that can fail has succeeded.
  out.status = kExitFailed;
  const uint32_t sid = session.sid();
  const int32_t version = Library().SbVersion(sid);
  // The version call signals failure by a negative value and not by a code, so the reason has to
  // be fetched from the session.
  if (version < 0) {
    uint32_t code = 0;
    Library().GetLastErrorCode(sid, &code);
    Failed("reading the server version", code);
    return;
  }
  char info[kMessageCapacity] = {};
  if (const uint32_t rc = Library().SbInfo(sid, info, sizeof info); rc != 0) {
    Failed("reading the information text", rc);
    return;
  }
  const int32_t of_type = Library().GetCountCardType(sid, card_type);
  uint32_t free_cards = 0;
  if (const uint32_t rc = Library().CountFreeCards(sid, &free_cards); rc != 0) {
    Failed("counting the free cards", rc);
    return;
  }
  out.status = kExitOk;
  const std::string information = Text(info, sizeof info);
  // A unit with no card of the type answers with a failure, read as 0.
  const int32_t type_count = of_type < 0 ? 0 : of_type;
  out.document = {
      {"unit", out.name},       {"server_version", version},     {"information", information},
      {"card_type", card_type}, {"card_type_count", type_count}, {"free_cards", free_cards}};
  Table table({"UNIT", "SERVER VERSION", "INFORMATION",
               "CARDS OF TYPE " + std::to_string(card_type), "FREE CARDS"});
  table.AddRow({out.name, std::to_string(version), information, std::to_string(type_count),
                std::to_string(free_cards)});
  // The table is rendered to a string because outcomes may finish out of order; writing to stdout
  // here could mix the units' output.
  std::ostringstream printed;
  table.Print(printed);
  out.text = printed.str();
}

// Runs `work` on the units the options name (or on every unit found, with
// --all), at most --jobs at once, and prints their outcomes in order.
int OnUnits(const std::string& command, const Common& common, const UnitsOptions& options,
            const UnitWork& work) {
  // The two sides are equal exactly when the request makes no sense: neither --all nor a unit
  // (false == false), or both together (true == true).
  if (options.all == !options.units.empty()) {
    return Usage(command + " takes one or more UNIT arguments, or --all");
  }
  // The syntax of the whole list is checked before work starts, so a typo in the third unit does
  // not surface after the first two have run.
  for (const std::string& text : options.units) {
    std::string address;
    uint32_t port = 0;
    if (const int rc = CheckUnit(text, &address, &port); rc != kExitOk) return rc;
  }
  std::vector<std::string> units = options.units;
  int status = kExitOk;
  if (options.all) {
    FindOptions search;
    search.window_ms = options.window_ms;
    if (search.window_ms < 500) return Usage("--window is at least 500 ms");
    if (!MayReach("", "echo broadcast")) return kExitFailed;
    FoundUnits found;
    status = SearchAll(search, found);
    units = found.Targets();
  }
  // With --jobs left at 0, there is one thread per unit up to kDefaultJobs; an explicit number is
  // passed on as given.
  const size_t jobs = options.jobs != 0 ? options.jobs : std::min(units.size(), kDefaultJobs);
  // --all selects the several-units form even when the search finds just one, so the form does not
  // depend on how many units happened to answer.
  UnitsPrinter printer(command, common.json, options.all || units.size() > 1);
  RunUnits(units, jobs, work, [&](size_t, const UnitOutcome& outcome) { printer.Add(outcome); });
  // The exit codes grow with severity (0, 1, 2), so max keeps the worst. A search that partly
  // failed still gives 1 when each unit it did find succeeded.
  return std::max(status, printer.Finish());
}

}  // namespace

int Cards(const Common& common, const UnitsOptions& options) {
  return OnUnits("cards", common, options,
                 [&](const std::string& unit, UnitOutcome& out) { CardsOf(common, unit, out); });
}

int Diag(const Common& common, const UnitsOptions& options) {
  return OnUnits("diag", common, options,
                 [&](const std::string& unit, UnitOutcome& out) { DiagOf(common, unit, out); });
}

int Info(const Common& common, const UnitsOptions& options, uint32_t card_type) {
  return OnUnits("info", common, options, [&](const std::string& unit, UnitOutcome& out) {
    InfoOf(common, unit, card_type, out);
  });
}

namespace {

// A volatile sig_atomic_t is the kind of object a signal handler may portably write. The handler
// only sets it; cleaning up is left to the loops that poll it, because few functions may be called
// from a handler.
volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) end a long-running
// command between two steps, so that it can clear and close what it opened.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handlers are installed, so a signal seen by an earlier guard does not end
    // this command at once.
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR, so a
    // signal does not look like a failed library call in the middle of a step.
    action.sa_flags = SA_RESTART;
    // The previous handlers are kept, and the destructor puts them back.
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &old_[i]);
  }
  ~InterruptGuard() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[std::size(kSignals)]{};
};

// Sleeps up to `ms`, waking early on an interrupt.
void Wait(int64_t ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (interrupted == 0 && Clock::now() < end) {
    // The flag is only polled, so the sleep is cut into slices of at most 20 ms, which bounds the
    // delay after Ctrl-C. The last slice is shorter: a 50 ms wait sleeps about 20, 20 and 10. A
    // zero or negative wait returns at once.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(20)));
  }
}

// The walk's timer as a plain loop: the period is all it needs.
class LoopHost : public SwitchTestHost {
 public:
  void StartTimer(int32_t period_ms) override { period_ms_ = period_ms; }
  void StopTimer() override {}
  void ShowControls(TestControls) override {}
  int32_t period_ms() const { return period_ms_; }

 private:
  int32_t period_ms_ = 0;
};

}  // namespace

int Cycle(const Common& common, const std::string& text, const std::string& delay_seconds,
          bool once) {
  AvailableLXIEntry unit{};
  if (const int rc = ResolveUnit(common, text, &unit); rc != kExitOk) return rc;
  const int32_t delay_ms = DelayMs(delay_seconds);
  if (delay_ms < 0) return Usage("--delay cannot be negative");
  InterruptGuard guard;
  WatchedApi api;
  // With --json the lines are only collected, because stdout must carry a single document.
  Lines lines(!common.json);
  LoopHost host;
  size_t switches = 0;
  bool failed = false;
  {
    SwitchTest test(api, lines, host);
    test.SetDelayMs(delay_ms);
    test.Start(unit, once);
    // Catches a connect that failed inside Start, in which case the loop below never runs. A walk
    // that ended for another reason is judged by the count status at the end.
    failed = !test.running() && api.connect_status != 0;
    while (test.running() && interrupted == 0) {
      Wait(host.period_ms());
      // An interrupt during the wait skips the tick, so no further switch is set before Stop.
      if (interrupted != 0) break;
      // Remembers where this tick's lines begin, so that each line is examined once. Lines that
      // Start wrote come before the first mark and are not counted.
      const size_t before = lines.lines.size();
      test.Tick();
      for (size_t i = before; i < lines.lines.size(); ++i) {
        // The count and the failure flag rest on the wording of the walk's lines; changing that
        // text means changing these two tests with it.
        if (lines.lines[i].starts_with("Setting sub-unit")) ++switches;
        if (lines.lines[i] == kOpenFailed) failed = true;
      }
    }
    // Stop clears and closes the open card, then closes the session.
    test.Stop();
  }
  if (interrupted != 0 && !common.json) std::cout << "Stopped" << std::endl;
  if (common.json) {
    PrintJson({{"command", "cycle"},
               {"unit", UnitName(unit)},
               {"lines", lines.lines},
               {"switches", switches},
               {"interrupted", interrupted != 0}});
  }
  if (failed) {
    // When the connect succeeded, the failure was a card that did not open. The walk's own line
    // already says so, so only the exit status is added. An interrupt alone is not a failure.
    return api.connect_status != 0 ? Failed("connecting to " + UnitName(unit), api.connect_status)
                                   : kExitFailed;
  }
  if (api.count_status != 0) return Failed("counting the free cards", api.count_status);
  return kExitOk;
}

int Lock(const Common& common, const std::string& text, uint32_t wait_ms, double hold_seconds) {
  Session session;
  if (const int rc = session.Open(common, text); rc != kExitOk) return rc;
  // Installed after the connect and before the lock. Ctrl-C while connecting keeps its earlier
  // effect, but once the lock may be held it only sets the flag, so control reaches DeviceUnlock
  // and the session's close.
  InterruptGuard guard;
  if (const uint32_t rc = Library().DeviceLock(session.sid(), wait_ms); rc != 0) {
    return Failed("locking " + UnitName(session.unit()), rc);
  }
  const bool forever = hold_seconds < 0;
  // Announced before the hold begins, since its purpose is to tell the user that the unit is now
  // locked.
  if (common.json) {
    PrintJson({{"command", "lock"}, {"unit", UnitName(session.unit())}, {"locked", true}});
  } else {
    std::cout << "Locked " << UnitName(session.unit()) << (forever ? "; held until Ctrl-C" : "")
              << std::endl;
  }
  // The unit keeps the lock only while this session lives.
  if (forever) {
    while (interrupted == 0) Wait(1000);
  } else {
    // Fractions of a second count: 1.5 waits 1500 ms. A hold of 0 releases the lock straight away,
    // and an interrupt ends any hold early.
    Wait(static_cast<int64_t>(hold_seconds * 1000));
  }
  Library().DeviceUnlock(session.sid());
  return kExitOk;
}

int Unlock(const Common& common, const std::string& text) {
  Session session;
  if (const int rc = session.Open(common, text); rc != kExitOk) return rc;
  if (const uint32_t rc = Library().DeviceUnlock(session.sid()); rc != 0) {
    return Failed("unlocking " + UnitName(session.unit()), rc);
  }
  if (common.json) {
    PrintJson({{"command", "unlock"}, {"unit", UnitName(session.unit())}, {"locked", false}});
  } else {
    std::cout << "Unlocked " << UnitName(session.unit()) << '\n';
  }
  return kExitOk;
}

int Ping(const Common& common, const std::string& host) {
  in_addr parsed{};
  // inet_pton does no name lookup, so host names are refused here as a usage error.
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
    return Usage("ping takes a dotted IPv4 address");
  }
  if (!MayReach(host, "ping of " + host)) return kExitFailed;
  const auto start = Clock::now();
  const bool answered = Library().Ping(host.c_str(), common.timeout_ms);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (common.json) {
    PrintJson({{"command", "ping"},
               {"host", host},
               {"answered", answered},
               {"ms", answered ? Json(ms) : Json(nullptr)}});
  } else if (answered) {
    std::printf("%s answered in %.1f ms\n", host.c_str(), ms);
  }
  if (!answered) {
    // The ping call returns only yes or no, so the code for the failure line is supplied here.
    return Failed(
        "ping of " + host + " (no answer within " + std::to_string(common.timeout_ms) + " ms)",
        TAVREN_HOST_UNAVAILABLE);
  }
  return kExitOk;
}

int CallFunction(const Common& common, const std::string& text, const std::string& function,
                 const std::vector<std::string>& args) {
  const std::optional<FunctionRow> row = FindFunction(function);
  if (!row) {
    return Usage("no card function \"" + function + "\" (orvalis-cli functions lists them)");
  }
  CallInputs inputs;
  std::string why;
  // Arguments are parsed against the function's row before a session is opened, so a mistake in
  // them is reported without contacting the unit.
  if (!ParseArguments(*row, args, &inputs, &why)) return Usage(why);
  Session session;
  if (const int rc = session.Open(common, text); rc != kExitOk) return rc;
  const CallResult result = Call(session.sid(), *row, inputs);
  if (common.json) {
    Json outputs = Json::array();
    for (const CallOutput& o : result.outputs) {
      outputs.push_back({{"format", o.format}, {"value", o.value}});
    }
    // The document is printed for a failed call too, with its status inside; the failure line on
    // stderr and the exit status follow below.
    PrintJson({{"command", "call"},
               {"unit", UnitName(session.unit())},
               {"function", "KORVA_" + std::string(row->name)},
               {"status", result.status},
               {"outputs", outputs}});
  } else if (result.status == 0) {
    Table table({"OUTPUT", "FORMAT", "VALUE"});
    for (size_t i = 0; i < result.outputs.size(); ++i) {
      const Json& v = result.outputs[i].value;
      table.AddRow({std::to_string(i + 1), result.outputs[i].format,
                    v.is_string() ? v.get<std::string>() : v.dump()});
    }
    // A function without outputs would print an empty table, so a line confirms that the call was
    // made.
    if (result.outputs.empty()) {
      std::cout << "KORVA_" << row->name << ": done\n";
    } else {
      table.Print(std::cout);
    }
  }
  if (result.status != 0) return Failed("KORVA_" + std::string(row->name), result.status);
  return kExitOk;
}

// Reads only the built-in function table, so it needs no unit and no session. Rows hold names
// without the "KORVA_" prefix, which is added for display as in CallFunction.
int ListFunctions(const Common& common) {
  if (common.json) {
    Json list = Json::array();
    for (const FunctionRow& row : CardFunctions()) {
      list.push_back({{"name", "KORVA_" + std::string(row.name)},
                      {"id", row.id},
                      {"send", row.send},
                      {"receive", row.receive}});
    }
    PrintJson({{"command", "functions"}, {"functions", list}});
    return kExitOk;
  }
  Table table({"FUNCTION", "ARGUMENTS", "SEND", "RECEIVE"});
  for (const FunctionRow& row : CardFunctions()) {
    table.AddRow({"KORVA_" + std::string(row.name), ArgumentSynopsis(row.send),
                  std::string(row.send), std::string(row.receive)});
  }
  table.Print(std::cout);
  return kExitOk;
}

}  // namespace orvalis::cli
