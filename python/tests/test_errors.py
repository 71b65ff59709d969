"""Failure reasons: the Reason enumeration against the header, the reason
and index every exception carries, and the binding's own reasons for the
arguments it refuses before any call."""

import os
import re
import unittest

import quorvane_ffi as qv
from quorvane_ffi import native
from support import LIB

HEADER = os.environ.get("QV_TEST_HEADER")


def header_reasons(text):
    """{NAME: value} of every QV_REASON_* constant the header defines."""
    return {name: int(value, 0) for name, value in re.findall(
        r"#define\s+QV_REASON_(\w+)\s+\(*(?:\(\s*\w+\s*\))?\s*((?:0x)?[0-9A-Fa-f]+)[uU]?\)*",
        text)}


@unittest.skipUnless(HEADER, "QV_TEST_HEADER names the public header")
class ReasonsMatchTheHeader(unittest.TestCase):
    def test_the_library_s_reasons_are_the_header_s_names_and_numbers(self):
        with open(HEADER, encoding="utf-8") as f:
            declared = header_reasons(f.read())
        ours = {r.name: r.value for r in qv.Reason if r < qv.reasons.BINDING_FIRST}
        self.assertEqual(ours, declared)

    def test_the_binding_s_reasons_lie_above_every_library_reason(self):
        binding = [r for r in qv.Reason if r >= qv.reasons.BINDING_FIRST]
        self.assertEqual([r.name for r in binding],
                         ["CONVERSION_TYPE", "CONVERSION_RANGE", "CONVERSION_SHAPE"])


@unittest.skipUnless(LIB.has("qv_last_error_reason"), "the library predates reasons")
class LibraryFailures(unittest.TestCase):
    def test_a_failure_carries_the_stored_reason_and_index(self):
        tiers = [(0.01, 0.1, 1, 1), (0.1, 1.0, 1, 1), (1.0, 0.5, 1, 1)]
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.Ladder(tiers)
        error = raised.exception
        self.assertEqual(error.index, 2)
        self.assertIsInstance(error.reason, qv.Reason)
        self.assertEqual(error.reason, native.last_error_reason())
        self.assertNotIn(error.reason, (qv.Reason.NONE,))
        self.assertIn(error.reason.name, repr(error))

    def test_a_failure_without_an_index_has_none(self):
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.absolute_distance([1.0, 2.0], [1.0, 2.0])
        self.assertIsNone(raised.exception.index)
        self.assertIsInstance(raised.exception.reason, qv.Reason)

    def test_a_whole_array_failure_carries_its_reason(self):
        ladder = qv.Ladder([(0.01, 0.1, 1, 1), (0.1, 1.0, 1, 1)])
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            ladder.distance_many([0.5, -1.0, 2.0])
        self.assertEqual(raised.exception.reason, qv.Reason.DISTANCE)
        self.assertIsNone(raised.exception.index)


class ConversionFailures(unittest.TestCase):
    def test_each_refusal_before_the_call_carries_the_binding_s_reason(self):
        cases = [
            (lambda: qv.euclidean_distance([1j], [0.0]), qv.ConversionTypeError,
             qv.Reason.CONVERSION_TYPE),
            (lambda: qv.euclidean_distance(["x"], [0.0]), qv.ConversionTypeError,
             qv.Reason.CONVERSION_TYPE),
            (lambda: qv.EventLog(-1), qv.ConversionRangeError, qv.Reason.CONVERSION_RANGE),
            (lambda: qv.euclidean_distance([2 ** 60 + 1], [0.0]), qv.ConversionRangeError,
             qv.Reason.CONVERSION_RANGE),
            (lambda: qv.euclidean_distance([1.0, 2.0], [0.0]), qv.ConversionError,
             qv.Reason.CONVERSION_SHAPE),
            (lambda: qv.weighted_consensus([[1.0], [1.0, 2.0]], [0.5, 0.5]), qv.ConversionError,
             qv.Reason.CONVERSION_SHAPE),
        ]
        for call, kind, reason in cases:
            with self.subTest(kind=kind.__name__, reason=reason.name):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertIs(type(raised.exception), kind)
                self.assertIs(raised.exception.reason, reason)
                self.assertIsNone(raised.exception.index)
                self.assertEqual(raised.exception.status, qv.STATUS_INVALID_ARGUMENT)

    def test_an_unknown_reason_stays_a_number(self):
        error = qv.QuorvaneError(2, "text", 0xFFFF, None)
        self.assertEqual(error.reason, 0xFFFF)
        self.assertNotIsInstance(error.reason, qv.Reason)


if __name__ == "__main__":
    unittest.main()
