"""The interpreter exits while daemon threads are inside calls on objects it
releases at exit: each handle is released only once no call uses it, so no
run crashes."""

import os
import subprocess
import sys
import unittest

# Daemon threads loop over observe (one meter with a Python distance, one
# with the built-in metric) and over a ladder; the main thread exits as soon
# as each has made a call.
HOST = r"""
import threading
import quorvane_ffi as qv

meters = [qv.CoverageMeter([0.05, 0.5], 2, distance=lambda r, s: abs(r[0] - s[0]) + abs(r[1] - s[1])),
          qv.CoverageMeter([0.05, 0.5], 2)]
ladder = qv.Ladder([(1, 2, 1, 1), (2, 4, 1, 1)])
started = threading.Barrier(4)

def observe(meter):
    i = 0
    while True:
        meter.observe([i % 31 * 0.1, i % 37 * 0.1])
        i += 1
        if i == 1:
            started.wait()

def distances():
    started.wait()
    while True:
        ladder.distance(3.0)

for target, args in ((observe, (meters[0],)), (observe, (meters[1],)), (distances, ())):
    threading.Thread(target=target, args=args, daemon=True).start()
started.wait()
"""

RUNS = 100
AT_ONCE = 4


class ExitWhileThreadsCall(unittest.TestCase):
    def test_no_run_crashes(self):
        failures = []
        for first in range(0, RUNS, AT_ONCE):
            hosts = [subprocess.Popen([sys.executable, "-c", HOST], env=os.environ,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for _ in range(min(AT_ONCE, RUNS - first))]
            for host in hosts:
                _, err = host.communicate(timeout=120)
                if host.returncode != 0 or b"Fatal" in err or b"Segmentation" in err:
                    failures.append((host.returncode, err.decode(errors="replace")[-400:]))
        self.assertEqual(failures, [], "%d of %d runs failed" % (len(failures), RUNS))


if __name__ == "__main__":
    unittest.main()
