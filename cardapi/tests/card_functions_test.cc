// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Every card function, on both paths, from one table of cases: the request
// a given call puts on the wire, the outputs decoded from a canned reply,
// and the driver function called locally with its arguments in order.
#include "cardapi/src/card_functions.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardapi/tests/korva_fixture.h"
#include "cardapi/tests/scripted_unit.h"

namespace korva_test {
namespace {

// The caller's output places, fresh for every run.
struct Places {
  // Zero is the mark of an output nobody wrote, which Untouched relies on. Eight places cover the
  // widest case, ResInfo, whose seven doubles use d[0] to d[6].
  uint32_t u[8] = {};
  float f[2] = {};
  double d[8] = {};
  // Larger than the greatest text length a case passes, the 256 of CardId.
  char text[300] = {};
  uint32_t words[64] = {};
  // FindFreeCards fills two arrays in one call, so a second word array is needed to tell buses
  // from slots.
  uint32_t words2[64] = {};
  double values[64] = {};
};

// N, F, D and P build the expected driver arguments, so that a driver_args list reads like the C
// call it stands for.
FakeArg N(uint32_t v) { return FakeInt(v); }
FakeArg F(float v) { return FakeFloat(v); }
FakeArg D(double v) { return FakeDouble(v); }
// Expects this very address, so the driver must have been handed the caller's own pointer.
// Scratch() is the opposite expectation: a pointer that lies outside the caller's Places.
FakeArg P(const void* p) { return FakePointer(p); }
// A buffer of the library's own, never the caller's: where the driver writes
// a text or a sub-unit's words that it gets no capacity for.
FakeArg Scratch() { return {'s', 0}; }

using Args = std::vector<FakeArg>;

// Differs from 0, so a local call that dropped the driver's result and reported plain success
// would fail its case.
constexpr uint32_t kDriverResult = 7;
// What a function returning a value gives back when it fails; the code is then found on the
// session only.
constexpr uint32_t kInvalid = 0xFFFFFFFF;
// Kept outside Places because these are inputs. The cases compare the address too, so the driver
// has to receive this array and not a copy of it.
const uint32_t kData[2] = {0x11, 0x22};
const double kValues[2] = {0.5, 1.25};

// One case feeds three tests: the remote call, the failing unit and the local call. The fields are
// filled by designated initializers, which C++ wants in the order of declaration, so a new field
// must be placed with that in mind. Whatever a case leaves out keeps the default given here.
struct CardCase {
  const char* name;  // the export without its prefix, as in the card table
  // Gets the SID from the test, so the same lambda runs against a scripted unit and against the
  // fake driver.
  std::function<uint32_t(uint32_t sid, Places&)> call;
  uint32_t id;            // function id expected on the wire
  Wire request = Wire();  // payload expected on the wire
  Wire reply = Wire();    // payload the unit answers with status 0
  std::function<void(const Places&)> decoded = [](const Places&) {};
  // A function that returns a code gives 0 on success; a function that returns a value sets this
  // to the word in its reply, as Version does with 200.
  uint32_t remote_return = 0;
  // Left null for a function without a local path. The local test then expects no driver call at
  // all, and local_return has to be set by the case.
  const char* driver = nullptr;  // driver function called locally, if any
  std::function<Args(Places&)> driver_args = [](Places&) { return Args{}; };
  uint32_t local_return = kDriverResult;
  // Changes what failure looks like: with true, the call returns kInvalid and the code is stored;
  // with false, the code is both returned and stored.
  bool value = false;  // returns a value rather than a code
};

// Builds a new list on each call. The completeness test and the parameterized tests both take
// their cases from here, so they cannot drift apart. Inputs and reply values are mostly chosen to
// differ within a case, so that two swapped arguments show up.
std::vector<CardCase> Cases() {
  return {
      {.name = "OpenCards",
       .call = [](uint32_t s, Places&) { return KORVA_OpenCards(s); },
       .id = 0x10010,
       .reply = Wire().u(5),
       .remote_return = 5,
       .driver = "MRV_OpenCards",
       .value = true},
      {.name = "OpenCardsForRead",
       .call = [](uint32_t s, Places&) { return KORVA_OpenCardsForRead(s); },
       .id = 0x10033,
       .reply = Wire().u(4),
       .remote_return = 4,
       .local_return = kInvalid,
       .value = true},
      {.name = "CloseCards",
       .call = [](uint32_t s, Places&) { return KORVA_CloseCards(s); },
       .id = 0x10007,
       .driver = "MRV_CloseCards",
       .local_return = 0},
      {.name = "CountFreeCards",
       .call = [](uint32_t s, Places& p) { return KORVA_CountFreeCards(s, &p.u[0]); },
       .id = 0x10031,
       .reply = Wire().u(3),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 3u); },
       .driver = "MRV_CountFreeCards",
       .driver_args = [](Places& p) { return Args{P(&p.u[0])}; }},
      {.name = "FindFreeCards",
       .call = [](uint32_t s, Places& p) { return KORVA_FindFreeCards(s, 2, p.words, p.words2); },
       .id = 0x10032,
       .request = Wire().u(2).u(2).u(2),
       .reply = Wire().au({1, 1}).au({3, 4}),
       .decoded =
           [](const Places& p) {
             // The reply holds {1, 1} and then {3, 4}; reading the second array from the wrong
             // position would put a wrong number into words2.
             EXPECT_EQ(p.words[0], 1u);
             EXPECT_EQ(p.words[1], 1u);
             EXPECT_EQ(p.words2[0], 3u);
             EXPECT_EQ(p.words2[1], 4u);
           },
       .driver = "MRV_FindFreeCards",
       .driver_args =
           [](Places& p) {
             // The count is on the wire three times but reaches the driver once, ahead of both
             // pointers.
             return Args{N(2), P(p.words), P(p.words2)};
           }},
      {.name = "OpenSpecifiedCard",
       .call = [](uint32_t s, Places& p) { return KORVA_OpenSpecifiedCard(s, 1, 5, &p.u[0]); },
       .id = 0x10011,
       .request = Wire().u(1).u(5),
       .reply = Wire().u(2),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 2u); },
       .driver = "MRV_OpenSpecifiedCard",
       .driver_args =
           [](Places& p) {
             // Bus 1 and slot 5 differ, so passing them in the wrong order fails here as well as
             // in the request.
             return Args{N(1), N(5), P(&p.u[0])};
           }},
      {.name = "OpenSpecifiedCardForRead",
       .call = [](uint32_t s,
                  Places& p) { return KORVA_OpenSpecifiedCardForRead(s, 1, 5, &p.u[0]); },
       .id = 0x10034,
       .request = Wire().u(1).u(5),
       .reply = Wire().u(2),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 2u); },
       .local_return = 0x2004},
      {.name = "CloseSpecifiedCard",
       .call = [](uint32_t s, Places&) { return KORVA_CloseSpecifiedCard(s, 2); },
       .id = 0x10008,
       .request = Wire().u(2),
       .driver = "MRV_CloseSpecifiedCard",
       .driver_args = [](Places&) { return Args{N(2)}; }},
      {.name = "CardId",
       .call = [](uint32_t s, Places& p) { return KORVA_CardId(s, 3, p.text, 256); },
       .id = 0x10000,
       .request = Wire().u(3).u(256),
       .reply = Wire().text("KORVA,SIM-40-110,3"),
       .decoded = [](const Places& p) { EXPECT_STREQ(p.text, "KORVA,SIM-40-110,3"); },
       .driver = "MRV_CardId",
       .driver_args =
           [](Places&) {
             // The 256 of the call is missing from this list because the driver function takes no
             // length. That is the reason the text has to land in the library's buffer first.
             return Args{N(3), Scratch()};
           }},
      {.name = "CardLoc",
       .call = [](uint32_t s, Places& p) { return KORVA_CardLoc(s, 3, &p.u[0], &p.u[1]); },
       .id = 0x10001,
       .request = Wire().u(3),
       .reply = Wire().u(1).u(7),
       .decoded =
           [](const Places& p) {
             // The values 1 and 7 tell bus from slot; equal ones would let swapped outputs pass.
             EXPECT_EQ(p.u[0], 1u);
             EXPECT_EQ(p.u[1], 7u);
           },
       .driver = "MRV_CardLoc",
       .driver_args =
           [](Places& p) {
             return Args{N(3), P(&p.u[0]), P(&p.u[1])};
           }},
      {.name = "CardOpsCount",
       .call = [](uint32_t s, Places& p) { return KORVA_CardOpsCount(s, 3, &p.u[0]); },
       .id = 0x10002,
       .request = Wire().u(3),
       .reply = Wire().u(99),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 99u); },
       .local_return = 0x2002},
      {.name = "Diagnostic",
       .call = [](uint32_t s, Places& p) { return KORVA_Diagnostic(s, 3, p.text, 100); },
       .id = 0x1000A,
       .request = Wire().u(3).u(100),
       .reply = Wire().text("No faults found."),
       .decoded = [](const Places& p) { EXPECT_STREQ(p.text, "No faults found."); },
       .driver = "MRV_Diagnostic",
       .driver_args =
           [](Places&) {
             return Args{N(3), Scratch()};
           }},
      {.name = "Status",
       .call = [](uint32_t s, Places&) { return KORVA_Status(s, 3); },
       .id = 0x10017,
       .request = Wire().u(3),
       .reply = Wire().u(0x04000000),
       .remote_return = 0x04000000,
       .driver = "MRV_Status",
       .driver_args = [](Places&) { return Args{N(3)}; },
       .value = true},
      {.name = "EnumerateSubs",
       .call = [](uint32_t s, Places& p) { return KORVA_EnumerateSubs(s, 3, &p.u[0], &p.u[1]); },
       .id = 0x1000B,
       .request = Wire().u(3),
       .reply = Wire().u(2).u(4),
       .decoded =
           [](const Places& p) {
             // Inputs and outputs arrive as 2 and 4, so a reversed pair of output pointers is
             // caught.
             EXPECT_EQ(p.u[0], 2u);
             EXPECT_EQ(p.u[1], 4u);
           },
       .driver = "MRV_EnumerateSubs",
       .driver_args =
           [](Places& p) {
             return Args{N(3), P(&p.u[0]), P(&p.u[1])};
           }},
      {.name = "Version",
       .call = [](uint32_t s, Places&) { return KORVA_Version(s); },
       .id = 0x1001B,
       .reply = Wire().u(200),
       .remote_return = 200,
       .driver = "MRV_Version",
       .value = true},
      {.name = "SetMode",
       .call = [](uint32_t s, Places&) { return KORVA_SetMode(s, 9); },
       .id = 0x10015,
       .request = Wire().u(9),
       .reply = Wire().u(1),
       .remote_return = 1,
       .driver = "MRV_SetMode",
       .driver_args = [](Places&) { return Args{N(9)}; },
       .value = true},
      {.name = "SubInfo",
       .call = [](uint32_t s,
                  Places& p) { return KORVA_SubInfo(s, 1, 2, 1, &p.u[0], &p.u[1], &p.u[2]); },
       .id = 0x10018,
       .request = Wire().u(1).u(2).b(1),
       .reply = Wire().u(4).u(1).u(16),
       .decoded =
           [](const Places& p) {
             // The three outputs are 4, 1 and 16, no two alike, which pins each one to its
             // position in the reply.
             EXPECT_EQ(p.u[0], 4u);
             EXPECT_EQ(p.u[1], 1u);
             EXPECT_EQ(p.u[2], 16u);
           },
       .driver = "MRV_SubInfo",
       .driver_args =
           [](Places& p) { return Args{N(1), N(2), N(1), P(&p.u[0]), P(&p.u[1]), P(&p.u[2])}; }},
      {.name = "SubType",
       .call = [](uint32_t s, Places& p) { return KORVA_SubType(s, 1, 2, 1, p.text, 64); },
       .id = 0x1001A,
       .request = Wire().u(1).u(2).b(1).u(64),
       .reply = Wire().text("SWITCH(16)"),
       .decoded = [](const Places& p) { EXPECT_STREQ(p.text, "SWITCH(16)"); },
       .driver = "MRV_SubType",
       .driver_args =
           [](Places&) {
             // Only three inputs go to the driver; the length of 64 stays in the library, as with
             // CardId.
             return Args{N(1), N(2), N(1), Scratch()};
           }},
      {.name = "SubStatus",
       .call = [](uint32_t s, Places&) { return KORVA_SubStatus(s, 1, 2); },
       .id = 0x10019,
       .request = Wire().u(1).u(2),
       .reply = Wire().u(0x00040000),
       .remote_return = 0x00040000,
       .driver = "MRV_SubStatus",
       .driver_args =
           [](Places&) {
             // Status words are values, so a local call returns the driver's 7 and the session is
             // expected to hold no error.
             return Args{N(1), N(2)};
           },
       .value = true},
      {.name = "SubAttribute",
       .call = [](uint32_t s, Places& p) { return KORVA_SubAttribute(s, 1, 2, 0, 4, &p.u[0]); },
       .id = 0x1002F,
       .request = Wire().u(1).u(2).b(0).u(4),
       .reply = Wire().u(16),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 16u); },
       .driver = "MRV_SubAttribute",
       .driver_args =
           [](Places& p) {
             // Passes 0 for output where SubInfo and SubType pass 1, so between them the cases
             // cover both settings of that argument.
             return Args{N(1), N(2), N(0), N(4), P(&p.u[0])};
           }},
      {.name = "ClosureLimit",
       .call = [](uint32_t s, Places& p) { return KORVA_ClosureLimit(s, 1, 2, &p.u[0]); },
       .id = 0x10009,
       .request = Wire().u(1).u(2),
       .reply = Wire().u(8),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 8u); },
       .driver = "MRV_ClosureLimit",
       .driver_args =
           [](Places& p) {
             // ClosureLimit and SettleTime have the same parameters. The id, 0x10009 against
             // 0x10016, and the driver's name are what show one wired up as the other.
             return Args{N(1), N(2), P(&p.u[0])};
           }},
      {.name = "SettleTime",
       .call = [](uint32_t s, Places& p) { return KORVA_SettleTime(s, 1, 2, &p.u[0]); },
       .id = 0x10016,
       .request = Wire().u(1).u(2),
       .reply = Wire().u(1000),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1000u); },
       .driver = "MRV_SettleTime",
       .driver_args =
           [](Places& p) {
             return Args{N(1), N(2), P(&p.u[0])};
           }},
      {.name = "ClearAll",
       .call = [](uint32_t s, Places&) { return KORVA_ClearAll(s); },
       .id = 0x10003,
       .driver = "MRV_ClearAll"},
      {.name = "ClearCard",
       .call = [](uint32_t s, Places&) { return KORVA_ClearCard(s, 1); },
       .id = 0x10004,
       .request = Wire().u(1),
       .driver = "MRV_ClearCard",
       .driver_args = [](Places&) { return Args{N(1)}; }},
      {.name = "ClearSub",
       .call = [](uint32_t s, Places&) { return KORVA_ClearSub(s, 1, 2); },
       .id = 0x10006,
       .request = Wire().u(1).u(2),
       .driver = "MRV_ClearSub",
       .driver_args =
           [](Places&) {
             // ClearMask takes the same two numbers, so again the id and the driver function
             // separate the two cases.
             return Args{N(1), N(2)};
           }},
      {.name = "OpBit",
       .call = [](uint32_t s, Places&) { return KORVA_OpBit(s, 1, 2, 3, 1); },
       .id = 0x1000E,
       .request = Wire().u(1).u(2).u(3).b(1),
       .driver = "MRV_OpBit",
       .driver_args =
           [](Places&) {
             // Card, sub and bit are 1, 2 and 3, so exchanging any two of these fails the
             // comparison.
             return Args{N(1), N(2), N(3), N(1)};
           }},
      {.name = "ViewBit",
       .call = [](uint32_t s, Places& p) { return KORVA_ViewBit(s, 1, 2, 3, &p.u[0]); },
       .id = 0x1001C,
       .request = Wire().u(1).u(2).u(3),
       .reply = Wire().b(1),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1u); },
       .driver = "MRV_ViewBit",
       .driver_args =
           [](Places& p) {
             return Args{N(1), N(2), N(3), P(&p.u[0])};
           }},
      {.name = "WriteSub",
       .call = [](uint32_t s, Places&) { return KORVA_WriteSub(s, 1, 2, kData, 2); },
       .id = 0x10024,
       .request = Wire().u(1).u(2).au({0x11, 0x22}),
       .driver = "MRV_WriteSub",
       .driver_args =
           [](Places&) {
             // The count of 2 is seen only as the length of the array in the request; the driver
             // gets the address of kData and nothing about its length.
             return Args{N(1), N(2), P(kData)};
           }},
      {.name = "ViewSub",
       .call = [](uint32_t s, Places& p) { return KORVA_ViewSub(s, 1, 2, p.words, 2); },
       .id = 0x10021,
       .request = Wire().u(1).u(2).u(2),
       .reply = Wire().au({0xA5, 0x5A}),
       .decoded =
           [](const Places& p) {
             // 0xA5 and 0x5A are different words, so the order within the array is checked as well
             // as the contents.
             EXPECT_EQ(p.words[0], 0xA5u);
             EXPECT_EQ(p.words[1], 0x5Au);
           },
       .driver = "MRV_ViewSub",
       .driver_args =
           [](Places&) {
             // The driver may be asked for the sub-unit's size before this call. The local test
             // allows for that and compares only the last call with this list.
             return Args{N(1), N(2), Scratch()};
           }},
      {.name = "OpCrosspoint",
       .call = [](uint32_t s, Places&) { return KORVA_OpCrosspoint(s, 2, 1, 3, 4, 1); },
       .id = 0x1000F,
       .request = Wire().u(2).u(1).u(3).u(4).b(1),
       .driver = "MRV_OpCrosspoint",
       .driver_args =
           [](Places&) {
             // Card 2 and sub 1 are in reverse of the usual numbers, and row 3 and column 4
             // differ, so neither pair can be exchanged unnoticed.
             return Args{N(2), N(1), N(3), N(4), N(1)};
           }},
      {.name = "ViewCrosspoint",
       .call = [](uint32_t s, Places& p) { return KORVA_ViewCrosspoint(s, 2, 1, 3, 4, &p.u[0]); },
       .id = 0x1001D,
       .request = Wire().u(2).u(1).u(3).u(4),
       .reply = Wire().b(1),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1u); },
       .driver = "MRV_ViewCrosspoint",
       .driver_args =
           [](Places& p) {
             return Args{N(2), N(1), N(3), N(4), P(&p.u[0])};
           }},
      {.name = "OpSwitch",
       .call = [](uint32_t s,
                  Places& p) { return KORVA_OpSwitch(s, 2, 1, 0, 1, 3, 4, 1, &p.u[0]); },
       .id = 0x10030,
       .request = Wire().u(2).u(1).u(0).u(1).u(3).u(4).u(1),
       .reply = Wire().b(1),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1u); },
       .driver = "MRV_OpSwitch",
       .driver_args =
           [](Places& p) { return Args{N(2), N(1), N(0), N(1), N(3), N(4), N(1), P(&p.u[0])}; }},
      {.name = "ReadBit",
       .call = [](uint32_t s, Places& p) { return KORVA_ReadBit(s, 1, 1, 5, &p.u[0]); },
       .id = 0x10012,
       .request = Wire().u(1).u(1).u(5),
       .reply = Wire().b(1),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1u); },
       .driver = "MRV_ReadBit",
       .driver_args =
           [](Places& p) {
             return Args{N(1), N(1), N(5), P(&p.u[0])};
           }},
      {.name = "ReadSub",
       .call = [](uint32_t s, Places& p) { return KORVA_ReadSub(s, 1, 1, &p.u[0]); },
       .id = 0x10014,
       .request = Wire().u(1).u(1),
       .reply = Wire().u(0xF0),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 0xF0u); },
       .driver = "MRV_ReadSub",
       .driver_args =
           [](Places&) {
             // Reads one word, yet still through the library's buffer, because the driver function
             // is given no capacity here either.
             return Args{N(1), N(1), Scratch()};
           }},
      {.name = "ClearMask",
       .call = [](uint32_t s, Places&) { return KORVA_ClearMask(s, 1, 2); },
       .id = 0x10005,
       .request = Wire().u(1).u(2),
       .driver = "MRV_ClearMask",
       .driver_args =
           [](Places&) {
             return Args{N(1), N(2)};
           }},
      {.name = "MaskBit",
       .call = [](uint32_t s, Places&) { return KORVA_MaskBit(s, 1, 2, 3, 1); },
       .id = 0x1000C,
       .request = Wire().u(1).u(2).u(3).b(1),
       .driver = "MRV_MaskBit",
       .driver_args =
           [](Places&) {
             // Same arguments as OpBit on purpose: id 0x1000C instead of 0x1000E and the driver's
             // name must make the difference between masking a bit and operating it.
             return Args{N(1), N(2), N(3), N(1)};
           }},
      {.name = "MaskCrosspoint",
       .call = [](uint32_t s, Places&) { return KORVA_MaskCrosspoint(s, 2, 1, 3, 4, 1); },
       .id = 0x1000D,
       .request = Wire().u(2).u(1).u(3).u(4).b(1),
       .driver = "MRV_MaskCrosspoint",
       .driver_args =
           [](Places&) {
             // Mirrors OpCrosspoint in the same way, with id 0x1000D in place of 0x1000F.
             return Args{N(2), N(1), N(3), N(4), N(1)};
           }},
      {.name = "ViewMaskBit",
       .call = [](uint32_t s, Places& p) { return KORVA_ViewMaskBit(s, 1, 2, 3, &p.u[0]); },
       .id = 0x1001F,
       .request = Wire().u(1).u(2).u(3),
       .reply = Wire().b(1),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1u); },
       .driver = "MRV_ViewMaskBit",
       .driver_args =
           [](Places& p) {
             // Compare ViewBit: the request is identical and the id is 0x1001F instead of 0x1001C.
             return Args{N(1), N(2), N(3), P(&p.u[0])};
           }},
      {.name = "ViewMaskCrosspoint",
       .call = [](uint32_t s,
                  Places& p) { return KORVA_ViewMaskCrosspoint(s, 2, 1, 3, 4, &p.u[0]); },
       .id = 0x10020,
       .request = Wire().u(2).u(1).u(3).u(4),
       .reply = Wire().b(1),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1u); },
       .local_return = 0x2002},
      {.name = "WriteMask",
       .call = [](uint32_t s, Places&) { return KORVA_WriteMask(s, 1, 2, kData, 2); },
       .id = 0x10023,
       .request = Wire().u(1).u(2).au({0x11, 0x22}),
       .driver = "MRV_WriteMask",
       .driver_args =
           [](Places&) {
             // As for WriteSub, the driver must see the address of kData itself.
             return Args{N(1), N(2), P(kData)};
           }},
      {.name = "ViewMask",
       .call = [](uint32_t s, Places& p) { return KORVA_ViewMask(s, 1, 2, p.words, 2); },
       .id = 0x1001E,
       .request = Wire().u(1).u(2).u(2),
       .reply = Wire().au({0x3, 0x0}),
       .decoded =
           [](const Places& p) {
             EXPECT_EQ(p.words[0], 0x3u);
             EXPECT_EQ(p.words[1], 0x0u);
           },
       .driver = "MRV_ViewMask",
       .driver_args =
           [](Places&) {
             return Args{N(1), N(2), Scratch()};
           }},
      {.name = "ReadCal",
       .call = [](uint32_t s, Places& p) { return KORVA_ReadCal(s, 3, 3, 0, &p.u[0]); },
       .id = 0x10013,
       .request = Wire().u(3).u(3).u(0),
       .reply = Wire().u(1234),
       .decoded = [](const Places& p) { EXPECT_EQ(p.u[0], 1234u); },
       .driver = "MRV_ReadCal",
       .driver_args =
           [](Places& p) {
             return Args{N(3), N(3), N(0), P(&p.u[0])};
           }},
      {.name = "WriteCal",
       .call = [](uint32_t s, Places&) { return KORVA_WriteCal(s, 3, 3, 0, 77); },
       .id = 0x10022,
       .request = Wire().u(3).u(3).u(0).u(77),
       .driver = "MRV_WriteCal",
       .driver_args =
           [](Places&) {
             // The 77 is expected as an integer; ReadCal has a pointer in this position, so mixing
             // up the two signatures fails.
             return Args{N(3), N(3), N(0), N(77)};
           }},
      {.name = "ReadCalFP",
       .call = [](uint32_t s, Places& p) { return KORVA_ReadCalFP(s, 3, 3, 1, 0, 3, p.values); },
       .id = 0x10036,
       .request = Wire().u(3).u(3).u(1).u(0).u(3),
       .reply = Wire().ad({1.5, 2.25, -3.0}),
       .decoded =
           [](const Places& p) {
             // Plain equality is right for these doubles: 1.5, 2.25 and -3.0 have exact binary
             // forms and are copied, not computed.
             EXPECT_EQ(p.values[0], 1.5);
             EXPECT_EQ(p.values[1], 2.25);
             EXPECT_EQ(p.values[2], -3.0);
           },
       .driver = "MRV_ReadCalFP",
       .driver_args = [](Places& p) { return Args{N(3), N(3), N(1), N(0), N(3), P(p.values)}; }},
      {.name = "WriteCalFP",
       .call = [](uint32_t s, Places&) { return KORVA_WriteCalFP(s, 3, 3, 1, 0, 2, kValues); },
       .id = 0x10035,
       .request = Wire().u(3).u(3).u(1).u(0).ad({0.5, 1.25}),
       .driver = "MRV_WriteCalFP",
       .driver_args = [](Places&) { return Args{N(3), N(3), N(1), N(0), N(2), P(kValues)}; }},
      {.name = "ReadCalDate",
       .call = [](uint32_t s,
                  Places& p) { return KORVA_ReadCalDate(s, 3, 3, 0, &p.u[0], &p.u[1], &p.u[2]); },
       .id = 0x10038,
       .request = Wire().u(3).u(3).u(0),
       .reply = Wire().u(2026).u(349).u(365),
       .decoded =
           [](const Places& p) {
             // Three different numbers fix the order of the date's outputs, without saying
             // anything about how a caller should read them.
             EXPECT_EQ(p.u[0], 2026u);
             EXPECT_EQ(p.u[1], 349u);
             EXPECT_EQ(p.u[2], 365u);
           },
       .driver = "MRV_ReadCalDate",
       .driver_args =
           [](Places& p) { return Args{N(3), N(3), N(0), P(&p.u[0]), P(&p.u[1]), P(&p.u[2])}; }},
      {.name = "WriteCalDate",
       .call = [](uint32_t s, Places&) { return KORVA_WriteCalDate(s, 3, 3, 0, 180); },
       .id = 0x10037,
       .request = Wire().u(3).u(3).u(0).u(180),
       .driver = "MRV_WriteCalDate",
       .driver_args =
           [](Places&) {
             // The single 180 is passed on as given; nothing on either path splits it into the
             // three parts that ReadCalDate returns.
             return Args{N(3), N(3), N(0), N(180)};
           }},
      {.name = "SetCalPoint",
       .call = [](uint32_t s, Places&) { return KORVA_SetCalPoint(s, 3, 3, 2); },
       .id = 0x1003B,
       .request = Wire().u(3).u(3).u(2),
       .local_return = 0x2002},
      {.name = "AttenType",
       .call = [](uint32_t s, Places& p) { return KORVA_AttenType(s, 3, 1, p.text, 64); },
       .id = 0x10025,
       .request = Wire().u(3).u(1).u(64),
       .reply = Wire().text("ATTEN(5)"),
       .decoded = [](const Places& p) { EXPECT_STREQ(p.text, "ATTEN(5)"); },
       .driver = "MRV_AttenType",
       .driver_args =
           [](Places&) {
             return Args{N(3), N(1), Scratch()};
           }},
      {.name = "AttenInfo",
       .call = [](uint32_t s,
                  Places& p) { return KORVA_AttenInfo(s, 3, 1, &p.u[0], &p.u[1], &p.f[0]); },
       .id = 0x10026,
       .request = Wire().u(3).u(1),
       .reply = Wire().u(5).u(32).f(0.5f),
       .decoded =
           [](const Places& p) {
             // Two integers are followed by a float, so this case also checks that the decoder
             // changes type in the middle of a reply. The 0.5 is exact in binary.
             EXPECT_EQ(p.u[0], 5u);
             EXPECT_EQ(p.u[1], 32u);
             EXPECT_EQ(p.f[0], 0.5f);
           },
       .driver = "MRV_AttenInfo",
       .driver_args =
           [](Places& p) {
             return Args{N(3), N(1), P(&p.u[0]), P(&p.u[1]), P(&p.f[0])};
           }},
      {.name = "AttenSetAttenuation",
       .call = [](uint32_t s, Places&) { return KORVA_AttenSetAttenuation(s, 3, 1, 12.5f); },
       .id = 0x10027,
       .request = Wire().u(3).u(1).f(12.5f),
       .driver = "MRV_AttenSetAttenuation",
       .driver_args =
           [](Places&) {
             // F expects a float; a double would be expected with D, as for PsuSetVoltage.
             return Args{N(3), N(1), F(12.5f)};
           }},
      {.name = "AttenGetAttenuation",
       .call = [](uint32_t s, Places& p) { return KORVA_AttenGetAttenuation(s, 3, 1, &p.f[0]); },
       .id = 0x10028,
       .request = Wire().u(3).u(1),
       .reply = Wire().f(6.0f),
       .decoded = [](const Places& p) { EXPECT_EQ(p.f[0], 6.0f); },
       .driver = "MRV_AttenGetAttenuation",
       .driver_args =
           [](Places& p) {
             return Args{N(3), N(1), P(&p.f[0])};
           }},
      {.name = "AttenPadValue",
       .call = [](uint32_t s, Places& p) { return KORVA_AttenPadValue(s, 3, 1, 2, &p.f[0]); },
       .id = 0x10029,
       .request = Wire().u(3).u(1).u(2),
       .reply = Wire().f(1.0f),
       .decoded = [](const Places& p) { EXPECT_EQ(p.f[0], 1.0f); },
       .driver = "MRV_AttenPadValue",
       .driver_args =
           [](Places& p) {
             return Args{N(3), N(1), N(2), P(&p.f[0])};
           }},
      {.name = "PsuType",
       .call = [](uint32_t s, Places& p) { return KORVA_PsuType(s, 3, 2, p.text, 64); },
       .id = 0x1002A,
       .request = Wire().u(3).u(2).u(64),
       .reply = Wire().text("PSU(24V)"),
       .decoded = [](const Places& p) { EXPECT_STREQ(p.text, "PSU(24V)"); },
       .driver = "MRV_PsuType",
       .driver_args =
           [](Places&) {
             return Args{N(3), N(2), Scratch()};
           }},
      {.name = "PsuInfo",
       .call =
           [](uint32_t s, Places& p) {
             // Integer and double outputs go to separate arrays, so the places interleave: u[0],
             // d[0], d[1], u[1], u[2]. The checks in decoded and the pointers in driver_args have
             // to keep this same order.
             return KORVA_PsuInfo(s, 3, 2, &p.u[0], &p.d[0], &p.d[1], &p.u[1], &p.u[2]);
           },
       .id = 0x1002B,
       .request = Wire().u(3).u(2),
       .reply = Wire().u(6).d(24.0).d(1.5).u(12).u(1),
       .decoded =
           [](const Places& p) {
             // The values 6, 24.0, 1.5, 12 and 1 are all different, so each output is tied to its
             // own position.
             EXPECT_EQ(p.u[0], 6u);
             EXPECT_EQ(p.d[0], 24.0);
             EXPECT_EQ(p.d[1], 1.5);
             EXPECT_EQ(p.u[1], 12u);
             EXPECT_EQ(p.u[2], 1u);
           },
       .driver = "MRV_PsuInfo",
       .driver_args =
           [](Places& p) {
             return Args{N(3), N(2), P(&p.u[0]), P(&p.d[0]), P(&p.d[1]), P(&p.u[1]), P(&p.u[2])};
           }},
      {.name = "PsuSetVoltage",
       .call = [](uint32_t s, Places&) { return KORVA_PsuSetVoltage(s, 3, 2, 5.25); },
       .id = 0x1002C,
       .request = Wire().u(3).u(2).d(5.25),
       .driver = "MRV_PsuSetVoltage",
       .driver_args =
           [](Places&) {
             // 5.25 is exact in binary, so the bits the driver receives can be compared without a
             // tolerance.
             return Args{N(3), N(2), D(5.25)};
           }},
      {.name = "PsuGetVoltage",
       .call = [](uint32_t s, Places& p) { return KORVA_PsuGetVoltage(s, 3, 2, &p.d[0]); },
       .id = 0x1002D,
       .request = Wire().u(3).u(2),
       .reply = Wire().d(5.25),
       .decoded = [](const Places& p) { EXPECT_EQ(p.d[0], 5.25); },
       .driver = "MRV_PsuGetVoltage",
       .driver_args =
           [](Places& p) {
             return Args{N(3), N(2), P(&p.d[0])};
           }},
      {.name = "PsuEnable",
       .call = [](uint32_t s, Places&) { return KORVA_PsuEnable(s, 3, 2, 1); },
       .id = 0x1002E,
       .request = Wire().u(3).u(2).b(1),
       .driver = "MRV_PsuEnable",
       .driver_args =
           [](Places&) {
             return Args{N(3), N(2), N(1)};
           }},
      {.name = "ResInfo",
       .call =
           [](uint32_t s, Places& p) {
             return KORVA_ResInfo(s, 3, 3, &p.d[0], &p.d[1], &p.d[2], &p.d[3], &p.d[4], &p.d[5],
                                  &p.d[6], &p.u[0]);
           },
       .id = 0x1003C,
       .request = Wire().u(3).u(3),
       .reply = Wire().d(1).d(2).d(3).d(4).d(5).d(6).d(7).u(1),
       .decoded =
           [](const Places& p) {
             // The reply carries the doubles 1 to 7, so d[i] must hold i + 1: d[0] is 1 and d[6]
             // is 7. The index is printed with a failure and names the output that went wrong.
             for (int i = 0; i < 7; ++i) EXPECT_EQ(p.d[i], i + 1.0) << i;
             EXPECT_EQ(p.u[0], 1u);
           },
       .driver = "MRV_ResInfo",
       .driver_args =
           [](Places& p) {
             // Pointers d[0] to d[6] must reach the driver in the order of the call, with the
             // integer place last.
             return Args{N(3),       N(3),       P(&p.d[0]), P(&p.d[1]), P(&p.d[2]),
                         P(&p.d[3]), P(&p.d[4]), P(&p.d[5]), P(&p.d[6]), P(&p.u[0])};
           }},
      {.name = "ResGetResistance",
       .call = [](uint32_t s, Places& p) { return KORVA_ResGetResistance(s, 3, 3, &p.d[0]); },
       .id = 0x1003A,
       .request = Wire().u(3).u(3),
       .reply = Wire().d(470.0),
       .decoded = [](const Places& p) { EXPECT_EQ(p.d[0], 470.0); },
       .driver = "MRV_ResGetResistance",
       .driver_args =
           [](Places& p) {
             return Args{N(3), N(3), P(&p.d[0])};
           }},
      {.name = "ResSetResistance",
       .call = [](uint32_t s, Places&) { return KORVA_ResSetResistance(s, 3, 3, 0, 470.0); },
       .id = 0x10039,
       .request = Wire().u(3).u(3).u(0).d(470.0),
       .driver = "MRV_ResSetResistance",
       .driver_args =
           [](Places&) {
             // Mode 0 is an integer and the resistance a double, so the recorded kinds differ as
             // well as the values.
             return Args{N(3), N(3), N(0), D(470.0)};
           }},
  };
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

