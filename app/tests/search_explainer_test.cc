// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The explanation of a search against a scripted machine (its interfaces,
// routes, ARP table and look-ups) and scripted units (their pings and echo
// ports): each cause told where it holds and no other beside it, what is
// sent and what is not, and the budgets that bound it.
#include "app/search_explainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/tests/fake_unit_api.h"

namespace orvalis::testing {
namespace {

// The result of ParseDotted is dereferenced unchecked, so the text must be a well-formed dotted
// address.
uint32_t Ip(const char* dotted) { return *ParseDotted(dotted); }

// Builds an interface whose kind follows from its name: "lo" exactly is loopback and cannot
// broadcast, and any other name gives one that can. A second loopback under another name would
// need its flags set by hand.
NetworkInterface Interface(const char* name, const char* address, int prefix) {
  NetworkInterface i;
  i.name = name;
  i.address = Ip(address);
  i.prefix = prefix;
  i.loopback = std::strcmp(name, "lo") == 0;
  i.can_broadcast = !i.loopback;
  return i;
}

// A machine whose answers are plain fields, set by a test before it calls Explain. Left as it is,
// it has a working broadcast route, look-ups that ask mDNS, an empty ARP table and no name that
// resolves.
class FakeHostNetwork : public HostNetwork {
 public:
  std::vector<NetworkInterface> interfaces = {Interface("lo", "127.0.0.1", 8),
                                              Interface("br0", "10.77.0.1", 16)};
  // The source of a broadcast; empty: no route.
  std::optional<uint32_t> broadcast_source = Ip("10.77.0.1");
  // Addresses in the numeric form that Ip returns. One listed here counts as present on the
  // network even when it answers no ping.
  std::vector<uint32_t> arp;
  MdnsLookup mdns = MdnsLookup::kConfigured;
  std::map<std::string, std::string> names;  // name -> dotted

  // Held for the whole of LookUp, so that look-ups made from several threads can be logged. Tests
  // read the log without it, after Explain has returned.
  std::mutex mutex;
  std::vector<std::string> lookups;  // "name budget"

