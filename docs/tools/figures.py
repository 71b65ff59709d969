#!/usr/bin/env python3
"""Draws the figures of the Concepts page from the library's own results
(through the Python binding on PYTHONPATH), as PNG files.

usage: figures.py OUT_DIR"""
import pathlib
import random
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import quorvane_ffi as qv  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
plt.rcParams.update({"figure.dpi": 100, "savefig.dpi": 100, "font.size": 10,
                     "axes.spines.top": False, "axes.spines.right": False})
COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd"]

# The ladder of every figure: four tiers, each ten times the one before.
TIERS = qv.geometric_ladder(0.01, 0.05, 10.0, 4, 1.0, 1.0)


def save(fig, name):
    fig.tight_layout()
    fig.savefig(out / name)
    plt.close(fig)


def ladder_figure():
    fig, ax = plt.subplots(figsize=(8, 3.2))
    for i, tier in enumerate(TIERS):
        y = i
        ax.hlines(y, tier.epsilon, tier.delta * 4, color=COLORS[i], lw=6, alpha=0.25)
        for k in range(1, 4):
            ax.vlines(tier.delta * k, y - 0.18, y + 0.18, color=COLORS[i], lw=1)
        ax.plot([tier.epsilon], [y], "o", color=COLORS[i], ms=8)
        ax.plot([tier.delta], [y], "s", color=COLORS[i], ms=8)
        ax.annotate("epsilon %g" % tier.epsilon, (tier.epsilon, y), xytext=(-6, 9),
                    textcoords="offset points", ha="right", fontsize=8)
        ax.annotate("delta %g" % tier.delta, (tier.delta, y), xytext=(6, 9),
                    textcoords="offset points", fontsize=8)
    ax.set_xscale("log")
    ax.set_yticks(range(len(TIERS)))
    ax.set_yticklabels(["tier %d" % i for i in range(len(TIERS))])
    ax.set_ylim(-0.6, len(TIERS) - 0.4)
    ax.set_xlim(2e-3, 3e2)
    ax.set_xlabel("distance (log scale)")
    ax.set_title("qv_geometric_ladder(0.01, 0.05, 10, 4, 1, 1)\n"
                 "circle: epsilon, square: delta, a stroke at every further delta", fontsize=9)
    save(fig, "ladder.png")


def ticks_figure():
    fig, (left, right) = plt.subplots(1, 2, figsize=(9, 3.4),
                                      gridspec_kw={"width_ratios": [3, 2]})
    distances = [10 ** (-3 + 6 * k / 600) for k in range(601)]
    with qv.Ladder(TIERS) as ladder:
        rows = [ladder.distance(d) for d in distances]
        for i in range(len(TIERS)):
            values = [row[i] for row in rows]
            left.step(distances, [v if v > 0 else float("nan") for v in values],
                      where="post", color=COLORS[i], label="tier %d" % i)
        d = 0.73
        values = ladder.distance(d)
    left.axvline(d, color="black", ls=":", lw=1)
    left.set_xscale("log")
    left.set_yscale("log")
    left.set_xlabel("distance")
    left.set_ylabel("tick distance (weighted)")
    left.set_title("qv_ladder_distance per tier")
    left.legend(fontsize=8, frameon=False)
    bars = right.bar(range(len(TIERS)), values, color=COLORS[:len(TIERS)])
    for bar, value in zip(bars, values):
        right.annotate("%g" % value, (bar.get_x() + bar.get_width() / 2, value),
                       xytext=(0, 3), textcoords="offset points", ha="center", fontsize=8)
    right.set_xticks(range(len(TIERS)))
    right.set_xticklabels(["tier %d" % i for i in range(len(TIERS))])
    right.set_title("distance %g across the tiers" % d)
    save(fig, "ticks.png")


def coverage_figure():
    epsilons = [0.05, 0.1, 0.2, 0.4]
    rng = random.Random(7)
    x = y = 0.0
    counts = []
    with qv.CoverageMeter(epsilons, 2) as meter:
        for _ in range(2000):
            x += rng.gauss(0.0, 0.03)
            y += rng.gauss(0.0, 0.03)
            meter.observe([x, y])
            counts.append(meter.counts())
    fig, ax = plt.subplots(figsize=(8, 3.2))
    for i, eps in enumerate(epsilons):
        ax.plot(range(1, len(counts) + 1), [c[i] for c in counts], color=COLORS[i],
                label="epsilon %g" % eps)
    ax.set_xlabel("states observed (a random walk in the plane)")
    ax.set_ylabel("representatives")
    ax.set_title("qv_coverage_meter_observe: coverage growth per tier")
    ax.legend(frameon=False, fontsize=8)
    save(fig, "coverage.png")


def promotion_figure():
    quotas = [3, 2, 2]
    steps = 14
    history, promoted = [], []
    with qv.PromotionCounter(quotas) as counter:
        for _ in range(steps):
            promoted.append(counter.step())
            history.append(counter.counters())
    fig, ax = plt.subplots(figsize=(8, 3.0))
    for i in range(len(quotas)):
        base = 3.2 * (len(quotas) - 1 - i)
        xs = list(range(1, steps + 1))
        ax.step(xs, [base + h[i] for h in history], where="mid", color=COLORS[i])
        ax.hlines(base + quotas[i], 0.5, steps + 0.5, color=COLORS[i], ls=":", lw=1)
        ax.text(0.3, base + 0.1, "tier %d\nquota %d" % (i, quotas[i]), ha="right", fontsize=8)
        for s, flags in enumerate(promoted, 1):
            if flags[i]:
                ax.plot([s], [base + quotas[i]], "v", color=COLORS[i], ms=7)
                if i + 1 < len(quotas):
                    ax.annotate("", xy=(s, 3.2 * (len(quotas) - 2 - i) + 1.2),
                                xytext=(s, base - 0.1),
                                arrowprops={"arrowstyle": "->", "color": "gray", "lw": 1})
    ax.set_yticks([])
    ax.set_xlim(-1.2, steps + 0.8)
    ax.set_xlabel("step (no events)")
    ax.set_title("qv_promotion_counter_step, no events: every tier advances by one; a count\n"
                 "reaching its quota (dotted) restarts and carries one into the next tier", fontsize=9)
    save(fig, "promotion.png")


ladder_figure()
ticks_figure()
coverage_figure()
promotion_figure()
print("figures written to", out)