// Finds a row by name, so the order of the cases need not follow the table. The loop runs over
// references, so the pointer returned refers to the table itself and stays good after the function
// ends.
const korva::CardFunctionInfo* RowOf(const CardCase& c) {
  for (const korva::CardFunctionInfo& row : korva::kCardFunctions) {
    if (row.name == c.name) return &row;
  }
  // Null means that the case's name has no row; callers check for it before they use the result.
  return nullptr;
}

// A row added to the card table without its case here fails this test, not
// silently the coverage.
TEST(CardFunctionCases, EveryRowOfTheCardTableHasExactlyOneCase) {
  const std::vector<CardCase> cases = Cases();
  for (const korva::CardFunctionInfo& row : korva::kCardFunctions) {
    const auto n = std::count_if(cases.begin(), cases.end(),
                                 [&](const CardCase& c) { return c.name == row.name; });
    // A count of 0 is a row without a case, and 2 is a case entered twice.
    EXPECT_EQ(n, 1) << row.name;
  }
  // The reverse check: it catches a case whose row was renamed or removed, which the loop over the
  // rows cannot see.
  for (const CardCase& c : cases) EXPECT_NE(RowOf(c), nullptr) << c.name << " has no row";
  // Catches a name listed twice in the table itself. Two rows of one name with a single case pass
  // both loops, since each row finds one case and the case finds a row, but the sizes are then 1
  // and 2.
  EXPECT_EQ(cases.size(), std::size(korva::kCardFunctions));
}

