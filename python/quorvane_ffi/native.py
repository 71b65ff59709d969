"""The C interface as it is: the records, the handle types, the distance
callback type and the exact signature of every export, plus locating and
loading the shared library.

Exports are bound on first use, so a library that lacks some of them still
loads; calling a missing one raises MissingExportError naming it.

    from quorvane_ffi import native
    lib = native.lib()
    out = ctypes.c_double()
    status = lib.qv_tick_distance(2.5, native.Tier(0.5, 1.0, 1.0, 1.0), ctypes.byref(out))
"""

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char, c_char_p, c_double, c_size_t,
                    c_uint8, c_uint32, c_uint64, c_void_p)

_config: Any
try:
    from . import _config
except ImportError:  # a source checkout that the build has not staged
    _config = None

# ---------------------------------------------------------------------------
# Constants
# ---------------------------------------------------------------------------

STATUS_OK = 0
STATUS_NULL_POINTER = 1
STATUS_INVALID_ARGUMENT = 2
STATUS_BUFFER_TOO_SMALL = 3
STATUS_PANIC = 255

METRIC_EUCLIDEAN = 0
METRIC_ABSOLUTE = 1

NORMALIZATION_NONE = 0
NORMALIZATION_MAX_ABS = 1
NORMALIZATION_TANH = 2

REGIME_NONE = 0
REGIME_POSITIVE_FLAGGED = 1
REGIME_POSITIVE = 2
REGIME_FLAGGED = 3

# ---------------------------------------------------------------------------
# Records, handles and the callback type
# ---------------------------------------------------------------------------

Status = c_uint32


class Tier(Structure):
    """One scale: (epsilon, delta, p, epsilon_ref), 32 bytes, passed by value
    or in arrays. Compares equal to any 4-sequence with the same values."""

    _fields_ = [("epsilon", c_double), ("delta", c_double), ("p", c_double),
                ("epsilon_ref", c_double)]

    epsilon: float
    delta: float
    p: float
    epsilon_ref: float

    def __init__(self, epsilon: float = 0.0, delta: float = 0.0, p: float = 0.0,
                 epsilon_ref: float = 0.0) -> None:
        super().__init__(epsilon, delta, p, epsilon_ref)

    def __iter__(self) -> Iterator[float]:
        return iter((self.epsilon, self.delta, self.p, self.epsilon_ref))

    def __eq__(self, other: object) -> bool:
        try:
            return tuple(self) == tuple(other)  # type: ignore[arg-type]
        except TypeError:
            return NotImplemented

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "Tier(epsilon=%r, delta=%r, p=%r, epsilon_ref=%r)" % tuple(self)


class AdaptiveLadderInfo(Structure):
    """Where qv_adaptive_ladder_distance stopped (24 bytes, 6 of padding)."""

    _fields_ = [("evaluated", c_uint64), ("stop_index", c_uint64),
                ("has_stop_index", c_uint8), ("stopped_early", c_uint8)]
    evaluated: int
    stop_index: int
    has_stop_index: int
    stopped_early: int


class Ladder(Structure):
    """Opaque ladder handle; only pointers to it exist."""


class CoverageMeter(Structure):
    """Opaque coverage meter handle; only pointers to it exist."""


class EventLog(Structure):
    """Opaque event log handle; only pointers to it exist."""


class PromotionCounter(Structure):
    """Opaque promotion counter handle; only pointers to it exist."""


assert ctypes.sizeof(Tier) == 32 and ctypes.sizeof(AdaptiveLadderInfo) == 24

# double (*)(const double *representative, const double *state,
#            size_t dimension, void *context)
qv_coverage_distance_fn = CFUNCTYPE(c_double, POINTER(c_double), POINTER(c_double), c_size_t,
                                    c_void_p)

_d = c_double
_pd = POINTER(c_double)
_pz = POINTER(c_size_t)
_pu8 = POINTER(c_uint8)
_pu64 = POINTER(c_uint64)
_ptier = POINTER(Tier)
_ladder = POINTER(Ladder)
_meter = POINTER(CoverageMeter)
_log = POINTER(EventLog)
_counter = POINTER(PromotionCounter)

