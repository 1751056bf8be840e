# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Written by python3 -m orvalis._stub from the card function table.

from typing import List

from ._card_methods import CardLoc, EnumerateSubs, SubInfo, AttenInfo, PsuInfo, FindFreeCards, ReadCalDate, ResInfo

class AsyncCardMethods:
    async def card_id(self) -> str:
        """The card's identification text."""
    async def card_loc(self) -> CardLoc:
        """The card's bus and slot."""
    async def card_ops_count(self) -> int:
        """Switch operations the card has made."""
    async def clear_card(self) -> None:
        """Turns every output of the card off."""
    async def clear_mask(self, sub: int) -> None:
        """Removes every mask of a sub-unit."""
    async def clear_sub(self, sub: int) -> None:
        """Turns every output of a sub-unit off."""
    async def close_specified_card(self) -> None:
        """Closes the card."""
    async def closure_limit(self, sub: int) -> int:
        """The most outputs of a sub-unit on at once."""
    async def diagnostic(self) -> str:
        """The card's diagnostic text."""
    async def enumerate_subs(self) -> EnumerateSubs:
        """Numbers of input and output sub-units."""
    async def mask_bit(self, sub: int, bit: int, action: bool) -> None:
        """Masks (True) or unmasks one output bit."""
    async def mask_crosspoint(self, sub: int, row: int, column: int, action: bool) -> None:
        """Masks (True) or unmasks one crosspoint."""
    async def op_bit(self, sub: int, bit: int, action: bool) -> None:
        """Turns one output bit on (True) or off."""
    async def op_crosspoint(self, sub: int, row: int, column: int, action: bool) -> None:
        """Turns one crosspoint on (True) or off."""
    async def read_bit(self, sub: int, bit: int) -> bool:
        """The state of one input bit."""
    async def read_cal(self, sub: int, index: int) -> int:
        """One 32-bit calibration value."""
    async def read_sub(self, sub: int) -> int:
        """The state of a whole input sub-unit."""
    async def settle_time(self, sub: int) -> int:
        """The settling time of a sub-unit."""
    async def status(self) -> int:
        """The card's status word (STAT_ bits)."""
    async def sub_info(self, sub: int, output: bool) -> SubInfo:
        """Type number, rows and columns of a sub-unit."""
    async def sub_status(self, sub: int) -> int:
        """The status word of a sub-unit."""
    async def sub_type(self, sub: int, output: bool) -> str:
        """The type text of a sub-unit."""
    async def view_bit(self, sub: int, bit: int) -> bool:
        """The state of one output bit."""
    async def view_crosspoint(self, sub: int, row: int, column: int) -> bool:
        """The state of one crosspoint."""
    async def view_mask(self, sub: int, words: int) -> List[int]:
        """The mask of a sub-unit as `words` 32-bit words."""
    async def view_mask_bit(self, sub: int, bit: int) -> bool:
        """Whether one output bit is masked."""
    async def view_mask_crosspoint(self, sub: int, row: int, column: int) -> bool:
        """Whether one crosspoint is masked."""
    async def view_sub(self, sub: int, words: int) -> List[int]:
        """The outputs of a sub-unit as `words` 32-bit words."""
    async def write_cal(self, sub: int, index: int, value: int) -> None:
        """Writes one 32-bit calibration value."""
    async def write_mask(self, sub: int, data: List[int]) -> None:
        """Sets the mask of a sub-unit from 32-bit words."""
    async def write_sub(self, sub: int, data: List[int]) -> None:
        """Sets the outputs of a sub-unit from 32-bit words."""
    async def atten_type(self, sub: int) -> str:
        """The type text of an attenuator."""
    async def atten_info(self, sub: int) -> AttenInfo:
        """Type, steps and step size (dB) of an attenuator."""
    async def atten_set_attenuation(self, sub: int, db: float) -> None:
        """Sets an attenuator in dB."""
    async def atten_get_attenuation(self, sub: int) -> float:
        """The attenuation set, in dB."""
    async def atten_pad_value(self, sub: int, pad: int) -> float:
        """The attenuation of one pad, in dB."""
    async def psu_type(self, sub: int) -> str:
        """The type text of a power supply."""
    async def psu_info(self, sub: int) -> PsuInfo:
        """Type, ratings, precision and capabilities of a power supply."""
    async def psu_set_voltage(self, sub: int, volts: float) -> None:
        """Sets the output voltage of a power supply."""
    async def psu_get_voltage(self, sub: int) -> float:
        """The output voltage a power supply is set to."""
    async def psu_enable(self, sub: int, state: bool) -> None:
        """Turns a power supply's output on (True) or off."""
    async def sub_attribute(self, sub: int, output: bool, attribute: int) -> int:
        """One attribute of a sub-unit."""
    async def op_switch(self, sub: int, function: int, segment: int, switch: int, subswitch: int, action: int) -> bool:
        """Operates one switch; its state afterwards."""
    async def write_cal_fp(self, sub: int, store: int, offset: int, values: List[float]) -> None:
        """Writes floating-point calibration values."""
    async def read_cal_fp(self, sub: int, store: int, offset: int, count: int) -> List[float]:
        """`count` floating-point calibration values."""
    async def write_cal_date(self, sub: int, store: int, date: int) -> None:
        """Writes the calibration date of a store."""
    async def read_cal_date(self, sub: int, store: int) -> ReadCalDate:
        """The calibration date of a store."""
    async def res_set_resistance(self, sub: int, mode: int, ohms: float) -> None:
        """Sets a programmable resistor in ohms."""
    async def res_get_resistance(self, sub: int) -> float:
        """The resistance set, in ohms."""
    async def set_cal_point(self, sub: int, index: int) -> None:
        """Selects the calibration point of a sub-unit."""
    async def res_info(self, sub: int) -> ResInfo:
        """Range, reference, precision and capabilities of a resistor."""

class AsyncSessionMethods:
    async def clear_all(self) -> None:
        """Turns every output of every card this session opened off."""
    async def close_cards(self) -> None:
        """Closes every card this session opened."""
    async def open_cards(self) -> int:
        """Opens every card of the unit; the number opened."""
    async def open_specified_card(self, bus: int, slot: int) -> int:
        """Opens the card at a bus and slot; its card number."""
    async def set_mode(self, mode: int) -> int:
        """Sets the driver's mode word; the driver's answer."""
    async def version(self) -> int:
        """The card driver's version."""
    async def count_free_cards(self) -> int:
        """The number of cards no client has open."""
    async def find_free_cards(self, count: int) -> FindFreeCards:
        """Buses and slots of up to `count` free cards."""
    async def open_cards_for_read(self) -> int:
        """Opens every card for reading; the number opened."""
    async def open_specified_card_for_read(self, bus: int, slot: int) -> int:
        """Opens one card for reading; its card number."""
