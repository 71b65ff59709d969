"""Inputs and outputs of the batch calls: many rows in one row-major array.

Inputs. A batch takes its items as a two-dimensional input (one row per
item) or a one-dimensional one (one value per item, a row of one element).
A NumPy array that is already C-contiguous, aligned, in the native byte
order and of the element type the library reads (float64 states, ticks and
distances; uint64 payloads; bool, int8 or uint8 flags) is read where it lies,
without a copy. Other arrays, buffers (array.array, memoryview) and nested
sequences are converted into a fresh array; values are range-checked and
never wrap, and strings are refused as they are by the single calls.

Outputs. With NumPy importable, a batch returns a NumPy array of one row per
item (bool flags, float64 values). Without NumPy the binding works with the
standard library alone and returns a list of rows, each a list of bools or
floats, as the single calls do.

NumPy is imported on the first batch call, not with the package."""

import array
import ctypes
import sys
from ctypes import POINTER, c_double, c_uint8, c_uint64

_NATIVE = "<" if sys.byteorder == "little" else ">"
_numpy = None
_numpy_checked = False


def numpy():
    """The numpy module, or None when it cannot be imported."""
    global _numpy, _numpy_checked
    if not _numpy_checked:
        try:
            import numpy as module
        except ImportError:
            module = None
        _numpy = module
        _numpy_checked = True
    return _numpy


class Rows:
    """An input converted for a batch: `pointer` (a ctypes pointer to the
    first element, or None when there are no elements), `rows` and `cols`.
    It keeps the memory it points into alive."""

    __slots__ = ("pointer", "rows", "cols", "_keep")

    def __init__(self, pointer, rows, cols, keep):
        self.pointer = pointer
        self.rows = rows
        self.cols = cols
        self._keep = keep


# Element kinds: (ctypes type, array.array typecode, NumPy dtype chars read
# in place, NumPy dtype kinds accepted for conversion).
DOUBLES = (c_double, "d", "d", "biuf")
U64S = (c_uint64, "Q", "Q", "biu")
FLAGS = (c_uint8, "B", "?bB", "biuf")


def _in_place(np, value, kind):
    """The array itself when the library can read it where it lies."""
    dtype = value.dtype
    return (dtype.char in kind[2] and (dtype.isnative or dtype.itemsize == 1)
            and value.flags.c_contiguous and value.flags.aligned)


def _from_numpy(np, value, kind, name):
    if value.dtype.kind not in kind[3]:
        raise TypeError("%s: expected numbers, got an array of %s" % (name, value.dtype))
    if kind is FLAGS:
        return np.ascontiguousarray(value != 0, dtype=np.uint8)
    if kind is U64S and value.dtype.kind != "u" and value.size and value.min() < 0:
        raise OverflowError("%s: values must be integers in [0, 2**64)" % name)
    return np.ascontiguousarray(value, dtype=np.dtype(kind[2][0]).newbyteorder("="))


def _pointer(np, value, kind):
    if value.size == 0:
        return None
    return ctypes.cast(value.ctypes.data, POINTER(kind[0]))


def _numpy_rows(np, value, kind, name, ndim_allowed):
    if value.ndim not in ndim_allowed:
        raise ValueError("%s: expected %s dimension(s), got %d"
                         % (name, " or ".join(map(str, ndim_allowed)), value.ndim))
    if not _in_place(np, value, kind):
        value = _from_numpy(np, value, kind, name)
    cols = value.shape[1] if value.ndim == 2 else 1
    return Rows(_pointer(np, value, kind), value.shape[0], cols, value)


def _flat(values, kind, name):
    """A fresh array.array of the kind from an iterable of numbers."""
    typecode = kind[1]
    if kind is FLAGS:
        return array.array(typecode, [1 if flag else 0 for flag in values])
    try:
        return array.array(typecode, values)
    except TypeError as error:
        raise TypeError("%s: %s" % (name, error)) from None
    except OverflowError as error:
        raise OverflowError("%s: %s" % (name, error)) from None


def _refuse_text(value, name):
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError("%s: expected numbers, got %s" % (name, type(value).__name__))


