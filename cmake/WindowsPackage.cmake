# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The zip of the Windows tree.