// Takes the parameter interface alone, not TestWithParam, because KorvaTest already brings the
// GoogleTest base class and a second one would make it ambiguous.
class CardFunctionTest : public KorvaTest, public ::testing::WithParamInterface<CardCase> {};

// Takes the array by reference so that its length is deduced; as a pointer the length would be
// lost. Elements are compared by value with T{}, which serves integers, floating-point numbers and
// characters alike.
template <class T, size_t n>
bool AllZero(const T (&a)[n]) {
  for (const T& v : a) {
    if (v != T{}) return false;
  }
  return true;
}

// Goes member by member, so an array added to Places has to be added here too, or a write to it
// would go unnoticed.
bool Untouched(const Places& p) {
  return AllZero(p.u) && AllZero(p.f) && AllZero(p.d) && AllZero(p.text) && AllZero(p.words) &&
         AllZero(p.words2) && AllZero(p.values);
}

// Puts the kind in front of the bits, so equal bits of different kinds do not match: a pointer of
// kind 'p' with bits 16 reads p:16. Comparing strings also makes a failure show both arguments in
// full.
std::string Show(const FakeArg& a) { return std::string(1, a.kind) + ":" + std::to_string(a.bits); }

TEST_P(CardFunctionTest, RemoteCallPutsItsRequestOnTheWireAndDecodesTheReply) {
  const CardCase& c = GetParam();
  // Declared before the unit because the unit's handler captures it by reference; locals are
  // destroyed in reverse order, so the reply outlives the handler.
  const Bytes reply = Message(0, c.reply.bytes());
  ScriptedUnit unit([&](const Request&) { return reply; });
  const uint32_t sid = ConnectRemote(unit.port());

  Places places;
  EXPECT_EQ(c.call(sid, places), c.remote_return);

  const std::vector<Request> requests = unit.requests();
  // Must stop the test on failure, since the next lines read requests[0]. More than one request
  // would mean that the call also sent something of its own.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, c.id);
  EXPECT_EQ(requests[0].payload, c.request.bytes());
  c.decoded(places);
  // Checked for functions returning a value as well, where a stored code is what tells an error
  // from a legitimate result.
  EXPECT_EQ(SessionError(sid), 0u);

  // The table row of this function carries the same id, kind and local path.
  const korva::CardFunctionInfo* row = RowOf(c);
  // An assertion and not an expectation: the lines below dereference row.
  ASSERT_NE(row, nullptr) << c.name;
  EXPECT_EQ(row->id, c.id);
  EXPECT_EQ(row->kind == korva::ResultKind::Value, c.value);
  if (row->local == korva::LocalPath::Driver) {
    // A null driver is replaced by a text because building a std::string from a null pointer is
    // undefined. A case that lacks its driver name then fails as "(none)" against, for example,
    // "MRV_Status".
    EXPECT_EQ(std::string(c.driver != nullptr ? c.driver : "(none)"), "MRV_" + std::string(c.name));
  } else {
    // A row without a driver path must have a case that names no driver, as SetCalPoint does;
    // otherwise the local test would wait for a call that the table rules out.
    EXPECT_EQ(c.driver, nullptr);
  }
}

