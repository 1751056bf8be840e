# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

import orvalis

for found in orvalis.find(window=1.0):
    print(found.address, found.model, found.serial)

with orvalis.connect("10.77.1.1", timeout=1.0) as unit:
    bus, slot = unit.free_cards()[0]
    with unit.open_card(bus, slot) as card:
        card.op_bit(1, 3, True)
        print(card.card_id(), "bit 3 on:", card.view_bit(1, 3))
