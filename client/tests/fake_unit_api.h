// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A scripted unit behind the client layer's seam (UnitApi): a list of
// cards with their answers and failures, one session at a time, and a log
// of every call. It refuses calls on cards that are not open and on
// sessions that are not open, and changes on cards opened for reading, so a
// test sees what a real unit would refuse. The tests of the client layer,
// the front ends' core and the rack's units use it.
#ifndef CLIENT_TESTS_FAKE_UNIT_API_H_
#define CLIENT_TESTS_FAKE_UNIT_API_H_

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/subunits.h"
#include "client/unit_api.h"

namespace orvalis::testing {

// One output sub-unit of a card. Its number is its place in FakeCard::outputs plus one, so
// outputs[0] answers to sub 1.
struct FakeSub {
  // The type steers behaviour as well as answers: OpBit and SubStatus compare it with the numbers
  // of the multiplexer and supply kinds. WriteSub stores bits 1 to rows * columns, so the defaults
  // give bits 1 to 8, and columns also turns a crosspoint into a bit number.
  uint32_t type = 2, rows = 1, columns = 8;
  uint32_t status = 0;
  // Makes SubInfo answer 4 for this sub-unit alone; the other calls on it still work.
  bool info_fails = false;
  std::string type_text = "SWITCH(8)";
};

// The script of one card, which the fake reads but does not change; what tests switch on is kept
// in FakeUnitApi. The card's number is its index in `cards` plus one, so reordering the table
// while cards are open makes those numbers mean other cards.
struct FakeCard {
  // OpenCard takes the first card with a matching bus and slot, so two cards in one table need
  // different pairs; the defaults are the same for each card.
  uint32_t bus = 1, slot = 1;
  std::string id = "card";
  bool id_fails = false;
  uint32_t status = 0;
  uint32_t ops = 0;  // what CardOpsCount answers
  std::string diagnostic = "No faults found.";
  bool diagnostic_fails = false;
  bool enumerate_fails = false;
  // Input sub-units are numbered 1 to `inputs`, apart from the outputs, so sub 1 can name one of
  // each.
  uint32_t inputs = 0;
  // Every input sub-unit's width and bits: ReadSub answers the low word,
  // ReadBit any bit.
  uint32_t input_bits = 8;
  // All input sub-units of the card share this word. Bit 1 is the lowest: 0x5 makes bits 1 and 3
  // read as 1.
  uint64_t input_word = 0;
  std::vector<FakeSub> outputs;
  // The output count EnumerateSubs reports, when it is not the table's.
  std::optional<uint32_t> reported_outputs;
  // Opens fail from this open on (counted per card, from 1); 0: never.
  uint32_t open_fails_from = 0;
  // ClearCard answers this and clears nothing when it is not 0.
  uint32_t clear_result = 0;
};

// A call that changes outputs logs itself first, then checks that the card is open and not
// read-only, and changes state last, so a refused call is in the log but leaves the outputs alone.
// Only Ping and EchoProbe take a lock; the other calls must not run at the same time as each other
// or as those two.
class FakeUnitApi : public client::UnitApi {
 public:
  // Discovery; a refusal (non-empty) keeps the process off the network.
  std::string refusal;
  // A failing broadcast, sweep or browse still fills in its count, so a test can pair an error
  // code with units found.
  uint32_t broadcast_result = 0;
  std::vector<AvailableLXIEntry> units;
  // A direct echo answers with the unit of that address, or fails with
  // this code; a sweep finds every unit; a browse finds `services`.
  uint32_t direct_result = TAVREN_ECHO_DIRECT_TIMEOUT;
  uint32_t sweep_result = 0;
  uint32_t browse_result = 0;
  std::vector<LxiServiceInfo> services;
  bool ping_answers = true;
  // For explaining a search: the answers to a ping and to a probe of the
  // echo port, by address (a ping of an address not listed answers as
  // ping_answers; a probe of one sees no connection). Pings and probes
  // come from several threads at once: `probed` records them (address,
  // port and time-out), and `log` too, under probed_mutex.
  std::map<std::string, bool> pings;
  std::map<std::string, EchoProbeResult> probes;
  // A ping of an address listed here is not sent: it fails, leaving the
  // code as the calling thread's last error (GetLastErrorCode of SID 0), as
  // the library does for 0x1033 (no descriptor for its socket).
  std::map<std::string, uint32_t> ping_errors;
  // A test that reads `probed` or `log` while probing threads still run must hold this, or join
  // the threads first.
  std::mutex probed_mutex;
  std::vector<std::string> probed;
  // Sessions.
  uint32_t connect_result = 0;
  // With 0, Connect still reports success but opens no session, so later calls with that SID are
  // refused.
  uint32_t connect_sid = 7;  // the SID handed out (0: none)
  uint32_t count_result = 0;
  // The free-card count CountFreeCards reports, when it is not the table's.
  std::optional<uint32_t> reported_count;
  // ErrorCodeToMessage and CallMessage share this table and differ only in what they answer for a
  // code that is not in it.
  std::map<uint32_t, std::string> messages;
  std::vector<FakeCard> cards;
  // The unit as a whole: its server version (-1: the call fails with
  // `last_error`), information text, counts of cards by type and the
  // code a device lock fails with (0: it is taken).
  int32_t server_version = 3;
  // No call updates this: GetLastErrorCode gives back what the test put here for as long as the
  // session is open.
  uint32_t last_error = 0;
  std::string information = "LXI unit";
  std::map<uint32_t, int32_t> cards_of_type;
  uint32_t lock_result = 0;
  // A record for the tests. No other call looks at it, so a lock does not hold anything back here.
  bool device_locked = false;
  // Every sub-unit's settling time, in microseconds.
  uint32_t settle_us = 0;