TEST_P(CardFunctionTest, UnitFailureStatusIsReturnedAndStoredAndNoOutputIsWritten) {
  const CardCase& c = GetParam();
  constexpr uint32_t kDriverCode = 5;  // a driver code passes the bridge unchanged
  // Answers with the failure code and an empty payload, so there is nothing from which outputs
  // could be filled.
  ScriptedUnit unit([](const Request&) { return Message(kDriverCode, {}); });
  const uint32_t sid = ConnectRemote(unit.port());

  Places places;
  // For Version the result is 0xFFFFFFFF, for ClearCard it is the 5 itself; the next line expects
  // 5 on the session for both.
  EXPECT_EQ(c.call(sid, places), c.value ? kInvalid : kDriverCode);
  EXPECT_EQ(SessionError(sid), kDriverCode);
  // Guards callers who keep earlier results in the same variables: after a failure the places must
  // be as they were before the call.
  EXPECT_TRUE(Untouched(places));
}

TEST_P(CardFunctionTest, LocalCallGoesToItsDriverFunctionWithItsArgumentsInOrder) {
  const CardCase& c = GetParam();
  FakeDriver driver;
  // Nothing below means anything without the fake driver, so the test ends here if it did not
  // load.
  ASSERT_TRUE(driver.loaded());
  driver.Reset(kDriverResult);
  const uint32_t sid = ConnectLocal();

  Places places;
  EXPECT_EQ(c.call(sid, places), c.local_return);

  // What the frame stores on the session: the driver's code, or its own.
  const uint32_t stored = c.value ? (c.driver != nullptr ? 0u : 0x2004u) : c.local_return;
  // Examples of the outcomes: Version returns 7 as a value and stores 0; OpenCardsForRead has no
  // driver function and stores 0x2004; ClearCard returns and stores the driver's 7; CloseCards
  // returns and stores 0.
  EXPECT_EQ(SessionError(sid), stored);

  const std::vector<FakeCall> calls = driver.Calls();
  if (c.driver == nullptr) {
    // calls[0] is read only when the expectation has failed, and then the list is not empty,
    // because GoogleTest evaluates the streamed message on failure alone.
    EXPECT_TRUE(calls.empty()) << calls[0].name;
    return;
  }
  // A whole-sub-unit array first asks the driver for the sub-unit's size.
  ASSERT_GE(calls.size(), 1u);
  // Two calls are the limit: the optional size question and the function itself.
  ASSERT_LE(calls.size(), 2u);
  if (calls.size() == 2) {
    EXPECT_STREQ(calls[0].name, "MRV_SubInfo");
  }
  // The last call is the function under test whether or not a size question came before it. For
  // the SubInfo case the list is expected to hold just that call or one more of the same name.
  const FakeCall& call = calls.back();
  EXPECT_STREQ(call.name, c.driver);
  // Built from the same Places as the call, since the expected pointers are addresses inside it; a
  // fresh Places would give other addresses.
  const Args expected = c.driver_args(places);
  // Stops on a mismatch so that the loop does not compare arguments that the driver call never
  // had.
  ASSERT_EQ(call.argc, static_cast<int>(expected.size()));
  // The bounds are taken as integers because comparing unrelated pointers with < gives no
  // specified result. The range is half open: caller_end is the first address after the structure.
  const auto caller_begin = reinterpret_cast<uintptr_t>(&places);
  const auto caller_end = caller_begin + sizeof places;
  for (size_t i = 0; i < expected.size(); ++i) {
    // The kind 's' exists in expectations only. The recorded argument must be an ordinary pointer,
    // of kind 'p', that lies outside the caller's Places; its exact address is not known
    // beforehand and so is not compared.
    if (expected[i].kind == 's') {
      EXPECT_EQ(call.args[i].kind, 'p') << "argument " << i;
      EXPECT_TRUE(call.args[i].bits < caller_begin || call.args[i].bits >= caller_end)
          << "argument " << i << " is the caller's buffer";
    } else {
      EXPECT_EQ(Show(call.args[i]), Show(expected[i])) << "argument " << i;
    }
  }
}

