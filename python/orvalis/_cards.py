# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

"""The card functions as one table, and the methods generated from it.

Each row mirrors one KORVA_ export: its C name, the Python method name,
the arguments after the session identifier, and the result kind. Each
argument is written ``kind:name``; the kinds, in C order (whole words, so
that none can be taken for a letter of the wire's format texts):

===================  =====================================  ===========  ============
kind                 C argument(s)                          Python side  result
===================  =====================================  ===========  ============
card                 uint32_t card                          the Card     --
word                 uint32_t                               int          --
flag                 uint32_t (0/1)                         bool         --
float                float                                  float        --
double               double                                 float        --
word_out             uint32_t*                              --           int
flag_out             uint32_t* (0/1)                        --           bool
float_out            float*                                 --           float
double_out           double*                                --           float
text_out             char*, uint32_t length                 --           str
words_in             const uint32_t*, uint32_t count        list[int]    --
words_out            uint32_t*, uint32_t count              count: int   list[int]
count                uint32_t count of the arrays after it  see below    --
counted_words_out    uint32_t* of count elements            --           list[int]
counted_doubles_out  double* of count elements              --           list[float]
counted_doubles_in   const double* of count elements        list[float]  --
===================  =====================================  ===========  ============

``count`` is the length of the ``counted_doubles_in`` list when one
follows, else a Python argument of its own. Rows whose first argument is a
``card`` become methods of :class:`orvalis.Card`; the others, methods of
:class:`orvalis.Session`. A ``Code`` row raises on a non-zero result and
returns its outputs (none: ``None``, one: the value, more: a named tuple);
a ``Value`` row returns the value and raises when it is 0xFFFFFFFF.
"""

from __future__ import annotations

import ctypes
import inspect
import threading
from collections import namedtuple
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, Type

from . import _errors, _lib

INVALID_VALUE = 0xFFFFFFFF
TEXT_CAPACITY = 1024

# The argument kinds of the table's rows (see the module's text).
CARD = "card"
WORD = "word"
FLAG = "flag"
FLOAT = "float"
DOUBLE = "double"
WORD_OUT = "word_out"
FLAG_OUT = "flag_out"
FLOAT_OUT = "float_out"
DOUBLE_OUT = "double_out"
TEXT_OUT = "text_out"
WORDS_IN = "words_in"
WORDS_OUT = "words_out"
COUNT = "count"
COUNTED_WORDS_OUT = "counted_words_out"
COUNTED_DOUBLES_OUT = "counted_doubles_out"
COUNTED_DOUBLES_IN = "counted_doubles_in"


class CardFunction(NamedTuple):
    """One row of the card function table."""

    c_name: str
    method: str
    args: Tuple[Tuple[str, str], ...]
    kind: str  # "Code" or "Value"
    doc: str

    @property
    def card_level(self) -> bool:
        return bool(self.args) and self.args[0][0] == CARD

    @property
    def c_arity(self) -> int:
        """Arguments of the C prototype, the session identifier included."""
        return 1 + sum(2 if code in (TEXT_OUT, WORDS_IN, WORDS_OUT) else 1 for code, _ in self.args)


def _row(c_name: str, method: str, arguments: str, kind: str = "Code", doc: str = "") -> CardFunction:
    args = tuple((kind, name) for kind, name in (item.split(":", 1) for item in arguments.split()))
    return CardFunction("KORVA_" + c_name, method, args, kind, doc)


