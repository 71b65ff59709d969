"""Python binding of quorvane_ffi, the multi-scale distance library.

    import quorvane_ffi as qv

    qv.euclidean_distance([0, 0], [3, 4])                  # 5.0
    with qv.Ladder(qv.geometric_ladder(0.01, 0.1, 10, 3, 1, 1)) as ladder:
        ladder.distance(0.5)                               # one value per tier

Functions take sequences (or buffers such as array.array and NumPy arrays)
and return floats and lists; the four handle types are classes that release
their handle on close(), at the end of a `with` block or when collected.
Failures raise QuorvaneError subclasses carrying the status and the
library's text. The C interface itself is in quorvane_ffi.native.

The library is looked for in QUORVANE_FFI_LIBRARY, then where this package
was built or installed (inside the package, for a wheel), then on the
system's loader path. ``python -m quorvane_ffi`` reports which one loads.
"""

import typing as _typing

from . import api, errors, handles, native, reasons
from ._types import BoolRows, FloatRows
from .api import (AdaptiveDistance, TierLike, absolute_distance, adaptive_ladder_distance, carry_rules,
                  classify_regime, error_message, euclidean_distance, geometric_ladder,
                  last_error_message, ladder_distance, normalize_ticks, progress_efficiency,
                  simple_weight_update, smooth_tick_distance, tick_distance, tick_distance_raw,
                  tick_pair, tier_new, weighted_consensus)
from .errors import (BufferTooSmallError, ConversionError, ConversionRangeError,
                     ConversionTypeError, InvalidArgumentError, NullPointerError, PanicError,
                     QuorvaneError)
from .handles import (CoverageMeter, DistanceFunction, EventLog, Ladder, PromotionCounter,
                      Summary)
from .reasons import Reason
from .native import (METRIC_ABSOLUTE, METRIC_EUCLIDEAN, NORMALIZATION_MAX_ABS,
                     NORMALIZATION_NONE, NORMALIZATION_TANH, REGIME_FLAGGED, REGIME_NONE,
                     REGIME_POSITIVE, REGIME_POSITIVE_FLAGGED, STATUS_BUFFER_TOO_SMALL,
                     STATUS_INVALID_ARGUMENT, STATUS_NULL_POINTER, STATUS_OK, STATUS_PANIC,
                     AdaptiveLadderInfo, LibraryNotFoundError, MissingExportError, Tier)

#: The package's version, which is the library's it was built with.
__version__: str
#: (major, minor, patch) of __version__; None in an unbuilt source checkout.
version_info: _typing.Optional[_typing.Tuple[int, int, int]]
if native._config is not None:
    __version__ = native._config.VERSION
    version_info = native._config.VERSION_INFO
else:  # a source checkout that the build has not staged
    __version__ = "unknown"
    version_info = None


def library_path() -> str:
    """The path (or the loader's name) of the library in use, loading it
    if needed.

    Returns:
        For an installed wheel, a path inside this package's directory.

    Raises:
        LibraryNotFoundError: No library loads.

    Example:
        >>> qv.library_path()  # doctest: +SKIP
        '/usr/lib/python3/dist-packages/quorvane_ffi/libquorvane_ffi.so.0'
    """
    return native.lib().path


__all__ = [
    # modules
    "api", "errors", "handles", "native", "reasons",
    # versions and the library
    "__version__", "version_info", "library_path", "LibraryNotFoundError", "MissingExportError",
    # records and types
    "Tier", "TierLike", "AdaptiveLadderInfo", "AdaptiveDistance", "Summary", "DistanceFunction",
    "BoolRows", "FloatRows",
    # functions
    "absolute_distance", "adaptive_ladder_distance", "carry_rules", "classify_regime",
    "error_message", "euclidean_distance", "geometric_ladder", "last_error_message",
    "ladder_distance", "normalize_ticks", "progress_efficiency", "simple_weight_update",
    "smooth_tick_distance", "tick_distance", "tick_distance_raw", "tick_pair", "tier_new",
    "weighted_consensus",
    # handle classes
    "CoverageMeter", "EventLog", "Ladder", "PromotionCounter",
    # failures
    "QuorvaneError", "Reason", "NullPointerError", "InvalidArgumentError", "BufferTooSmallError",
    "PanicError", "ConversionError", "ConversionTypeError", "ConversionRangeError",
    # constants
    "STATUS_OK", "STATUS_NULL_POINTER", "STATUS_INVALID_ARGUMENT", "STATUS_BUFFER_TOO_SMALL",
    "STATUS_PANIC", "METRIC_EUCLIDEAN", "METRIC_ABSOLUTE", "NORMALIZATION_NONE",
    "NORMALIZATION_MAX_ABS", "NORMALIZATION_TANH", "REGIME_NONE", "REGIME_POSITIVE_FLAGGED",
    "REGIME_POSITIVE", "REGIME_FLAGGED",
]
