# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Written by python3 -m orvalis._stub from the card function table.

from typing import List, NamedTuple

class CardLoc(NamedTuple):
    bus: int
    slot: int

class EnumerateSubs(NamedTuple):
    inputs: int
    outputs: int

class SubInfo(NamedTuple):
    type: int
    rows: int
    columns: int

class AttenInfo(NamedTuple):
    type: int
    steps: int
    step_size: float

class PsuInfo(NamedTuple):
    type: int
    voltage: float
    current: float
    precision: int
    capabilities: int

class FindFreeCards(NamedTuple):
    buses: List[int]
    slots: List[int]

class ReadCalDate(NamedTuple):
    date1: int
    date2: int
    date3: int

class ResInfo(NamedTuple):
    minimum: float
    maximum: float
    reference: float
    precision_percent: float
    precision_delta: float
    internal1: float
    internal2: float
    capabilities: int

class CardMethods:
    def card_id(self) -> str:
        """The card's identification text."""
    def card_loc(self) -> CardLoc:
        """The card's bus and slot."""
    def card_ops_count(self) -> int:
        """Switch operations the card has made."""
    def clear_card(self) -> None:
        """Turns every output of the card off."""
    def clear_mask(self, sub: int) -> None:
        """Removes every mask of a sub-unit."""
    def clear_sub(self, sub: int) -> None:
        """Turns every output of a sub-unit off."""
    def close_specified_card(self) -> None:
        """Closes the card."""
    def closure_limit(self, sub: int) -> int:
        """The most outputs of a sub-unit on at once."""
    def diagnostic(self) -> str:
        """The card's diagnostic text."""
    def enumerate_subs(self) -> EnumerateSubs:
        """Numbers of input and output sub-units."""
    def mask_bit(self, sub: int, bit: int, action: bool) -> None:
        """Masks (True) or unmasks one output bit."""
    def mask_crosspoint(self, sub: int, row: int, column: int, action: bool) -> None:
        """Masks (True) or unmasks one crosspoint."""
    def op_bit(self, sub: int, bit: int, action: bool) -> None:
        """Turns one output bit on (True) or off."""
    def op_crosspoint(self, sub: int, row: int, column: int, action: bool) -> None:
        """Turns one crosspoint on (True) or off."""
    def read_bit(self, sub: int, bit: int) -> bool:
        """The state of one input bit."""
    def read_cal(self, sub: int, index: int) -> int:
        """One 32-bit calibration value."""
    def read_sub(self, sub: int) -> int:
        """The state of a whole input sub-unit."""
    def settle_time(self, sub: int) -> int:
        """The settling time of a sub-unit."""
    def status(self) -> int:
        """The card's status word (STAT_ bits)."""
    def sub_info(self, sub: int, output: bool) -> SubInfo:
        """Type number, rows and columns of a sub-unit."""
    def sub_status(self, sub: int) -> int:
        """The status word of a sub-unit."""
    def sub_type(self, sub: int, output: bool) -> str:
        """The type text of a sub-unit."""
    def view_bit(self, sub: int, bit: int) -> bool:
        """The state of one output bit."""
    def view_crosspoint(self, sub: int, row: int, column: int) -> bool:
        """The state of one crosspoint."""
    def view_mask(self, sub: int, words: int) -> List[int]:
        """The mask of a sub-unit as `words` 32-bit words."""
    def view_mask_bit(self, sub: int, bit: int) -> bool:
        """Whether one output bit is masked."""
    def view_mask_crosspoint(self, sub: int, row: int, column: int) -> bool:
        """Whether one crosspoint is masked."""
    def view_sub(self, sub: int, words: int) -> List[int]:
        """The outputs of a sub-unit as `words` 32-bit words."""
    def write_cal(self, sub: int, index: int, value: int) -> None:
        """Writes one 32-bit calibration value."""
    def write_mask(self, sub: int, data: List[int]) -> None:
        """Sets the mask of a sub-unit from 32-bit words."""
    def write_sub(self, sub: int, data: List[int]) -> None:
        """Sets the outputs of a sub-unit from 32-bit words."""
    def atten_type(self, sub: int) -> str:
        """The type text of an attenuator."""
    def atten_info(self, sub: int) -> AttenInfo:
        """Type, steps and step size (dB) of an attenuator."""
    def atten_set_attenuation(self, sub: int, db: float) -> None:
        """Sets an attenuator in dB."""
    def atten_get_attenuation(self, sub: int) -> float:
        """The attenuation set, in dB."""
    def atten_pad_value(self, sub: int, pad: int) -> float:
        """The attenuation of one pad, in dB."""
    def psu_type(self, sub: int) -> str:
        """The type text of a power supply."""
    def psu_info(self, sub: int) -> PsuInfo:
        """Type, ratings, precision and capabilities of a power supply."""
    def psu_set_voltage(self, sub: int, volts: float) -> None:
        """Sets the output voltage of a power supply."""
    def psu_get_voltage(self, sub: int) -> float:
        """The output voltage a power supply is set to."""
    def psu_enable(self, sub: int, state: bool) -> None:
        """Turns a power supply's output on (True) or off."""
    def sub_attribute(self, sub: int, output: bool, attribute: int) -> int:
        """One attribute of a sub-unit."""
    def op_switch(self, sub: int, function: int, segment: int, switch: int, subswitch: int, action: int) -> bool:
        """Operates one switch; its state afterwards."""
    def write_cal_fp(self, sub: int, store: int, offset: int, values: List[float]) -> None:
        """Writes floating-point calibration values."""
    def read_cal_fp(self, sub: int, store: int, offset: int, count: int) -> List[float]:
        """`count` floating-point calibration values."""
    def write_cal_date(self, sub: int, store: int, date: int) -> None:
        """Writes the calibration date of a store."""
    def read_cal_date(self, sub: int, store: int) -> ReadCalDate:
        """The calibration date of a store."""
    def res_set_resistance(self, sub: int, mode: int, ohms: float) -> None:
        """Sets a programmable resistor in ohms."""
    def res_get_resistance(self, sub: int) -> float:
        """The resistance set, in ohms."""
    def set_cal_point(self, sub: int, index: int) -> None:
        """Selects the calibration point of a sub-unit."""
    def res_info(self, sub: int) -> ResInfo:
        """Range, reference, precision and capabilities of a resistor."""

class SessionMethods:
    def clear_all(self) -> None:
        """Turns every output of every card this session opened off."""
    def close_cards(self) -> None:
        """Closes every card this session opened."""
    def open_cards(self) -> int:
        """Opens every card of the unit; the number opened."""
    def open_specified_card(self, bus: int, slot: int) -> int:
        """Opens the card at a bus and slot; its card number."""
    def set_mode(self, mode: int) -> int:
        """Sets the driver's mode word; the driver's answer."""
    def version(self) -> int:
        """The card driver's version."""
    def count_free_cards(self) -> int:
        """The number of cards no client has open."""
    def find_free_cards(self, count: int) -> FindFreeCards:
        """Buses and slots of up to `count` free cards."""
    def open_cards_for_read(self) -> int:
        """Opens every card for reading; the number opened."""
    def open_specified_card_for_read(self, bus: int, slot: int) -> int:
        """Opens one card for reading; its card number."""
