// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// UnitApi: every call of the bridge and card libraries that the front ends
// and the rack make, behind one small interface, so that they run against
// the real libraries in the programs (LibraryUnitApi, the one place that
// calls tavren.h and korva.h) and against scripted fakes in tests
// (client/tests/fake_unit_api.h). Each method is one export of tavren.h or
// korva.h with the same arguments and result; the typed layer above it
// (session.h, card.h, discovery.h) is what callers use.
//
// Thread safety: LibraryUnitApi holds no state of its own; its calls are
// the libraries' (tavren.h, korva.h), safe from any thread.
#ifndef CLIENT_UNIT_API_H_
#define CLIENT_UNIT_API_H_

#include <tavren.h>

#include <cstdint>
#include <string>

namespace orvalis::client {

class UnitApi {
 public:
  virtual ~UnitApi() = default;

  // Whether this process may send beyond loopback (a lab-only build outside
  // a private network may not); when not, why.
  virtual bool MayReachNetwork(std::string* why) = 0;

  // Bridge: discovery, sessions and messages.
  virtual uint32_t EchoBroadcast(uint32_t port, int32_t window_ms, uint32_t* count) = 0;
  virtual int32_t GetAvailableLXICount() = 0;
  virtual uint32_t GetAvailableLXIEntry(int32_t index, AvailableLXIEntry* entry) = 0;
  virtual uint32_t EchoDirect(const char* host, uint32_t port, uint32_t timeout_ms,
                              AvailableLXIEntry* unit) = 0;
  virtual uint32_t EchoSweep(const char* range, uint32_t port, uint32_t timeout_ms,
                             uint32_t* count) = 0;
  virtual uint32_t DiscoveryServices(const char* service_type, uint32_t window_ms,
                                     uint32_t* count) = 0;
  virtual int32_t LxiServiceGetCount() = 0;
  virtual uint32_t LxiServiceGetInfo(int32_t index, LxiServiceInfo* info) = 0;
  // TAVREN_Ping answered 1.
  virtual bool Ping(const char* host, uint32_t timeout_ms) = 0;
  // One probe of a unit's echo port (TAVREN_EchoProbe), for explaining a
  // search; called from several threads at once, beside pings.
  virtual uint32_t EchoProbe(const char* host, uint32_t port, uint32_t timeout_ms,
                             EchoProbeResult* result) = 0;
  virtual uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) = 0;
  virtual uint32_t Disconnect(uint32_t sid) = 0;
  virtual uint32_t Reconnect(uint32_t sid, uint32_t timeout_ms) = 0;
  // 0 while the session's connection stands, else the code that says it is
  // gone; asks nothing of the unit.
  virtual uint32_t CheckConnection(uint32_t sid) = 0;
  // The code's message, read through a buffer of kMessageCapacity bytes.
  virtual std::string ErrorCodeToMessage(uint32_t code) = 0;

  // Bridge: the unit as a whole.
  virtual int32_t SbVersion(uint32_t sid) = 0;
  virtual uint32_t GetLastErrorCode(uint32_t sid, uint32_t* code) = 0;
  virtual uint32_t SbInfo(uint32_t sid, char* buffer, int32_t size) = 0;
  virtual int32_t GetCountCardType(uint32_t sid, uint32_t card_type) = 0;
  virtual uint32_t DeviceLock(uint32_t sid, uint32_t wait_ms) = 0;
  virtual uint32_t DeviceUnlock(uint32_t sid) = 0;

  // Cards.
  virtual uint32_t CountFreeCards(uint32_t sid, uint32_t* count) = 0;
  virtual uint32_t FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses,
                                 uint32_t* slots) = 0;
  virtual uint32_t OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card) = 0;
  virtual uint32_t OpenSpecifiedCardForRead(uint32_t sid, uint32_t bus, uint32_t slot,
                                            uint32_t* card) = 0;
  virtual uint32_t CloseSpecifiedCard(uint32_t sid, uint32_t card) = 0;
  virtual uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) = 0;
  virtual uint32_t CardOpsCount(uint32_t sid, uint32_t card, uint32_t* count) = 0;
  virtual uint32_t Status(uint32_t sid, uint32_t card) = 0;
  virtual uint32_t Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) = 0;
  virtual uint32_t EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputs,
                                 uint32_t* outputs) = 0;
  virtual uint32_t SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                           uint32_t* type, uint32_t* rows, uint32_t* columns) = 0;
  virtual uint32_t SubStatus(uint32_t sid, uint32_t card, uint32_t sub) = 0;
  virtual uint32_t SettleTime(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* us) = 0;
  virtual uint32_t ClearCard(uint32_t sid, uint32_t card) = 0;
  virtual uint32_t OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                         uint32_t action) = 0;
  // The message of any code a card call returns: the card library's table,
  // which holds the bridge's codes too.
  virtual std::string CallMessage(uint32_t code) = 0;

  // What a card's front panel and the rack read and set.
  virtual uint32_t SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, char* text,
                           uint32_t length) = 0;
  virtual uint32_t ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                           uint32_t count) = 0;
  // Sets every output of a sub-unit at once from `count` words, in
  // ViewSub's layout.
  virtual uint32_t WriteSub(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                            uint32_t count) = 0;
  virtual uint32_t ViewBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                           uint32_t* state) = 0;
  virtual uint32_t OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                uint32_t column, uint32_t action) = 0;
  virtual uint32_t ViewCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                  uint32_t column, uint32_t* state) = 0;
  virtual uint32_t ReadBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                           uint32_t* state) = 0;
  virtual uint32_t ReadSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data) = 0;
  virtual uint32_t AttenInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type,
                             uint32_t* steps, float* step_db) = 0;
  virtual uint32_t AttenSetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float db) = 0;
  virtual uint32_t AttenGetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float* db) = 0;
  virtual uint32_t PsuInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type, double* volts,
                           double* amps, uint32_t* precision, uint32_t* capabilities) = 0;
  virtual uint32_t PsuSetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double volts) = 0;
  virtual uint32_t PsuGetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double* volts) = 0;
  virtual uint32_t PsuEnable(uint32_t sid, uint32_t card, uint32_t sub, uint32_t state) = 0;
  // Minimum, maximum and step (the library's reference value) in ohms, from
  // KORVA_ResInfo; its other values are not passed on.
  virtual uint32_t ResRange(uint32_t sid, uint32_t card, uint32_t sub, double* minimum,
                            double* maximum, double* step) = 0;
  virtual uint32_t ResGetResistance(uint32_t sid, uint32_t card, uint32_t sub, double* ohms) = 0;
  virtual uint32_t ResSetResistance(uint32_t sid, uint32_t card, uint32_t sub, uint32_t mode,
                                    double ohms) = 0;
};

