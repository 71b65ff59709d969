"""Inputs and outputs of the batch calls: many rows in one row-major array.

Inputs. A batch takes its items as a two-dimensional input (one row per
item) or a one-dimensional one (one value per item, a row of one element):
nested lists or tuples, buffers (array.array, memoryview) or NumPy arrays.
Every value is converted exactly or refused, as by the single calls and with
their ConversionError texts: a state, tick or distance is a real number
whose double is exact (no complex values, no integer without an exact
double), a payload an integer in [0, 2**64), a flag any truth value (the
elements of a buffer must be plain numbers); rows whose lengths disagree are
refused in the library's own form. A NumPy array that is already
C-contiguous, aligned, in the native byte order and of the element type the
library reads (float64 states, ticks and distances; uint64 payloads; bool,
int8 or uint8 flags) is read where it lies, without a copy; other NumPy
arrays are converted by NumPy where that is exact, and value by value where
it might not be. Lists of rows of floats (or of integers, or of truth
values) are packed in one pass.

Outputs. With NumPy importable, a batch returns a NumPy array of one row per
item (bool flags, float64 values). Without NumPy the binding works with the
standard library alone and returns a list of rows, each a list of bools or
floats, as the single calls do.

NumPy is imported on the first batch call, not with the package."""

import array
import ctypes
import itertools
from ctypes import POINTER, c_double, c_uint8, c_uint64
from types import ModuleType
from typing import Any, Callable, Optional, Sequence, Tuple

from . import _convert as convert

_numpy: Optional[ModuleType] = None
_numpy_checked = False
_ROW_TYPES = frozenset((list, tuple))
_EXACT_DOUBLE_LIMIT = 2 ** 53  # every integer up to this size is an exact double


def numpy() -> Optional[ModuleType]:
    """The numpy module, or None when it cannot be imported."""
    global _numpy, _numpy_checked
    if not _numpy_checked:
        try:
            import numpy as module
        except ImportError:
            module = None  # type: ignore[assignment]
        _numpy = module
        _numpy_checked = True
    return _numpy


class Rows:
    """An input converted for a batch: `pointer` (a ctypes pointer to the
    first element, or None when there are no elements), `rows` and `cols`.
    It keeps the memory it points into alive."""

    __slots__ = ("pointer", "rows", "cols", "_keep")

    def __init__(self, pointer: Any, rows: int, cols: int, keep: Any) -> None:
        self.pointer = pointer
        self.rows = rows
        self.cols = cols
        self._keep = keep


def _flag_values(obj: Any, view: Optional[memoryview], name: str) -> "array.array[int]":
    return array.array("B", convert.flag_values(obj, view, name))


class _Kind:
    """An element type of the batches: its ctypes type, the array.array
    typecode of its converted values, the NumPy kinds it reads in place
    (with their item size) and the conversion of one flat input, value by
    value: values(obj, view, name) -> array.array."""

    __slots__ = ("ctype", "typecode", "in_place_kinds", "in_place_size", "values")

    def __init__(self, ctype: Any, typecode: str, in_place_kinds: str, in_place_size: int,
                 values: Callable[[Any, Optional[memoryview], str], "array.array[Any]"]) -> None:
        self.ctype = ctype
        self.typecode = typecode
        self.in_place_kinds = in_place_kinds
        self.in_place_size = in_place_size
        self.values = values


DOUBLES = _Kind(c_double, "d", "f", 8, convert.double_values)
U64S = _Kind(c_uint64, "Q", "u", 8, convert.u64_values)
FLAGS = _Kind(c_uint8, "B", "biu", 1, _flag_values)


_DIMENSIONS = {(1,): "one dimension", (2,): "two dimensions", (1, 2): "1 or 2 dimensions"}


def _dimensions_error(name: str, allowed: Tuple[int, ...], got: int) -> Exception:
    return convert.wrong_dimensions(name, _DIMENSIONS[allowed], got)


# NumPy arrays -----------------------------------------------------------------

def _in_place(value: Any, kind: _Kind) -> bool:
    """Whether the library can read the array where it lies."""
    dtype = value.dtype
    return (dtype.kind in kind.in_place_kinds and dtype.itemsize == kind.in_place_size
            and dtype.isnative and value.flags.c_contiguous and value.flags.aligned)


def _numpy_converted(np: Any, value: Any, kind: _Kind, name: str) -> Any:
    """A C-contiguous native array of the kind holding exactly the values of
    `value`, or None where NumPy's conversion might not be exact (the
    value-by-value conversion then decides). Refuses what the single calls
    refuse: complex values and elements that are not plain numbers, and
    floats where integers are wanted."""
    view = memoryview(value)
    _, letter = convert.element_format(view, name)
    is_float = letter in "efd"
    if kind is FLAGS:
        return np.ascontiguousarray(value != 0, dtype=np.uint8)
    if kind is DOUBLES:
        # Floats and integers of up to 32 bits are exact doubles; wider
        # integers are when they are small enough. (The bounds are compared
        # as Python integers: NumPy compares a uint64 with an int through
        # doubles.)
        if not is_float and value.dtype.itemsize > 4 and value.size:
            low, high = int(value.min()), int(value.max())
            if low < -_EXACT_DOUBLE_LIMIT or high > _EXACT_DOUBLE_LIMIT:
                return None
        return np.ascontiguousarray(value, dtype=np.float64)
    # Unsigned 64-bit integers: floats and negative values are refused by
    # the value-by-value conversion, which says which value.
    if is_float or (value.dtype.kind == "i" and value.size and int(value.min()) < 0):
        return None
    return np.ascontiguousarray(value, dtype=np.uint64)


