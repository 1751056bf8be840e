// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Why a search did not find a unit, and what to do about it: after a
// search (echo broadcast, DNS-SD browse, direct echo, sweep, or the
// broadcast and the browse together), the explanation looks at each
// interface the search used and at each address or name the user expected,
// and says in plain words what was tried, what happened and what to do.
// Each fault it tells apart is a Finding with one of a few causes.
//
// It sends nothing a search and a ping do not send already: a ping and one
// connection to the echo port (as the direct echo makes it) of each
// expected address the search did not find, and a name look-up of each
// expected name. No other port is touched. Where the process may not reach
// the network (a lab-only build outside the lab), it sends nothing at all
// and says so. Everything else it reads from this machine (interfaces,
// routes, the ARP table, the host-name look-up's configuration) through
// HostNetwork.
//
// Bounded: an explanation ends within kExplainBoundMs of its start, whatever
// the units do. Name look-ups take at most kLookUpBudgetMs, and the pings
// and probes of all addresses run at once, each for at most kProbeBudgetMs.
//
// Thread safety: Explain may run on any thread (the finder runs it off its
// GUI thread); it calls the UnitApi from several threads at once, which
// the real libraries allow.
#ifndef APP_SEARCH_EXPLAINER_H_
#define APP_SEARCH_EXPLAINER_H_

#include <tavren.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_network.h"
#include "app/unit_search.h"
#include "client/unit_api.h"
#include "lxi/protocol.h"

namespace orvalis {

inline constexpr int64_t kExplainBoundMs = 2000;
inline constexpr uint32_t kLookUpBudgetMs = 500;
inline constexpr uint32_t kProbeBudgetMs = 1000;
// At most this many expected addresses are probed at once (each with a ping
// and a probe of its own).
inline constexpr size_t kProbesInFlight = 32;

// What the explanation names. The names (CauseName) are part of the
// command line's JSON document.
enum class Cause {
  kNoBroadcastRoute,  // no interface that can broadcast, or no route for 255.255.255.255
  kOtherSubnet,       // the address is on no subnet the broadcast reaches
  kEchoRefused,       // the unit answers, but its echo port refuses
  kEchoSilent,        // the echo port accepts, but no identity comes
  kNoConnectBack,     // the unit answers, but no echo connection came back to this machine
  kNoDnsSdDaemon,     // the DNS-SD browse cannot start
  kNoMdnsLookup,      // a DNS-SD answer's host name does not resolve
  kNoAnswer,          // nothing answers at that address
  kBadIdentity,       // the unit's echo reply is malformed
  kOutOfDescriptors,  // this process had no descriptor for the ping or the probe
};
std::string_view CauseName(Cause cause);

struct Finding {
  std::optional<std::string> address;
  std::optional<std::string> interface_name;
  Cause cause;
  std::string text;  // what happened, in plain words
  std::string fix;   // what to do
};

// One part of the report: an interface, the DNS-SD browse, or one expected
// address or name.
struct ReportSection {
  std::string subject;
  std::string tried;
  std::string happened;
  std::string todo;  // what to do where no finding says it
  std::vector<Finding> findings;
};

// An address or name the user expected, and whether the search found it.
struct ExpectedUnit {
  std::string name;     // as the user gave it
  std::string address;  // dotted, once known
  bool found = false;
};

struct Explanation {
  std::string heading;
  std::vector<ReportSection> sections;
  std::vector<ExpectedUnit> expected;
  int64_t elapsed_ms = 0;
  std::vector<Finding> Findings() const;
};

enum class SearchMethod { kBroadcast, kDnsSd, kDirect, kSweep, kAll };

// A search as it was asked and what it gave.
struct ExplainedSearch {
  SearchMethod method = SearchMethod::kBroadcast;
  int32_t window_ms = 3000;
  uint32_t reply_port = lxi::protocol::kEchoReplyTcpPort;
  uint32_t echo_port = lxi::protocol::kEchoTcpPort;
  uint32_t timeout_ms = 1000;
  std::string service_type = "_lxi._tcp";
  std::string direct_host;   // the direct echo's host, as given
  uint32_t direct_port = 0;  // its port, when given
  std::string sweep_range;
  // The result of the broadcast, the direct echo or the sweep, and of the
  // DNS-SD browse, where they ran.
  std::optional<uint32_t> echo_status;
  std::optional<uint32_t> browse_status;
  std::vector<AvailableLXIEntry> echo_units;
  std::vector<LxiServiceInfo> services;
};

class SearchExplainer {
 public:
  SearchExplainer(client::UnitApi& api, HostNetwork& host) : api_(api), host_(host) {}
  // Explains `search`; `expected` holds the addresses and names the user
  // expected (a direct echo's host is expected without being named).
  Explanation Explain(const ExplainedSearch& search, const std::vector<std::string>& expected);

 private:
  client::UnitApi& api_;
  HostNetwork& host_;
};

// The finder's search (SearchUnits: the echo broadcast for kEchoWindowMs)
// as the explanation takes it; empty when it sent nothing.
std::optional<ExplainedSearch> FinderSearch(const SearchResult& result);

// The report in plain words: a heading, then each section's subject with
// its tried, happened, cause and to-do lines, indented.
std::vector<std::string> ReportLines(const Explanation& explanation);

}  // namespace orvalis

#endif  // APP_SEARCH_EXPLAINER_H_