// Texts and arrays at and beyond the caller's capacity: the capacity goes to
// the unit, and what comes back fills the buffer and never more.
class CapacityTest : public KorvaTest {
 protected:
  // Sets up a unit that gives the same successful reply to each request and returns the SID of a
  // session connected to it.
  uint32_t Answering(const Wire& payload) {
    const Bytes reply = Message(0, payload.bytes());
    // The reply is captured by copy because it is local to this function, while the handler goes
    // on answering after the function has returned.
    unit_ = std::make_unique<ScriptedUnit>([reply](const Request&) { return reply; });
    return ConnectRemote(unit_->port());
  }
  // Held by the fixture so that the unit is still there when the test body makes its calls and
  // reads the recorded requests.
  std::unique_ptr<ScriptedUnit> unit_;
};

TEST_F(CapacityTest, TextThatFillsTheBufferExactlyArrivesWhole) {
  const uint32_t sid = Answering(Wire().text("0123456"));  // 7 characters + terminator
  char text[12];
  // Fills the array with a visible mark, so a byte written past the stated capacity can be seen.
  std::memset(text, 'x', sizeof text);
  // The capacity given is 8 although the array has 12 places: seven characters and the terminator
  // use up text[0] to text[7].
  EXPECT_EQ(KORVA_CardId(sid, 1, text, 8), 0u);
  EXPECT_STREQ(text, "0123456");
  // The first byte after the stated capacity must still hold its mark.
  EXPECT_EQ(text[8], 'x');
  // The 8 has to be in the request as passed, not reduced by one for the terminator.
  EXPECT_EQ(unit_->requests()[0].payload, Wire().u(1).u(8).bytes());
}