  // The last error of the calling thread's last ping.
  static inline thread_local uint32_t thread_error = 0;

  // What happened.
  std::vector<std::string> log;
  // Holds SIDs, not connections: two Connects that hand out the same SID make one entry, and the
  // first Disconnect removes it.
  std::set<uint32_t> open_sessions;
  std::set<uint32_t> open_cards;            // card numbers (index + 1)
  std::set<uint32_t> read_only_cards;       // of those, the ones opened for reading
  // The one store of output state. Crosspoints are kept as bit numbers too, so a crosspoint closed
  // by OpCrosspoint also shows in ViewBit and ViewSub. The order inside the vector matters, as the
  // erasing code reads b[0] as the card and b[1] as the sub-unit.
  std::set<std::vector<uint32_t>> bits_on;  // {card, sub, bit}
  // The largest size of bits_on, over all cards, seen at the end of an OpBit or WriteSub. Opening
  // one bit before closing the next leaves it at 1; closing the next one first raises it to 2.
  size_t most_bits_on = 0;
  // Attenuation, voltage and resistance by {card, sub}, and the supplies
  // that are on. A cleared card has none of them.
  std::map<std::vector<uint32_t>, double> values;
  // SubStatus reads this to tell whether a supply is inhibited.
  std::set<std::vector<uint32_t>> supplies_on;
  // Calls (by name, as in the log) that the card refuses with this code,
  // changing nothing.
  std::map<std::string, uint32_t> refuse;
  // Not 0 while the unit is gone: the code its card calls fail with until a
  // Reconnect succeeds. Reconnect answers these codes in turn, then 0.
  uint32_t gone = 0;
  // With {5, 0} the first Reconnect answers 5 and the unit stays gone, and the second answers 0
  // and brings it back. An empty queue means success at once.
  std::deque<uint32_t> reconnect_results;

  // The unit restarts: it forgets its open cards, its outputs turn off, and
  // the session's calls fail with `code`.
  void GoAway(uint32_t code) {
    // The code must not be 0, because 0 in `gone` means that the unit is there.
    gone = code;
    // The session stays in open_sessions, so Reconnect can use the same SID. It restores no cards:
    // the client has to open them again.
    open_cards.clear();
    read_only_cards.clear();
    bits_on.clear();
  }