// Buffer sizes and arguments the front ends pass.
inline constexpr int32_t kMessageCapacity = 1000;
inline constexpr uint32_t kIdentityCapacity = 256;
inline constexpr uint32_t kDiagnosticCapacity = 100;
inline constexpr uint32_t kConnectTimeoutMs = 1000;
inline constexpr uint32_t kMaxCards = 40;

// The real libraries, libtavren.so and libkorva.so.
class LibraryUnitApi : public UnitApi {
 public:
  bool MayReachNetwork(std::string* why) override;
  uint32_t EchoBroadcast(uint32_t port, int32_t window_ms, uint32_t* count) override;
  int32_t GetAvailableLXICount() override;
  uint32_t GetAvailableLXIEntry(int32_t index, AvailableLXIEntry* entry) override;
  uint32_t EchoDirect(const char* host, uint32_t port, uint32_t timeout_ms,
                      AvailableLXIEntry* unit) override;
  uint32_t EchoSweep(const char* range, uint32_t port, uint32_t timeout_ms,
                     uint32_t* count) override;
  uint32_t DiscoveryServices(const char* service_type, uint32_t window_ms,
                             uint32_t* count) override;
  int32_t LxiServiceGetCount() override;
  uint32_t LxiServiceGetInfo(int32_t index, LxiServiceInfo* info) override;
  bool Ping(const char* host, uint32_t timeout_ms) override;
  uint32_t EchoProbe(const char* host, uint32_t port, uint32_t timeout_ms,
                     EchoProbeResult* result) override;
  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override;
  uint32_t Disconnect(uint32_t sid) override;
  uint32_t Reconnect(uint32_t sid, uint32_t timeout_ms) override;
  uint32_t CheckConnection(uint32_t sid) override;
  std::string ErrorCodeToMessage(uint32_t code) override;
  int32_t SbVersion(uint32_t sid) override;
  uint32_t GetLastErrorCode(uint32_t sid, uint32_t* code) override;
  uint32_t SbInfo(uint32_t sid, char* buffer, int32_t size) override;
  int32_t GetCountCardType(uint32_t sid, uint32_t card_type) override;
  uint32_t DeviceLock(uint32_t sid, uint32_t wait_ms) override;
  uint32_t DeviceUnlock(uint32_t sid) override;
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override;
  uint32_t FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses, uint32_t* slots) override;
  uint32_t OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card) override;
  uint32_t OpenSpecifiedCardForRead(uint32_t sid, uint32_t bus, uint32_t slot,
                                    uint32_t* card) override;
  uint32_t CloseSpecifiedCard(uint32_t sid, uint32_t card) override;
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override;
  uint32_t CardOpsCount(uint32_t sid, uint32_t card, uint32_t* count) override;
  uint32_t Status(uint32_t sid, uint32_t card) override;
  uint32_t Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) override;
  uint32_t EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputs, uint32_t* outputs) override;
  uint32_t SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, uint32_t* type,
                   uint32_t* rows, uint32_t* columns) override;
  uint32_t SubStatus(uint32_t sid, uint32_t card, uint32_t sub) override;
  uint32_t SettleTime(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* us) override;
  uint32_t ClearCard(uint32_t sid, uint32_t card) override;
  uint32_t OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit, uint32_t action) override;
  std::string CallMessage(uint32_t code) override;
  uint32_t SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, char* text,
                   uint32_t length) override;
  uint32_t ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                   uint32_t count) override;
  uint32_t WriteSub(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                    uint32_t count) override;
  uint32_t ViewBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                   uint32_t* state) override;
  uint32_t OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                        uint32_t action) override;
  uint32_t ViewCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                          uint32_t* state) override;
  uint32_t ReadBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                   uint32_t* state) override;
  uint32_t ReadSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data) override;
  uint32_t AttenInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type, uint32_t* steps,
                     float* step_db) override;
  uint32_t AttenSetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float db) override;
  uint32_t AttenGetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float* db) override;
  uint32_t PsuInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type, double* volts,
                   double* amps, uint32_t* precision, uint32_t* capabilities) override;
  uint32_t PsuSetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double volts) override;
  uint32_t PsuGetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double* volts) override;
  uint32_t PsuEnable(uint32_t sid, uint32_t card, uint32_t sub, uint32_t state) override;
  uint32_t ResRange(uint32_t sid, uint32_t card, uint32_t sub, double* minimum, double* maximum,
                    double* step) override;
  uint32_t ResGetResistance(uint32_t sid, uint32_t card, uint32_t sub, double* ohms) override;
  uint32_t ResSetResistance(uint32_t sid, uint32_t card, uint32_t sub, uint32_t mode,
                            double ohms) override;
};

}  // namespace orvalis::client

#endif  // CLIENT_UNIT_API_H_