# name: (result type, argument types), in the header's order.
SIGNATURES: Dict[str, Tuple[Any, List[Any]]] = {
    # Error channel
    "qv_error_message": (c_char_p, [c_uint32]),
    "qv_last_error_message": (Status, [POINTER(c_char), c_size_t, _pz]),
    "qv_last_error_reason": (Status, [POINTER(c_uint32)]),
    "qv_last_error_index": (Status, [_pz]),
    # Point metrics
    "qv_absolute_distance": (Status, [_pd, _pd, c_size_t, _pd]),
    "qv_euclidean_distance": (Status, [_pd, _pd, c_size_t, _pd]),
    # Tiers and ladders
    "qv_tier_new": (Status, [_d, _d, _d, _d, _ptier]),
    "qv_ladder_new": (Status, [_ptier, c_size_t, POINTER(_ladder)]),
    "qv_custom_ladder": (Status, [_ptier, c_size_t, POINTER(_ladder)]),
    "qv_ladder_len": (Status, [_ladder, _pz]),
    "qv_validate_ladder": (Status, [_ladder]),
    "qv_ladder_free": (None, [_ladder]),
    "qv_geometric_ladder": (Status, [_d, _d, _d, c_size_t, _d, _d, _ptier, c_size_t]),
    # Ladder distances
    "qv_ladder_distance": (Status, [_d, _ptier, c_size_t, _pd, c_size_t]),
    "qv_ladder_distance_owned": (Status, [_ladder, _d, _pd, c_size_t]),
    "qv_ladder_pair": (Status, [c_uint32, _pd, _pd, c_size_t, _ladder, _pd, c_size_t, _pz]),
    "qv_adaptive_ladder_distance": (Status, [_d, _ptier, c_size_t, _pd, c_size_t,
                                             POINTER(AdaptiveLadderInfo)]),
    # Ticks
    "qv_tick_distance": (Status, [_d, Tier, _pd]),
    "qv_tick_distance_raw": (c_double, [_d, _d, _d, _d, _d]),
    "qv_tick_pair": (Status, [c_uint32, _pd, _pd, c_size_t, Tier, _pd]),
    "qv_smooth_tick_distance": (Status, [_d, Tier, _d, _pd]),
    "qv_normalize_ticks": (Status, [_pd, c_size_t, c_uint32, _pd]),
    "qv_carry_rules": (Status, [_pd, c_size_t, _pu64, c_size_t, _pz]),
    # Coverage meter
    "qv_coverage_meter_new": (Status, [_pd, c_size_t, c_size_t, c_uint32, POINTER(_meter)]),
    "qv_coverage_meter_new_with_callback": (Status, [_pd, c_size_t, c_size_t,
                                                     qv_coverage_distance_fn, c_void_p,
                                                     POINTER(_meter)]),
    "qv_coverage_meter_free": (None, [_meter]),
    "qv_coverage_meter_observe": (Status, [_meter, _pd, c_size_t, _pu8, c_size_t, _pz]),
    "qv_coverage_meter_counts": (Status, [_meter, _pz, c_size_t, _pz]),
    "qv_coverage_meter_tier_count": (Status, [_meter, _pz]),
    "qv_coverage_meter_unique_representatives": (Status, [_meter, _pz]),
    "qv_coverage_meter_dimension": (Status, [_meter, _pz]),
    # Event log
    "qv_event_log_new": (_log, [c_size_t]),
    "qv_event_log_free": (None, [_log]),
    "qv_event_log_append": (Status, [_log, c_uint64, _pd, c_size_t, _pz]),
    "qv_event_log_record": (Status, [_log, c_size_t, _pu64, _pd, c_size_t, _pz]),
    "qv_event_log_is_empty": (Status, [_log, _pu8]),
    "qv_event_log_len": (Status, [_log, _pz]),
    "qv_event_log_tier_count": (Status, [_log, _pz]),
    "qv_event_log_first_event": (Status, [_log, c_size_t, _pz, _pu8]),
    "qv_event_log_next_event": (Status, [_log, c_size_t, c_size_t, _pz, _pu8]),
    "qv_event_log_compact_summary": (Status, [_log, c_size_t, _pz, _pu64, _pd, c_size_t, _pz]),
    # Promotion counter
    "qv_promotion_counter_new": (Status, [_pu64, c_size_t, POINTER(_counter)]),
    "qv_promotion_counter_from_epsilons": (Status, [_pd, c_size_t, POINTER(_counter)]),
    "qv_promotion_counter_free": (None, [_counter]),
    "qv_promotion_counter_step": (Status, [_counter, _pu8, c_size_t, _pu8, c_size_t, _pz]),
    "qv_promotion_counter_reset": (Status, [_counter]),
    "qv_promotion_counter_counters": (Status, [_counter, _pu64, c_size_t, _pz]),
    "qv_promotion_counter_quotas": (Status, [_counter, _pu64, c_size_t, _pz]),
    # Consensus, weights and progress
    "qv_weighted_consensus": (Status, [_pd, c_size_t, c_size_t, _pd, _pd, c_size_t]),
    "qv_simple_weight_update": (Status, [_pd, _pd, c_size_t, _d, _d]),
    "qv_progress_efficiency": (Status, [c_uint64, _d, _d, _pd]),
    "qv_classify_regime": (c_uint32, [_d, c_size_t]),
    # Batches
    "qv_coverage_meter_observe_many": (Status, [_meter, _pd, c_size_t, c_size_t, _pu8, c_size_t,
                                                _pz, _pz]),
    "qv_event_log_append_many": (Status, [_log, _pu64, _pd, c_size_t, c_size_t, _pz, _pz]),
    "qv_promotion_counter_step_many": (Status, [_counter, _pu8, c_size_t, c_size_t, _pu8,
                                                c_size_t, _pz, _pz]),
    "qv_ladder_distance_many": (Status, [_ladder, _pd, c_size_t, _pd, c_size_t, _pz]),
    # Snapshots
    "qv_coverage_meter_save": (Status, [_meter, _pu8, c_size_t, _pz]),
    "qv_coverage_meter_load": (Status, [_pu8, c_size_t, POINTER(_meter)]),
    "qv_coverage_meter_load_with_callback": (Status, [_pu8, c_size_t, qv_coverage_distance_fn,
                                                      c_void_p, POINTER(_meter)]),
    "qv_event_log_save": (Status, [_log, _pu8, c_size_t, _pz]),
    "qv_event_log_load": (Status, [_pu8, c_size_t, POINTER(_log)]),
    "qv_promotion_counter_save": (Status, [_counter, _pu8, c_size_t, _pz]),
    "qv_promotion_counter_load": (Status, [_pu8, c_size_t, POINTER(_counter)]),
}

