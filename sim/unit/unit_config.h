// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Unit descriptions: what each simulated unit is called, where it listens,
// which cards it holds and which faults it plays.
//
// A description comes from a JSON file (docs/simulator-and-lab.md shows the format) or is
// the built-in default unit; command-line settings then override it.
//
// Thread safety: plain values.
#ifndef SIM_UNIT_UNIT_CONFIG_H_
#define SIM_UNIT_UNIT_CONFIG_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/cards/card_model.h"

namespace sim {

class CallScript;

// Misbehaviour a unit plays, for the client's reliability tests. Reply
// faults apply to every request after the first clean_requests of each
// connection.
struct Faults {
  enum class Glue { kNone, kDuplicate, kWithNext };
  enum class Length { kRight, kOversized, kShort };
  enum class Echo { kNormal, kMalformed, kSilent, kLate };

  uint32_t clean_requests = 0;
  uint32_t reply_delay_ms = 0;
  // Bytes of the first of two writes (0: one write), and the pause between.
  uint32_t split_at = 0;
  uint32_t split_pause_ms = 50;
  // kDuplicate sends each reply twice in one write; kWithNext holds a reply
  // back and sends it in one write with the next one.
  Glue glue = Glue::kNone;
  // kOversized: the length field counts 4 bytes that never come; kShort: 4
  // bytes more follow than the length field counts.
  Length length = Length::kRight;
  bool close_instead_of_reply = false;
  // kMalformed: the echo reply's length field counts 9 bytes too many;
  // kSilent: no echo reply (the echo port closes without one); kLate: the
  // reply comes echo_delay_ms after the connection is made.
  Echo echo = Echo::kNormal;
  uint32_t echo_delay_ms = 0;
};

struct Identity {
  std::string manufacturer = "Simulated Instruments";  // announced over DNS-SD
  std::string model = "LXI-SIM-60";
  std::string serial = "SIM-{n}";
  std::string hostname = "simunit-{n}";
  std::string firmware = "1.0.0";
  std::string description = "Simulated LXI chassis";
  // When set, the echo identity text as it stands, instead of the fields.
  std::string text;
};

struct UnitConfig {
  std::string address = "127.0.0.1";
  uint16_t session_port = 9900;
  uint16_t echo_port = 9901;
  uint16_t http_port = 80;             // tried first
  uint16_t http_fallback_port = 8080;  // when http_port cannot be bound
  Identity identity;
  // The first three numbers of the echo reply; the fourth is session_port.
  std::array<uint32_t, 3> echo_numbers = {1, 0, 0};
  uint32_t server_version = 100;
  std::string info = "Simulated LXI unit {n}";
  std::vector<CardDesign> cards = CardModel::DefaultCards();
  Faults faults;
  // Connections that send nothing for this long while the unit waits for
  // a request are closed; 0 keeps them for good, as a real unit does.
  uint32_t idle_timeout_ms = 0;
  // When set, every request on the session port is answered by the script
  // (as unit `script_unit` of it) instead of by the cards.
  std::shared_ptr<CallScript> script;
  size_t script_unit = 0;

  // The echo identity: model, serial, host name, firmware, address, MAC
  // address and description, comma-separated.
  std::string IdentityText() const;
};

struct HostConfig {
  std::vector<UnitConfig> units;
  uint16_t udp_port = lxi::protocol::kEchoUdpPort;  // echo requests; 0 turns the responder off
  // Event loops, each on a thread of its own (unitsim's --threads; not
  // part of the description); 0: DefaultLoopCount() of event_loops.h.
  size_t loops = 0;
};

// Settings from the command line; each one given overrides every unit.
struct Overrides {
  std::optional<uint32_t> units;  // make this many units from the described ones
  std::optional<std::string> first_address;
  std::optional<uint16_t> session_port, echo_port, http_port, http_fallback_port, udp_port;
  std::optional<uint32_t> idle_timeout_ms;
};

// A default unit at `address` whose ports are all left to the kernel to
// pick (tests and benchmarks read them back from UnitHost::endpoints).
UnitConfig EphemeralUnit(const std::string& address);

// Parses a JSON description; throws std::runtime_error with the reason,
// naming the field and its path ("units[0].adress: unknown field").
HostConfig ParseHostConfig(const std::string& json_text);

// An idle time-out in seconds, as the description and the command line
// give it, in milliseconds; throws std::runtime_error when out of range.
constexpr double kMaxIdleTimeoutSeconds = 86400;
uint32_t IdleTimeoutMs(double seconds);
// The units to run: the described ones (or one default unit), repeated to
// the requested count with consecutive addresses from first_address, "{n}"
// in identity texts and info replaced by the unit's number (from 1).
HostConfig ApplyOverrides(HostConfig config, const Overrides& overrides);

// The IPv4 address `offset` steps after `address` ("127.0.0.2" + 1 =
// "127.0.0.3"); throws std::invalid_argument for a malformed address.
std::string NextAddress(const std::string& address, uint32_t offset);

}  // namespace sim

#endif  // SIM_UNIT_UNIT_CONFIG_H_
