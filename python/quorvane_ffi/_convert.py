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
also OverflowErrors."""

import array
import ctypes
import numbers
import operator
import struct
import sys
from ctypes import c_double, c_size_t, c_uint8, c_uint64

from .errors import ConversionError, ConversionRangeError, ConversionTypeError
from .native import Tier

_BYTE_ORDERS = "@=<>!"
_NATIVE_ORDERS = ("", "@", "=") + (("<",) if sys.byteorder == "little" else (">",))
_FLOATS = "efd"
_INTEGERS = "bBhHiIlLqQnN"
_BOOL = "?"


def _refuse(name, reason, kind=ConversionError):
    return kind("invalid argument: %s: %s" % (name, reason))


# Scalars ---------------------------------------------------------------------

def _exact_double(number, name):
    """An integer as a double, when the double is the same number."""
    try:
        value = float(number)
    except OverflowError:
        value = None
    if value is None or value != number:
        raise _refuse(name, "the integer %d has no exact double" % number, ConversionRangeError)
    return value


def real(value, name="value"):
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


def _unsigned(bits):
    limit = 1 << bits

    def convert(value, name="value"):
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

def _view(obj, name):
    if isinstance(obj, (str, bytes, bytearray)):
        raise _refuse(name, "expected a sequence of numbers, got %s" % type(obj).__name__,
                      ConversionTypeError)
    try:
        return memoryview(obj)
    except TypeError:
        return None


def _element_format(view, name):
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


def _buffer_values(view, name):
    """The elements of a buffer, in C order, as Python numbers, with the
    letter of their format."""
    order, letter = _element_format(view, name)
    count = view.nbytes // view.itemsize if view.itemsize else 0
    data = view.tobytes()
    if letter == "d" and order in _NATIVE_ORDERS:
        values = array.array("d")
        values.frombytes(data)
        return values, letter
    return struct.unpack("%s%d%s" % (order or "@", count, letter), data), letter


def _is_native(view, letters):
    fmt = view.format
    return (view.itemsize == 8 and fmt[-1:] in letters and fmt[:-1] in _NATIVE_ORDERS
            and view.c_contiguous)


def _double_values(obj, view, name):
    """An array.array("d") holding every element of obj exactly."""
    if view is not None:
        values, letter = _buffer_values(view, name)
        if letter in _FLOATS:
            return values if isinstance(values, array.array) else array.array("d", values)
        return array.array("d", [_exact_double(v, name) for v in values])
    try:
        items = list(obj)
    except TypeError:
        raise _refuse(name, "expected a sequence of numbers, got %s" % type(obj).__name__,
                      ConversionTypeError) from None
    if all(type(v) is float for v in items):
        return array.array("d", items)
    return array.array("d", [real(v, name) for v in items])


def _u64_values(obj, view, name):
    if view is not None:
        values, letter = _buffer_values(view, name)
        if letter in _FLOATS:
            raise _refuse(name, "expected integers, got elements of format %r" % view.format,
                          ConversionTypeError)
    else:
        try:
            values = list(obj)
        except TypeError:
            raise _refuse(name, "expected a sequence of integers, got %s"
                          % type(obj).__name__, ConversionTypeError) from None
    return array.array("Q", [u64(v, name) for v in values])


def _one_dimension(obj, name):
    view = _view(obj, name)
    if view is not None and view.ndim != 1:
        raise _refuse(name, "expected one dimension, got %d" % view.ndim)
    return view


def _as_ctypes(values, ctype):
    """(ctypes array over `values`, count) for a fresh array.array."""
    return (ctype * len(values)).from_buffer(values), len(values)


def doubles(obj, name="values", copy=False):
    """(c_double array, count) for a sequence or buffer of numbers; `copy`
    forces a copy (for arrays the library writes into)."""
    view = _one_dimension(obj, name)
    if view is not None and _is_native(view, "d") and view.nbytes:
        count = view.nbytes // 8
        if view.readonly or copy:
            return (c_double * count).from_buffer_copy(view), count
        return (c_double * count).from_buffer(view.cast("B")), count
    return _as_ctypes(_double_values(obj, view, name), c_double)


def matrix(obj, name="values"):
    """(c_double array, rows, cols) for a sequence of equally long rows or a
    two-dimensional buffer, row-major. An empty shape ((0, n) or (n, 0)) is
    passed on for the library to judge."""
    view = _view(obj, name)
    if view is not None:
        if view.ndim != 2:
            raise _refuse(name, "expected two dimensions, got %d" % view.ndim)
        rows, cols = view.shape
        if view.nbytes and _is_native(view, "d"):
            values, _ = doubles(view.cast("B").cast("d"), name)
            return values, rows, cols
        flat, _ = _as_ctypes(_double_values(obj, view, name), c_double)
        return flat, rows, cols
    try:
        row_list = list(obj)
    except TypeError:
        raise _refuse(name, "expected rows of numbers, got %s" % type(obj).__name__,
                      ConversionTypeError) from None
    rows = [_double_values(row, _one_dimension(row, name), name) for row in row_list]
    cols = len(rows[0]) if rows else 0
    for index, row in enumerate(rows):
        if len(row) != cols:
            raise shape_mismatch("%s row %d" % (name, index), cols, len(row))
    flat = array.array("d")
    for row in rows:
        flat.extend(row)
    values, _ = _as_ctypes(flat, c_double)
    return values, len(rows), cols


def u64s(obj, name="values"):
    """(c_uint64 array, count) for a sequence or buffer of integers in
    [0, 2**64)."""
    view = _one_dimension(obj, name)
    if view is not None and _is_native(view, "QL") and view.nbytes:
        count = view.nbytes // 8
        return (c_uint64 * count).from_buffer_copy(view), count
    return _as_ctypes(_u64_values(obj, view, name), c_uint64)


def flags(obj, name="event_flags"):
    """(c_uint8 array, count): 1 for every true element, 0 otherwise. The
    array is never empty, so its address is never null."""
    view = _one_dimension(obj, name)
    items = _buffer_values(view, name)[0] if view is not None else obj
    values = [1 if flag else 0 for flag in items]
    return (c_uint8 * max(len(values), 1))(*values), len(values)


def tier(value):
    """A Tier from a Tier or any sequence of four numbers."""
    if isinstance(value, Tier):
        return value
    fields = tuple(value)
    if len(fields) != 4:
        raise _refuse("tier", "a tier has four values (epsilon, delta, p, epsilon_ref), got %d"
                      % len(fields))
    names = ("epsilon", "delta", "p", "epsilon_ref")
    return Tier(*(real(f, n) for f, n in zip(fields, names)))


def tiers(values):
    """(Tier array, count) from Tiers or 4-sequences."""
    converted = [tier(v) for v in values]
    return (Tier * len(converted))(*converted), len(converted)


def shape_mismatch(name, expected, got):
    """The library's own form for arrays whose lengths disagree."""
    return ConversionError("shape mismatch for %s: expected %d, got %d" % (name, expected, got))


def same_length(expected, got, name="b"):
    """Refuses a second array (`name`) whose length differs from the first."""
    if expected != got:
        raise shape_mismatch(name, expected, got)