def _numpy_rows(np: Any, value: Any, kind: _Kind, name: str, allowed: Tuple[int, ...]) -> Rows:
    if value.ndim not in allowed:
        raise _dimensions_error(name, allowed, value.ndim)
    count = value.shape[0]
    cols = value.shape[1] if value.ndim == 2 else 1
    if not _in_place(value, kind):
        converted = _numpy_converted(np, value, kind, name)
        if converted is None:
            return _array_rows(kind.values(value, memoryview(value), name), count, cols, kind)
        value = converted
    pointer = ctypes.cast(value.ctypes.data, POINTER(kind.ctype)) if value.size else None
    return Rows(pointer, count, cols, value)


# Buffers and sequences --------------------------------------------------------

def _array_rows(flat: "array.array[Any]", rows: int, cols: int, kind: _Kind) -> Rows:
    if len(flat) == 0:
        return Rows(None, rows, cols, flat)
    pointer = ctypes.cast((kind.ctype * len(flat)).from_buffer(flat), POINTER(kind.ctype))
    return Rows(pointer, rows, cols, flat)


def _is_row(value: Any) -> bool:
    try:
        len(value)
    except TypeError:
        return False
    return not isinstance(value, (str, bytes, bytearray))


def _row_values(items: Sequence[Any], kind: _Kind,
                name: str) -> Tuple["array.array[Any]", int, int]:
    """(flat array.array, row count, row length) for a list or tuple of
    equally long rows, each converted on its own; a row of another length is
    refused with the library's own form."""
    converted = [kind.values(row, convert.one_dimension(row, name), name) for row in items]
    cols = len(converted[0]) if converted else 0
    flat = array.array(kind.typecode)
    for index, row in enumerate(converted):
        if len(row) != cols:
            raise convert.shape_mismatch("%s row %d" % (name, index), cols, len(row))
        flat.extend(row)
    return flat, len(converted), cols


def _sequence_rows(items: Sequence[Any], kind: _Kind,
                   name: str) -> Tuple["array.array[Any]", int, int]:
    """(flat array.array, rows, cols) for a list or tuple of rows. Rows that
    are all lists or tuples of one length are flattened and converted in one
    pass; anything else row by row."""
    if _ROW_TYPES.issuperset(map(type, items)):
        cols = len(items[0])
        if all(len(row) == cols for row in items):
            flat = kind.values(list(itertools.chain.from_iterable(items)), None, name)
            return flat, len(items), cols
    return _row_values(items, kind, name)


def _converted_rows(value: Any, kind: _Kind, name: str, allowed: Tuple[int, ...],
                    row_length: int) -> Rows:
    np = numpy()
    if np is not None and isinstance(value, np.ndarray):
        return _numpy_rows(np, value, kind, name, allowed)
    view = convert.buffer_view(value, name)
    if view is not None:
        if view.ndim not in allowed:
            raise _dimensions_error(name, allowed, view.ndim)
        shape: Tuple[int, ...] = view.shape or ()
        cols = shape[1] if view.ndim == 2 else 1
        return _array_rows(kind.values(value, view, name), shape[0], cols, kind)
    items = convert.sequence_items(value, name)
    if not items:
        return Rows(None, 0, row_length, None)
    if 1 in allowed and not _is_row(items[0]):
        return _array_rows(kind.values(items, None, name), len(items), 1, kind)
    flat, count, cols = _sequence_rows(items, kind, name)
    return _array_rows(flat, count, cols, kind)


def rows(value: Any, kind: _Kind, name: str, row_length: int) -> Rows:
    """Rows of a two-dimensional input, or single-element rows of a
    one-dimensional one. `row_length` is what the handle expects; it is used
    only for an input with no rows, whose row length cannot be seen."""
    return _converted_rows(value, kind, name, (1, 2), row_length)


def matrix(value: Any, kind: _Kind, name: str) -> Rows:
    """Rows of an input that has two dimensions: a sequence of equally long
    rows or a two-dimensional buffer. An empty shape ((0, n) or (n, 0)) is
    passed on for the library to judge."""
    return _converted_rows(value, kind, name, (2,), 0)


def column(value: Any, kind: _Kind, name: str) -> Rows:
    """A one-dimensional input: one value per item."""
    np = numpy()
    if np is not None and isinstance(value, np.ndarray):
        return _numpy_rows(np, value, kind, name, (1,))
    view = convert.one_dimension(value, name)
    flat = kind.values(value, view, name)
    return _array_rows(flat, len(flat), 1, kind)


class Output:
    """A row-major output of `rows` x `cols` elements for the library to
    write: a NumPy array when NumPy is importable, else a ctypes array.
    result() gives what the batch returns."""

    __slots__ = ("pointer", "capacity", "_array", "_rows", "_cols", "_as_bool")

    def __init__(self, rows: int, cols: int, ctype: Any, as_bool: bool) -> None:
        np = numpy()
        self._rows, self._cols, self._as_bool = rows, cols, as_bool
        self.capacity = rows * cols
        self.pointer: Any
        self._array: Any
        if np is not None:
            dtype = np.bool_ if as_bool else np.dtype(ctype)
            self._array = np.empty((rows, cols), dtype=dtype)
            self.pointer = ctypes.cast(self._array.ctypes.data, POINTER(ctype)) if self.capacity else None
        else:
            self._array = (ctype * max(self.capacity, 1))()
            self.pointer = self._array

    def result(self) -> Any:
        np = numpy()
        if np is not None:
            return self._array
        cols = self._cols
        values = self._array[:self.capacity]
        if self._as_bool:
            values = [value != 0 for value in values]
        return [values[k * cols:(k + 1) * cols] for k in range(self._rows)]
