"""Shared helpers of the binding's tests."""

import contextlib
import ctypes
import math
import struct

from quorvane_ffi import native

LIB = native.lib()


@contextlib.contextmanager
def stand_in(name, make):
    """Makes the binding call make(real), real being the export `name`, in
    place of that export while the block runs (handles made in the block
    may keep it longer)."""
    real = LIB.bind(name)
    LIB._functions[name] = make(real)
    try:
        yield
    finally:
        LIB._functions[name] = real


@contextlib.contextmanager
def counting_frees(free_name):
    """Records the handle address of every call of a release export made
    through the binding while the block runs."""
    calls = []

    def counting(real):
        def release(handle):
            calls.append(ctypes.cast(handle, ctypes.c_void_p).value)
            real(handle)
        return release

    with stand_in(free_name, counting):
        yield calls


@contextlib.contextmanager
def library_without_exports():
    """Makes the binding use a library that exports nothing."""
    stub = native.Library("<library without exports>", handle=ctypes.CDLL(None))
    saved = native._library
    native._library = stub
    try:
        yield stub
    finally:
        native._library = saved


def bits(value):
    return struct.pack("<d", value)


DBL_MAX = 1.7976931348623157e308
NAN = math.nan
INF = math.inf