# fmt: off
CARD_FUNCTIONS: Tuple[CardFunction, ...] = (
    _row("CardId", "card_id", "card:card text_out:id", doc="The card's identification text."),
    _row("CardLoc", "card_loc", "card:card word_out:bus word_out:slot", doc="The card's bus and slot."),
    _row("CardOpsCount", "card_ops_count", "card:card word_out:count", doc="Switch operations the card has made."),
    _row("ClearAll", "clear_all", "", doc="Turns every output of every card this session opened off."),
    _row("ClearCard", "clear_card", "card:card", doc="Turns every output of the card off."),
    _row("ClearMask", "clear_mask", "card:card word:sub", doc="Removes every mask of a sub-unit."),
    _row("ClearSub", "clear_sub", "card:card word:sub", doc="Turns every output of a sub-unit off."),
    _row("CloseCards", "close_cards", "", doc="Closes every card this session opened."),
    _row("CloseSpecifiedCard", "close_specified_card", "card:card", doc="Closes the card."),
    _row("ClosureLimit", "closure_limit", "card:card word:sub word_out:limit", doc="The most outputs of a sub-unit on at once."),
    _row("Diagnostic", "diagnostic", "card:card text_out:text", doc="The card's diagnostic text."),
    _row("EnumerateSubs", "enumerate_subs", "card:card word_out:inputs word_out:outputs", doc="Numbers of input and output sub-units."),
    _row("MaskBit", "mask_bit", "card:card word:sub word:bit flag:action", doc="Masks (True) or unmasks one output bit."),
    _row("MaskCrosspoint", "mask_crosspoint", "card:card word:sub word:row word:column flag:action", doc="Masks (True) or unmasks one crosspoint."),
    _row("OpBit", "op_bit", "card:card word:sub word:bit flag:action", doc="Turns one output bit on (True) or off."),
    _row("OpCrosspoint", "op_crosspoint", "card:card word:sub word:row word:column flag:action", doc="Turns one crosspoint on (True) or off."),
    _row("OpenCards", "open_cards", "", "Value", doc="Opens every card of the unit; the number opened."),
    _row("OpenSpecifiedCard", "open_specified_card", "word:bus word:slot word_out:card", doc="Opens the card at a bus and slot; its card number."),
    _row("ReadBit", "read_bit", "card:card word:sub word:bit flag_out:state", doc="The state of one input bit."),
    _row("ReadCal", "read_cal", "card:card word:sub word:index word_out:value", doc="One 32-bit calibration value."),
    _row("ReadSub", "read_sub", "card:card word:sub word_out:data", doc="The state of a whole input sub-unit."),
    _row("SetMode", "set_mode", "word:mode", "Value", doc="Sets the driver's mode word; the driver's answer."),
    _row("SettleTime", "settle_time", "card:card word:sub word_out:time", doc="The settling time of a sub-unit."),
    _row("Status", "status", "card:card", "Value", doc="The card's status word (STAT_ bits)."),
    _row("SubInfo", "sub_info", "card:card word:sub flag:output word_out:type word_out:rows word_out:columns", doc="Type number, rows and columns of a sub-unit."),
    _row("SubStatus", "sub_status", "card:card word:sub", "Value", doc="The status word of a sub-unit."),
    _row("SubType", "sub_type", "card:card word:sub flag:output text_out:text", doc="The type text of a sub-unit."),
    _row("Version", "version", "", "Value", doc="The card driver's version."),
    _row("ViewBit", "view_bit", "card:card word:sub word:bit flag_out:state", doc="The state of one output bit."),
    _row("ViewCrosspoint", "view_crosspoint", "card:card word:sub word:row word:column flag_out:state", doc="The state of one crosspoint."),
    _row("ViewMask", "view_mask", "card:card word:sub words_out:words", doc="The mask of a sub-unit as `words` 32-bit words."),
    _row("ViewMaskBit", "view_mask_bit", "card:card word:sub word:bit flag_out:state", doc="Whether one output bit is masked."),
    _row("ViewMaskCrosspoint", "view_mask_crosspoint", "card:card word:sub word:row word:column flag_out:state", doc="Whether one crosspoint is masked."),
    _row("ViewSub", "view_sub", "card:card word:sub words_out:words", doc="The outputs of a sub-unit as `words` 32-bit words."),
    _row("WriteCal", "write_cal", "card:card word:sub word:index word:value", doc="Writes one 32-bit calibration value."),
    _row("WriteMask", "write_mask", "card:card word:sub words_in:data", doc="Sets the mask of a sub-unit from 32-bit words."),
    _row("WriteSub", "write_sub", "card:card word:sub words_in:data", doc="Sets the outputs of a sub-unit from 32-bit words."),
    _row("AttenType", "atten_type", "card:card word:sub text_out:text", doc="The type text of an attenuator."),
    _row("AttenInfo", "atten_info", "card:card word:sub word_out:type word_out:steps float_out:step_size", doc="Type, steps and step size (dB) of an attenuator."),
    _row("AttenSetAttenuation", "atten_set_attenuation", "card:card word:sub float:db", doc="Sets an attenuator in dB."),
    _row("AttenGetAttenuation", "atten_get_attenuation", "card:card word:sub float_out:db", doc="The attenuation set, in dB."),
    _row("AttenPadValue", "atten_pad_value", "card:card word:sub word:pad float_out:db", doc="The attenuation of one pad, in dB."),
    _row("PsuType", "psu_type", "card:card word:sub text_out:text", doc="The type text of a power supply."),
    _row("PsuInfo", "psu_info", "card:card word:sub word_out:type double_out:voltage double_out:current word_out:precision word_out:capabilities", doc="Type, ratings, precision and capabilities of a power supply."),
    _row("PsuSetVoltage", "psu_set_voltage", "card:card word:sub double:volts", doc="Sets the output voltage of a power supply."),
    _row("PsuGetVoltage", "psu_get_voltage", "card:card word:sub double_out:volts", doc="The output voltage a power supply is set to."),
    _row("PsuEnable", "psu_enable", "card:card word:sub flag:state", doc="Turns a power supply's output on (True) or off."),
    _row("SubAttribute", "sub_attribute", "card:card word:sub flag:output word:attribute word_out:value", doc="One attribute of a sub-unit."),
    _row("OpSwitch", "op_switch", "card:card word:sub word:function word:segment word:switch word:subswitch word:action flag_out:state", doc="Operates one switch; its state afterwards."),
    _row("CountFreeCards", "count_free_cards", "word_out:count", doc="The number of cards no client has open."),
    _row("FindFreeCards", "find_free_cards", "count:count counted_words_out:buses counted_words_out:slots", doc="Buses and slots of up to `count` free cards."),
    _row("OpenCardsForRead", "open_cards_for_read", "", "Value", doc="Opens every card for reading; the number opened."),
    _row("OpenSpecifiedCardForRead", "open_specified_card_for_read", "word:bus word:slot word_out:card", doc="Opens one card for reading; its card number."),
    _row("WriteCalFP", "write_cal_fp", "card:card word:sub word:store word:offset count:count counted_doubles_in:values", doc="Writes floating-point calibration values."),
    _row("ReadCalFP", "read_cal_fp", "card:card word:sub word:store word:offset count:count counted_doubles_out:values", doc="`count` floating-point calibration values."),
    _row("WriteCalDate", "write_cal_date", "card:card word:sub word:store word:date", doc="Writes the calibration date of a store."),
    _row("ReadCalDate", "read_cal_date", "card:card word:sub word:store word_out:date1 word_out:date2 word_out:date3", doc="The calibration date of a store."),
    _row("ResSetResistance", "res_set_resistance", "card:card word:sub word:mode double:ohms", doc="Sets a programmable resistor in ohms."),
    _row("ResGetResistance", "res_get_resistance", "card:card word:sub double_out:ohms", doc="The resistance set, in ohms."),
    _row("SetCalPoint", "set_cal_point", "card:card word:sub word:index", doc="Selects the calibration point of a sub-unit."),
    _row("ResInfo", "res_info", "card:card word:sub double_out:minimum double_out:maximum double_out:reference double_out:precision_percent double_out:precision_delta double_out:internal1 double_out:internal2 word_out:capabilities", doc="Range, reference, precision and capabilities of a resistor."),
)
# fmt: on

