// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Load and unload of the shared library: the loader runs these once per
// process, after the bridge library's own constructor and before its
// destructor, since this library depends on it.
#include "cardapi/src/card_api_state.h"

namespace {

__attribute__((constructor)) void LoadCardLibrary() { korva::Attach(); }
__attribute__((destructor)) void UnloadCardLibrary() { korva::Detach(); }

}  // namespace
