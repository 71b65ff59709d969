"""The Python examples: the plot and the streams on a Dask cluster.

Each needs third-party packages (matplotlib, Dask's distributed scheduler,
NumPy) and is skipped, saying so, where they do not import."""

import importlib
import importlib.util
import os
import sys
import tempfile
import unittest

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")


def example(name, *modules):
    """The example module `name`, or a skip naming what it lacks."""
    if os.environ.get("QV_TEST_SANITIZED"):
        raise unittest.SkipTest("a sanitized run checks the library, not matplotlib's or "
                                "Dask's processes")
    missing = [m for m in modules if importlib.util.find_spec(m) is None]
    if missing:
        raise unittest.SkipTest("%s needs %s" % (name, ", ".join(missing)))
    sys.path.insert(0, os.path.abspath(EXAMPLES))
    try:
        return importlib.import_module(name)
    finally:
        sys.path.pop(0)


class CoveragePlot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plot = example("coverage_plot", "matplotlib", "numpy")
        cls.figure = cls.plot.make_figure(observations=3000)

    @classmethod
    def tearDownClass(cls):
        cls.plot.plt.close(cls.figure)

    def test_one_labelled_line_per_tier_whose_counts_never_decrease(self):
        self.assertEqual(self.plot.matplotlib.get_backend().lower(), "agg")
        coverage, uniform, ticks = self.figure.axes
        for axis, tiers in [(coverage, len(self.plot.EPSILONS)),
                            (uniform, len(self.plot.EPSILONS)),
                            (ticks, self.plot.LADDER["tier_count"])]:
            with self.subTest(axis=axis.get_title()):
                lines = axis.get_lines()
                self.assertEqual(len(lines), tiers)
                self.assertEqual([t.get_text() for t in axis.get_legend().get_texts()],
                                 [line.get_label() for line in lines])
                self.assertTrue(axis.get_xlabel() and axis.get_ylabel())
                for line in lines:
                    counts = list(line.get_ydata())
                    self.assertGreater(len(counts), 1)
                    self.assertEqual(counts, sorted(counts), line.get_label())

    def test_finer_tiers_store_at_least_as_many_states(self):
        # A state a finer tier covers is within a coarser tier's epsilon too.
        for axis in self.figure.axes[:2]:
            final = [line.get_ydata()[-1] for line in axis.get_lines()]
            self.assertEqual(final, sorted(final), axis.get_title())
            self.assertEqual(axis.get_lines()[0].get_xdata()[-1], 3000)

    def test_writes_a_png(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "coverage.png")
            self.assertEqual(self.plot.main([path, "--observations", "200"]), 0)
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


class DaskStreams(unittest.TestCase):
    def test_two_worker_processes_give_the_serial_run_s_snapshots(self):
        streams = example("dask_streams", "distributed", "numpy")
        distributed = streams.run_on_cluster(None, workers=2, streams=6, length=2000)
        serial = [streams.observe_stream(seed, 2000) for seed in range(6)]
        self.assertEqual(distributed, serial)
        summaries = [streams.summary(snapshot) for snapshot in distributed]
        self.assertEqual(len({str(s) for s in summaries}), 6)  # six different streams
        for s in summaries:
            self.assertEqual(s["counts"], sorted(s["counts"]))


if __name__ == "__main__":
    unittest.main()
