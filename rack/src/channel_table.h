// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The channels of a rack as SARNA_Channel reports them, made once when the
// rack opens: by the order of their names, each with its unit, card,
// sub-unit, terminal and roles.
//
// Thread safety: a pure function.
#ifndef RACK_SRC_CHANNEL_TABLE_H_
#define RACK_SRC_CHANNEL_TABLE_H_

#include <vector>

#include "paths/topology.h"
#include "sarna.h"

namespace sarna {

std::vector<SarnaChannel> ChannelTable(const orvalis::paths::Topology& topology);

}  // namespace sarna

#endif  // RACK_SRC_CHANNEL_TABLE_H_
