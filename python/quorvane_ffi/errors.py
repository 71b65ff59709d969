"""Failures of the library as Python exceptions: one base type carrying the
status and the library's own text, one subclass per status."""

from . import native


class QuorvaneError(Exception):
    """A call failed. `status` is the library's status code, `message` the
    text it stored for the calling thread."""

    status = None

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message

    def __str__(self):
        return self.message

    def __repr__(self):
        return "%s(status=%d, message=%r)" % (type(self).__name__, self.status, self.message)


class NullPointerError(QuorvaneError):
    """Status 1: a required pointer was null."""


class InvalidArgumentError(QuorvaneError, ValueError):
    """Status 2: an argument broke a rule."""


class BufferTooSmallError(QuorvaneError):
    """Status 3: an output buffer was too short."""


class PanicError(QuorvaneError):
    """Status 255: an internal fault was contained by the library."""


class ConversionError(InvalidArgumentError):
    """Status 2 raised by the binding itself, before any call: an argument
    that cannot be handed to the library exactly (a complex number, an
    element format that is not a plain number, an integer with no exact
    double, arrays whose lengths disagree). The message names the argument
    and says why, in the library's own forms."""

    def __init__(self, message):
        super().__init__(native.STATUS_INVALID_ARGUMENT, message)


class ConversionTypeError(ConversionError, TypeError):
    """A ConversionError for a value of the wrong type."""


class ConversionRangeError(ConversionError, OverflowError):
    """A ConversionError for a value outside what the C type holds."""


_BY_STATUS = {
    native.STATUS_NULL_POINTER: NullPointerError,
    native.STATUS_INVALID_ARGUMENT: InvalidArgumentError,
    native.STATUS_BUFFER_TOO_SMALL: BufferTooSmallError,
    native.STATUS_PANIC: PanicError,
}


def error_for_status(status, message):
    """The exception for a failing status and its text."""
    return _BY_STATUS.get(status, QuorvaneError)(status, message)


def check(status):
    """Raises the exception of a failing status with the thread's text."""
    if status != native.STATUS_OK:
        raise error_for_status(status, native.last_error_message())