_C_TYPES: Dict[str, List[Any]] = {
    CARD: [ctypes.c_uint32], WORD: [ctypes.c_uint32], FLAG: [ctypes.c_uint32],
    FLOAT: [ctypes.c_float], DOUBLE: [ctypes.c_double],
    WORD_OUT: [ctypes.POINTER(ctypes.c_uint32)], FLAG_OUT: [ctypes.POINTER(ctypes.c_uint32)],
    FLOAT_OUT: [ctypes.POINTER(ctypes.c_float)], DOUBLE_OUT: [ctypes.POINTER(ctypes.c_double)],
    TEXT_OUT: [ctypes.c_char_p, ctypes.c_uint32],
    WORDS_IN: [ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32],
    WORDS_OUT: [ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32],
    COUNT: [ctypes.c_uint32],
    COUNTED_WORDS_OUT: [ctypes.POINTER(ctypes.c_uint32)],
    COUNTED_DOUBLES_OUT: [ctypes.POINTER(ctypes.c_double)],
    COUNTED_DOUBLES_IN: [ctypes.POINTER(ctypes.c_double)],
}
_SCALAR_IN = (WORD, FLAG, FLOAT, DOUBLE)
_SCALAR_OUT: Dict[str, Type["ctypes._SimpleCData[Any]"]] = {WORD_OUT: ctypes.c_uint32, FLAG_OUT: ctypes.c_uint32, FLOAT_OUT: ctypes.c_float,
               DOUBLE_OUT: ctypes.c_double}