TEST_F(CapacityTest, LongerTextIsCutToTheBuffer) {
  // Sixteen characters for a capacity of 8, as from a unit that takes no notice of the length in
  // the request.
  const uint32_t sid = Answering(Wire().text("0123456789ABCDEF"));
  char text[12];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(KORVA_Diagnostic(sid, 1, text, 8), 0u);
  // Seven characters are kept and text[7] takes the terminator, so the cut text is still a valid C
  // string; the call counts as a success.
  EXPECT_STREQ(text, "0123456");
  EXPECT_EQ(text[8], 'x');
}

TEST_F(CapacityTest, ArraysFillAtMostTheirCount) {
  const uint32_t sid = Answering(Wire().au({1, 2, 3, 4}));
  // The last two words start with a mark so that the second call can show it leaves them alone.
  uint32_t words[4] = {0, 0, 0xEE, 0xEE};
  EXPECT_EQ(KORVA_ViewSub(sid, 1, 1, words, 4), 0u);  // at capacity
  EXPECT_EQ(words[3], 4u);
  // The first call filled all four words, so the marks are set again before the shorter one.
  words[2] = words[3] = 0xEE;
  // Four words arrive for a count of 2: the first two are stored, the other two are dropped, and
  // the call still returns 0.
  EXPECT_EQ(KORVA_ViewMask(sid, 1, 1, words, 2), 0u);  // beyond it
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 0xEEu);
  EXPECT_EQ(words[3], 0xEEu);
  // Index 1 is the second request, the ViewMask call. Its last word is the caller's count of 2,
  // not the four words that came back.
  EXPECT_EQ(unit_->requests()[1].payload, Wire().u(1).u(1).u(2).bytes());
}

