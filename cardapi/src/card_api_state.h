// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// CardApiState: the card library's one state object, and its load and
// unload.
//
// The driver lock is taken only around calls into the local driver (whose
// scratch area it guards, as clang checks), never across a remote call. The
// loaded library is the local card driver; it and the driver table are
// written once, before the object is used by any card call, and only read
// afterwards.
//
// LastCallError is kept per thread, as errno is, so one thread's failure is
// never reported to another.
//
// ModuleError is read and written by every export without a lock: a relaxed
// atomic, where the last writer wins; it only ever holds 0 or 8197.
#ifndef KORVA_CARD_API_STATE_H_
#define KORVA_CARD_API_STATE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "cardapi/src/driver_functions.h"
#include "cardapi/src/opened_cards.h"
#include "common/loaded_library.h"
#include "common/mutex.h"
#include "common/thread_word.h"

namespace korva {

inline constexpr const char* kDriverFileName = "libmorvex.so";

// Looks every slot's name up in a loaded library; a name the library does not
// export leaves its slot empty. A null library binds nothing.
void BindDriverTable(void* library, DriverTable& table);

// Where the driver writes the texts and arrays it is handed without a
// capacity, before they are cut to the caller's. The driver interface bounds
// its texts by a fixed size of 256 bytes (255 characters and the
// terminator); the text area holds four times that, so a driver with a
// longer fixed text still lands inside it, and the copy never reads past its
// last byte. A whole-sub-unit array is as long as the sub-unit's bits, which
// the driver reports (rows times columns): the word area starts at
// kScratchWords and grows to the largest sub-unit seen, so a call allocates
// only the first time it meets a larger sub-unit than any before.
inline constexpr uint32_t kScratchTextBytes = 1024;
inline constexpr uint32_t kScratchWords = 1024;  // 32768 bits
// No sub-unit has more bits than this; a larger report is not believed.
inline constexpr uint32_t kScratchMaxWords = 1u << 20;

struct DriverScratch {
  std::array<char, kScratchTextBytes> text{};
  std::vector<uint32_t> words = std::vector<uint32_t>(kScratchWords);
  uint32_t driver_words = 0;  // words of the current call's array
};

struct LastCallErrorTag {};

class CardApiState {
 public:
  explicit CardApiState(uint64_t generation) : last_call_error(generation) {}
  CardApiState(const CardApiState&) = delete;
  CardApiState& operator=(const CardApiState&) = delete;

  // Loads the driver by file name and fills driver_table from it; run once
  // after creation. A driver that does not load binds nothing.
  void LoadDriver(const char* file_name) {
    driver_library.Load(file_name);
    BindDriverTable(driver_library.handle(), driver_table);
  }

  // LastCallError of the calling thread.
  lxi_common::ThreadWord<LastCallErrorTag> last_call_error;
  lxi_common::LoadedLibrary driver_library;  // unloaded with the state
  lxi_common::Mutex driver_lock;
  DriverScratch scratch GUARDED_BY(driver_lock);
  DriverTable driver_table{};  // bound once at load, then read-only
  OpenedCards opened_cards;    // what each network session opened
};

// The process-wide state: null while the library is not loaded.
CardApiState* State();

// ModuleError: 0, or 8197 after an export found no state.
extern std::atomic<uint32_t> module_error;

// First attach creates the state, loads the driver by file name through the
// library search path and binds it; later attaches only count. Tests pass
// another file name to load a different driver, or none.
void Attach(const char* driver_file = kDriverFileName);

// Last detach destroys the state and unloads the driver; earlier detaches
// only count.
void Detach();

}  // namespace korva

#endif  // KORVA_CARD_API_STATE_H_