# The kinds that take a Python argument (count only without a counted_doubles_in).
_INPUT_CODES = _SCALAR_IN + (WORDS_IN, WORDS_OUT, COUNT, COUNTED_DOUBLES_IN)
_OUTPUT_CODES = tuple(_SCALAR_OUT) + (TEXT_OUT, WORDS_OUT, COUNTED_WORDS_OUT, COUNTED_DOUBLES_OUT)


def prototype(row: CardFunction) -> Tuple[Any, List[Any]]:
    """The result type and the argument types of a row's export, as ctypes declares them."""
    return ctypes.c_uint32, [ctypes.c_uint32] + [t for code, _ in row.args for t in _C_TYPES[code]]


def declare(lib: ctypes.CDLL) -> None:
    """Sets the result and argument types of every exported card function."""
    for row in CARD_FUNCTIONS:
        function = getattr(lib, row.c_name)
        function.restype, function.argtypes = prototype(row)


_declare_lock = threading.Lock()
_declared: Optional[ctypes.CDLL] = None


def korva() -> ctypes.CDLL:
    """libkorva.so.1 with every card function's types declared (on first use)."""
    global _declared
    lib = _lib.korva()
    if _declared is not lib:
        with _declare_lock:
            if _declared is not lib:
                declare(lib)
                _declared = lib
    return lib


def python_parameters(row: CardFunction) -> List[str]:
    """The names of the Python arguments of a row's method, in order."""
    has_z = any(code == COUNTED_DOUBLES_IN for code, _ in row.args)
    names = []
    for code, name in row.args:
        if code in _INPUT_CODES and not (code == COUNT and has_z):
            names.append(name)
    return names


def _output_type(row: CardFunction) -> Optional[Type[Any]]:
    names = [name for code, name in row.args if code in _OUTPUT_CODES]
    if len(names) < 2:
        return None
    return namedtuple("".join(p.title() for p in row.method.split("_")), names)