  // `why` is written in both cases, and is empty when the network may be used.
  bool MayReachNetwork(std::string* why) override {
    *why = refusal;
    return refusal.empty();
  }
  uint32_t EchoBroadcast(uint32_t port, int32_t window_ms, uint32_t* count) override {
    log.push_back("EchoBroadcast " + std::to_string(port) + " " + std::to_string(window_ms));
    *count = static_cast<uint32_t>(units.size());
    return broadcast_result;
  }
  int32_t GetAvailableLXICount() override { return static_cast<int32_t>(units.size()); }
  // The index counts from 0, unlike card and sub-unit numbers. One outside the list, a negative
  // one included, makes at() throw std::out_of_range.
  uint32_t GetAvailableLXIEntry(int32_t index, AvailableLXIEntry* entry) override {
    *entry = units.at(static_cast<size_t>(index));
    return 0;
  }
  // The first unit with the address wins. When none matches, `unit` is left as the caller had it.
  uint32_t EchoDirect(const char* host, uint32_t port, uint32_t, AvailableLXIEntry* unit) override {
    log.push_back(std::string("EchoDirect ") + host + " " + std::to_string(port));
    for (const AvailableLXIEntry& entry : units) {
      // The bound keeps the comparison inside the array even if the address fills it with no
      // terminating zero.
      if (std::strncmp(entry.IpAddress, host, sizeof entry.IpAddress) == 0) {
        *unit = entry;
        return 0;
      }
    }
    return direct_result;
  }
  // The range is only logged, not used to filter: the count covers all of `units`.
  uint32_t EchoSweep(const char* range, uint32_t port, uint32_t, uint32_t* count) override {
    log.push_back(std::string("EchoSweep ") + range + " " + std::to_string(port));
    *count = static_cast<uint32_t>(units.size());
    return sweep_result;
  }
  uint32_t DiscoveryServices(const char* service_type, uint32_t window_ms,
                             uint32_t* count) override {
    log.push_back(std::string("DiscoveryServices ") + service_type + " " +
                  std::to_string(window_ms));
    *count = static_cast<uint32_t>(services.size());
    return browse_result;
  }
  int32_t LxiServiceGetCount() override { return static_cast<int32_t>(services.size()); }
  uint32_t LxiServiceGetInfo(int32_t index, LxiServiceInfo* info) override {
    *info = services.at(static_cast<size_t>(index));
    return 0;
  }
  // An address in ping_errors fails whatever `pings` says about it. The caller must ask for the
  // error on the thread that pinged, since the code is kept per thread.
  bool Ping(const char* host, uint32_t timeout_ms) override {
    std::lock_guard lock(probed_mutex);
    log.push_back(std::string("Ping ") + host + " " + std::to_string(timeout_ms));
    probed.push_back(log.back());
    const auto failed = ping_errors.find(host);
    // Set on every ping, so one that is not listed puts back 0 and an earlier code does not linger
    // on a reused thread.
    thread_error = failed != ping_errors.end() ? failed->second : 0;
    if (failed != ping_errors.end()) return false;
    auto found = pings.find(host);
    return found != pings.end() ? found->second : ping_answers;
  }
  // The call itself returns 0 in every case; whether the port answered is told by result->Outcome.
  uint32_t EchoProbe(const char* host, uint32_t port, uint32_t timeout_ms,
                     EchoProbeResult* result) override {
    std::lock_guard lock(probed_mutex);
    log.push_back(std::string("EchoProbe ") + host + ":" + std::to_string(port) + " " +
                  std::to_string(timeout_ms));
    probed.push_back(log.back());
    auto found = probes.find(host);
    *result = EchoProbeResult{};
    if (found != probes.end()) {
      *result = found->second;
    } else {
      result->Outcome = TAVREN_PROBE_NO_CONNECTION;
    }
    return 0;
  }
  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    log.push_back(std::string("Connect ") + host + ":" + std::to_string(port) + " " +
                  std::to_string(timeout_ms));
    // On failure neither `sid` nor open_sessions changes, but the attempt is already in the log.
    if (connect_result != 0) return connect_result;
    *sid = connect_sid;
    // SID 0 is never entered as a session, because GetLastErrorCode takes it to mean the calling
    // thread.
    if (connect_sid != 0) open_sessions.insert(connect_sid);
    return 0;
  }
  uint32_t Disconnect(uint32_t sid) override {
    log.push_back("Disconnect");
    // erase returns how many entries it removed, so a second Disconnect of the same SID is
    // refused.
    return open_sessions.erase(sid) == 1 ? 0 : TAVREN_INVALID_SESSION;
  }
  uint32_t Reconnect(uint32_t sid, uint32_t timeout_ms) override {
    log.push_back("Reconnect " + std::to_string(timeout_ms));
    if (!Session(sid)) return TAVREN_INVALID_SESSION;
    if (!reconnect_results.empty()) {
      const uint32_t code = reconnect_results.front();
      reconnect_results.pop_front();
      // A scripted 0 falls through to the success path, which clears `gone`.
      if (code != 0) return code;
    }
    gone = 0;
    return 0;
  }
  uint32_t CheckConnection(uint32_t sid) override {
    log.push_back("CheckConnection");
    // While the unit is there `gone` is 0, so the same value serves as success and as the failure
    // code.
    return Session(sid) ? gone : TAVREN_INVALID_SESSION;
  }
  int32_t SbVersion(uint32_t sid) override {
    log.push_back("SbVersion");
    // A closed session and a scripted failure both give -1; GetLastErrorCode tells them apart.
    return Session(sid) ? server_version : -1;
  }
  uint32_t GetLastErrorCode(uint32_t sid, uint32_t* code) override {
    if (sid == 0) {
      *code = thread_error;  // the calling thread's, as the library keeps it
      return 0;
    }
    *code = Session(sid) ? last_error : TAVREN_INVALID_SESSION;
    return 0;
  }
  uint32_t SbInfo(uint32_t sid, char* buffer, int32_t size) override {
    log.push_back("SbInfo " + std::to_string(size));
    if (!Session(sid)) return TAVREN_INVALID_SESSION;
    if (const uint32_t code = Refused("SbInfo")) return code;
    Copy(information, buffer, static_cast<uint32_t>(size));
    return 0;
  }
  // The counts come from cards_of_type and not from `cards`, so a test that needs both to agree
  // must fill in both. A type not listed counts 0.
  int32_t GetCountCardType(uint32_t sid, uint32_t card_type) override {
    log.push_back("GetCountCardType " + std::to_string(card_type));
    if (!Session(sid)) return -1;
    auto found = cards_of_type.find(card_type);
    return found == cards_of_type.end() ? 0 : found->second;
  }
  uint32_t DeviceLock(uint32_t sid, uint32_t wait_ms) override {
    log.push_back("DeviceLock " + std::to_string(wait_ms));
    if (!Session(sid)) return TAVREN_INVALID_SESSION;
    if (lock_result != 0) return lock_result;
    device_locked = true;
    return 0;
  }
  uint32_t DeviceUnlock(uint32_t sid) override {
    log.push_back("DeviceUnlock");
    if (!Session(sid)) return TAVREN_INVALID_SESSION;
    device_locked = false;
    return 0;
  }
  std::string ErrorCodeToMessage(uint32_t code) override {
    auto found = messages.find(code);
    return found == messages.end() ? std::string() : found->second;
  }
  // The count is the whole table, cards already open included. With reported_count set it can
  // differ from what FindFreeCards fills in.
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override {
    log.push_back("CountFreeCards");
    if (!Session(sid)) return TAVREN_INVALID_SESSION;
    if (count_result != 0) return count_result;
    *count = reported_count.value_or(static_cast<uint32_t>(cards.size()));
    return 0;
  }
  uint32_t FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses, uint32_t* slots) override {
    log.push_back("FindFreeCards " + std::to_string(count));
    if (!Session(sid)) return TAVREN_INVALID_SESSION;
    // Stops at the shorter of the two: with a count of 5 and 3 cards, entries 3 and 4 of both
    // arrays keep the caller's values and the call still returns 0.
    for (uint32_t i = 0; i < count && i < cards.size(); ++i) {
      buses[i] = cards[i].bus;
      slots[i] = cards[i].slot;
    }
    return 0;
  }
  uint32_t OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card) override {
    log.push_back("OpenSpecifiedCard " + std::to_string(bus) + "." + std::to_string(slot));
    // Only the full open consults `refuse`, so an entry for OpenSpecifiedCard fails that open and
    // still lets OpenSpecifiedCardForRead succeed. A refusal here does not count towards
    // open_fails_from.
    if (const uint32_t code = Refused("OpenSpecifiedCard")) return code;
    return OpenCard(sid, bus, slot, card, false);
  }
  uint32_t OpenSpecifiedCardForRead(uint32_t sid, uint32_t bus, uint32_t slot,
                                    uint32_t* card) override {
    log.push_back("OpenSpecifiedCardForRead " + std::to_string(bus) + "." + std::to_string(slot));
    return OpenCard(sid, bus, slot, card, true);
  }
  uint32_t CloseSpecifiedCard(uint32_t sid, uint32_t card) override {
    log.push_back("CloseSpecifiedCard " + std::to_string(card));
    if (!Open(sid, card)) return 1;
    open_cards.erase(card);
    // Without this a card opened for reading, closed and opened again in full would still refuse
    // changes. Closing leaves bits, values and supplies as they are.
    read_only_cards.erase(card);
    return 0;
  }
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    log.push_back("CardId " + std::to_string(length));
    if (!Open(sid, card) || Card(card).id_fails) return 1;
    Copy(Card(card).id, text, length);
    return 0;
  }
  uint32_t CardOpsCount(uint32_t sid, uint32_t card, uint32_t* count) override {
    log.push_back("CardOpsCount");
    if (!Open(sid, card)) return 1;
    *count = Card(card).ops;
    return 0;
  }
  uint32_t Status(uint32_t sid, uint32_t card) override {
    log.push_back("Status");
    // The result is the status word itself, so a card that is not open answers with all bits set
    // instead of an error code.
    return Open(sid, card) ? Card(card).status : 0xFFFFFFFFu;
  }
  uint32_t Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    log.push_back("Diagnostic " + std::to_string(length));
    if (!Open(sid, card) || Card(card).diagnostic_fails) return 1;
    Copy(Card(card).diagnostic, text, length);
    return 0;
  }
  uint32_t EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputs,
                         uint32_t* outputs) override {
    log.push_back("EnumerateSubs");
    if (!Open(sid, card) || Card(card).enumerate_fails) return 1;
    *inputs = Card(card).inputs;
    *outputs =
        Card(card).reported_outputs.value_or(static_cast<uint32_t>(Card(card).outputs.size()));
    return 0;
  }
  uint32_t SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, uint32_t* type,
                   uint32_t* rows, uint32_t* columns) override {
    log.push_back("SubInfo " + std::to_string(sub) + " " + std::to_string(output));
    // `output` 0 asks for an input sub-unit, which is described as type 1 with one row of
    // input_bits columns.
    if (output == 0 && Open(sid, card) && sub >= 1 && sub <= Card(card).inputs) {
      *type = 1;
      *rows = 1;
      *columns = Card(card).input_bits;
      return 0;
    }
    // Sub 0 has to be turned away before the lookup, since sub - 1 would wrap to a huge index.
    if (!Open(sid, card) || sub == 0 || sub > Card(card).outputs.size()) return 4;
    const FakeSub& s = Card(card).outputs[sub - 1];
    if (s.info_fails) return 4;
    *type = s.type;
    *rows = s.rows;
    *columns = s.columns;
    return 0;
  }
  uint32_t SubStatus(uint32_t sid, uint32_t card, uint32_t sub) override {
    log.push_back("SubStatus " + std::to_string(sub));
    if (!Open(sid, card) || sub == 0 || sub > Card(card).outputs.size()) return 0xFFFFFFFFu;
    const FakeSub& s = Card(card).outputs[sub - 1];
    // A supply counts as inhibited until PsuEnable switches it on: with a status of 0 it answers
    // 0x00800000 before and 0 after.
    const bool inhibited = s.type == client::TypeNumber(client::SubunitKind::kPsu) &&
                           supplies_on.count({card, sub}) == 0;
    return s.status | (inhibited ? 0x00800000u : 0u);
  }
  uint32_t SettleTime(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* us) override {
    log.push_back("SettleTime " + std::to_string(sub));
    if (!Open(sid, card)) return 1;
    *us = settle_us;
    return 0;
  }
  uint32_t ClearCard(uint32_t sid, uint32_t card) override {
    log.push_back("ClearCard " + std::to_string(card));
    // Tested before Open, because GoAway empties open_cards: the other way round the caller would
    // get 1 instead of the code the unit went away with.
    if (gone != 0) return gone;
    if (!Open(sid, card)) return 1;
    if (ReadOnly(card)) return TAVREN_SERVER_ACCESS_DENIED;
    if (Card(card).clear_result != 0) return Card(card).clear_result;
    // Each erase compares the card number, the first element of the key, so other cards keep their
    // state.
    std::erase_if(bits_on, [&](const std::vector<uint32_t>& b) { return b[0] == card; });
    std::erase_if(values, [&](const auto& v) { return v.first[0] == card; });
    std::erase_if(supplies_on, [&](const std::vector<uint32_t>& s) { return s[0] == card; });
    return 0;
  }
  uint32_t OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                 uint32_t action) override {
    log.push_back("OpBit " + std::to_string(card) + " " + std::to_string(sub) + " " +
                  std::to_string(bit) + " " + std::to_string(action));
    if (gone != 0) return gone;
    if (!Open(sid, card)) return 1;
    if (ReadOnly(card)) return TAVREN_SERVER_ACCESS_DENIED;
    if (const uint32_t code = Refused("OpBit")) return code;
    // A multiplexer closes one channel at a time.
    if (action != 0 && sub >= 1 && sub <= Card(card).outputs.size() &&
        Card(card).outputs[sub - 1].type == client::TypeNumber(client::SubunitKind::kMux)) {
      // Closing channel 3 while 5 is on leaves only 3. This happens only when closing; opening a
      // channel touches just that one.
      std::erase_if(bits_on,
                    [&](const std::vector<uint32_t>& b) { return b[0] == card && b[1] == sub; });
    }
    if (action != 0) {
      bits_on.insert({card, sub, bit});
    } else {
      bits_on.erase({card, sub, bit});
    }
    // Measured after the multiplexer's old channel is gone, so changing channels does not count as
    // two bits on.
    most_bits_on = std::max(most_bits_on, bits_on.size());
    return 0;
  }
  std::string CallMessage(uint32_t code) override {
    auto found = messages.find(code);
    // A code with no message gives, for example, "code 12", where ErrorCodeToMessage gives an
    // empty string.
    return found == messages.end() ? "code " + std::to_string(code) : found->second;
  }
  uint32_t SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, char* text,
                   uint32_t length) override {
    log.push_back("SubType " + std::to_string(sub) + " " + std::to_string(output));
    if (!Open(sid, card)) return 1;
    if (output == 0) {
      if (sub == 0 || sub > Card(card).inputs) return 4;
      // The text is fixed, whatever the card's input_bits.
      Copy("INPUT(8)", text, length);
      return 0;
    }
    if (sub == 0 || sub > Card(card).outputs.size()) return 4;
    Copy(Card(card).outputs[sub - 1].type_text, text, length);
    return 0;
  }
  uint32_t ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                   uint32_t count) override {
    log.push_back("ViewSub " + std::to_string(sub) + " " + std::to_string(count));
    if (!Open(sid, card)) return 1;
    if (const uint32_t code = Refused("ViewSub")) return code;
    // bits_on lists only what is on, so the words must start at zero for the open bits to read as
    // 0. `data` needs room for `count` words.
    std::fill(data, data + count, 0u);
    for (const std::vector<uint32_t>& b : bits_on) {
      if (b[0] == card && b[1] == sub) client::SetBit({data, count}, b[2], true);
    }
    return 0;
  }
  uint32_t WriteSub(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                    uint32_t count) override {
    log.push_back("WriteSub " + std::to_string(sub) + " " + std::to_string(count));
    if (gone != 0) return gone;
    if (!Open(sid, card) || sub == 0 || sub > Card(card).outputs.size()) return 4;
    if (ReadOnly(card)) return TAVREN_SERVER_ACCESS_DENIED;
    if (const uint32_t code = Refused("WriteSub")) return code;
    const FakeSub& s = Card(card).outputs[sub - 1];
    // A write replaces the sub-unit's whole pattern: bits missing from the new words turn off. The
    // refusals come before this, so a refused write keeps the old pattern.
    std::erase_if(bits_on,
                  [&](const std::vector<uint32_t>& b) { return b[0] == card && b[1] == sub; });
    const std::span<const uint32_t> words(data, count);
    // Bits count from 1, and those past rows * columns are ignored: a 1 by 8 sub-unit takes bits 1
    // to 8 of the first word.
    for (uint32_t bit = 1; bit <= s.rows * s.columns; ++bit) {
      if (client::BitIsSet(words, bit)) bits_on.insert({card, sub, bit});
    }
    most_bits_on = std::max(most_bits_on, bits_on.size());
    return 0;
  }
  uint32_t ViewBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                   uint32_t* state) override {
    log.push_back("ViewBit " + std::to_string(sub) + " " + std::to_string(bit));
    if (gone != 0) return gone;
    if (!Open(sid, card)) return 1;
    if (const uint32_t code = Refused("ViewBit")) return code;
    *state = bits_on.count({card, sub, bit});
    return 0;
  }
  uint32_t OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                        uint32_t action) override {
    log.push_back("OpCrosspoint " + std::to_string(sub) + " " + std::to_string(row) + " " +
                  std::to_string(column) + " " + std::to_string(action));
    if (!Open(sid, card) || sub == 0 || sub > Card(card).outputs.size()) return 4;
    if (ReadOnly(card)) return TAVREN_SERVER_ACCESS_DENIED;
    if (const uint32_t code = Refused("OpCrosspoint")) return code;
    // ViewCrosspoint must do the same conversion with the same column count, or it would look up
    // another bit than the one stored here. Changing `columns` in between breaks that.
    const uint32_t bit = client::CrosspointBit({row, column}, Card(card).outputs[sub - 1].columns);
    if (action != 0) {
      bits_on.insert({card, sub, bit});
    } else {
      bits_on.erase({card, sub, bit});
    }
    return 0;
  }
  uint32_t ViewCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                          uint32_t* state) override {
    log.push_back("ViewCrosspoint " + std::to_string(sub) + " " + std::to_string(row) + " " +
                  std::to_string(column));
    if (gone != 0) return gone;
    if (!Open(sid, card) || sub == 0 || sub > Card(card).outputs.size()) return 4;
    if (const uint32_t code = Refused("ViewCrosspoint")) return code;
    const uint32_t bit = client::CrosspointBit({row, column}, Card(card).outputs[sub - 1].columns);
    *state = bits_on.count({card, sub, bit});
    return 0;
  }
  uint32_t ReadBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                   uint32_t* state) override {
    log.push_back("ReadBit " + std::to_string(sub) + " " + std::to_string(bit));
    // Checked against the inputs, not the outputs, as only input sub-units can be read this way.
    if (!Open(sid, card) || sub == 0 || sub > Card(card).inputs) return 4;
    *state =
        bit >= 1 && bit <= 64 ? static_cast<uint32_t>(Card(card).input_word >> (bit - 1)) & 1u : 0u;
    return 0;
  }
  uint32_t ReadSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data) override {
    log.push_back("ReadSub " + std::to_string(sub));
    // Only the low 32 bits of input_word fit the answer; bits 33 to 64 can be had through ReadBit.
    if (!Open(sid, card) || sub == 0 || sub > Card(card).inputs) return 4;
    if (const uint32_t code = Refused("ReadSub")) return code;
    *data = static_cast<uint32_t>(Card(card).input_word);
    return 0;
  }
  // Answers fixed figures for any sub-unit of an open card. Like PsuInfo and ResRange it writes no
  // log line, so Calls cannot count it.
  uint32_t AttenInfo(uint32_t sid, uint32_t card, uint32_t, uint32_t* type, uint32_t* steps,
                     float* step_db) override {
    if (!Open(sid, card)) return 1;
    *type = 5;
    *steps = 64;
    *step_db = 1.0F;
    return 0;
  }
  uint32_t AttenSetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float db) override {
    return Set("AttenSetAttenuation", sid, card, sub, db);
  }
  uint32_t AttenGetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float* db) override {
    // Values are stored as double, so the answer goes through a local one. It starts at 0 because
    // `db` is written even when Get fails.
    double value = 0;
    const uint32_t code = Get(sid, card, sub, &value);
    *db = static_cast<float>(value);
    return code;
  }
  uint32_t PsuInfo(uint32_t sid, uint32_t card, uint32_t, uint32_t* type, double* volts,
                   double* amps, uint32_t* precision, uint32_t* capabilities) override {
    if (!Open(sid, card)) return 1;
    *type = 6;
    *volts = 30;
    *amps = 1;
    *precision = 12;
    *capabilities = 1;
    return 0;
  }
  uint32_t PsuSetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double volts) override {
    return Set("PsuSetVoltage", sid, card, sub, volts);
  }
  uint32_t PsuGetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double* volts) override {
    // Gives back the voltage last set, whether or not the supply is on: PsuEnable does not touch
    // `values`.
    return Get(sid, card, sub, volts);
  }
  uint32_t PsuEnable(uint32_t sid, uint32_t card, uint32_t sub, uint32_t state) override {
    log.push_back("PsuEnable " + std::to_string(sub) + " " + std::to_string(state));
    if (!Open(sid, card)) return 1;
    if (ReadOnly(card)) return TAVREN_SERVER_ACCESS_DENIED;
    if (const uint32_t code = Refused("PsuEnable")) return code;
    if (state != 0) {
      supplies_on.insert({card, sub});
    } else {
      supplies_on.erase({card, sub});
    }
    return 0;
  }
  uint32_t ResRange(uint32_t sid, uint32_t card, uint32_t, double* minimum, double* maximum,
                    double* step) override {
    if (!Open(sid, card)) return 1;
    *minimum = 0;
    *maximum = 1000;
    *step = 0.5;
    return 0;
  }
  uint32_t ResGetResistance(uint32_t sid, uint32_t card, uint32_t sub, double* ohms) override {
    return Get(sid, card, sub, ohms);
  }
  // The unnamed argument is neither stored nor logged, so a test cannot see what was passed.
  uint32_t ResSetResistance(uint32_t sid, uint32_t card, uint32_t sub, uint32_t,
                            double ohms) override {
    return Set("ResSetResistance", sid, card, sub, ohms);
  }

  // Calls whose log line starts with `name`.
  size_t Calls(const std::string& name) const {
    // This compares prefixes: "OpenSpecifiedCard" also counts OpenSpecifiedCardForRead, while a
    // space after the name keeps them apart. In the same way "ViewSub 2" also matches "ViewSub 21
    // 1".
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.compare(0, name.size(), name) == 0;
    }));
  }

 private:
  // Both ways of opening end here. The answer 12 stands for a scripted failure, a card that is
  // already open and a place with no card, so a test needs the log or open_cards to tell which it
  // was.
  uint32_t OpenCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card, bool read_only) {
    if (!Session(sid)) return TAVREN_INVALID_SESSION;
    if (gone != 0) return gone;
    for (size_t i = 0; i < cards.size(); ++i) {
      if (cards[i].bus != bus || cards[i].slot != slot) continue;
      const uint32_t number = static_cast<uint32_t>(i + 1);
      // Counted before the checks below, so failed opens count too. With open_fails_from at 2, the
      // first open succeeds and each later one fails. Closing the card or GoAway does not reset
      // the count.
      ++opens_[number];
      if (cards[i].open_fails_from != 0 && opens_[number] >= cards[i].open_fails_from) return 12;
      // insert reports false when the number is already there, so a card can be open only once,
      // for reading or in full.
      if (!open_cards.insert(number).second) return 12;
      if (read_only) read_only_cards.insert(number);
      *card = number;
      return 0;
    }
    return 12;
  }
  bool ReadOnly(uint32_t card) const { return read_only_cards.count(card) == 1; }
  bool Session(uint32_t sid) const { return open_sessions.count(sid) == 1; }
  // Cards are not tied to the session that opened them: any open session reaches them, and none
  // does once all sessions are closed.
  bool Open(uint32_t sid, uint32_t card) const {
    return Session(sid) && open_cards.count(card) == 1;
  }
  // Callers check Open first. For card 0 the subtraction wraps to 4294967295 and at() throws
  // instead of reading outside the table.
  const FakeCard& Card(uint32_t card) const { return cards.at(card - 1); }
  // 0 means go ahead, so an entry with code 0 is the same as none. An entry has an effect only for
  // calls that ask here under that exact name.
  uint32_t Refused(const std::string& name) const {
    auto found = refuse.find(name);
    return found == refuse.end() ? 0 : found->second;
  }
  uint32_t Set(const std::string& name, uint32_t sid, uint32_t card, uint32_t sub, double value) {
    // std::to_string prints six decimals, so setting 5 volts on sub 1 logs "PsuSetVoltage 1
    // 5.000000".
    log.push_back(name + " " + std::to_string(sub) + " " + std::to_string(value));
    if (!Open(sid, card)) return 1;
    if (ReadOnly(card)) return TAVREN_SERVER_ACCESS_DENIED;
    if (const uint32_t code = Refused(name)) return code;
    // Attenuation, voltage and resistance share this map, so a sub-unit has one value whichever
    // call set it.
    values[{card, sub}] = value;
    return 0;
  }
  uint32_t Get(uint32_t sid, uint32_t card, uint32_t sub, double* value) const {
    if (!Open(sid, card)) return 1;
    // A value never set, or cleared with its card, reads as 0. On a card that is not open `value`
    // is left alone.
    auto found = values.find({card, sub});
    *value = found == values.end() ? 0.0 : found->second;
    return 0;
  }
  static void Copy(const std::string& from, char* text, uint32_t length) {
    // Without this, length - 1 would wrap and the copy would run past the buffer.
    if (length == 0) return;
    // Keeps one byte for the terminator: "SWITCH(8)" in a buffer of 5 becomes "SWIT".
    const size_t n = std::min<size_t>(from.size(), length - 1);
    std::memcpy(text, from.data(), n);
    text[n] = '\0';
  }
  // Open attempts by card number, for open_fails_from.
  std::map<uint32_t, uint32_t> opens_;
};

// A unit as an echo reply describes it.
inline AvailableLXIEntry Unit(const char* address, int32_t port, const char* identity) {
  // Zeroing the entry first matters: the copies below stop one byte short of each array, so a text
  // that is too long is cut and still ends in a zero.
  AvailableLXIEntry entry{};
  entry.Value0 = port;
  std::strncpy(entry.Identity, identity, sizeof entry.Identity - 1);
  std::strncpy(entry.IpAddress, address, sizeof entry.IpAddress - 1);
  return entry;
}

}  // namespace orvalis::testing

#endif  // CLIENT_TESTS_FAKE_UNIT_API_H_
