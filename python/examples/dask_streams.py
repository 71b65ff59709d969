#!/usr/bin/env python3
"""Many independent streams observed on a Dask cluster, one task per stream.

Each task makes its stream (a seeded two-dimensional random walk), observes
it with a coverage meter of its own and returns the meter's snapshot. The
snapshots are gathered, loaded back into meters here, and compared with a
serial run of the same streams in this process: the library is exact to the
bit, so the snapshots are the same bytes wherever a stream was observed.

    python3 python/examples/dask_streams.py                 # a LocalCluster here
    python3 python/examples/dask_streams.py --workers 4     # of 4 worker processes
    python3 python/examples/dask_streams.py --scheduler tcp://10.0.0.5:8786

With --scheduler it connects to a running cluster instead: start the
scheduler on one machine (`dask scheduler`) and a worker on each of the
others (`dask worker tcp://SCHEDULER:8786`), each with quorvane-ffi
installed from its wheel. The tasks' code goes to the workers with the tasks
(this module is sent by value), so only the package must be installed there.

Needs Dask's distributed scheduler (Debian's python3-distributed) and NumPy.
"""

import argparse
import sys
import time
from typing import Any, Dict, List, Optional, Sequence

import cloudpickle
import numpy as np

import quorvane_ffi as qv

EPSILONS = [0.1, 0.03, 0.01]


def observe_stream(seed: int, length: int, epsilons: Sequence[float] = EPSILONS) -> bytes:
    """Observes stream `seed` (a walk of `length` Gaussian steps of 0.01)
    with a fresh meter; returns the meter's snapshot."""
    steps = np.random.default_rng(seed).normal(0.0, 0.01, size=(length, 2))
    with qv.CoverageMeter(list(epsilons), 2) as meter:
        meter.observe_many(np.cumsum(steps, axis=0))
        return meter.save()


def summary(snapshot: bytes) -> Dict[str, Any]:
    """What a snapshot's meter holds: stored states per tier and distinct
    stored states."""
    with qv.CoverageMeter.load(snapshot) as meter:
        return {"counts": meter.counts(), "unique": meter.unique_representatives}


def run_on_cluster(address: Optional[str], workers: int, streams: int,
                   length: int) -> List[bytes]:
    """The snapshots of streams 0 .. streams-1, observed on the cluster at
    `address`, or on a LocalCluster of `workers` processes when None."""
    from dask.distributed import Client, LocalCluster

    # The workers import quorvane_ffi; this module's functions travel with
    # the tasks, so the workers need not find this file.
    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    cluster = None
    if address is None:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, host="127.0.0.1")
        address = cluster.scheduler_address
    try:
        with Client(address) as client:
            futures = client.map(observe_stream, range(streams), length=length, pure=False)
            return list(client.gather(futures))
    finally:
        if cluster is not None:
            cluster.close()


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", help="address of a running cluster's scheduler")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes")
    parser.add_argument("--streams", type=int, default=16)
    parser.add_argument("--length", type=int, default=20_000, help="states per stream")
    arguments = parser.parse_args(argv)

    start = time.perf_counter()
    distributed = run_on_cluster(arguments.scheduler, arguments.workers, arguments.streams,
                                 arguments.length)
    cluster_seconds = time.perf_counter() - start
    serial = [observe_stream(seed, arguments.length) for seed in range(arguments.streams)]
    for seed, snapshot in enumerate(distributed):
        print("stream %2d: %s" % (seed, summary(snapshot)))
    identical = distributed == serial
    print("%d streams of %d states on %s in %.1f s; identical to the serial run: %s"
          % (arguments.streams, arguments.length,
             arguments.scheduler or "%d local worker processes" % arguments.workers,
             cluster_seconds, identical))
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
