// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The card library against the unit simulator: one scenario of card calls
// runs on a session to a simulated unit and on a local-system session whose
// driver is the simulated libmorvex.so. Both hold the simulator's default
// cards, so every answer must be the same on both paths. A second test makes
// card calls from several threads on several unit sessions at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core/lifecycle.h"
#include "cardapi/src/card_api_state.h"
#include "korva.h"
#include "sim/unit/unit_server.h"
#include "tavren.h"

namespace {

// The values, each followed by a space.
template <class... T>
std::string Join(const T&... values) {
  std::ostringstream out;
  ((out << values << ' '), ...);
  return out.str();
}

struct Step {
  const char* name;
  std::function<std::string(uint32_t sid)> run;  // the result and outputs, as text
};

// Cards of the default unit: 1 switches (16-way switch, 8-way multiplexer,
// 8 inputs), 2 a 4 x 8 matrix, 3 an attenuator, a power supply and a
// resistor.
std::vector<Step> Scenario() {
  return {
      {"open all", [](uint32_t s) { return Join(KORVA_OpenCards(s)); }},
      {"version", [](uint32_t s) { return Join(KORVA_Version(s)); }},
      {"identities",
       [](uint32_t s) {
         std::string all;
         for (uint32_t card = 1; card <= 4; ++card) {
           char text[256] = {};
           const uint32_t r = KORVA_CardId(s, card, text, sizeof text);
           all += Join(r, text);
         }
         return all;
       }},
      {"locations",
       [](uint32_t s) {
         uint32_t bus = 0, slot = 0;
         const uint32_t r = KORVA_CardLoc(s, 3, &bus, &slot);
         return Join(r, bus, slot);
       }},
      {"sub-units",
       [](uint32_t s) {
         uint32_t in = 0, out = 0, type = 0, rows = 0, cols = 0;
         const uint32_t a = KORVA_EnumerateSubs(s, 1, &in, &out);
         const uint32_t b = KORVA_SubInfo(s, 2, 1, 1, &type, &rows, &cols);
         char text[64] = {};
         const uint32_t c = KORVA_SubType(s, 1, 2, 1, text, sizeof text);
         return Join(a, in, out, b, type, rows, cols, c, text);
       }},
      {"bits",
       [](uint32_t s) {
         uint32_t state = 0, words[1] = {};
         const uint32_t a = KORVA_OpBit(s, 1, 1, 3, 1);
         const uint32_t b = KORVA_ViewBit(s, 1, 1, 3, &state);
         const uint32_t c = KORVA_ViewSub(s, 1, 1, words, 1);
         const uint32_t d = KORVA_OpBit(s, 1, 1, 99, 1);
         return Join(a, b, state, c, words[0], d);
       }},
      {"whole sub-unit and mask",
       [](uint32_t s) {
         const uint32_t data[1] = {0x0F0F};
         uint32_t words[1] = {}, mask[1] = {}, masked = 0;
         const uint32_t a = KORVA_WriteSub(s, 1, 1, data, 1);
         const uint32_t b = KORVA_ViewSub(s, 1, 1, words, 1);
         const uint32_t c = KORVA_ClearSub(s, 1, 1);
         const uint32_t d = KORVA_MaskBit(s, 1, 1, 2, 1);
         const uint32_t e = KORVA_ViewMaskBit(s, 1, 1, 2, &masked);
         const uint32_t f = KORVA_ViewMask(s, 1, 1, mask, 1);
         const uint32_t g = KORVA_OpBit(s, 1, 1, 2, 1);
         return Join(a, b, words[0], c, d, e, masked, f, mask[0], g);
       }},
      {"inputs",
       [](uint32_t s) {
         uint32_t word = 0, bit = 0;
         const uint32_t a = KORVA_ReadSub(s, 1, 1, &word);
         const uint32_t b = KORVA_ReadBit(s, 1, 1, 1, &bit);
         return Join(a, word, b, bit);
       }},
      {"matrix",
       [](uint32_t s) {
         uint32_t state = 0, after = 0;
         const uint32_t a = KORVA_OpCrosspoint(s, 2, 1, 2, 3, 1);
         const uint32_t b = KORVA_ViewCrosspoint(s, 2, 1, 2, 3, &state);
         const uint32_t c = KORVA_OpSwitch(s, 2, 1, 0, 1, 2, 3, 0, &after);
         return Join(a, b, state, c, after);
       }},
      {"attenuator",
       [](uint32_t s) {
         float db = 0, pad = 0;
         const uint32_t a = KORVA_AttenSetAttenuation(s, 3, 1, 5.0f);
         const uint32_t b = KORVA_AttenGetAttenuation(s, 3, 1, &db);
         const uint32_t c = KORVA_AttenPadValue(s, 3, 1, 2, &pad);
         return Join(a, b, db, c, pad);
       }},
      {"power supply",
       [](uint32_t s) {
         double volts = 0;
         const uint32_t a = KORVA_PsuEnable(s, 3, 2, 1);
         const uint32_t b = KORVA_PsuSetVoltage(s, 3, 2, 12.5);
         const uint32_t c = KORVA_PsuGetVoltage(s, 3, 2, &volts);
         const uint32_t d = KORVA_PsuSetVoltage(s, 3, 2, 99.0);  // beyond the supply
         return Join(a, b, c, volts, d);
       }},
      {"resistor",
       [](uint32_t s) {
         double ohms = 0;
         const uint32_t a = KORVA_ResSetResistance(s, 3, 3, 0, 470.2);
         const uint32_t b = KORVA_ResGetResistance(s, 3, 3, &ohms);
         return Join(a, b, ohms);
       }},
      {"calibration values",
       [](uint32_t s) {
         const double written[3] = {1.5, -2.25, 1e-3};
         double read[4] = {};
         const uint32_t a = KORVA_WriteCalFP(s, 2, 1, 1, 4, 3, written);
         const uint32_t b = KORVA_ReadCalFP(s, 2, 1, 1, 4, 4, read);
         uint32_t word = 0;
         const uint32_t c = KORVA_WriteCal(s, 2, 1, 2, 77);
         const uint32_t d = KORVA_ReadCal(s, 2, 1, 2, &word);
         return Join(a, b, read[0], read[1], read[2], read[3], c, d, word);
       }},
      {"status words",
       [](uint32_t s) {
         return Join(KORVA_Status(s, 1), KORVA_SubStatus(s, 2, 1), KORVA_Status(s, 9));
       }},
      {"close", [](uint32_t s) { return Join(KORVA_CloseCards(s)); }},
      {"after close", [](uint32_t s) { return Join(KORVA_ClearCard(s, 1)); }},
  };
}

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::UnitConfig unit;
    unit.address = "127.0.0.1";
    unit.session_port = unit.echo_port = unit.http_port = unit.http_fallback_port = 0;
    sim::HostConfig config;
    config.units = {unit};
    config.udp_port = 0;
    host_ = std::make_unique<sim::UnitHost>(std::move(config));
    host_->Start();
    tavren::Attach();
    korva::Attach();
  }
  void TearDown() override {
    korva::Detach();
    tavren::Detach();
    host_->Stop();
  }
  uint32_t Connect(const char* host, uint16_t port) {
    uint32_t sid = 0;
    EXPECT_EQ(TAVREN_Connect(0, host, port, 1000, &sid), 0u);
    return sid;
  }
  uint16_t port() const { return host_->endpoints().front().session_port; }

  std::unique_ptr<sim::UnitHost> host_;
};

