# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

import asyncio
from typing import List

import orvalis
import orvalis.aio


async def report(found: orvalis.Unit) -> str:
    async with orvalis.aio.connect(found.address, found.session_port) as unit:
        cards = await unit.free_cards()
        async with await unit.open_card(*cards[0]) as card:
            await card.op_bit(1, 2, True)
            on = await card.view_bit(1, 2)
        return f"{found.address}: server {await unit.server_version()}, {len(cards)} free cards, bit 2 on: {on}"


async def main(units: List[orvalis.Unit]) -> None:
    # Every unit at once, each session on a worker of its own; the loop never waits on a unit.
    for line in await asyncio.gather(*(report(found) for found in units)):
        print(line)


units = sorted(orvalis.find(window=1.0), key=lambda found: found.address)  # a blocking search, before the loop
asyncio.run(main(units))