# ---------------------------------------------------------------------------
# Binding
# ---------------------------------------------------------------------------


class MissingExportError(NotImplementedError):
    """The loaded library does not export the function that was called."""

    def __init__(self, name: str, path: str) -> None:
        super().__init__("%s is not exported by %s (the library predates it)" % (name, path))
        self.name = name
        self.path = path


class LibraryNotFoundError(OSError):
    """No loadable quorvane_ffi library was found."""


class Library:
    """A loaded quorvane_ffi. Attribute access by export name gives the
    ctypes function with its exact argument and result types."""

    def __init__(self, path: str, handle: Optional[ctypes.CDLL] = None) -> None:
        self.path = path
        self._cdll = handle if handle is not None else ctypes.CDLL(path)
        self._functions: Dict[str, Any] = {}

    def bind(self, name: str) -> Any:
        """The export `name` as a ctypes function with its exact types.

        Raises:
            MissingExportError: The library does not export it.
            KeyError: `name` is no export of this interface.
        """
        function = self._functions.get(name)
        if function is None:
            restype, argtypes = SIGNATURES[name]
            try:
                function = self._cdll[name]
            except AttributeError:
                raise MissingExportError(name, self.path) from None
            function.restype = restype
            function.argtypes = argtypes
            self._functions[name] = function
            # Later attribute lookups find it without __getattr__.
            setattr(self, name, function)
        return function

    def has(self, name: str) -> bool:
        """Whether export `name` is declared and present in this library."""
        if name not in SIGNATURES:
            return False
        try:
            self.bind(name)
        except MissingExportError:
            return False
        return True

    def __getattr__(self, name: str) -> Any:
        if name in SIGNATURES:
            return self.bind(name)
        raise AttributeError("%r is not an export of quorvane_ffi" % name)

    def __repr__(self) -> str:
        return "<quorvane_ffi library %s>" % self.path


