"""Why a call failed, as a number a program can branch on: the
library's reasons (the QV_REASON_* constants of quorvane_ffi.h) and
the reasons of the failures the binding finds before any call.

Written by scripts/gen-python-reasons from the header; do not edit.
"""

import enum

#: The binding's own reasons start here, above every library reason.
BINDING_FIRST = 0x10000


class Reason(enum.IntEnum):
    """The reason of a failure (QuorvaneError.reason). Numbers below
    BINDING_FIRST are the library's and stable from release 0.3.0 on;
    CONVERSION_* are the binding's, for arguments it refuses before the
    call."""

    #: The binding refused an argument: a value of the wrong type: not a real number, not an
    #: integer, a complex value, text, an element format that is not a plain number.
    CONVERSION_TYPE = BINDING_FIRST + 0
    #: The binding refused an argument: a value the C type cannot hold: an integer without an
    #: exact double, a negative or oversized count or payload.
    CONVERSION_RANGE = BINDING_FIRST + 1
    #: The binding refused an argument: arrays whose lengths disagree, rows of different lengths,
    #: an input of the wrong number of dimensions, a tier without four values.
    CONVERSION_SHAPE = BINDING_FIRST + 2
