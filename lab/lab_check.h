// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

/*
 * Whether this network namespace is a lab, in C so that the examples (plain
 * C programs) check it the same way as lxi_lab::InLab, which wraps it.
 */
#ifndef LAB_LAB_CHECK_H_
#define LAB_LAB_CHECK_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Returns 1 when this network namespace is a lab: `client` (NULL: the lab's
 * usual 10.77.0.1) sits on br0 and no interface but lo and br0 exists.
 * Otherwise returns 0 and writes the reason, terminated, into `why`.
 */
int SimLabInLab(const char* client, char* why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* LAB_LAB_CHECK_H_ */
