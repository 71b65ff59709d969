#!/usr/bin/env python3
"""Draws what the library measures, per tier, to a PNG:

- stored states per tier against observations (both axes logarithmic) for
  a coverage meter fed a two-dimensional random walk and one fed uniform
  states: a fine tier keeps storing long after a coarse one is full;
- tick counts per tier of a ladder over a range of distances: each tier
  counts nothing below its epsilon and one tick per delta above it.

    python3 python/examples/coverage_plot.py [OUTPUT.png] [--observations N]

Needs matplotlib (Debian's python3-matplotlib) and NumPy; it draws without a
display (the Agg backend). The picture in the README is this program's
output with its defaults.
"""

import argparse
import sys
from typing import Any, List, Sequence

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import quorvane_ffi as qv  # noqa: E402

EPSILONS = [0.1, 0.03, 0.01, 0.003]
LADDER = dict(epsilon0=0.01, delta0=0.1, ratio=4.0, tier_count=4, p=0.0, epsilon_ref=1.0)


def random_walk(count: int, seed: int = 1) -> "np.ndarray[Any, np.dtype[np.float64]]":
    """A two-dimensional walk of `count` Gaussian steps of 0.01."""
    steps = np.random.default_rng(seed).normal(0.0, 0.01, size=(count, 2))
    return np.cumsum(steps, axis=0)


def uniform(count: int, seed: int = 2) -> "np.ndarray[Any, np.dtype[np.float64]]":
    """`count` states drawn uniformly from the unit square."""
    return np.random.default_rng(seed).uniform(0.0, 1.0, size=(count, 2))


def checkpoints(count: int, per_decade: int = 8) -> List[int]:
    """Observation counts spaced evenly on a log scale, ending at `count`."""
    marks = np.unique(np.geomspace(1, count, num=max(2, per_decade * len(str(count))))
                      .astype(int))
    return [int(m) for m in marks]


def coverage_growth(states: "np.ndarray[Any, np.dtype[np.float64]]",
                    epsilons: Sequence[float]) -> "tuple[List[int], List[List[int]]]":
    """(observation counts, stored states per tier at each count) for a meter
    fed `states` in order."""
    marks = checkpoints(len(states))
    counts: List[List[int]] = []
    with qv.CoverageMeter(epsilons, states.shape[1]) as meter:
        done = 0
        for mark in marks:
            meter.observe_many(states[done:mark])
            done = mark
            counts.append(meter.counts())
    return marks, counts


def tick_counts(distances: "np.ndarray[Any, np.dtype[np.float64]]") -> "np.ndarray[Any, Any]":
    """Tick counts per tier (one column per tier) of the ladder LADDER: with
    p = 0 every tier weighs 1, so a tier's value is its count."""
    with qv.Ladder.geometric(**LADDER) as ladder:
        return np.asarray(ladder.distance_many(distances))


def make_figure(observations: int = 100_000) -> Any:
    """The figure: coverage of a random walk, of uniform states, and tick
    counts of a ladder; one line per tier in each panel."""
    figure, axes = plt.subplots(1, 3, figsize=(15, 4.6), constrained_layout=True)
    colours = plt.get_cmap("viridis")(np.linspace(0.0, 0.85, len(EPSILONS)))
    for axis, (title, states) in zip(axes[:2], [("Random walk (steps of 0.01)",
                                                 random_walk(observations)),
                                                ("Uniform states in the unit square",
                                                 uniform(observations))]):
        marks, counts = coverage_growth(states, EPSILONS)
        for tier, epsilon in enumerate(EPSILONS):
            axis.plot(marks, [c[tier] for c in counts], color=colours[tier],
                      label="tier %d (epsilon %g)" % (tier, epsilon))
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_title(title)
        axis.set_xlabel("observations")
        axis.set_ylabel("stored states")
        axis.grid(True, which="major", alpha=0.3)
        axis.legend(loc="upper left", fontsize="small")

    tiers = qv.geometric_ladder(**LADDER)
    distances = np.geomspace(0.001, 100.0, 600)
    ticks = tick_counts(distances)
    axis = axes[2]
    for index, tier in enumerate(tiers):
        axis.plot(distances, ticks[:, index], color=colours[index], drawstyle="steps-post",
                  label="tier %d (epsilon %g, delta %g)" % (index, tier.epsilon, tier.delta))
    axis.set_xscale("log")
    axis.set_yscale("symlog", linthresh=1.0)  # 0 below epsilon, then logarithmic
    axis.set_ylim(bottom=0.0)
    axis.set_title("Tick counts of a ladder")
    axis.set_xlabel("distance")
    axis.set_ylabel("ticks")
    axis.grid(True, which="major", alpha=0.3)
    axis.legend(loc="lower right", fontsize="small")
    return figure


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default="coverage.png")
    parser.add_argument("--observations", type=int, default=100_000)
    arguments = parser.parse_args(argv)
    figure = make_figure(arguments.observations)
    figure.savefig(arguments.output, dpi=100)
    print("wrote %s" % arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
