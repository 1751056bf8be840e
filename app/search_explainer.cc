// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/search_explainer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/discovery.h"

namespace orvalis {
namespace {

using Clock = std::chrono::steady_clock;

// 255.255.255.255. Addresses are numbers with the first octet in the highest byte, which
// IsLoopback's shift relies on.
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
// Kept for reading the ARP table, sorting and the caller's printing.
constexpr int64_t kMarginMs = 100;

// Gives "0x1033" and the library's message, or the bare number when there is no text for the code.
// The 16 characters hold the longest number, "0xFFFFFFFF", and its NUL.
std::string Code(client::UnitApi& api, uint32_t code) {
  char hex[16] = {};
  (void)std::snprintf(hex, sizeof hex, "0x%04X", code);
  const std::string message = api.ErrorCodeToMessage(code);
  return message.empty() ? hex : std::string(hex) + " " + message;
}

// strnlen keeps the read inside the array when a text fills it with no terminating NUL.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A host name without the DNS root's dot.
std::string HostName(const LxiServiceInfo& service) {
  std::string host = Field(service.HostTarget, sizeof service.HostTarget);
  // Turns "rack7.local." into "rack7.local", so that it equals a name typed without the dot. A
  // lone "." is kept.
  if (host.size() > 1 && host.ends_with('.')) host.pop_back();
  return host;
}

bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

// "10.77.0.0/16", and the range a sweep of it takes (a sweep takes /16 at
// the widest).
std::string SubnetOf(const NetworkInterface& i) {
  return DottedAddress(i.address & i.Mask()) + "/" + std::to_string(i.prefix);
}
std::string SweepOf(const NetworkInterface& i) {
  NetworkInterface narrowed = i;
  narrowed.prefix = std::max(i.prefix, 16);
  return SubnetOf(narrowed);
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "LXI-SIM-60, SIM-1" from an echo identity: model and serial number.
std::string UnitWords(const AvailableLXIEntry& unit) {
  const auto fields = SplitIdentity(unit.Identity);
  std::string words = fields[0];
  // The comma is added when both parts are there, so a unit that gives no model reads "SIM-1".
  if (!fields[1].empty()) words += (words.empty() ? "" : ", ") + fields[1];
  return words.empty() ? "no identity text" : words;
}

const char* MethodWords(SearchMethod method) {
  switch (method) {
    case SearchMethod::kBroadcast:
      return "echo broadcast";
    case SearchMethod::kDnsSd:
      return "DNS-SD browse";
    case SearchMethod::kDirect:
      return "direct echo";
    case SearchMethod::kSweep:
      return "echo sweep";
    case SearchMethod::kAll:
      return "echo broadcast and DNS-SD browse";
  }
  return "search";
}

std::string FirewallFix(uint32_t port) {
  const std::string p = std::to_string(port);
#ifdef _WIN32
  return "allow incoming TCP connections to port " + p +
         " in Windows Defender Firewall (an inbound rule for TCP port " + p +
         ", or for orvalis-cli); or find the units with 'orvalis-cli find --direct' or '--sweep', "
         "which need no connection back";
#else
  return "allow incoming TCP connections to port " + p +
         " (where the units connect back) in this machine's firewall: 'sudo ufw allow " + p +
         "/tcp', 'sudo firewall-cmd --add-port=" + p +
         "/tcp', or an nftables input rule 'tcp dport " + p +
         " accept'; or find the units with 'orvalis-cli find --direct' or '--sweep', which need no "
         "connection back";
#endif
}

std::string DnsSdDaemonFix() {
#ifdef _WIN32
  return "install a DNS-SD responder that provides dnssd.dll (Bonjour for Windows), or find the "
         "units by echo broadcast";
#else
  return "start the DNS-SD daemon: 'sudo systemctl start avahi-daemon' (Debian package "
         "avahi-daemon), or find the units by echo broadcast";
#endif
}

// A sweep's range as a network and a mask, when it parses.
std::optional<std::pair<uint32_t, uint32_t>> SweepNetwork(const std::string& range) {
  const size_t slash = range.find('/');
  // Without a slash, substr up to npos takes the whole text and the prefix stays 32: a range of
  // one address.
  const std::optional<uint32_t> base = ParseDotted(range.substr(0, slash));
  if (!base) return std::nullopt;
  int prefix = 32;
  if (slash != std::string::npos) {
    try {
      // stoi throws for a text that starts with no number or whose number does not fit. Both end
      // as a range that cannot be read.
      prefix = std::stoi(range.substr(slash + 1));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (prefix < 0 || prefix > 32) return std::nullopt;
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its mask by hand. A /24 shifts by
  // 8 and gives 0xFFFFFF00.
  const uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
  return std::pair{*base & mask, mask};
}

// An address or name to look at: one the user expected, the direct echo's
// host, or (searching by both methods) a unit DNS-SD found and the
// broadcast did not.
enum class Role { kExpected, kDirectHost, kDnsSdAlone };

const char* RoleWords(Role role) {
  switch (role) {
    case Role::kExpected:
      return "expected";
    case Role::kDirectHost:
      return "the direct echo's host";
    case Role::kDnsSdAlone:
      return "found by DNS-SD alone";
  }
  return "";
}

// What is learnt of one address or name, filled in stages: AddTarget sets who it is and tries a
// match, LookUpNames may add the address, Probe adds the ping and echo results, and Explain turns
// the whole into a report section. A target found early skips the look-up and the probe.
struct Target {
  std::string name;
  std::string address;  // dotted, once known
  Role role = Role::kExpected;
  // True when the text is no dotted address. Such a target can match a unit by host name, serial
  // number or service name.
  bool is_name = false;
  bool found = false;
  std::string found_by;  // "the broadcast: 10.77.1.1 (LXI-SIM-60, SIM-1)"
  // Looked up / probed.
  bool looked_up = false;
  bool resolved = false;
  // Set before the probe's threads start and taken back when the echo probe could not be made.
  // While it is false, Explain gives `not_probed` as the reason and draws nothing from the ping or
  // the echo.
  bool probed = false;
  std::string not_probed;  // why it was not
  bool ping = false;
  uint32_t ping_error = 0;  // the ping's last error when it was not answered
  EchoProbeResult echo{};
  // The time this target's batch was given. It is kept for the report's "within N ms", as a late
  // batch may get less than an early one.
  uint32_t budget_ms = 0;
};

// One explanation, run once. The constructor reads the machine's state; Run describes the
// searches, gathers the addresses and names in question, looks up and probes those not found, and
// judges them. The order matters: ExplainBroadcast picks the broadcast's interface and notes a
// failure, and Explain decides by both. Threads run inside LookUpNames and Probe, which join them
// before they return, so the other methods need no lock.
class Explaining {
 public:
  Explaining(client::UnitApi& api, HostNetwork& host, const ExplainedSearch& search)
      : api_(api), host_(host), search_(search), start_(Clock::now()) {
    // On a refusal, refusal_ takes the reason, which the report gives for a target left alone.
    // Loopback addresses are probed all the same.
    may_send_ = api_.MayReachNetwork(&refusal_);
    interfaces_ = host_.Interfaces();
    // kAll sets this flag and browses_ together; a direct echo or a sweep sets neither.
    broadcasts_ = search.method == SearchMethod::kBroadcast || search.method == SearchMethod::kAll;
    browses_ = search.method == SearchMethod::kDnsSd || search.method == SearchMethod::kAll;
  }

  Explanation Run(const std::vector<std::string>& expected) {
    Explanation out;
    out.heading = Heading();
    if (broadcasts_) ExplainBroadcast(out);
    if (browses_) ExplainBrowse(out);
    if (search_.method == SearchMethod::kDirect) ExplainDirect(out);
    if (search_.method == SearchMethod::kSweep) ExplainSweep(out);
    // The next three steps keep this order: names are resolved before the probe, because Probe
    // passes over a target without an address.
    GatherTargets(expected);
    LookUpNames();
    Probe();
    // Read after the probes, whose packets make the system ask by ARP for addresses on its own
    // subnets. Read earlier, the table could lack a host that is there.
    answered_arp_ = host_.AnsweredArp();
    for (Target& target : targets_) {
      // The caller did not ask about a unit that DNS-SD alone found, so it gets a section but no
      // entry among the expected ones.
      if (target.role != Role::kDnsSdAlone) {
        out.expected.push_back({target.name, target.address, target.found});
      }
      out.sections.push_back(Explain(target));
    }
    out.elapsed_ms = ElapsedMs();
    return out;
  }

 private:
  int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  // Goes negative once the time is up, hence the signed type; Probe checks it before casting.
  int64_t LeftMs() const { return kExplainBoundMs - kMarginMs - ElapsedMs(); }

  std::string Heading() const {
    std::string heading = std::string("Why not found: ") + MethodWords(search_.method);
    if (broadcasts_ || browses_) heading += ", window " + std::to_string(search_.window_ms) + " ms";
    // What counts as found depends on the method. With both methods the distinct addresses are
    // counted, so a unit that answered the broadcast and DNS-SD counts once, and a service without
    // an address adds nothing.
    size_t found = search_.echo_units.size();
    if (search_.method == SearchMethod::kDnsSd) found = search_.services.size();
    if (search_.method == SearchMethod::kAll) found = FoundAddresses().size();
    return heading + ", " + Plural(found, "unit", "units") + " found";
  }

  std::vector<std::string> FoundAddresses() const {
    std::vector<std::string> addresses;
    for (const auto& unit : search_.echo_units) {
      addresses.push_back(Field(unit.IpAddress, sizeof unit.IpAddress));
    }
    for (const auto& service : search_.services) {
      const std::string address = Field(service.HostAddress, sizeof service.HostAddress);
      if (!address.empty()) addresses.push_back(address);
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
  }

  // The result points into interfaces_, which stays unchanged after the constructor;
  // broadcast_interface_ depends on that.
  const NetworkInterface* InterfaceWithAddress(uint32_t address) const {
    for (const auto& i : interfaces_) {
      if (i.address == address) return &i;
    }
    return nullptr;
  }
  // The interface whose subnet holds `address` (the broadcast's first),
  // loopback left out.
  const NetworkInterface* InterfaceHolding(uint32_t address) const {
    // When the subnets of two interfaces hold the address, the one the broadcast left by wins, so
    // the target is not taken for one on another subnet.
    if (broadcast_interface_ != nullptr && broadcast_interface_->Holds(address)) {
      return broadcast_interface_;
    }
    for (const auto& i : interfaces_) {
      if (i.can_broadcast && i.Holds(address)) return &i;
    }
    return nullptr;
  }

  // --- The searches ---

  void ExplainBroadcast(Explanation& out) {
    const std::string reply_port = std::to_string(search_.reply_port);
    std::vector<const NetworkInterface*> broadcasting;
    std::string up;
    // Collects for two uses: `up` lists the interfaces, loopback marked, for the report that none
    // can broadcast, and `broadcasting` keeps those that can.
    for (const auto& i : interfaces_) {
      up += (up.empty() ? "" : ", ") + i.name + " " + DottedAddress(i.address) + "/" +
            std::to_string(i.prefix) + (i.loopback ? " (loopback)" : "");
      if (i.can_broadcast) broadcasting.push_back(&i);
    }
    std::string why;
    // Asks which source address the broadcast's route gives and takes the interface that has it.
    // If none does, broadcast_interface_ stays null and the texts below speak in general terms.
    const std::optional<uint32_t> source = host_.SourceFor(kLimitedBroadcast, true, &why);
    if (source) broadcast_interface_ = InterfaceWithAddress(*source);
    const auto tried = [&](const std::string& out_of) {
      return "the echo request to 255.255.255.255 (UDP port " +
             std::to_string(lxi::protocol::kEchoUdpPort) + ")" + out_of +
             "; the units' replies awaited on TCP port " + reply_port + " for " +
             std::to_string(search_.window_ms) + " ms";
    };

    // A broadcast that went out had its way, whatever the route look-up
    // says (Windows sends to each interface's own broadcast address).
    const bool sent = search_.echo_status && *search_.echo_status == 0;
    // Taken when no interface can broadcast or no route was found, unless the search reported a
    // successful send. With no recorded status `sent` is false, and the interfaces and the route
    // decide.
    if ((broadcasting.empty() || !source) && !sent) {
      ReportSection section;
      section.subject = "Echo broadcast";
      section.tried = tried("");
      section.happened = search_.echo_status && *search_.echo_status != 0
                             ? "the request could not be sent: " + Code(api_, *search_.echo_status)
                             : "the request could not be sent";
      Finding finding{std::nullopt, std::nullopt, Cause::kNoBroadcastRoute, "", ""};
      if (broadcasting.empty()) {
        finding.text = "this machine has no IPv4 interface that can broadcast (up: " +
                       (up.empty() ? std::string("none") : up) + ")";
        finding.fix =
            "connect this machine to the units' network (an interface that is up with an IPv4 "
            "address), or ask a unit directly: 'orvalis-cli find --direct ADDRESS'";
      } else {
        // The list is not empty in this branch, so front() exists. Its name completes the
        // suggested route command.
        const NetworkInterface& first = *broadcasting.front();
        finding.interface_name = first.name;
        finding.text = "there is no route for 255.255.255.255 (" + why + "), so the request " +
                       "cannot leave by " + first.Text();
        finding.fix = "add a default route, or a route for the broadcast: 'sudo ip route add " +
                      std::string("255.255.255.255 dev ") + first.name +
                      "'; or ask a unit directly: 'orvalis-cli find --direct ADDRESS'";
      }
      section.findings.push_back(std::move(finding));
      out.sections.push_back(std::move(section));
      // Keeps Explain from blaming another subnet or a firewall when the broadcast did not go out.
      broadcast_failed_ = true;
      return;
    }

    ReportSection section;
    const std::string out_of =
        broadcast_interface_ != nullptr ? broadcast_interface_->name : "its interfaces";
    section.subject =
        broadcast_interface_ != nullptr ? broadcast_interface_->Text() : "Echo broadcast";
    section.tried = tried(" out of " + out_of);
    if (search_.echo_status && *search_.echo_status != 0) {
      // Noted here too: after an error, a target's missing reply says nothing about its subnet or
      // a firewall.
      broadcast_failed_ = true;
      section.happened = "the broadcast failed: " + Code(api_, *search_.echo_status);
      // The units' replies come in on a TCP port of this machine, so this failure concerns the
      // port, and the advice is to free it or choose another.
      if (*search_.echo_status == TAVREN_ECHO_SERVER_START) {
        section.todo = "another program listens on TCP port " + reply_port +
                       " (another search?): end it, or wait for the replies on another port "
                       "('orvalis-cli find --port')";
      }
    } else if (search_.echo_units.empty()) {
      section.happened =
          "no unit connected back within " + std::to_string(search_.window_ms) + " ms";
      // The sweep is offered when the broadcast's interface is known, since its subnet is the
      // range to suggest.
      section.todo =
          "if units should answer here, name them to learn more ('orvalis-cli find --explain "
          "ADDRESS ...')" +
          (broadcast_interface_ != nullptr ? ", or sweep the subnet ('orvalis-cli find --sweep " +
                                                 SweepOf(*broadcast_interface_) + "')"
                                           : std::string());
    } else {
      section.happened = Plural(search_.echo_units.size(), "unit", "units") + " connected back";
    }
    out.sections.push_back(std::move(section));

    // Linux sends the limited broadcast out of its route's interface alone.
    for (const NetworkInterface* other : broadcasting) {
      // An interface with several addresses can have several entries of one name. Comparing names
      // as well keeps the broadcast's own interface from being listed as one it did not use.
      if (other == broadcast_interface_ ||
          (broadcast_interface_ != nullptr && broadcast_interface_->name == other->name)) {
        continue;
      }
      ReportSection unused;
      unused.subject = other->Text();
      unused.tried = "nothing: the broadcast leaves by " + out_of + " alone (its route)";
      unused.happened = "units on " + SubnetOf(*other) + " did not hear the request";
      unused.todo = "find units there with 'orvalis-cli find --sweep " + SweepOf(*other) + "'";
      out.sections.push_back(std::move(unused));
    }
  }

  // Reports the browse in one section. A failure ends it early; otherwise a service that gave no
  // host, or whose host gave no address, adds a finding that tells which of the two steps stopped.
  void ExplainBrowse(Explanation& out) {
    ReportSection section;
    section.subject = "DNS-SD (" + search_.service_type + ")";
    section.tried = "a browse for " + search_.service_type + " services through the DNS-SD " +
                    "daemon, each answer resolved to a host and looked up, for " +
                    std::to_string(search_.window_ms) + " ms";
    // A search that recorded no status is read as one that did not fail.
    const uint32_t status = search_.browse_status.value_or(0);
    // These two codes mean that no DNS-SD service could be asked, a cause on this machine with a
    // known remedy. Other failures are reported by their code, without a finding.
    if (status == TAVREN_DNS_SERVICE_FAILED || status == TAVREN_DNS_SD_UNAVAILABLE) {
      section.happened = "the browse could not start: " + Code(api_, status);
      section.findings.push_back(
          {std::nullopt, std::nullopt, Cause::kNoDnsSdDaemon,
           status == TAVREN_DNS_SD_UNAVAILABLE
               ? "this system has no DNS-SD service"
               : "no DNS-SD daemon answers (avahi-daemon does not run, or cannot be reached)",
           DnsSdDaemonFix()});
      out.sections.push_back(std::move(section));
      return;
    }
    if (status != 0) {
      section.happened = "the browse failed: " + Code(api_, status);
      out.sections.push_back(std::move(section));
      return;
    }
    size_t resolved = 0;
    for (const auto& service : search_.services) {
      if (!Field(service.HostAddress, sizeof service.HostAddress).empty()) ++resolved;
    }
    // Both numbers are given because a service can be announced and still lack an address: "3
    // services answered, 1 with an address" leaves two to be explained below.
    section.happened = Plural(search_.services.size(), "service", "services") + " answered, " +
                       std::to_string(resolved) + " with an address";
    if (search_.services.empty()) {
      section.todo =
          "units that announce no " + search_.service_type +
          " service, or are on another subnet (multicast DNS does not cross routers), are found by "
          "echo broadcast, 'orvalis-cli find --direct' or '--sweep'";
    }
    // Asked once before the loop, as it is a setting of this machine and not of a service.
    const MdnsLookup mdns = host_.HostLookupAsksMdns();
    for (const auto& service : search_.services) {
      const std::string name = Field(service.ServiceName, sizeof service.ServiceName);
      const std::string host = HostName(service);
      // The steps are told apart in their order: no host means that the resolve went unanswered, a
      // host without an address that the name look-up failed.
      if (host.empty()) {
        section.findings.push_back(
            {std::nullopt, std::nullopt, Cause::kNoAnswer,
             "the service \"" + name +
                 "\" is announced, but nothing answered its resolve with a host within " +
                 std::to_string(search_.window_ms) +
                 " ms: the unit is off or gone, and the daemon still holds its last announcement",
             "check that the unit is on and on this network; a longer search window ('orvalis-cli "
             "find --window') gives a slow "
             "unit more time"});
        continue;
      }
      if (!Field(service.HostAddress, sizeof service.HostAddress).empty()) continue;
      Finding finding{std::nullopt, std::nullopt, Cause::kNoMdnsLookup, "", ""};
      finding.text = "the service \"" + name + "\" names the host ";
      finding.text += host;
      finding.text += ", which this machine's host-name look-up does not resolve";
      // One failed look-up has three explanations, each with its own remedy: mDNS is not set up,
      // it is set up and no answer came, or the setting is not known.
      switch (mdns) {
        case MdnsLookup::kMissing:
          finding.text += ": the hosts line of /etc/nsswitch.conf asks no mDNS module";
          finding.fix =
              "install mDNS host look-ups: 'sudo apt install libnss-mdns' (it puts "
              "mdns4_minimal on the hosts line of /etc/nsswitch.conf), or use the unit's address";
          break;
        case MdnsLookup::kConfigured:
          finding.text +=
              " (the hosts line of /etc/nsswitch.conf does ask mDNS, yet no answer "
              "came for the name)";
          finding.fix = "check that the unit answers for " + host +
                        " and that avahi-daemon runs (mDNS host look-ups come from the package "
                        "libnss-mdns); or use the unit's address";
          break;
        case MdnsLookup::kUnknown:
          finding.fix =
              "install a resolver of .local names (Bonjour for Windows; libnss-mdns on Linux), "
              "or use the unit's address";
          break;
      }
      section.findings.push_back(std::move(finding));
    }
    out.sections.push_back(std::move(section));
  }

  void ExplainDirect(Explanation& out) {
    ReportSection section;
    // A port given for the direct echo replaces the general echo port; 0 means that none was
    // given. Probe and EchoPort make the same choice, and the three must agree for the report to
    // name the port that was probed.
    const uint32_t port = search_.direct_port != 0 ? search_.direct_port : search_.echo_port;
    section.subject = "Direct echo to " + search_.direct_host;
    section.tried = "a ping, then a connection to TCP port " + std::to_string(port) +
                    " and its echo reply, each within " + std::to_string(search_.timeout_ms) +
                    " ms";
    const uint32_t status = search_.echo_status.value_or(0);
    section.happened = status == 0 ? "the unit answered" : "it failed: " + Code(api_, status);
    out.sections.push_back(std::move(section));
  }

  void ExplainSweep(Explanation& out) {
    ReportSection section;
    section.subject = "Sweep of " + search_.sweep_range;
    section.tried = "a connection to TCP port " + std::to_string(search_.echo_port) +
                    " of every address of the range, each within " +
                    std::to_string(search_.timeout_ms) + " ms";
    const uint32_t status = search_.echo_status.value_or(0);
    section.happened = status != 0 ? "it failed: " + Code(api_, status)
                                   : Plural(search_.echo_units.size(), "unit", "units") +
                                         " answered with a good echo reply";
    out.sections.push_back(std::move(section));
  }

  // --- The expected units ---

  // Whether the search found `target` by address or, for a name, by a
  // name the units gave.
  bool MatchFound(Target& target) const {
    // Both sides of the name comparisons are lowered, as host names do not tell case apart.
    const std::string wanted = Lower(target.name);
    for (const auto& unit : search_.echo_units) {
      const std::string address = Field(unit.IpAddress, sizeof unit.IpAddress);
      const auto fields = SplitIdentity(unit.Identity);
      const std::string host = Lower(fields[2]);
      // A dotted target matches by address alone. A name also matches the identity's host name,
      // with or without ".local" on the target, or its serial number. For the host "rack7" and the
      // serial number "SIM-1", the targets "rack7", "Rack7.local" and "sim-1" match.
      if ((!target.address.empty() && address == target.address) ||
          (target.is_name && !wanted.empty() &&
           (wanted == host || wanted == host + ".local" || wanted == Lower(fields[1])))) {
        // A target given by name takes on the address of the unit it matched, which the report
        // then shows.
        target.address = address;
        target.found_by = std::string(search_.method == SearchMethod::kSweep    ? "the sweep"
                                      : search_.method == SearchMethod::kDirect ? "the direct echo"
                                                                                : "the broadcast") +
                          ": " + address + " (" + UnitWords(unit) + ")";
        return true;
      }
    }
    for (const auto& service : search_.services) {
      const std::string address = Field(service.HostAddress, sizeof service.HostAddress);
      const std::string host = Lower(HostName(service));
      const std::string name = Lower(Field(service.ServiceName, sizeof service.ServiceName));
      // Here ".local" is added to the target, because the service's host may carry it: "rack7"
      // matches "rack7.local". The service's announced name matches as well.
      if ((!target.address.empty() && address == target.address && !address.empty()) ||
          (target.is_name && (wanted == host || wanted + ".local" == host || wanted == name))) {
        // An address known before is kept. A service matched by name may have none, so a target
        // can be found and still have an empty address.
        if (target.address.empty()) target.address = address;
        target.found_by = "DNS-SD: \"" + Field(service.ServiceName, sizeof service.ServiceName) +
                          "\"" + (address.empty() ? "" : " at " + address);
        return true;
      }
    }
    return false;
  }

  // False when the target is there already.
  bool AddTarget(const std::string& name, Role role) {
    // Names are compared as text without case, and the earlier entry keeps its role. A unit given
    // once by name and once by address makes two targets.
    for (const Target& known : targets_) {
      if (Lower(known.name) == Lower(name)) return false;
    }
    Target target;
    target.name = name;
    target.role = role;
    target.is_name = !ParseDotted(target.name).has_value();
    if (!target.is_name) target.address = target.name;
    // Tried before the name look-up: a unit that gave this name in its answer needs no resolver.
    target.found = MatchFound(target);
    targets_.push_back(std::move(target));
    return true;
  }

  void GatherTargets(const std::vector<std::string>& expected) {
    if (search_.method == SearchMethod::kDirect && !search_.direct_host.empty()) {
      // Added first, so that an expected unit of the same name does not take its role, on which
      // the probed port depends.
      AddTarget(search_.direct_host, Role::kDirectHost);
    }
    for (const std::string& name : expected) {
      if (!name.empty()) AddTarget(name, Role::kExpected);
    }
    // A unit DNS-SD found that did not answer the broadcast tells whether
    // the broadcast's replies come back.
    if (search_.method == SearchMethod::kAll) {
      // FoundAddresses mixes the two methods. Those that answered the broadcast are dropped here,
      // and what is left came from DNS-SD.
      for (const std::string& address : FoundAddresses()) {
        bool by_broadcast = false;
        for (const auto& unit : search_.echo_units) {
          by_broadcast |= Field(unit.IpAddress, sizeof unit.IpAddress) == address;
        }
        if (by_broadcast) continue;
        // Found by DNS-SD, but the question is the broadcast's.
        if (AddTarget(address, Role::kDnsSdAlone)) {
          // AddTarget has just matched the address to its own service. Clearing `found` makes
          // Probe test it and Explain judge it. back() is the new target, since AddTarget returned
          // true.
          targets_.back().found = false;
        }
      }
    }
  }

  // A time-out of 0 waits without a limit elsewhere; here the budget holds.
  uint32_t LookUpBudget() const {
    // A search time-out shorter than the budget is kept and a longer one is cut to it, which
    // bounds the wait whatever the search was set to.
    return search_.timeout_ms == 0 ? kLookUpBudgetMs
                                   : std::min(search_.timeout_ms, kLookUpBudgetMs);
  }
  uint32_t ProbeBudget() const {
    return search_.timeout_ms == 0 ? kProbeBudgetMs : std::min(search_.timeout_ms, kProbeBudgetMs);
  }

  // A refusal to reach the network does not cover this machine itself, so loopback passes. While
  // refused, an address that cannot be parsed does not.
  bool MaySendTo(const std::string& address) const {
    const std::optional<uint32_t> parsed = ParseDotted(address);
    return may_send_ || (parsed && IsLoopback(*parsed));
  }

  void LookUpNames() {
    // One thread per name, so the waits overlap instead of adding up. The threads hold references
    // into targets_, which must not grow until they are joined, and a thread writes to its own
    // target alone.
    std::vector<std::thread> lookups;
    for (Target& target : targets_) {
      if (target.found || !target.is_name || !target.address.empty()) continue;
      if (!may_send_) {
        // Explain prints this reason in place of "the name does not resolve", which was not
        // tested.
        target.not_probed = "not looked up: " + refusal_;
        continue;
      }
      target.looked_up = true;
      const uint32_t budget = LookUpBudget();
      lookups.emplace_back([this, &target, budget] {
        std::string dotted;
        target.resolved = host_.LookUp(target.name, budget, &dotted);
        // Stored on success alone, so an empty address still means an unresolved name when Probe
        // and Explain read it.
        if (target.resolved) target.address = dotted;
      });
    }
    for (std::thread& lookup : lookups) lookup.join();
    // The search may have listed the unit under its address alone, so the match is tried again now
    // that the name has one. A match here spares the probe.
    for (Target& target : targets_) {
      if (target.resolved && !target.found) target.found = MatchFound(target);
    }
  }

  void Probe() {
    // Pointers into targets_; they stay valid because nothing is added to it after GatherTargets.
    std::vector<Target*> waiting;
    for (Target& target : targets_) {
      if (target.found || target.address.empty()) continue;
      if (!MaySendTo(target.address)) {
        target.not_probed = "not probed: " + refusal_;
        continue;
      }
      waiting.push_back(&target);
    }
    const uint32_t port = search_.echo_port;
    // Works in batches of kProbesInFlight targets with two threads a target, which limits the
    // sockets open at once. A batch is joined before the next one starts, so the time left is
    // measured anew for it.
    for (size_t first = 0; first < waiting.size(); first += kProbesInFlight) {
      const int64_t left = LeftMs();
      // Too little time is left to wait for an answer. This batch and the later ones are marked
      // with that reason, so their silence is not reported as the units' own.
      if (left < 100) {
        for (size_t i = first; i < waiting.size(); ++i) {
          waiting[i]->not_probed = "not probed: the explanation's " +
                                   std::to_string(kExplainBoundMs / 1000) + " s were up";
        }
        break;
      }
      // `left` is at least 100 here, so the cast meets no negative value. With 700 ms left and a
      // probe budget of 1000 ms, the batch gets 700.
      const auto budget = static_cast<uint32_t>(std::min<int64_t>(left, ProbeBudget()));
      std::vector<std::thread> threads;
      for (size_t i = first; i < std::min(waiting.size(), first + kProbesInFlight); ++i) {
        Target& target = *waiting[i];
        target.probed = true;
        target.budget_ms = budget;
        const uint32_t target_port = target.role == Role::kDirectHost && search_.direct_port != 0
                                         ? search_.direct_port
                                         : port;
        // The ping and the echo probe run side by side and write different fields of the target,
        // so they need no lock. A field added to one thread must stay out of the other.
        threads.emplace_back([this, &target, budget] {
          target.ping = api_.Ping(target.address.c_str(), budget);
          // Why no answer came, on the ping's own thread: 0x1033 when this
          // process had no descriptor to ask with.
          if (!target.ping) (void)api_.GetLastErrorCode(0, &target.ping_error);
        });
        threads.emplace_back([this, &target, budget, target_port] {
          const auto probe = client::ProbeEcho(api_, target.address, target_port, budget);
          // When the probe could not be made, the result is left empty and the target is turned
          // back into one not probed, with the reason.
          target.echo = probe.value_or(EchoProbeResult{});
          if (!probe.ok()) {
            target.probed = false;
            target.not_probed = "not probed: " + probe.message();
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
  }

  bool AnsweredArp(const std::string& address) const {
    // An address that cannot be parsed counts as one that did not answer.
    const std::optional<uint32_t> parsed = ParseDotted(address);
    return parsed &&
           std::find(answered_arp_.begin(), answered_arp_.end(), *parsed) != answered_arp_.end();
  }

  std::string EchoPort(const Target& target) const {
    const uint32_t port = target.role == Role::kDirectHost && search_.direct_port != 0
                              ? search_.direct_port
                              : search_.echo_port;
    return "TCP " + std::to_string(port);
  }

  // What the probe of the echo port saw, in words.
  std::string EchoWords(const Target& t) const {
    const EchoProbeResult& r = t.echo;
    const std::string within = " within " + std::to_string(t.budget_ms) + " ms";
    // Tells what was seen without judging it. Explain chooses the cause and the remedy from the
    // same outcome, so a new outcome needs a case in both.
    switch (r.Outcome) {
      case TAVREN_PROBE_GOOD:
        return "its echo port answers: " + UnitWords(r.Unit);
      case TAVREN_PROBE_REFUSED:
        return "its echo port refuses connections";
      case TAVREN_PROBE_UNREACHABLE:
        return "a connection to its echo port fails: an error came back (unreachable)";
      case TAVREN_PROBE_NO_CONNECTION:
        return "nothing answers a connection to its echo port" + within;
      case TAVREN_PROBE_SILENT:
        // Closed tells a service that hung up from one that held the connection open and sent
        // nothing until the time ran out.
        return r.Closed != 0 ? "its echo port accepts the connection, then closes it without a "
                               "reply"
                             : "its echo port accepts the connection, but no reply comes" + within;
      case TAVREN_PROBE_STATUS:
        return "its echo port answers with the failure status " + Code(api_, r.Status);
      case TAVREN_PROBE_MALFORMED:
        return "its echo port answers with a malformed reply";
      case TAVREN_PROBE_NO_SOCKET:
        return "no socket could be made for the probe";
      default:
        return "the probe did not run";
    }
  }

  // Names the place where a malformed reply breaks off or contradicts itself. Actual counts from a
  // different point by field: the whole reply for the header, the bytes after the header for the
  // length and the numbers, and what is left for the text for the identity length.
  std::string FieldWords(const EchoProbeResult& r) const {
    const std::string closed = r.Closed != 0 ? ", then it closed" : "";
    switch (r.Field) {
      case TAVREN_ECHO_FIELD_HEADER:
        return "it ends after " + Plural(r.Actual, "byte", "bytes") + ", inside its 8-byte header" +
               closed;
      case TAVREN_ECHO_FIELD_LENGTH:
        // The 8 bytes are the header, which counts towards the message's capacity. A stated length
        // beyond the rest is reported as too large, however many bytes came.
        if (r.Stated > TAVREN_MESSAGE_CAPACITY - 8) {
          return "its length field says " + std::to_string(r.Stated) +
                 " bytes follow, more than a reply may hold (" +
                 std::to_string(TAVREN_MESSAGE_CAPACITY - 8) + ")";
        }
        return "its length field says " + std::to_string(r.Stated) + " bytes follow, but " +
               std::to_string(r.Actual) + " came" + closed;
      case TAVREN_ECHO_FIELD_NUMBERS:
        return "it ends " + Plural(r.Actual, "byte", "bytes") +
               " after its header, inside its four numbers and identity length (20 bytes)";
      case TAVREN_ECHO_FIELD_IDENTITY_LENGTH:
        return "its identity length field says " + std::to_string(r.Stated) + " bytes, but " +
               std::to_string(r.Actual) + " are left for the identity text";
      default:
        return "it cannot be read";
    }
  }

  // The local cause: this process is out of descriptors, so what it could
  // not ask says nothing of the unit.
  Finding OutOfDescriptors(const Target& t, const std::optional<std::string>& address,
                           const std::optional<std::string>& interface_name, bool unpinged,
                           bool unprobed) const {
    // Expects at least one of the two flags, as Explain ensures; with neither set it would name
    // the echo connection.
    const std::string asked = unpinged && unprobed ? "the ping and the connection to its echo port"
                              : unpinged           ? "the ping"
                                                   : "the connection to its echo port";
    return {address, interface_name, Cause::kOutOfDescriptors,
            "this process is out of descriptors: it could not open a socket for " + asked + " (" +
                Code(api_, TAVREN_OUT_OF_DESCRIPTORS) + "), so that says nothing of " + t.address,
            "close what this program holds open (sessions, files), or raise its descriptor limit "
            "('ulimit -n', LimitNOFILE= for a service), then search again"};
  }

  // Judges one target. It leaves early when there is nothing to judge: the target was found, its
  // name has no address, or it was not probed. After that, findings can add up: a lack of
  // descriptors, another subnet and what the echo port did may stand in one section.
  ReportSection Explain(Target& t) {
    ReportSection section;
    section.subject = t.name + " (" + RoleWords(t.role) + ")";
    if (t.is_name && !t.address.empty() && !t.found) section.subject += ", " + t.address;
    const std::optional<std::string> address =
        t.address.empty() ? std::nullopt : std::optional<std::string>(t.address);
    if (t.found) {
      section.tried = "nothing more";
      section.happened = "found by " + t.found_by;
      return section;
    }
    if (t.is_name && t.address.empty()) {
      section.tried = t.looked_up
                          ? "a look-up of the name within " + std::to_string(LookUpBudget()) + " ms"
                          : "nothing";
      // Nothing was learnt of a name that was not looked up, so it gets the reason and no finding.
      if (!t.not_probed.empty()) {
        section.happened = t.not_probed;
        return section;
      }
      section.happened = "the name does not resolve";
      const bool local = Lower(t.name).ends_with(".local");
      // Blames this machine's set-up for a .local name when the hosts line is known to ask no mDNS
      // module. An unknown setting falls to the general finding.
      if (local && host_.HostLookupAsksMdns() == MdnsLookup::kMissing) {
        section.findings.push_back(
            {std::nullopt, std::nullopt, Cause::kNoMdnsLookup,
             t.name + " is a .local name, and the hosts line of /etc/nsswitch.conf asks no mDNS "
                      "module",
             "install mDNS host look-ups: 'sudo apt install libnss-mdns', or use the unit's "
             "address"});
      } else {
        section.findings.push_back(
            {std::nullopt, std::nullopt, Cause::kNoAnswer,
             "nothing answers for the name " + t.name + (local ? " (multicast DNS)" : ""),
             "check that the unit is on and the name is right, or use its address"});
      }
      return section;
    }
    const std::optional<uint32_t> parsed = ParseDotted(t.address);
    // Null for a target outside the subnets of the interfaces that can broadcast. A loopback
    // address is dealt with by local_machine below.
    const NetworkInterface* holding = parsed ? InterfaceHolding(*parsed) : nullptr;
    const std::optional<std::string> interface_name =
        holding != nullptr ? std::optional<std::string>(holding->name) : std::nullopt;
    section.tried = "a ping, and a connection to its echo port (" + EchoPort(t) + ")";
    // Replaces the text just set in `tried`, which is worded for a probe that ran.
    if (!t.probed) {
      section.tried = "nothing";
      section.happened = t.not_probed;
      return section;
    }
    const bool arp = AnsweredArp(t.address);
    // A host that drops pings still has to answer ARP to be reached on its own subnet, so either
    // one shows that something is at the address. It decides below between a blocked port and a
    // unit that is not there.
    const bool answers = t.ping || arp;
    // What this process could not ask for want of a descriptor: nothing is
    // known of the unit from it.
    const bool unpinged = t.ping_error == TAVREN_OUT_OF_DESCRIPTORS;
    const bool unprobed = t.echo.Outcome == TAVREN_PROBE_NO_SOCKET;
    std::string heard = t.ping     ? "it answers the ping"
                        : unpinged ? "the ping could not be sent: " + Code(api_, t.ping_error)
                                   : "no answer to the ping";
    if (!t.ping && arp) heard += ", but it answered ARP";
    section.happened = heard + "; " + EchoWords(t);
    // Added beside the other findings, not in their place: when one of the two questions could not
    // be asked, the other may still have its answer.
    if (unpinged || unprobed) {
      section.findings.push_back(OutOfDescriptors(t, address, interface_name, unpinged, unprobed));
    }

    // Broadcasts (and multicast DNS) stay on the subnets of the interfaces.
    const bool local_machine = parsed && IsLoopback(*parsed);
    // True for this machine, and for a target in the subnet of an interface the search went out
    // by. An unknown broadcast interface rules nothing out, and a browse alone is not tied to the
    // broadcast's route. With the broadcast out of eth0, a target in eth1's subnet is off the way;
    // for a browse alone it is on it.
    const bool on_broadcast_way =
        local_machine ||
        (holding != nullptr && (broadcast_interface_ == nullptr ||
                                broadcast_interface_->name == holding->name || !broadcasts_));
    // Left out after a failed broadcast, which did not reach the near subnets either and has its
    // own section.
    if ((broadcasts_ || browses_) && !on_broadcast_way && !broadcast_failed_) {
      Finding finding{address, interface_name, Cause::kOtherSubnet, "", ""};
      std::vector<std::string> subnets;
      for (const auto& i : interfaces_) {
        const std::string subnet = i.name + " " + SubnetOf(i);
        // Two addresses of one interface in the same subnet would list it twice, so the name and
        // subnet are compared together.
        if (i.can_broadcast && std::find(subnets.begin(), subnets.end(), subnet) == subnets.end()) {
          subnets.push_back(subnet);
        }
      }
      std::string listed;
      for (const std::string& subnet : subnets) listed += (listed.empty() ? "" : ", ") + subnet;
      // broadcast_interface_ is set in this branch: with a holding interface, on_broadcast_way is
      // false only when the broadcast's interface is known and has another name.
      if (holding != nullptr) {
        finding.text = t.address + " is on " + holding->name + "'s subnet, but the broadcast " +
                       "leaves by " + broadcast_interface_->name + " alone: it does not reach " +
                       t.address;
      } else {
        finding.text = t.address + " is outside every interface's subnet (" +
                       (listed.empty() ? std::string("none") : listed) + "): broadcasts" +
                       (browses_ ? " and multicast DNS" : "") + " do not reach it";
      }
      finding.fix = "find it with 'orvalis-cli find --direct " + t.address +
                    "', or its subnet with 'orvalis-cli find --sweep " +
                    DottedAddress(*parsed & 0xFFFFFF00u) + "/24'";
      section.findings.push_back(std::move(finding));
    }

    switch (t.echo.Outcome) {
      case TAVREN_PROBE_GOOD:
        // The unit is up and its echo service works, yet the search missed it. The broadcast also
        // needs the unit's connection back to this machine, so that is what the finding names.
        if (broadcasts_ && on_broadcast_way && !broadcast_failed_) {
          Finding finding{address, interface_name, Cause::kNoConnectBack, "", ""};
          // Whether other units got through narrows down where the replies are lost. With none,
          // the firewall here is named for the units as a whole; with some, the port is open to
          // them, and the block concerns this address or its way.
          const size_t others = search_.echo_units.size();
          finding.text = "it did not connect back to TCP port " +
                         std::to_string(search_.reply_port) + " during the search" +
                         (others == 0 ? ", and no unit did: a firewall on this machine drops "
                                        "the units' echo connections"
                                      : ", while " + Plural(others, "unit's", "units'") +
                                            " connection did: its connection back is dropped on "
                                            "the way, or by this machine's firewall for its "
                                            "address");
          finding.fix = FirewallFix(search_.reply_port);
          section.findings.push_back(std::move(finding));
        } else if (search_.method == SearchMethod::kDnsSd && on_broadcast_way) {
          // The unit answers and lies where multicast DNS reaches, so what is missing is its
          // announcement.
          section.todo =
              "it announces no " + search_.service_type +
              " service: find it by echo broadcast, or with 'orvalis-cli find --direct " +
              t.address + "'";
        } else if (search_.method == SearchMethod::kSweep) {
          const auto network = SweepNetwork(search_.sweep_range);
          section.todo = network && parsed && (*parsed & network->second) != network->first
                             ? "it is outside the range swept: sweep a range that holds it"
                             : "it answers now: search again";
        } else if (search_.method == SearchMethod::kDirect) {
          // The probe tries the echo port whatever the ping does, while the direct search pings
          // first. An unanswered ping therefore explains a unit that answers here and was missed
          // there.
          section.todo = t.ping ? "it answers now: search again"
                                : "the direct echo pings first, and it does not answer the "
                                  "ping: allow ICMP echo on the unit or on the way";
        }
        break;
      case TAVREN_PROBE_REFUSED:
        // The words "the host is there" are added when the ping or ARP confirmed it, and not on
        // the strength of the refusal alone.
        section.findings.push_back(
            {address, interface_name, Cause::kEchoRefused,
             (answers ? "the host is there, but its echo port (" : "its echo port (") +
                 EchoPort(t) + ") refuses connections: no echo service listens there",
             "check that it is an LXI unit of this kind and that its echo service runs (restart "
             "the unit), or give its echo port ('orvalis-cli --echo-port')"});
        break;
      case TAVREN_PROBE_UNREACHABLE:
      case TAVREN_PROBE_NO_CONNECTION:
        // The same silence has two meanings: from a host known to be there it is a blocked port,
        // from an address with no sign of life a unit that is off or a wrong address.
        if (answers) {
          section.findings.push_back(
              {address, interface_name, Cause::kEchoRefused,
               "the host answers, but not on its echo port (" + EchoPort(t) +
                   "): a firewall on the unit or on the way drops or rejects the connection",
               "allow " + EchoPort(t) +
                   " to the unit, or check its echo port ('orvalis-cli --echo-port')"});
        } else if (!unpinged) {
          // Reached when the ping could be sent. Otherwise "no ping reply" would have no ground,
          // and the finding on descriptors stands alone.
          section.findings.push_back(
              {address, interface_name, Cause::kNoAnswer,
               "nothing answers at " + t.address +
                   ": no ping reply, no ARP answer, no answer to a "
                   "connection",
               "check that the unit is on and plugged in, and its address (its front panel or "
               "the DHCP server shows it)"});
        }
        break;
      case TAVREN_PROBE_SILENT:
        // One cause covers a hang-up and a wait that ran out, as no identity came in either case;
        // the words in brackets tell them apart.
        section.findings.push_back(
            {address, interface_name, Cause::kEchoSilent,
             "its echo service accepts connections but sends no identity" +
                 std::string(t.echo.Closed != 0
                                 ? " (it closed the connection at once)"
                                 : " (nothing came in " + std::to_string(t.budget_ms) + " ms)"),
             "restart the unit: its echo service is hung, or is not of this protocol"});
        break;
      case TAVREN_PROBE_STATUS:
        section.findings.push_back(
            {address, interface_name, Cause::kEchoRefused,
             "its echo service refuses with the status " + Code(api_, t.echo.Status),
             "see what the status says; restart the unit if it persists"});
        break;
      case TAVREN_PROBE_MALFORMED:
        section.findings.push_back(
            {address, interface_name, Cause::kBadIdentity,
             "its echo reply is malformed: " + FieldWords(t.echo) +
                 "; every search drops such a reply",
             "update or restart the unit's firmware: the search cannot list it until its reply "
             "is whole"});
        break;
      default:
        // TAVREN_PROBE_NO_SOCKET ends here, as its finding was added above with the missing
        // descriptors.
        break;
    }
    return section;
  }

  // These three refer to the caller's objects, which must outlive this one; it lives for a single
  // call of SearchExplainer::Explain.
  client::UnitApi& api_;
  HostNetwork& host_;
  const ExplainedSearch& search_;
  // Taken when the object is made, so reading the interfaces counts towards the time allowed.
  const Clock::time_point start_;
  bool may_send_ = false;
  std::string refusal_;
  std::vector<NetworkInterface> interfaces_;
  bool broadcasts_ = false;
  bool browses_ = false;
  // Points into interfaces_. Null until ExplainBroadcast sets it, for a search without a
  // broadcast, and when no interface has the route's source address.
  const NetworkInterface* broadcast_interface_ = nullptr;
  bool broadcast_failed_ = false;
  // Grows in GatherTargets alone; afterwards threads and pointers refer to its elements.
  std::vector<Target> targets_;
  std::vector<uint32_t> answered_arp_;
};

}  // namespace

// ReportLines prints these words, so changing one changes the report's text. An enumerator without
// a case would print as an empty name.
std::string_view CauseName(Cause cause) {
  switch (cause) {
    case Cause::kNoBroadcastRoute:
      return "no-broadcast-route";
    case Cause::kOtherSubnet:
      return "other-subnet";
    case Cause::kEchoRefused:
      return "echo-refused";
    case Cause::kEchoSilent:
      return "echo-silent";
    case Cause::kNoConnectBack:
      return "no-connect-back";
    case Cause::kNoDnsSdDaemon:
      return "no-dns-sd-daemon";
    case Cause::kNoMdnsLookup:
      return "no-mdns-lookup";
    case Cause::kNoAnswer:
      return "no-answer";
    case Cause::kBadIdentity:
      return "bad-identity";
    case Cause::kOutOfDescriptors:
      return "out-of-descriptors";
  }
  return "";
}

std::vector<Finding> Explanation::Findings() const {
  std::vector<Finding> all;
  for (const ReportSection& section : sections) {
    all.insert(all.end(), section.findings.begin(), section.findings.end());
  }
  return all;
}

Explanation SearchExplainer::Explain(const ExplainedSearch& search,
                                     const std::vector<std::string>& expected) {
  // Makes a new Explaining for each call, so nothing carries over from one search to the next.
  return Explaining(api_, host_, search).Run(expected);
}

std::optional<ExplainedSearch> FinderSearch(const SearchResult& result) {
  // Without a broadcast status there is no broadcast to explain, and the caller gets no search.
  if (!result.broadcast_status) return std::nullopt;
  ExplainedSearch search;
  // The settings come from constants, the status and the units from the result. The other fields
  // keep their defaults; with no services listed, a target can match a broadcast reply alone.
  search.method = SearchMethod::kBroadcast;
  search.window_ms = kEchoWindowMs;
  search.reply_port = lxi::protocol::kEchoReplyTcpPort;
  search.echo_port = lxi::protocol::kEchoTcpPort;
  search.timeout_ms = client::kConnectTimeoutMs;
  search.echo_status = result.broadcast_status;
  search.echo_units = result.units;
  return search;
}

std::vector<std::string> ReportLines(const Explanation& explanation) {
  std::vector<std::string> lines{explanation.heading};
  for (const ReportSection& section : explanation.sections) {
    lines.push_back(section.subject);
    lines.push_back("  tried:    " + section.tried);
    lines.push_back("  happened: " + section.happened);
    for (const Finding& finding : section.findings) {
      lines.push_back("  cause:    " + std::string(CauseName(finding.cause)) + ": " + finding.text);
      lines.push_back("  to do:    " + finding.fix);
    }
    if (!section.todo.empty()) lines.push_back("  to do:    " + section.todo);
  }
  return lines;
}

}  // namespace orvalis