// Both arrays arrive in one reply, so the unit sends at most the requested
// number of each (a longer first array would shift the second one).
TEST_F(CapacityTest, FreeCardsFillTheRequestedNumberAndNoMore) {
  const uint32_t sid = Answering(Wire().au({1, 2}).au({5, 3}));
  // Each array has a third, marked element beyond the count of 2 passed below.
  uint32_t buses[3] = {0, 0, 0xEE}, slots[3] = {0, 0, 0xEE};
  EXPECT_EQ(KORVA_FindFreeCards(sid, 2, buses, slots), 0u);
  // Checks the second element of both arrays, the one next to the limit; slots[1] being 3 also
  // shows that the second array was read from its proper start.
  EXPECT_EQ(buses[1], 2u);
  EXPECT_EQ(slots[1], 3u);
  EXPECT_EQ(buses[2], 0xEEu);
  EXPECT_EQ(slots[2], 0xEEu);
}

TEST_F(CapacityTest, CalibrationValuesFillAtMostTheirCount) {
  const uint32_t sid = Answering(Wire().ad({0.5, 1.5, 2.5}));
  // The -1 is the mark here, a value that the reply does not contain.
  double values[3] = {0, 0, -1};
  EXPECT_EQ(KORVA_ReadCalFP(sid, 1, 1, 0, 0, 2, values), 0u);
  EXPECT_EQ(values[0], 0.5);
  EXPECT_EQ(values[1], 1.5);
  // The third value, 2.5, was in the reply but lies beyond the count of 2, so the mark must
  // remain.
  EXPECT_EQ(values[2], -1.0);
}

// Uses the case's name as the test's suffix, so one function can be picked with a filter.
// GoogleTest wants these names unique and made of letters, digits and underscores, which a new
// case's name has to respect.
INSTANTIATE_TEST_SUITE_P(EveryCardFunction, CardFunctionTest, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korva_test
