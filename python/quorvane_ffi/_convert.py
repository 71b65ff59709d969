"""Turning Python arguments into what the C functions take.

Arrays come as sequences of numbers or through the buffer protocol
(array.array, NumPy arrays, memoryviews). A C-contiguous buffer of native
doubles (or unsigned 64-bit integers, for the integer arrays) is passed
without copying; every other buffer is read element by element in its own
format, byte order included, and copied. Every value is converted exactly or
refused: a value the C type cannot hold (an integer with no exact double, a
negative count), a complex number, or an element format that is not a plain
number raises a ConversionError (an InvalidArgumentError) naming the
argument; those of the wrong type are also TypeErrors, those out of range
also OverflowErrors.

The calls a host makes per item (an observation, an append, a step) mostly
get lists of floats. A list or tuple is never probed for a buffer (it has
none, and raising and catching that costs more than the call itself), and
one whose elements are all floats is packed straight into a ctypes array: a
float is its own exact double, so that is what the element-by-element
conversion gives, without its checks. Anything else takes the checked way."""

import array
import ctypes
import numbers
import operator
import struct
import sys
from ctypes import c_double, c_size_t, c_uint8, c_uint64
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Type, Union

from .errors import ConversionError, ConversionRangeError, ConversionTypeError
from .native import Tier

_BYTE_ORDERS = "@=<>!"
_NATIVE_ORDERS = ("", "@", "=") + (("<",) if sys.byteorder == "little" else (">",))
_FLOATS = "efd"
_INTEGERS = "bBhHiIlLqQnN"
_BOOL = "?"
_SEQUENCES = (list, tuple)
_ONLY_FLOATS = frozenset((float,))
_ONLY_INTS = frozenset((int,))


def _refuse(name: str, reason: str,
            kind: Type[ConversionError] = ConversionError) -> ConversionError:
    return kind("invalid argument: %s: %s" % (name, reason))


# Scalars ---------------------------------------------------------------------

def _exact_double(number: int, name: str) -> float:
    """An integer as a double, when the double is the same number."""
    try:
        value: Optional[float] = float(number)
    except OverflowError:
        value = None
    if value is None or value != number:
        raise _refuse(name, "the integer %d has no exact double" % number, ConversionRangeError)
    return value


def real(value: Any, name: str = "value") -> float:
    """A double for one real number: floats as they are, integers when their
    double is exact, other real types through float(); complex numbers and
    non-numbers are refused."""
    if type(value) is float:
        return value
    if isinstance(value, numbers.Integral):
        return _exact_double(operator.index(value), name)
    if isinstance(value, numbers.Complex) and not isinstance(value, numbers.Real):
        raise _refuse(name, "complex values are not accepted (the imaginary part would be lost)",
                      ConversionTypeError)
    if isinstance(value, (str, bytes, bytearray)) or not hasattr(type(value), "__float__"):
        raise _refuse(name, "expected a real number, got %s" % type(value).__name__,
                      ConversionTypeError)
    return float(value)


def _unsigned(bits: int) -> Callable[..., int]:
    limit = 1 << bits

    def convert(value: Any, name: str = "value") -> int:
        try:
            number = operator.index(value)
        except TypeError:
            raise _refuse(name, "expected an integer, got %s" % type(value).__name__,
                          ConversionTypeError) from None
        if not 0 <= number < limit:
            raise _refuse(name, "must be in [0, 2**%d), got %d" % (bits, number),
                          ConversionRangeError)
        return number

    return convert


size = _unsigned(ctypes.sizeof(c_size_t) * 8)
u32 = _unsigned(32)
u64 = _unsigned(64)


# Arrays ----------------------------------------------------------------------

def buffer_view(obj: Any, name: str) -> Optional[memoryview]:
    """memoryview(obj) for a buffer, None for anything else; text is
    refused."""
    if type(obj) in _SEQUENCES:
        return None
    if isinstance(obj, (str, bytes, bytearray)):
        raise _refuse(name, "expected a sequence of numbers, got %s" % type(obj).__name__,
                      ConversionTypeError)
    try:
        return memoryview(obj)
    except TypeError:
        return None


def element_format(view: memoryview, name: str) -> Tuple[str, str]:
    """(byte order, letter) of a buffer holding plain numbers."""
    fmt = view.format
    order = fmt[:1] if fmt[:1] in _BYTE_ORDERS else ""
    letter = fmt[len(order):]
    if letter.startswith("Z"):
        raise _refuse(name, "complex values are not accepted (the imaginary part would be lost)",
                      ConversionTypeError)
    if (len(letter) != 1 or letter not in _FLOATS + _INTEGERS + _BOOL
            or struct.calcsize(order + letter) != view.itemsize):
        raise _refuse(name, "elements of format %r are not plain numbers" % fmt,
                      ConversionTypeError)
    return order, letter


def _buffer_values(view: memoryview, name: str) -> Tuple[Sequence[Any], str]:
    """The elements of a buffer, in C order, as Python numbers, with the
    letter of their format."""
    order, letter = element_format(view, name)
    count = view.nbytes // view.itemsize if view.itemsize else 0
    data = view.tobytes()
    if letter == "d" and order in _NATIVE_ORDERS:
        values: "array.array[float]" = array.array("d")
        values.frombytes(data)
        return values, letter
    return struct.unpack("%s%d%s" % (order or "@", count, letter), data), letter


def _is_native(view: memoryview, letters: str) -> bool:
    fmt = view.format
    return (view.itemsize == 8 and fmt[-1:] in letters and fmt[:-1] in _NATIVE_ORDERS
            and view.c_contiguous)


