"""Calls shared by the functions (api) and the handle classes (handles)."""

from ctypes import byref, c_size_t
from typing import Any, Callable, List, Sequence

from . import _convert as convert
from . import native
from ._types import Integer, Real
from .errors import check


def outputs(ctypes_list: Sequence[Any], capacity: int,
            call: Callable[..., Any]) -> List[List[Any]]:
    """Runs call(arrays..., capacity, out_len) with one fresh array per ctype;
    when the library reports a larger needed count, runs it once more with
    that capacity. Returns each array cut to the needed count, as lists."""
    for _ in range(2):
        arrays = [(ctype * max(capacity, 1))() for ctype in ctypes_list]
        needed = c_size_t(0)
        status = call(*arrays, capacity, byref(needed))
        if status == native.STATUS_BUFFER_TOO_SMALL and needed.value > capacity:
            capacity = needed.value
            continue
        break
    check(status)
    return [array[:needed.value] for array in arrays]


def geometric_tiers(epsilon0: Real, delta0: Real, ratio: Real, tier_count: Integer, p: Real,
                    epsilon_ref: Real) -> List[native.Tier]:
    """tier_count tiers growing by `ratio`, as a list of Tier."""
    count = convert.size(tier_count, "tier_count")
    out = (native.Tier * max(count, 1))()
    check(native.lib().qv_geometric_ladder(
        convert.real(epsilon0, "epsilon0"), convert.real(delta0, "delta0"),
        convert.real(ratio, "ratio"), count, convert.real(p, "p"),
        convert.real(epsilon_ref, "epsilon_ref"), out, count))
    tiers: List[native.Tier] = out[:count]
    return tiers
