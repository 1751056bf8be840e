// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cardapi/src/card_api_state.h"

#include <new>

#include "common/dynamic_library.h"

namespace korva {
namespace {

std::atomic<CardApiState*> state{nullptr};

// Attach and detach run from the loader's constructor and destructor hooks,
// which the loader serialises; tests call them from one thread.
int attach_count = 0;
// Counts the state objects made, for the per-thread words.
uint64_t generation = 0;

}  // namespace

std::atomic<uint32_t> module_error{0};

void BindDriverTable(void* library, DriverTable& table) {
  if (library == nullptr) return;
  for (size_t slot = 0; slot < kDriverSlotCount; ++slot) {
    table[slot] = lxi_common::LibraryFunction(library, kDriverFunctionNames[slot]);
  }
}

CardApiState* State() { return state.load(std::memory_order_acquire); }

void Attach(const char* driver_file) {
  if (attach_count == 0) {
    auto* created = new (std::nothrow) CardApiState(++generation);
    if (created != nullptr) {
      if (driver_file != nullptr) created->LoadDriver(driver_file);
      state.store(created, std::memory_order_release);
      module_error.store(0, std::memory_order_relaxed);
    }
  }
  ++attach_count;
}

void Detach() {
  if (attach_count == 1) {
    // Destroying the object unloads the driver.
    delete state.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (attach_count > 0) --attach_count;
}

}  // namespace korva
