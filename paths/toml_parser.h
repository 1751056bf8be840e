// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// toml++, as every file of ours that parses TOML includes it (one way
// only, or its inline functions would differ between files).
//
// The parser checks its own state at many places (TOML_ASSERT_ASSUME). In
// a build with NDEBUG each check is a promise to the compiler that the
// state holds, and a malformed file breaks some of them in the version
// Debian ships: "[&", "s = [}", a date then a space and one digit. A false
// promise lets the compiler build code that does anything. Included
// without NDEBUG and with its assertion doing nothing, each check is
// neither a promise nor an abort: the parser goes on as written and
// reports the mistake, as the fuzzer, under AddressSanitizer, sees it do.
#ifndef PATHS_TOML_PARSER_H_
#define PATHS_TOML_PARSER_H_

#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) static_cast<void>(0)
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#endif  // PATHS_TOML_PARSER_H_
