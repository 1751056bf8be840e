// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Hooks the library's state to its load into and unload from a process.
#include "bridge/core/lifecycle.h"

namespace {

__attribute__((constructor)) void OnLoad() { tavren::Attach(); }
__attribute__((destructor)) void OnUnload() { tavren::Detach(); }

}  // namespace
