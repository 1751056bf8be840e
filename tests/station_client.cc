// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// station_client: one client process of a shared rack, for the station's
// lab test and benchmark. It speaks only sarna.h, as any program would.
//
//   station_client RACK hold A B        connect A-B, say "held", wait to be killed
//   station_client RACK cycle N A B...  N rounds: connect then disconnect each pair
//   station_client RACK refuse N A B    N connects of A-B, each expected refused
//   station_client RACK scan N A B...   N scans of the pairs (SARNA_Scan, no dwell)
//
// cycle, refuse and scan print one JSON line: {"done" (for a scan: steps
// visited), "failed", "refused", "held_by", "seconds", "connect_us": [...],
// "first_error"}.

#include <sarna.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string LastError(SarnaRack* rack) {
  std::array<char, 1024> text{};
  SARNA_LastError(rack, text.data(), text.size());
  return text.data();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: station_client RACK hold|cycle|refuse ...\n");
    return 2;
  }
  const std::string mode = argv[2];
  SarnaRack* rack = nullptr;
  std::array<char, 1024> error{};
  if (const uint32_t code = SARNA_Open(argv[1], 0, &rack, error.data(), error.size());
      code != SARNA_OK) {
    std::fprintf(stderr, "station_client: opening %s: 0x%X %s\n", argv[1], code, error.data());
    return 1;
  }
  if (mode == "hold") {
    uint32_t status = 0;
    if (const uint32_t code = SARNA_Connect(rack, argv[3], argv[4], &status); code != SARNA_OK) {
      std::fprintf(stderr, "station_client: connect: 0x%X %s\n", code, LastError(rack).c_str());
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    // Until killed, or stdin closes.
    char byte = 0;
    while (read(0, &byte, 1) > 0) {
    }
    SARNA_Close(rack);
    return 0;
  }
  const int rounds = std::atoi(argv[3]);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 4; i + 1 < argc; i += 2) pairs.emplace_back(argv[i], argv[i + 1]);
  nlohmann::json report = {{"done", 0},         {"failed", 0},
                           {"refused", 0},      {"held_by", 0},
                           {"first_error", ""}, {"connect_us", nlohmann::json::array()}};
  const auto note = [&](const std::string& what) {
    if (report["first_error"] == "") report["first_error"] = what;
  };
  const auto start = Clock::now();
  if (mode == "scan") {
    std::vector<const char*> channels;
    for (const auto& [a, b] : pairs) {
      channels.push_back(a.c_str());
      channels.push_back(b.c_str());
    }
    int steps = 0;
    const auto counted = [](void* context, uint32_t, const char*, const char*) -> uint32_t {
      ++*static_cast<int*>(context);
      return 0;
    };
    for (int round = 0; round < rounds; ++round) {
      uint32_t status = 0;
      if (const uint32_t code =
              SARNA_Scan(rack, channels.data(), static_cast<uint32_t>(pairs.size()), 0, counted,
                         &steps, &status);
          code != SARNA_OK) {
        report["failed"] = report["failed"].get<int>() + 1;
        note("scan: " + std::to_string(code) + " " + LastError(rack));
      }
    }
    report["done"] = steps;
    report["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s\n", report.dump().c_str());
    SARNA_Close(rack);
    return report["failed"].get<int>() == 0 ? 0 : 1;
  }
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [a, b] : pairs) {
      uint32_t status = 0;
      const auto before = Clock::now();
      const uint32_t code = SARNA_Connect(rack, a.c_str(), b.c_str(), &status);
      const auto took =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before);
      if (mode == "refuse") {
        if (code == SARNA_REFUSED) {
          report["refused"] = report["refused"].get<int>() + 1;
          if (status == SARNA_STATUS_HELD_BY &&
              LastError(rack).find("held-by ") != std::string::npos) {
            report["held_by"] = report["held_by"].get<int>() + 1;
            if (report["first_error"] == "") report["first_error"] = LastError(rack);
          }
        } else {
          report["failed"] = report["failed"].get<int>() + 1;
          note("connect " + a + " " + b + " was not refused: " + std::to_string(code));
        }
        continue;
      }
      report["connect_us"].push_back(took.count());
      if (code != SARNA_OK) {
        report["failed"] = report["failed"].get<int>() + 1;
        note("connect " + a + " " + b + ": " + std::to_string(code) + " " + LastError(rack));
        continue;
      }
      if (const uint32_t c = SARNA_Disconnect(rack, a.c_str(), b.c_str(), &status); c != SARNA_OK) {
        report["failed"] = report["failed"].get<int>() + 1;
        note("disconnect " + a + " " + b + ": " + std::to_string(c) + " " + LastError(rack));
        continue;
      }
      report["done"] = report["done"].get<int>() + 1;
    }
  }
  report["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s\n", report.dump().c_str());
  SARNA_Close(rack);
  return report["failed"].get<int>() == 0 ? 0 : 1;
}