def _invoke(row: CardFunction, sid: int, card: Optional[int], values: Sequence[Any],
            result_type: Optional[Type[Any]]) -> Any:
    """Calls one card function with Python values and turns its outputs into Python values."""
    c_args: List[Any] = [sid]
    outputs: List[Tuple[str, Any]] = []
    given = iter(values)
    count = 0
    has_z = any(code == COUNTED_DOUBLES_IN for code, _ in row.args)
    pending_z: Optional[List[float]] = None
    for code, _name in row.args:
        if code == CARD:
            c_args.append(card)
        elif code in _SCALAR_IN:
            value = next(given)
            c_args.append(int(bool(value)) if code == FLAG else value)
        elif code in _SCALAR_OUT:
            place = _SCALAR_OUT[code]()
            outputs.append((code, place))
            c_args.append(ctypes.byref(place))
        elif code == TEXT_OUT:
            buffer = ctypes.create_string_buffer(TEXT_CAPACITY)
            outputs.append((code, buffer))
            c_args += [buffer, TEXT_CAPACITY]
        elif code == WORDS_IN:
            data = list(next(given))
            array = (ctypes.c_uint32 * max(1, len(data)))(*data)
            c_args += [array, len(data)]
        elif code == WORDS_OUT:
            words = _count(next(given))
            array = (ctypes.c_uint32 * max(1, words))()
            outputs.append((code, (array, words)))
            c_args += [array, words]
        elif code == COUNT:
            if has_z:
                pending_z = [float(v) for v in next(given)]
                count = len(pending_z)
            else:
                count = _count(next(given))
            c_args.append(count)
        elif code in (COUNTED_WORDS_OUT, COUNTED_DOUBLES_OUT):
            element: Any = ctypes.c_uint32 if code == COUNTED_WORDS_OUT else ctypes.c_double
            array = (element * max(1, count))()
            outputs.append((code, (array, count)))
            c_args.append(array)
        elif code == COUNTED_DOUBLES_IN:
            assert pending_z is not None
            c_args.append((ctypes.c_double * max(1, count))(*pending_z))
    function = getattr(korva(), row.c_name)
    result = function(*c_args)
    if row.kind == "Value":
        if result == INVALID_VALUE:
            raise _errors.make(last_error(sid))
        return result
    _errors.check(result)
    converted = [_convert(code, place) for code, place in outputs]
    if not converted:
        return None
    if result_type is None:
        return converted[0]
    return result_type(*converted)


def _count(value: Any) -> int:
    """An element count for an output array. The array is made to this size and the library writes
    up to this many elements, so a count that would wrap as a 32-bit value is refused."""
    count = int(value)
    if not 0 <= count <= 0xFFFFFFFF:
        raise ValueError(f"an element count must be from 0 to 4294967295, not {count}")
    return count


def _convert(code: str, place: Any) -> Any:
    if code == TEXT_OUT:
        return _lib.text(place.value)
    if code in (WORDS_OUT, COUNTED_WORDS_OUT, COUNTED_DOUBLES_OUT):
        array, length = place
        return [array[i] for i in range(length)]
    if code == FLAG_OUT:
        return place.value != 0
    return place.value


def last_error(sid: int) -> int:
    """The session's last error code as libkorva reports it (a non-zero code even when none is stored)."""
    code = ctypes.c_uint32(0)
    try:
        status = _lib.korva().KORVA_GetLastErrorCode(sid, ctypes.byref(code))
    except (_lib.LibraryError, OSError):
        # A session's own calls (not the cards') before the card library
        # could be loaded: libtavren keeps the same layers.
        status = _lib.tavren().TAVREN_GetLastErrorCode(sid, ctypes.byref(code))
    if status != 0:
        return int(status)
    # A value function failed without a stored cause: report the generic server error.
    return int(code.value) or 0x101C


_PYTHON_TYPES: Dict[str, Any] = {WORD: int, FLAG: bool, FLOAT: float, DOUBLE: float, WORDS_IN: List[int],
                                  WORDS_OUT: int, COUNT: int, COUNTED_DOUBLES_IN: List[float]}
_RESULT_TYPES: Dict[str, Any] = {WORD_OUT: int, FLAG_OUT: bool, FLOAT_OUT: float, DOUBLE_OUT: float,
                                 TEXT_OUT: str, WORDS_OUT: List[int], COUNTED_WORDS_OUT: List[int],
                                 COUNTED_DOUBLES_OUT: List[float]}