TEST_F(SimulatorTest, SameCardsAnswerTheSameLocallyAndRemotely) {
  ASSERT_TRUE(korva::State()->driver_library.loaded())
      << "the simulated libmorvex.so was not found";
  const uint32_t remote = Connect("127.0.0.1", port());
  const uint32_t local = Connect("PXI", 0);
  for (const Step& step : Scenario()) {
    const std::string by_unit = step.run(remote);
    const std::string by_driver = step.run(local);
    EXPECT_EQ(by_unit, by_driver) << step.name;
    // A few absolute answers, so that two equally broken paths cannot pass.
    if (std::string(step.name) == "open all") {
      EXPECT_EQ(by_unit, "3 ");
    } else if (std::string(step.name) == "power supply") {
      EXPECT_EQ(by_unit.substr(0, 11), "0 0 0 12.5 ");
    }
  }
}

// A unit that restarts: the call that finds it gone says the unit closed
// the connection; after TAVREN_Reconnect the card numbers of the old
// connection are refused until the cards are opened again, and a close of
// one needs nothing from the unit.
TEST_F(SimulatorTest, CardNumbersFromBeforeAReconnectAreRefusedUntilOpenedAgain) {
  const uint32_t sid = Connect("127.0.0.1", port());
  ASSERT_EQ(KORVA_OpenCards(sid), 3u);
  ASSERT_EQ(KORVA_OpBit(sid, 1, 1, 3, 1), 0u);

  const uint16_t same_port = port();
  host_->Stop();
  sim::UnitConfig unit;
  unit.address = "127.0.0.1";
  unit.session_port = same_port;
  unit.echo_port = unit.http_port = unit.http_fallback_port = 0;
  sim::HostConfig config;
  config.units = {unit};
  config.udp_port = 0;
  host_ = std::make_unique<sim::UnitHost>(std::move(config));
  host_->Start();

  EXPECT_EQ(KORVA_OpBit(sid, 1, 1, 3, 0), TAVREN_CONNECTION_CLOSED);
  ASSERT_EQ(TAVREN_Reconnect(sid, 1000), 0u);
  uint32_t state = 9;
  EXPECT_EQ(KORVA_OpBit(sid, 1, 1, 3, 1), KORVA_OPEN_AGAIN);
  EXPECT_EQ(KORVA_ViewBit(sid, 1, 1, 3, &state), KORVA_OPEN_AGAIN);
  EXPECT_EQ(state, 9u);  // nothing written
  char text[256] = {};
  ASSERT_EQ(KORVA_ErrorCodeToMessage(KORVA_OPEN_AGAIN, text, sizeof text), 0u);
  EXPECT_STREQ(text,
               "The session was connected again since this card was opened: open the card again.");
  EXPECT_EQ(KORVA_CloseSpecifiedCard(sid, 2), 0u);    // the unit forgot it already
  EXPECT_EQ(KORVA_Version(sid), KORVA_Version(sid));  // calls naming no card go on

  ASSERT_EQ(KORVA_OpenCards(sid), 3u);
  EXPECT_EQ(KORVA_OpBit(sid, 1, 1, 3, 1), 0u);
  EXPECT_EQ(KORVA_ViewBit(sid, 1, 1, 3, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(KORVA_CloseCards(sid), 0u);
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
}

TEST_F(SimulatorTest, ThreadsOnSeveralSessionsEachGetTheirOwnCardsAnswers) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 100;
  std::vector<uint32_t> sids;
  for (int t = 0; t < kThreads; ++t) sids.push_back(Connect("127.0.0.1", port()));
  // Each session opens the one card at its own bus and slot, so every reply
  // names a different card.
  const uint32_t bus[kThreads] = {1, 1, 2}, slot[kThreads] = {5, 6, 3};
  const char* ids[kThreads] = {"40-110-021", "40-520-001", "41-000-050"};
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t card = 0;
      if (KORVA_OpenSpecifiedCard(sids[t], bus[t], slot[t], &card) != 0) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        char text[256] = {};
        uint32_t b = 0, s = 0;
        if (KORVA_CardId(sids[t], card, text, sizeof text) != 0 ||
            std::string(text).rfind(ids[t], 0) != 0 || KORVA_CardLoc(sids[t], card, &b, &s) != 0 ||
            b != bus[t] || s != slot[t]) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Every card function whose driver gets a text or a sub-unit's words without
// a capacity, with a buffer the caller honestly sizes: what lands in it is
// cut to that size, and the memory after it stays as it was.
struct OutputCase {
  const char* name;
  bool text;  // a text (capacity in bytes), else words (capacity in words)
  std::vector<uint32_t> small_capacities;  // each below the driver's output
  uint32_t full_capacity;
  std::function<uint32_t(uint32_t sid, void* out, uint32_t capacity)> call;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

std::vector<OutputCase> OutputCases() {
  auto text = [](void* out) { return static_cast<char*>(out); };
  auto words = [](void* out) { return static_cast<uint32_t*>(out); };
  const std::vector<uint32_t> texts = {0, 1, 5};
  return {
      {"CardId", true, texts, 256,
       [=](uint32_t s, void* o, uint32_t n) { return KORVA_CardId(s, 1, text(o), n); }},
      {"Diagnostic", true, texts, 256,
       [=](uint32_t s, void* o, uint32_t n) { return KORVA_Diagnostic(s, 2, text(o), n); }},
      {"SubType", true, texts, 256,
       [=](uint32_t s, void* o, uint32_t n) { return KORVA_SubType(s, 1, 2, 1, text(o), n); }},
      {"AttenType", true, texts, 256,
       [=](uint32_t s, void* o, uint32_t n) { return KORVA_AttenType(s, 3, 1, text(o), n); }},
      {"PsuType", true, texts, 256,
       [=](uint32_t s, void* o, uint32_t n) { return KORVA_PsuType(s, 3, 2, text(o), n); }},
      // The default cards' sub-units fit one word, so a short array holds none.
      {"ViewSub",
       false,
       {0},
       1,
       [=](uint32_t s, void* o, uint32_t n) { return KORVA_ViewSub(s, 1, 1, words(o), n); }},
      {"ViewMask",
       false,
       {0},
       1,
       [=](uint32_t s, void* o, uint32_t n) { return KORVA_ViewMask(s, 2, 1, words(o), n); }},
      // One word by its signature: the driver may never write a second one.
      {"ReadSub",
       false,
       {},
       1,
       [=](uint32_t s, void* o, uint32_t) { return KORVA_ReadSub(s, 1, 1, words(o)); }},
  };
}

constexpr uint8_t kGuard = 0xCD;

// A caller's buffer with guard bytes all around it.
struct GuardedBuffer {
  std::array<uint32_t, 128> storage;
  GuardedBuffer() { std::memset(storage.data(), kGuard, sizeof storage); }
  void* out() { return storage.data() + 1; }  // one guard word before
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage.data()); }
  // Offset of the first byte after a buffer of the given capacity.
  static size_t End(const OutputCase& c, uint32_t capacity) {
    return sizeof(uint32_t) + capacity * (c.text ? 1 : sizeof(uint32_t));
  }
};

class LocalOutputTest : public SimulatorTest, public ::testing::WithParamInterface<OutputCase> {
 protected:
  // Opens every card and sets a few bits and a mask, so the arrays carry
  // something other than zeros.
  uint32_t Prepared(uint32_t sid) {
    EXPECT_EQ(KORVA_OpenCards(sid), 3u);
    EXPECT_EQ(KORVA_OpBit(sid, 1, 1, 3, 1), 0u);
    EXPECT_EQ(KORVA_MaskBit(sid, 2, 1, 5, 1), 0u);
    return sid;
  }
};

TEST_P(LocalOutputTest, ShortBufferIsCutAndNothingPastItIsWritten) {
  const OutputCase& c = GetParam();
  ASSERT_TRUE(korva::State()->driver_library.loaded())
      << "the simulated libmorvex.so was not found";
  // The unit's answer with room to spare is the full output.
  GuardedBuffer full;
  const uint32_t remote = Prepared(Connect("127.0.0.1", port()));
  ASSERT_EQ(c.call(remote, full.out(), c.full_capacity), 0u);
  if (c.text) {
    ASSERT_GT(std::strlen(static_cast<char*>(full.out())), 5u);
  }

  const uint32_t local = Prepared(Connect("PXI", 0));
  GuardedBuffer whole;
  ASSERT_EQ(c.call(local, whole.out(), c.full_capacity), 0u);
  EXPECT_EQ(std::memcmp(whole.bytes(), full.bytes(), sizeof full.storage), 0)
      << "a large buffer gets the full output";

  for (const uint32_t capacity : c.small_capacities) {
    GuardedBuffer cut;
    ASSERT_EQ(c.call(local, cut.out(), capacity), 0u) << "capacity " << capacity;
    std::vector<uint8_t> expected(full.bytes(), full.bytes() + sizeof full.storage);
    const size_t end = GuardedBuffer::End(c, capacity);
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(end), expected.end(), kGuard);
    if (c.text && capacity > 0) expected[end - 1] = 0;  // cut and terminated
    EXPECT_EQ(std::vector<uint8_t>(cut.bytes(), cut.bytes() + sizeof cut.storage), expected)
        << "capacity " << capacity;
  }
  // ReadSub's single word: exactly one written, the guards untouched.
  if (c.small_capacities.empty()) {
    EXPECT_EQ(whole.bytes()[GuardedBuffer::End(c, 1)], kGuard);
    EXPECT_EQ(whole.bytes()[0], kGuard);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryUnsizedDriverOutput, LocalOutputTest,
                         ::testing::ValuesIn(OutputCases()),
                         [](const ::testing::TestParamInfo<OutputCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
