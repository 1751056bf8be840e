// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

/*
 * morvex.h - the local card driver's exports, as the card library binds them.
 *
 * The card library looks each name of morvex_functions.def up in
 * libmorvex.so and calls it with the parameters listed there, in that
 * order; outputs are the caller's own places, except texts and
 * whole-sub-unit arrays (which get no length), which go to the library's
 * scratch area and are then cut to the caller's buffer. Every function
 * returns 0 or a driver code 1..39, except MRV_OpenCards, MRV_Status,
 * MRV_SubStatus, MRV_SetMode and MRV_Version, which return their value, and
 * MRV_CloseCards, whose result is not used. Text functions get no buffer
 * length: the driver writes at most its own fixed text size. Booleans are
 * 32-bit values.
 *
 * The card library calls these with its locks held: one call at a time.
 */
#ifndef KORVA_MORVEX_H_
#define KORVA_MORVEX_H_

#include <stdint.h>

#if defined(__GNUC__)
#define MRV_API __attribute__((visibility("default")))
#else
#define MRV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One declaration per function of the driver's list. */
#define MORVEX_FUNCTION(name, parameters, arguments) MRV_API uint32_t MRV_##name parameters;
#include "morvex_functions.def"
#undef MORVEX_FUNCTION

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVA_MORVEX_H_ */