  std::vector<NetworkInterface> Interfaces() override { return interfaces; }
  std::optional<uint32_t> SourceFor(uint32_t to, bool broadcast, std::string* why) override {
    if (broadcast && to == 0xFFFFFFFFu && broadcast_source) return broadcast_source;
    *why = "Network is unreachable";
    return std::nullopt;
  }
  std::vector<uint32_t> AnsweredArp() override { return arp; }
  MdnsLookup HostLookupAsksMdns() override { return mdns; }
  // Answers at once from `names`, without waiting out the budget, which is just noted. On failure
  // `dotted` is left as it was.
  bool LookUp(const std::string& name, uint32_t timeout_ms, std::string* dotted) override {
    std::lock_guard lock(mutex);
    // Logged before the name is searched for, so a look-up that fails is counted too. An entry
    // reads "bench.example 500".
    lookups.push_back(name + " " + std::to_string(timeout_ms));
    auto found = names.find(name);
    if (found == names.end()) return false;
    *dotted = found->second;
    return true;
  }
};

// Scripted units where an address answers a ping only when told so.
struct Units : FakeUnitApi {
  // The cases of a unit that is switched off script nothing for its address and rest on this
  // setting.
  Units() { ping_answers = false; }
};

// A unit as an echo reply gives it. The default identity holds both the serial SIM-1 and the host
// name simunit-1, by which the tests expect it to be recognised beside its address.
AvailableLXIEntry Unit(const char* address, const char* identity = "LXI-SIM-60,SIM-1,simunit-1") {
  AvailableLXIEntry unit{};
  // strncpy writes no terminator when the text fills its limit. Stopping one byte short in a
  // zeroed struct keeps the last byte null, so a text that is too long is cut but still ends.
  std::strncpy(unit.IpAddress, address, sizeof unit.IpAddress - 1);
  std::strncpy(unit.Identity, identity, sizeof unit.Identity - 1);
  unit.Value0 = 9900;
  return unit;
}

// The empty strings carry meaning here: a host without an address is a name that did not resolve,
// and neither host nor address is a service announced but not resolved.
LxiServiceInfo Service(const char* name, const char* host, const char* address) {
  LxiServiceInfo service{};
  std::strncpy(service.ServiceName, name, sizeof service.ServiceName - 1);
  std::strncpy(service.HostTarget, host, sizeof service.HostTarget - 1);
  std::strncpy(service.HostAddress, address, sizeof service.HostAddress - 1);
  return service;
}

// A good probe brings a unit along, with its address left empty and an identity unlike the default
// of Unit, so it cannot be taken for the unit the search found. For other outcomes the unit stays
// zeroed.
EchoProbeResult Probe(uint32_t outcome) {
  EchoProbeResult r{};
  r.Outcome = outcome;
  if (outcome == TAVREN_PROBE_GOOD) r.Unit = Unit("", "LXI-SIM-60,SIM-9,far-unit");
  return r;
}

// A reply whose `field` states one value where another was seen: 112 and 103 for the length field
// mean that 112 bytes were announced and 103 came.
EchoProbeResult Malformed(uint32_t field, uint32_t stated, uint32_t actual) {
  EchoProbeResult r = Probe(TAVREN_PROBE_MALFORMED);
  r.Field = field;
  r.Stated = stated;
  r.Actual = actual;
  r.Closed = 1;
  return r;
}

// Called without arguments, this is a broadcast that was sent without error and brought no unit,
// the starting point of most cases. A failure to send is told by `status`, not by the empty list.
ExplainedSearch Broadcast(std::vector<AvailableLXIEntry> units = {}, uint32_t status = 0) {
  ExplainedSearch search;
  search.method = SearchMethod::kBroadcast;
  search.echo_status = status;
  search.echo_units = std::move(units);
  return search;
}

// Leaves the echo fields at their defaults. A search by both methods that starts from this one has
// to set echo_status itself.
ExplainedSearch Browse(std::vector<LxiServiceInfo> services, uint32_t status = 0) {
  ExplainedSearch search;
  search.method = SearchMethod::kDnsSd;
  search.browse_status = status;
  search.services = std::move(services);
  return search;
}

// A multiset ignores the order of the findings but keeps repeats, so a cause told twice where one
// is expected makes the comparison fail.
std::multiset<std::string> Causes(const Explanation& explanation) {
  std::multiset<std::string> causes;
  for (const Finding& f : explanation.Findings()) causes.insert(std::string(CauseName(f.cause)));
  return causes;
}

// One case: a machine, a search, what the units answer, and the causes the
// explanation must give, no more.
struct Case {
  const char* what;
  // Run on fresh fakes just before Explain. It takes the base FakeUnitApi, though the test passes
  // Units, where pings go unanswered by default.
  std::function<void(FakeHostNetwork&, FakeUnitApi&)> machine;
  ExplainedSearch search;
  std::vector<std::string> expected;
  std::multiset<std::string> causes;
};

TEST(SearchExplainerTest, EachCauseIsToldAloneWhereItHolds) {
  const auto nothing = [](FakeHostNetwork&, FakeUnitApi&) {};
  // Scripts one address to answer the ping or not and to give this probe result. The inner lambda
  // must capture by copy: it runs after this call has returned, when references to the parameters
  // would dangle.
  const auto answers = [](const char* address, bool ping, EchoProbeResult probe) {
    return [=](FakeHostNetwork&, FakeUnitApi& api) {
      api.pings[address] = ping;
      api.probes[address] = probe;
    };
  };
  const std::vector<Case> cases = {
      {"only loopback",
       [](FakeHostNetwork& host, FakeUnitApi&) {
         // The route goes together with the interface: a machine with loopback alone has no way
         // out for a broadcast, and the fake does not derive one field from the other.
         host.interfaces = {Interface("lo", "127.0.0.1", 8)};
         host.broadcast_source.reset();
       },
       Broadcast({}, TAVREN_BROADCAST_SEND),
       {},
       {"no-broadcast-route"}},
      // The unit answers on its subnet's own route: only the broadcast has
      // no way out.
      {"an interface but no route for the broadcast",
       [](FakeHostNetwork& host, FakeUnitApi& api) {
         host.broadcast_source.reset();
         api.pings["10.77.1.1"] = true;
         api.probes["10.77.1.1"] = Probe(TAVREN_PROBE_GOOD);
       },
       Broadcast({}, TAVREN_BROADCAST_SEND),
       {"10.77.1.1"},
       {"no-broadcast-route"}},
      {"another subnet, answering",
       answers("10.88.1.1", true, Probe(TAVREN_PROBE_GOOD)),
       Broadcast({Unit("10.77.1.1")}),
       {"10.88.1.1"},
       {"other-subnet"}},
      {"another subnet, switched off",
       nothing,
       Broadcast(),
       {"10.88.1.1"},
       {"other-subnet", "no-answer"}},
      {"the subnet of an interface the broadcast does not leave by",
       [](FakeHostNetwork& host, FakeUnitApi& api) {
         host.interfaces.push_back(Interface("eth1", "192.168.5.2", 24));
         api.pings["192.168.5.9"] = true;
         api.probes["192.168.5.9"] = Probe(TAVREN_PROBE_GOOD);
       },
       Broadcast(),
       {"192.168.5.9"},
       {"other-subnet"}},
      {"no echo listener",
       answers("10.77.2.1", true, Probe(TAVREN_PROBE_REFUSED)),
       Broadcast(),
       {"10.77.2.1"},
       {"echo-refused"}},
      {"echo port dropped, ARP answered",
       [](FakeHostNetwork& host, FakeUnitApi&) { host.arp.push_back(Ip("10.77.2.2")); },
       Broadcast(),
       {"10.77.2.2"},
       {"echo-refused"}},
      {"echo refused with a status",
       answers("10.77.2.3", true,
               [] {
                 // The lambda is called on the spot, since the result needs one more field than
                 // Probe sets and the case list takes an expression.
                 EchoProbeResult r = Probe(TAVREN_PROBE_STATUS);
                 r.Status = 0x0100000E;
                 return r;
               }()),
       Broadcast(),
       {"10.77.2.3"},
       {"echo-refused"}},
      {"silent echo",
       answers("10.77.1.2", true, Probe(TAVREN_PROBE_SILENT)),
       Broadcast(),
       {"10.77.1.2"},
       {"echo-silent"}},
      {"malformed echo",
       answers("10.77.1.3", true, Malformed(TAVREN_ECHO_FIELD_LENGTH, 112, 103)),
       Broadcast({Unit("10.77.1.1")}),
       {"10.77.1.3"},
       {"bad-identity"}},
      {"firewall: nothing came back",
       answers("10.77.1.1", true, Probe(TAVREN_PROBE_GOOD)),
       Broadcast(),
       {"10.77.1.1"},
       {"no-connect-back"}},
      {"one unit's connection back is lost",
       answers("10.77.1.4", true, Probe(TAVREN_PROBE_GOOD)),
       Broadcast({Unit("10.77.1.1")}),
       {"10.77.1.4"},
       {"no-connect-back"}},
      // This process had no descriptor for the ping (and its probe saw no
      // connection): the local cause, never that nothing answers there.
      {"out of descriptors for the ping",
       [](FakeHostNetwork&, FakeUnitApi& api) {
         api.ping_errors["10.77.2.9"] = TAVREN_OUT_OF_DESCRIPTORS;
       },
       Broadcast(),
       {"10.77.2.9"},
       {"out-of-descriptors"}},
      {"out of descriptors for the ping and the probe",
       [](FakeHostNetwork&, FakeUnitApi& api) {
         // Both questions fail for the same local reason, and still one finding is expected, not
         // one for the ping and another for the probe.
         api.ping_errors["10.77.2.9"] = TAVREN_OUT_OF_DESCRIPTORS;
         api.probes["10.77.2.9"] = Probe(TAVREN_PROBE_NO_SOCKET);
       },
       Broadcast(),
       {"10.77.2.9"},
       {"out-of-descriptors"}},
      // A ping that failed otherwise is the unit's silence.
      {"a ping that failed for another reason",
       [](FakeHostNetwork&, FakeUnitApi& api) {
         api.ping_errors["10.77.2.9"] = TAVREN_HOST_UNAVAILABLE;
       },
       Broadcast(),
       {"10.77.2.9"},
       {"no-answer"}},
      {"no DNS-SD daemon",
       nothing,
       Browse({}, TAVREN_DNS_SERVICE_FAILED),
       {},
       {"no-dns-sd-daemon"}},
      {"no DNS-SD service on the system",
       nothing,
       Browse({}, TAVREN_DNS_SD_UNAVAILABLE),
       {},
       {"no-dns-sd-daemon"}},
      {"host name that does not resolve",
       [](FakeHostNetwork& host, FakeUnitApi&) { host.mdns = MdnsLookup::kMissing; },
       Browse({Service("LXI-SIM-60 SIM-1", "simunit-1.local.", "")}),
       {},
       {"no-mdns-lookup"}},
      {"announced, never resolved", nothing, Browse({Service("Ghost", "", "")}), {}, {"no-answer"}},
      {"switched off", nothing, Broadcast({Unit("10.77.1.1")}), {"10.77.9.9"}, {"no-answer"}},
      {"a .local name without mDNS look-ups",
       [](FakeHostNetwork& host, FakeUnitApi&) { host.mdns = MdnsLookup::kMissing; },
       Broadcast(),
       {"bench.local"},
       {"no-mdns-lookup"}},
      {"a name nothing answers for", nothing, Broadcast(), {"bench.local"}, {"no-answer"}},
      {"found by address", nothing, Broadcast({Unit("10.77.1.1")}), {"10.77.1.1"}, {}},
      {"found by its identity's host name",
       nothing,
       Broadcast({Unit("10.77.1.1")}),
       {"simunit-1", "SIMUNIT-1.local", "SIM-1"},
       {}},
      {"found by DNS-SD host name",
       nothing,
       Browse({Service("LXI-SIM-60 SIM-1", "simunit-1.local.", "10.77.1.1")}),
       {"simunit-1.local", "10.77.1.1"},
       {}},
      {"a direct echo to a host without an echo listener",
       answers("10.88.1.5", true, Probe(TAVREN_PROBE_REFUSED)),
       [] {
         // No address is expected by name here: the host of a direct search is itself examined
         // when it did not answer, which gives the finding.
         ExplainedSearch s;
         s.method = SearchMethod::kDirect;
         s.direct_host = "10.88.1.5";
         s.echo_status = TAVREN_ECHO_DIRECT_TIMEOUT;
         return s;
       }(),
       {},
       {"echo-refused"}},
      {"both methods: DNS-SD finds a unit whose broadcast reply never came",
       answers("10.77.1.1", true, Probe(TAVREN_PROBE_GOOD)),
       [] {
         ExplainedSearch s = Browse({Service("LXI-SIM-60 SIM-1", "simunit-1.local.", "10.77.1.1")});
         s.method = SearchMethod::kAll;
         s.echo_status = 0;
         return s;
       }(),
       {},
       {"no-connect-back"}},
      {"a sweep: an address outside the range",
       answers("10.77.5.1", true, Probe(TAVREN_PROBE_GOOD)),
       [] {
         ExplainedSearch s;
         s.method = SearchMethod::kSweep;
         s.sweep_range = "10.77.1.0/24";
         s.echo_status = 0;
         return s;
       }(),
       {"10.77.5.1"},
       {}},
  };
  for (const Case& c : cases) {
    // New fakes for each case, so that the interfaces, pings or probes scripted for one cannot
    // change the causes of the next.
    FakeHostNetwork host;
    Units api;
    c.machine(host, api);
    const Explanation explanation = SearchExplainer(api, host).Explain(c.search, c.expected);
    EXPECT_EQ(Causes(explanation), c.causes) << c.what;
    // Causes compares names alone, so this checks that each finding also explains itself and says
    // what to do. A cause added without a fix text fails here.
    for (const Finding& f : explanation.Findings()) {
      EXPECT_FALSE(f.text.empty()) << c.what;
      EXPECT_FALSE(f.fix.empty()) << c.what;
    }
  }
}

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
// that returns one. With no findings it hands back an empty Finding, so the caller's checks fail
// instead of front() being called on an empty vector.
Finding OnlyFinding(const Explanation& explanation) {
  const std::vector<Finding> findings = explanation.Findings();
  EXPECT_EQ(findings.size(), 1u);
  return findings.empty() ? Finding{} : findings.front();
}

// One machine is changed step by step, so each part builds on the settings of those before it.
// Moving a part means checking what it inherits.
TEST(SearchExplainerTest, FindingsNameTheAddressTheInterfaceAndWhatToDo) {
  FakeHostNetwork host;
  Units api;
  api.pings["10.77.1.1"] = true;
  api.probes["10.77.1.1"] = Probe(TAVREN_PROBE_GOOD);
  const Finding firewall =
      OnlyFinding(SearchExplainer(api, host).Explain(Broadcast(), {"10.77.1.1"}));
  EXPECT_EQ(firewall.address, "10.77.1.1");
  EXPECT_EQ(firewall.interface_name, "br0");
  EXPECT_NE(firewall.fix.find("TCP connections to port 9999"), std::string::npos) << firewall.fix;

  api.probes["10.77.1.3"] = Malformed(TAVREN_ECHO_FIELD_LENGTH, 112, 103);
  const Finding malformed =
      OnlyFinding(SearchExplainer(api, host).Explain(Broadcast(), {"10.77.1.3"}));
  EXPECT_NE(malformed.text.find("length field says 112 bytes follow, but 103 came"),
            std::string::npos)
      << malformed.text;

  host.mdns = MdnsLookup::kMissing;
  const Finding lookup = OnlyFinding(
      SearchExplainer(api, host).Explain(Browse({Service("Unit One", "unit1.local.", "")}), {}));
  // This finding is about the machine's own look-ups rather than one unit, so neither an address
  // nor an interface may be filled in. The host's name appears in the text instead, without its
  // final dot being required.
  EXPECT_EQ(lookup.address, std::nullopt);
  EXPECT_EQ(lookup.interface_name, std::nullopt);
  EXPECT_NE(lookup.text.find("unit1.local"), std::string::npos) << lookup.text;
  EXPECT_NE(lookup.fix.find("libnss-mdns"), std::string::npos) << lookup.fix;

  // Look-ups are still without mDNS from the part above. A broadcast with no names to resolve must
  // not bring that up, so the missing route remains the single finding.
  host.interfaces = {Interface("lo", "127.0.0.1", 8)};
  host.broadcast_source.reset();
  const Finding route =
      OnlyFinding(SearchExplainer(api, host).Explain(Broadcast({}, TAVREN_BROADCAST_SEND), {}));
  EXPECT_EQ(route.address, std::nullopt);
  EXPECT_EQ(route.interface_name, std::nullopt);
}

// Out of descriptors, the report says what could not be asked and that it
// says nothing of the unit, and what to do here.
TEST(SearchExplainerTest, OutOfDescriptorsIsTheLocalCause) {
  FakeHostNetwork host;
  Units api;
  api.messages[TAVREN_OUT_OF_DESCRIPTORS] =
      "Client: Out of descriptors: this process can't open another socket.";
  // The probe is not scripted, so it reports that no connection came. Taken alone that would point
  // to an absent unit; the failed ping has to outweigh it.
  api.ping_errors["10.77.2.9"] = TAVREN_OUT_OF_DESCRIPTORS;
  const Explanation explanation = SearchExplainer(api, host).Explain(Broadcast(), {"10.77.2.9"});
  const Finding local = OnlyFinding(explanation);
  EXPECT_EQ(local.address, "10.77.2.9");
  EXPECT_EQ(local.text,
            "this process is out of descriptors: it could not open a socket for the ping (0x1033 "
            "Client: Out of descriptors: this process can't open another socket.), so that says "
            "nothing of 10.77.2.9");
  EXPECT_NE(local.fix.find("ulimit -n"), std::string::npos) << local.fix;
  // An assertion that stops the test, because back() on an empty list is undefined. The last
  // section is taken since the expected address is reported after the search itself.
  ASSERT_FALSE(explanation.sections.empty());
  EXPECT_EQ(explanation.sections.back().happened,
            "the ping could not be sent: 0x1033 Client: Out of descriptors: this process can't "
            "open another socket.; nothing answers a connection to its echo port within 1000 ms");
}

// Of the four names, the first is found by address and the second by its identity's host name. The
// other two get a ping and a probe each, which makes the four calls below.
TEST(SearchExplainerTest, OnlyWhatTheSearchDidNotFindIsPingedAndProbed) {
  FakeHostNetwork host;
  host.names["bench.example"] = "10.77.3.3";
  Units api;
  const Explanation explanation = SearchExplainer(api, host).Explain(
      Broadcast({Unit("10.77.1.1")}), {"10.77.1.1", "simunit-1", "10.77.2.2", "bench.example"});
  // Sorted in a copy, so the test does not depend on the order in which pings and probes are made.
  std::vector<std::string> probed = api.probed;
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, (std::vector<std::string>{"EchoProbe 10.77.2.2:9901 1000",
                                              "EchoProbe 10.77.3.3:9901 1000",
                                              "Ping 10.77.2.2 1000", "Ping 10.77.3.3 1000"}));
  // The name simunit-1 is missing from this log: it was matched against the units found, and what
  // is already found costs no look-up.
  EXPECT_EQ(host.lookups, std::vector<std::string>{"bench.example 500"});
  ASSERT_EQ(explanation.expected.size(), 4u);
  EXPECT_TRUE(explanation.expected[0].found);
  EXPECT_TRUE(explanation.expected[1].found);
  EXPECT_FALSE(explanation.expected[2].found);
  // The address that the look-up gave is kept with the expected name, so the report can tell which
  // host was asked.
  EXPECT_EQ(explanation.expected[3].address, "10.77.3.3");
}

TEST(SearchExplainerTest, BudgetsKeepTheExplanationWithinItsBound) {
  FakeHostNetwork host;
  Units api;
  ExplainedSearch search = Broadcast();
  search.timeout_ms = 5000;  // a user's long time-out does not stretch it
  // This name is not in the fake's table, so its look-up fails. It gets neither ping nor probe,
  // but still ends as a no-answer.
  std::vector<std::string> expected{"far.example"};
  // More addresses than are probed at once: all are still probed.
  for (int i = 1; i <= 40; ++i) expected.push_back("10.77.4." + std::to_string(i));
  const Explanation explanation = SearchExplainer(api, host).Explain(search, expected);
  // Forty addresses with a ping and a probe each make 80 calls; the unresolved name adds none. It
  // does add a finding, hence the 41 at the end.
  EXPECT_EQ(api.probed.size(), 80u);
  for (const std::string& call : api.probed) {
    EXPECT_TRUE(call.ends_with(" 1000")) << call;
  }
  EXPECT_EQ(host.lookups, std::vector<std::string>{"far.example 500"});
  // The budgets are added as if look-ups and probes followed one another, and must leave at least
  // 100 ms of the bound for the rest. Raising either budget can break this without any call above
  // changing.
  EXPECT_LE(int64_t{kLookUpBudgetMs} + kProbeBudgetMs, kExplainBoundMs - 100);
  EXPECT_EQ(Causes(explanation).count("no-answer"), 41u);
}

TEST(SearchExplainerTest, OutsideTheLabNothingIsSentOrLookedUp) {
  FakeHostNetwork host;
  host.names["bench.example"] = "10.77.3.3";
  Units api;
  // A non-empty refusal makes the fake turn down addresses outside the machine. The name in the
  // table would resolve, so an empty log of look-ups shows that it was not even tried.
  api.refusal = "this build is for the lab only";
  const Explanation explanation =
      SearchExplainer(api, host).Explain(Broadcast(), {"10.77.2.2", "bench.example", "127.0.0.5"});
  // Loopback stays within the machine: that one is still asked.
  EXPECT_EQ(api.probed.size(), 2u);
  for (const std::string& call : api.probed) {
    EXPECT_NE(call.find("127.0.0.5"), std::string::npos) << call;
  }
  EXPECT_TRUE(host.lookups.empty());
  // The wording must appear in at least one section, whichever that is; a report that merely left
  // the addresses out would hide why they were not asked.
  bool said = false;
  for (const ReportSection& section : explanation.sections) {
    said |= section.happened.find("this build is for the lab only") != std::string::npos;
  }
  EXPECT_TRUE(said);
  // The two refused names bring no cause, since nothing was learned of them.
  EXPECT_EQ(Causes(explanation), (std::multiset<std::string>{"no-answer"}));  // the loopback one
}

// Compares the report line for line, including indents and line order, so any change to its
// wording has to be made here too. The interface's own section has no cause line: with the host
// refusing echo connections, the lack of replies is explained in the section for 10.77.2.1.
TEST(SearchExplainerTest, ReportSaysWhatWasTriedWhatHappenedAndWhatToDo) {
  FakeHostNetwork host;
  Units api;
  api.pings["10.77.2.1"] = true;
  api.probes["10.77.2.1"] = Probe(TAVREN_PROBE_REFUSED);
  ExplainedSearch search = Broadcast();
  search.window_ms = 1000;
  const std::vector<std::string> lines =
      ReportLines(SearchExplainer(api, host).Explain(search, {"10.77.2.1"}));
  const std::vector<std::string> expected = {
      "Why not found: echo broadcast, window 1000 ms, 0 units found",
      "br0 (10.77.0.1/16)",
      "  tried:    the echo request to 255.255.255.255 (UDP port 9999) out of br0; the units' "
      "replies awaited on TCP port 9999 for 1000 ms",
      "  happened: no unit connected back within 1000 ms",
      "  to do:    if units should answer here, name them to learn more ('orvalis-cli find "
      "--explain ADDRESS ...'), or sweep the subnet ('orvalis-cli find --sweep 10.77.0.0/16')",
      "10.77.2.1 (expected)",
      "  tried:    a ping, and a connection to its echo port (TCP 9901)",
      "  happened: it answers the ping; its echo port refuses connections",
      "  cause:    echo-refused: the host is there, but its echo port (TCP 9901) refuses "
      "connections: no echo service listens there",
      "  to do:    check that it is an LXI unit of this kind and that its echo service runs "
      "(restart the unit), or give its echo port ('orvalis-cli --echo-port')",
  };
  EXPECT_EQ(lines, expected);
}

TEST(SearchExplainerTest, CausesHaveTheNamesOfTheCommandLine) {
  // Because this is a set, two causes sharing a name would leave nine entries and fail against the
  // ten expected. The list is kept by hand: a new Cause is not checked until it is added to both
  // sides.
  const std::set<std::string> names = {std::string(CauseName(Cause::kNoBroadcastRoute)),
                                       std::string(CauseName(Cause::kOtherSubnet)),
                                       std::string(CauseName(Cause::kEchoRefused)),
                                       std::string(CauseName(Cause::kEchoSilent)),
                                       std::string(CauseName(Cause::kNoConnectBack)),
                                       std::string(CauseName(Cause::kNoDnsSdDaemon)),
                                       std::string(CauseName(Cause::kNoMdnsLookup)),
                                       std::string(CauseName(Cause::kNoAnswer)),
                                       std::string(CauseName(Cause::kBadIdentity)),
                                       std::string(CauseName(Cause::kOutOfDescriptors))};
  EXPECT_EQ(names, (std::set<std::string>{"no-broadcast-route", "other-subnet", "echo-refused",
                                          "echo-silent", "no-connect-back", "no-dns-sd-daemon",
                                          "no-mdns-lookup", "no-answer", "bad-identity",
                                          "out-of-descriptors"}));
}

}  // namespace
}  // namespace orvalis::testing
