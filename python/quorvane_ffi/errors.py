"""Failures of the library as Python exceptions: one base type carrying the
status and the library's own text, one subclass per status."""

from typing import Dict, Optional, Type, Union

from . import native
from .reasons import Reason


class QuorvaneError(Exception):
    """A call failed.

    Catch the subclass of the status (InvalidArgumentError, ...), or this
    class for every failure of the library. Never match the text: it is
    for people.

    Attributes:
        status: The library's status code (1, 2, 3 or 255).
        message: The text the library stored for the calling thread, such
            as "invalid tier at index 0: epsilon must be < delta".
        reason: Why, as a Reason to branch on (Reason.CONVERSION_* for an
            argument the binding refused before the call); a plain int for
            a reason newer than this package, None with a library that
            predates reasons.
        index: The index the failure names ("at index <i>"), else None.
        done: Set on the exception of a batch that failed partway: the
            number of items applied before the failed one.

    Example:
        >>> try:
        ...     qv.tier_new(2.0, 2.0, 0.0, 1.0)
        ... except qv.QuorvaneError as error:
        ...     print(error.status, error.message)
        2 invalid tier at index 0: epsilon must be < delta
    """

    status: int
    message: str
    reason: Union[Reason, int, None]
    index: Optional[int]
    done: int

    def __init__(self, status: int, message: str, reason: Optional[int] = None,
                 index: Optional[int] = None) -> None:
        super().__init__(message)
        self.status = status
        self.message = message
        self.reason = _as_reason(reason)
        self.index = index

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        reason = self.reason.name if isinstance(self.reason, Reason) else self.reason
        return "%s(status=%d, message=%r, reason=%s, index=%r)" % (
            type(self).__name__, self.status, self.message, reason, self.index)


def _as_reason(value: Optional[int]) -> Union[Reason, int, None]:
    if value is None:
        return None
    try:
        return Reason(value)
    except ValueError:  # a reason of a newer library
        return value


class NullPointerError(QuorvaneError):
    """Status 1: a required pointer was null."""


class InvalidArgumentError(QuorvaneError, ValueError):
    """Status 2: an argument broke a rule. Also a ValueError."""


class BufferTooSmallError(QuorvaneError):
    """Status 3: an output buffer was too short."""


class PanicError(QuorvaneError):
    """Status 255: an internal fault was contained by the library, which
    stays usable."""


class ConversionError(InvalidArgumentError):
    """Status 2 raised by the binding itself, before any call: an argument
    that cannot be handed to the library exactly (a complex number, an
    element format that is not a plain number, an integer with no exact
    double, arrays whose lengths disagree). The message names the argument
    and says why, in the library's own forms. Its reason is the binding's
    own: Reason.CONVERSION_SHAPE here, CONVERSION_TYPE and CONVERSION_RANGE
    for the subclasses.

    Args:
        message: The text, e.g. "invalid argument: a: expected a real
            number, got str".
    """

    _reason = Reason.CONVERSION_SHAPE

    def __init__(self, message: str) -> None:
        super().__init__(native.STATUS_INVALID_ARGUMENT, message, self._reason)


class ConversionTypeError(ConversionError, TypeError):
    """A ConversionError for a value of the wrong type
    (Reason.CONVERSION_TYPE). Also a TypeError."""

    _reason = Reason.CONVERSION_TYPE


class ConversionRangeError(ConversionError, OverflowError):
    """A ConversionError for a value outside what the C type holds
    (Reason.CONVERSION_RANGE). Also an OverflowError."""

    _reason = Reason.CONVERSION_RANGE


_BY_STATUS: Dict[int, Type[QuorvaneError]] = {
    native.STATUS_NULL_POINTER: NullPointerError,
    native.STATUS_INVALID_ARGUMENT: InvalidArgumentError,
    native.STATUS_BUFFER_TOO_SMALL: BufferTooSmallError,
    native.STATUS_PANIC: PanicError,
}


def failure(status: int) -> QuorvaneError:
    """The exception of a failing status with what the library stored for
    the calling thread: its text, reason and index.

    Args:
        status: A failing status code.

    Returns:
        An instance of the status's subclass (QuorvaneError itself for a
        status the binding does not know).
    """
    return _BY_STATUS.get(status, QuorvaneError)(
        status, native.last_error_message(), native.last_error_reason(),
        native.last_error_index())


def check(status: int) -> None:
    """Raises the exception of a failing status (see failure()).

    Args:
        status: What an export returned.

    Raises:
        QuorvaneError: The status is not STATUS_OK.
    """
    if status != native.STATUS_OK:
        raise failure(status)