ENVIRONMENT_VARIABLE = "QUORVANE_FFI_LIBRARY"


def library_names(platform: Optional[str] = None, major: Optional[int] = None) -> List[str]:
    """The file names the library has on `platform` (a sys.platform value,
    this one by default) for interface version `major`: the DLL has no
    version in its name and no "lib" prefix."""
    platform = sys.platform if platform is None else platform
    if major is None:
        major = _config.VERSION_INFO[0] if _config is not None else 0
    if platform == "win32":
        return ["quorvane_ffi.dll"]
    if platform == "darwin":
        return ["libquorvane_ffi.%d.dylib" % major, "libquorvane_ffi.dylib"]
    return ["libquorvane_ffi.so.%d" % major]


def candidates(platform: Optional[str] = None) -> List[str]:
    """Where the library is looked for on `platform` (a sys.platform value,
    this one by default), in order: the environment variable
    QUORVANE_FFI_LIBRARY (alone, when set); the library this package was
    built or installed with (the build tree's, the one installed beside it,
    or the one inside the package directory, where a wheel puts it); then
    the platform's file names on the system's loader path."""
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return [explicit]
    names = library_names(platform)
    package = os.path.dirname(os.path.abspath(__file__))
    paths = [os.path.join(package, name) for name in names]
    if _config is not None and _config.LIBRARY:
        paths.insert(0, os.path.normpath(os.path.join(package, _config.LIBRARY)))
    found = []
    for path in paths:
        if os.path.exists(path) and path not in found:
            found.append(path)
    if platform is None or platform == sys.platform:
        system = ctypes.util.find_library("quorvane_ffi")
        if system and system not in names:
            names.append(system)
    return found + names


def load(path: Optional[str] = None) -> Library:
    """Loads the library at `path`, or the first of candidates() that loads.

    Raises:
        LibraryNotFoundError: None loads; the message lists each one tried
            and why it failed.
    """
    attempts = [path] if path is not None else candidates()
    failures = []
    for candidate in attempts:
        try:
            return Library(candidate)
        except OSError as error:
            failures.append("%s: %s" % (candidate, error))
    raise LibraryNotFoundError("quorvane_ffi library not found; tried:\n  " +
                               "\n  ".join(failures) +
                               "\nset %s to the library's path" % ENVIRONMENT_VARIABLE)


_library: Optional[Library] = None
_library_lock = threading.Lock()


def lib() -> Library:
    """The library, loaded on first use (see candidates()).

    Raises:
        LibraryNotFoundError: No library loads.
    """
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                _library = load()
    return _library


def last_error_reason() -> Optional[int]:
    """The reason (a QV_REASON_* number) of the calling thread's stored
    failure: 0 when none is stored, None when the library predates
    reasons."""
    library = lib()
    if not library.has("qv_last_error_reason"):
        return None
    out = c_uint32(0)
    library.qv_last_error_reason(ctypes.byref(out))
    reason: int = out.value
    return reason


def last_error_index() -> Optional[int]:
    """The index named by the calling thread's stored failure ("invalid
    tier at index <i>"), or None when it names none (or the library
    predates indices)."""
    library = lib()
    if not library.has("qv_last_error_index"):
        return None
    out = c_size_t(0)
    if library.qv_last_error_index(ctypes.byref(out)) != STATUS_OK:
        return None
    index: int = out.value
    return index


def last_error_message() -> str:
    """The calling thread's last failure text."""
    library = lib()
    needed = c_size_t(0)
    library.qv_last_error_message(None, 0, ctypes.byref(needed))
    while True:
        buffer = ctypes.create_string_buffer(needed.value)
        status = library.qv_last_error_message(buffer, needed.value, ctypes.byref(needed))
        if status != STATUS_BUFFER_TOO_SMALL:
            return buffer.value.decode("ascii", "replace")
