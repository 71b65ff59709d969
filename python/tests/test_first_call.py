"""A thread's first call through the binding passes floats, with the
library's thread-local storage in the loader's dynamic blocks (as in an
interpreter that has used up its spare static TLS): the call must see the
arguments it was given. Each run is a child interpreter started with
GLIBC_TUNABLES=glibc.rtld.optional_static_tls=0, once with the system's
malloc and once under the tests' malloc that wipes the vector registers on
every call (QV_TEST_WIPE_VECTORS names it where the build has it)."""

import os
import subprocess
import sys
import unittest

CHILD = r'''
import threading
import quorvane_ffi as qv
from quorvane_ffi import native

def calls():
    return {
        "tier_new": lambda: tuple(getattr(qv.tier_new(1.0, 2.0, 0.0, 1.0), f)
                                  for f in ("epsilon", "delta", "p", "epsilon_ref")),
        "tier_new failing": lambda: qv.tier_new(1.0, 2.0, 0.0, -1.0),
        "tick_distance": lambda: qv.tick_distance(3.75, (0.25, 0.5, 1.5, 2.0)),
        "tick_distance failing": lambda: qv.tick_distance(-3.75, (0.25, 0.5, 1.5, 2.0)),
        "simple_weight_update": lambda: qv.simple_weight_update([0.25, 0.75], [1.0, 0.5], 0.5, 0.125),
        "simple_weight_update failing": lambda: qv.simple_weight_update([0.25, 0.75], [1.0, 0.5], -0.5, 0.125),
        "geometric_ladder": lambda: [(t.epsilon, t.delta, t.p, t.epsilon_ref)
                                     for t in qv.geometric_ladder(0.25, 0.5, 3.0, 3, 1.5, 2.0)],
    }

def run(call):
    try:
        return ("ok", call())
    except qv.QuorvaneError as error:
        return (type(error).__name__, str(error))

# This thread's storage is set up by a call without floats; what it gets is
# what every fresh thread must get.
native.lib().qv_euclidean_distance(None, None, 0, None)
expected = {name: run(call) for name, call in calls().items()}
assert all((kind == "ok") != name.endswith("failing") for name, (kind, _) in expected.items()), expected
wrong = []
for name, call in calls().items():
    results = [None] * 20
    def first_call(i, call=call, results=results):
        results[i] = run(call)
    threads = [threading.Thread(target=first_call, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
        t.join()
    wrong += [(name, got) for got in results if got != expected[name]]
for name, got in wrong[:10]:
    print(f"{name}: got {got!r}, expected {expected[name]!r}")
print(f"{len(wrong)} wrong first calls")
raise SystemExit(1 if wrong else 0)
'''


class FirstCallOfAThread(unittest.TestCase):
    def run_child(self, preload=None):
        env = dict(os.environ, GLIBC_TUNABLES="glibc.rtld.optional_static_tls=0")
        if preload:
            env["LD_PRELOAD"] = ":".join(p for p in (preload, env.get("LD_PRELOAD")) if p)
        child = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True,
                               timeout=300)
        self.assertEqual(child.returncode, 0, child.stdout + child.stderr)

    @unittest.skipUnless(sys.platform.startswith("linux"), "the glibc loader's dynamic TLS")
    def test_floats_reach_the_library_with_the_system_malloc(self):
        self.run_child()

    @unittest.skipUnless(os.environ.get("QV_TEST_WIPE_VECTORS"),
                         "no malloc shim in this build (x86-64 glibc without a sanitizer only)")
    def test_floats_reach_the_library_under_a_malloc_that_wipes_vector_registers(self):
        self.run_child(os.environ["QV_TEST_WIPE_VECTORS"])


if __name__ == "__main__":
    unittest.main()