def _signature(row: CardFunction, result_type: Optional[Type[Any]]) -> inspect.Signature:
    """The method's signature as help() and editors show it."""
    codes = dict((name, code) for code, name in row.args)
    parameters = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    parameters += [inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                     annotation=_PYTHON_TYPES[codes[name]])
                   for name in python_parameters(row)]
    outputs = [code for code, _ in row.args if code in _RESULT_TYPES]
    if row.kind == "Value":
        returns: Any = int
    elif result_type is not None:
        returns = result_type
    elif outputs:
        returns = _RESULT_TYPES[outputs[0]]
    else:
        returns = None
    return inspect.Signature(parameters, return_annotation=returns)


def _bind(row: CardFunction, parameters: List[str], args: Tuple[Any, ...], kwargs: Dict[str, Any]) -> List[Any]:
    """The Python arguments in order, keywords included; TypeError for a wrong set."""
    values = list(args)
    for name in parameters[len(args):]:
        if name not in kwargs:
            break
        values.append(kwargs.pop(name))
    if kwargs or len(values) != len(parameters):
        raise TypeError(f"{row.method}() takes the arguments ({', '.join(parameters)})")
    return values


def _scalar_method(row: CardFunction, parameters: List[str],
                   result_type: Optional[Type[Any]]) -> Callable[..., Any]:
    """The method of a row with scalar arguments only (most of them), with as little work per call
    as the round trip allows: inputs go to ctypes as they are (a bool is an int), outputs after."""
    out_types = [_SCALAR_OUT[code] for code, _ in row.args if code in _SCALAR_OUT]
    out_bool = [code == FLAG_OUT for code, _ in row.args if code in _SCALAR_OUT]
    count = len(parameters)
    card_level = row.card_level
    value_kind = row.kind == "Value"
    byref = ctypes.byref
    resolved: List[Any] = []

    def method(self: Any, *args: Any, **kwargs: Any) -> Any:
        if kwargs or len(args) != count:
            args = tuple(_bind(row, parameters, args, kwargs))
        if not resolved:
            resolved.append(getattr(korva(), row.c_name))
        sid = self._sid()
        seen = self._connected()
        outs = [t() for t in out_types]
        if card_level:
            result = resolved[0](sid, self.number, *args, *[byref(o) for o in outs])
        else:
            result = resolved[0](sid, *args, *[byref(o) for o in outs])
        if value_kind:
            if result == INVALID_VALUE:
                raise self._failure(last_error(sid), seen)
            return result
        if result:
            raise self._failure(result, seen)
        values = [o.value != 0 if is_bool else o.value for o, is_bool in zip(outs, out_bool)]
        if result_type is not None:
            return result_type(*values)
        return values[0] if values else None

    return method


def make_method(row: CardFunction) -> Callable[..., Any]:
    """A method for one row: on a Card it passes the card number, on a Session only the SID.

    A failure's code goes through ``self._failure(code, seen)``, which gives the exception to
    raise (and, on a session that reconnects, may connect again first); ``seen`` is
    ``self._connected()`` read before the call."""
    parameters = python_parameters(row)
    result_type = _output_type(row)
    if all(code == CARD or code in _SCALAR_IN or code in _SCALAR_OUT for code, _ in row.args):
        method = _scalar_method(row, parameters, result_type)
    else:

        def method(self: Any, *args: Any, **kwargs: Any) -> Any:
            values = _bind(row, parameters, args, kwargs)
            sid = self._sid()
            seen = self._connected()
            try:
                return _invoke(row, sid, getattr(self, "number", None), values, result_type)
            except _errors.Error as error:
                raise self._failure(error.code, seen) from None

    method.__signature__ = _signature(row, result_type)  # type: ignore[attr-defined]
    method.__name__ = row.method
    method.__qualname__ = row.method
    method.__doc__ = (f"{row.doc}\n\n"
                      f"Calls {row.c_name}; raises orvalis.Error on failure.")
    if result_type is not None:
        method.__doc__ += f"\nReturns {result_type.__name__}({', '.join(result_type._fields)})."
    return method


def install(card_class: type, session_class: type) -> None:
    """Adds one generated method per row to the Card and Session classes."""
    for row in CARD_FUNCTIONS:
        setattr(card_class if row.card_level else session_class, row.method, make_method(row))
