"""Turning Python arguments into what the C functions take.

Arrays of doubles or unsigned 64-bit values given through the buffer
protocol (array.array, NumPy arrays, memoryviews) in the native format are
passed without copying when they are C-contiguous; anything else is copied
into a fresh ctypes array. Every conversion is range-checked: a value that
does not fit the C type raises instead of wrapping around."""

import array
import ctypes
import operator
import sys
from ctypes import c_double, c_size_t, c_uint8, c_uint64

from .native import Tier

_NATIVE_PREFIXES = ("", "@", "=") + (("<",) if sys.byteorder == "little" else (">",))


def _native_format(view, letters):
    fmt = view.format
    return (view.itemsize == 8 and fmt[-1:] in letters and fmt[:-1] in _NATIVE_PREFIXES)


def _view(obj):
    if isinstance(obj, (str, bytes, bytearray)):
        raise TypeError("expected a sequence of numbers, got %s" % type(obj).__name__)
    try:
        return memoryview(obj)
    except TypeError:
        return None


def _array(obj, view, ctype, typecode, letters, name, copy):
    """(ctypes array, element count) for a numeric array; `view` is
    memoryview(obj) or None."""
    if view is not None and _native_format(view, letters) and view.c_contiguous:
        count = view.nbytes // 8
        if view.readonly or copy:
            return (ctype * count).from_buffer_copy(view), count
        return (ctype * count).from_buffer(view.cast("B")), count
    try:
        values = array.array(typecode, obj)
    except TypeError as error:
        raise TypeError("%s: %s" % (name, error)) from None
    except OverflowError as error:
        raise OverflowError("%s: %s" % (name, error)) from None
    return (ctype * len(values)).from_buffer(values), len(values)


def _one_dimension(obj, name):
    view = _view(obj)
    if view is not None and view.ndim != 1:
        raise ValueError("%s: expected one dimension, got %d" % (name, view.ndim))
    return view


def _rows(obj, name):
    try:
        rows = [array.array("d", row) for row in obj]
    except TypeError as error:
        raise TypeError("%s: %s" % (name, error)) from None
    cols = len(rows[0]) if rows else 0
    if any(len(row) != cols for row in rows):
        raise ValueError("%s: every row must have the same length" % name)
    flat = array.array("d")
    for row in rows:
        flat.extend(row)
    return (c_double * len(flat)).from_buffer(flat), len(rows), cols


def doubles(obj, name="values", copy=False):
    """(c_double array, count) for a sequence or buffer of numbers; `copy`
    forces a copy (for arrays the library writes into)."""
    return _array(obj, _one_dimension(obj, name), c_double, "d", "d", name, copy)


_double_arrays = {}


def vector(obj, name="values"):
    """doubles() for the calls a host makes per item (an observation, an
    append): a list or tuple of numbers is packed straight into a ctypes
    array, without probing it for a buffer first (the probe fails for a list,
    and raising and catching that costs more than the call itself).
    Anything else, and a list that does not pack, goes through doubles(),
    which accepts and refuses exactly as before."""
    if type(obj) is list or type(obj) is tuple:
        count = len(obj)
        array_type = _double_arrays.get(count)
        if array_type is None:
            array_type = _double_arrays.setdefault(count, c_double * count)
        try:
            return array_type(*obj), count
        except (TypeError, OverflowError):
            pass
    return doubles(obj, name)


def matrix(obj, name="values"):
    """(c_double array, rows, cols) for a sequence of equally long rows or a
    two-dimensional buffer, row-major."""
    view = _view(obj)
    if view is None:
        return _rows(obj, name)
    if view.ndim != 2:
        raise ValueError("%s: expected two dimensions, got %d" % (name, view.ndim))
    if _native_format(view, "d") and view.c_contiguous:
        values, _ = _array(obj, view, c_double, "d", "d", name, False)
        return values, view.shape[0], view.shape[1]
    return _rows(view.tolist(), name)


def u64s(obj, name="values"):
    """(c_uint64 array, count) for a sequence or buffer of integers in
    [0, 2**64)."""
    return _array(obj, _one_dimension(obj, name), c_uint64, "Q", "QL", name, False)


_flag_arrays = {}


def flags(obj):
    """(c_uint8 array, count): 1 for every true element, 0 otherwise. The
    array is never empty, so its address is never null."""
    values = bytes(map(bool, obj))
    count = len(values)
    array_type = _flag_arrays.get(count)
    if array_type is None:
        array_type = _flag_arrays.setdefault(count, c_uint8 * max(count, 1))
    return array_type.from_buffer_copy(values or b"\0"), count


def tier(value):
    """A Tier from a Tier or any sequence of four numbers."""
    if isinstance(value, Tier):
        return value
    fields = tuple(value)
    if len(fields) != 4:
        raise ValueError("a tier has four values (epsilon, delta, p, epsilon_ref), got %d"
                         % len(fields))
    return Tier(*(float(f) for f in fields))


def tiers(values):
    """(Tier array, count) from Tiers or 4-sequences."""
    converted = [tier(v) for v in values]
    return (Tier * len(converted))(*converted), len(converted)


def _unsigned(bits):
    limit = 1 << bits

    def convert(value, name="value"):
        number = operator.index(value)
        if not 0 <= number < limit:
            raise OverflowError("%s must be in [0, 2**%d), got %d" % (name, bits, number))
        return number

    return convert


size = _unsigned(ctypes.sizeof(c_size_t) * 8)
u32 = _unsigned(32)
u64 = _unsigned(64)


def same_length(a_count, b_count, names="a and b"):
    if a_count != b_count:
        raise ValueError("%s must have the same length (%d and %d)" % (names, a_count, b_count))