def sequence_items(obj: Any, name: str, what: str = "numbers") -> Sequence[Any]:
    """obj itself when it is a list or tuple, else its items as a list."""
    if type(obj) in _SEQUENCES:
        items: Sequence[Any] = obj
        return items
    try:
        return list(obj)
    except TypeError:
        raise _refuse(name, "expected a sequence of %s, got %s" % (what, type(obj).__name__),
                      ConversionTypeError) from None


def double_values(obj: Any, view: Optional[memoryview], name: str) -> "array.array[float]":
    """An array.array("d") holding every element of obj exactly; `view` is
    buffer_view(obj) (None for anything but a buffer)."""
    if view is not None:
        values, letter = _buffer_values(view, name)
        if letter in _FLOATS:
            return values if isinstance(values, array.array) else array.array("d", values)
        return array.array("d", [_exact_double(v, name) for v in values])
    items = sequence_items(obj, name)
    if _ONLY_FLOATS.issuperset(map(type, items)):
        return array.array("d", items)
    return array.array("d", [real(v, name) for v in items])


def u64_values(obj: Any, view: Optional[memoryview], name: str) -> "array.array[int]":
    """An array.array("Q") holding every element of obj, each an integer in
    [0, 2**64)."""
    if view is not None:
        values, letter = _buffer_values(view, name)
        if letter in _FLOATS:
            raise _refuse(name, "expected integers, got elements of format %r" % view.format,
                          ConversionTypeError)
    else:
        values = sequence_items(obj, name, "integers")
        if _ONLY_INTS.issuperset(map(type, values)):
            try:
                return array.array("Q", values)
            except OverflowError:
                pass  # the checked way says which value and why
    return array.array("Q", [u64(v, name) for v in values])


def flag_values(obj: Any, view: Optional[memoryview], name: str) -> bytes:
    """bytes holding 1 for every true element of obj and 0 for every other;
    the elements of a buffer must be plain numbers."""
    return bytes(map(bool, _buffer_values(view, name)[0] if view is not None else obj))


def one_dimension(obj: Any, name: str) -> Optional[memoryview]:
    """buffer_view(obj), refusing a buffer of other than one dimension."""
    view = buffer_view(obj, name)
    if view is not None and view.ndim != 1:
        raise wrong_dimensions(name, "one dimension", view.ndim)
    return view


def _as_ctypes(values: "array.array[Any]", ctype: Any) -> Tuple[Any, int]:
    """(ctypes array over `values`, count) for a fresh array.array."""
    return (ctype * len(values)).from_buffer(values), len(values)


_double_arrays: Dict[int, Any] = {}


def doubles(obj: Any, name: str = "values", copy: bool = False) -> Tuple[Any, int]:
    """(c_double array, count) for a sequence or buffer of numbers; `copy`
    forces a copy (for arrays the library writes into)."""
    if type(obj) in _SEQUENCES and _ONLY_FLOATS.issuperset(map(type, obj)):
        count = len(obj)
        array_type = _double_arrays.get(count)
        if array_type is None:
            array_type = _double_arrays.setdefault(count, c_double * count)
        return array_type(*obj), count
    view = one_dimension(obj, name)
    if view is not None and _is_native(view, "d") and view.nbytes:
        count = view.nbytes // 8
        if view.readonly or copy:
            return (c_double * count).from_buffer_copy(view), count
        return (c_double * count).from_buffer(view.cast("B")), count
    return _as_ctypes(double_values(obj, view, name), c_double)


def u64s(obj: Any, name: str = "values") -> Tuple[Any, int]:
    """(c_uint64 array, count) for a sequence or buffer of integers in
    [0, 2**64)."""
    view = one_dimension(obj, name)
    if view is not None and _is_native(view, "QL") and view.nbytes:
        count = view.nbytes // 8
        return (c_uint64 * count).from_buffer_copy(view), count
    return _as_ctypes(u64_values(obj, view, name), c_uint64)


_flag_arrays: Dict[int, Any] = {}


def flags(obj: Any, name: str = "event_flags") -> Tuple[Any, int]:
    """(c_uint8 array, count): 1 for every true element, 0 otherwise. The
    array is never empty, so its address is never null."""
    if type(obj) in _SEQUENCES:
        values = bytes(map(bool, obj))
    else:
        values = flag_values(obj, one_dimension(obj, name), name)
    count = len(values)
    array_type = _flag_arrays.get(count)
    if array_type is None:
        array_type = _flag_arrays.setdefault(count, c_uint8 * max(count, 1))
    return array_type.from_buffer_copy(values or b"\0"), count


def tier(value: Any) -> Tier:
    """A Tier from a Tier or any sequence of four numbers."""
    if isinstance(value, Tier):
        return value
    fields = tuple(value)
    if len(fields) != 4:
        raise _refuse("tier", "a tier has four values (epsilon, delta, p, epsilon_ref), got %d"
                      % len(fields))
    names = ("epsilon", "delta", "p", "epsilon_ref")
    return Tier(*(real(f, n) for f, n in zip(fields, names)))


def tiers(values: Iterable[Any]) -> Tuple[Any, int]:
    """(Tier array, count) from Tiers or 4-sequences."""
    converted = [tier(v) for v in values]
    return (Tier * len(converted))(*converted), len(converted)


def wrong_dimensions(name: str, expected: str, got: int) -> ConversionError:
    """A buffer of `got` dimensions where `expected` (in words) are taken."""
    return _refuse(name, "expected %s, got %d" % (expected, got))


def shape_mismatch(name: str, expected: int, got: int) -> ConversionError:
    """The library's own form for arrays whose lengths disagree."""
    return ConversionError("shape mismatch for %s: expected %d, got %d" % (name, expected, got))


def same_length(expected: int, got: int, name: str = "b") -> None:
    """Refuses a second array (`name`) whose length differs from the first."""
    if expected != got:
        raise shape_mismatch(name, expected, got)