def _array_rows(flat, rows, cols, kind):
    if len(flat) == 0:
        return Rows(None, rows, cols, flat)
    pointer = ctypes.cast((kind[0] * len(flat)).from_buffer(flat), POINTER(kind[0]))
    return Rows(pointer, rows, cols, flat)


def rows(value, kind, name, row_length):
    """Rows of a two-dimensional input, or single-element rows of a
    one-dimensional one. `row_length` is what the handle expects; it is used
    only for an input with no rows, whose row length cannot be seen."""
    _refuse_text(value, name)
    np = numpy()
    if np is not None and isinstance(value, np.ndarray):
        return _numpy_rows(np, value, kind, name, (1, 2))
    try:
        view = memoryview(value)
    except TypeError:
        view = None
    if view is not None:
        if view.ndim not in (1, 2):
            raise ValueError("%s: expected 1 or 2 dimensions, got %d" % (name, view.ndim))
        if np is not None:
            return _numpy_rows(np, np.asarray(view), kind, name, (1, 2))
        count = view.shape[0]
        cols = view.shape[1] if view.ndim == 2 else 1
        return _array_rows(_flat(_elements(view), kind, name), count, cols, kind)
    items = value if isinstance(value, (list, tuple)) else list(value)
    if not items:
        return Rows(None, 0, row_length, None)
    if np is not None and kind is not U64S:
        # NumPy converts nested lists of numbers in one pass; anything it
        # cannot make a numeric array of (ragged rows, strings, objects)
        # goes the slower way below, which says what is wrong.
        try:
            converted = np.array(items)
        except (ValueError, TypeError):
            converted = None
        if converted is not None and converted.dtype.kind in kind[3] and converted.ndim in (1, 2):
            return _numpy_rows(np, converted, kind, name, (1, 2))
    first = items[0]
    if not _is_row(first):
        return _array_rows(_flat(items, kind, name), len(items), 1, kind)
    cols = len(first)
    flat = array.array(kind[1])
    for row in items:
        _refuse_text(row, name)
        if not _is_row(row) or len(row) != cols:
            raise ValueError("%s: every row must have the same length (%d)" % (name, cols))
        flat.extend(_flat(row, kind, name))
    return _array_rows(flat, len(items), cols, kind)


def _is_row(value):
    try:
        len(value)
    except TypeError:
        return False
    return not isinstance(value, (str, bytes, bytearray))


def _elements(view):
    values = view.tolist()
    if view.ndim == 2:
        return [x for row in values for x in row]
    return values


def column(value, kind, name):
    """A one-dimensional input: one value per item."""
    _refuse_text(value, name)
    np = numpy()
    if np is not None and isinstance(value, np.ndarray):
        return _numpy_rows(np, value, kind, name, (1,))
    try:
        view = memoryview(value)
    except TypeError:
        view = None
    if view is not None:
        if view.ndim != 1:
            raise ValueError("%s: expected one dimension, got %d" % (name, view.ndim))
        if np is not None:
            return _numpy_rows(np, np.asarray(view), kind, name, (1,))
        return _array_rows(_flat(view.tolist(), kind, name), view.shape[0], 1, kind)
    items = value if isinstance(value, (list, tuple)) else list(value)
    return _array_rows(_flat(items, kind, name), len(items), 1, kind)


class Output:
    """A row-major output of `rows` x `cols` elements for the library to
    write: a NumPy array when NumPy is importable, else a ctypes array.
    result() gives what the batch returns."""

    __slots__ = ("pointer", "capacity", "_array", "_rows", "_cols", "_as_bool")

    def __init__(self, rows, cols, ctype, as_bool):
        np = numpy()
        self._rows, self._cols, self._as_bool = rows, cols, as_bool
        self.capacity = rows * cols
        if np is not None:
            dtype = np.bool_ if as_bool else np.dtype(ctype)
            self._array = np.empty((rows, cols), dtype=dtype)
            self.pointer = ctypes.cast(self._array.ctypes.data, POINTER(ctype)) if self.capacity else None
        else:
            self._array = (ctype * max(self.capacity, 1))()
            self.pointer = self._array

    def result(self):
        np = numpy()
        if np is not None:
            return self._array
        cols = self._cols
        values = self._array[:self.capacity]
        if self._as_bool:
            values = [value != 0 for value in values]
        return [values[k * cols:(k + 1) * cols] for k in range(self._rows)]
