#!/usr/bin/env python3
"""Runs two builds of qv_math_table and compares their tables bit for bit.

usage: compare_tables.py CALLS REFERENCE CANDIDATE [EMULATOR...]

REFERENCE is the table program of one build (run as it is), CANDIDATE that
of another, run under EMULATOR when given (wine for the Windows build). The
two tables are read side by side as the programs write them (some 180 MB
each, never stored). For each function it prints
the number of calls and results, how many results differ and by how many
units in the last place at most, with the call that differs most. Fails
when the arguments of the two tables differ (the programs do not match) or
when any status or result differs."""
import struct
import subprocess
import sys


def ordinal(bits):
    """Position of a double on the number line, so that adjacent doubles
    are one apart (the zeros are one point)."""
    return bits if bits < 1 << 63 else -(bits - (1 << 63))


def ulps(a, b):
    if (a & 0x7FF0000000000000 == 0x7FF0000000000000 and a & 0xFFFFFFFFFFFFF) or \
       (b & 0x7FF0000000000000 == 0x7FF0000000000000 and b & 0xFFFFFFFFFFFFF):
        return 0 if a == b else float("inf")  # NaN against anything else
    return abs(ordinal(a) - ordinal(b))


def as_double(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def rows(program):
    for line in program.stdout:
        head, _, tail = line.partition(" : ")
        function, n, *args = head.split()
        status, *results = tail.split()
        yield function, n, args, int(status), [int(r, 16) for r in results]


def main():
    calls, reference, candidate, *emulator = sys.argv[1:]
    ref_program = subprocess.Popen([reference, calls], stdout=subprocess.PIPE, text=True)
    cand_program = subprocess.Popen(emulator + [candidate, calls], stdout=subprocess.PIPE, text=True)

    stats = {}
    mismatched_args = 0
    for ref, cand in zip(rows(ref_program), rows(cand_program), strict=True):
        function, n, args, status, results = ref
        s = stats.setdefault(function, {"calls": 0, "results": 0, "differ": 0, "status": 0,
                                        "worst": 0, "at": None})
        s["calls"] += 1
        s["results"] += len(results)
        if cand[0] != function or cand[1] != n or cand[2] != args:
            mismatched_args += 1
            continue
        if cand[3] != status or len(cand[4]) != len(results):
            s["status"] += 1
            continue
        for i, (a, b) in enumerate(zip(results, cand[4])):
            if a != b:
                s["differ"] += 1
                d = ulps(a, b)
                if d > s["worst"]:
                    s["worst"] = d
                    s["at"] = (n, args, i, a, b)

    for program in (ref_program, cand_program):
        if program.wait() != 0:
            print("%s failed with status %d" % (program.args, program.returncode))
            return 1

    print("%-22s %8s %9s %8s %9s %6s" % ("function", "calls", "results", "differ", "worst ulp", "status"))
    failed = mismatched_args > 0
    for function, s in stats.items():
        print("%-22s %8d %9d %8d %9s %6d" % (function, s["calls"], s["results"], s["differ"],
                                              s["worst"], s["status"]))
        failed = failed or s["differ"] > 0 or s["status"] > 0
    for function, s in stats.items():
        if s["at"]:
            n, args, i, a, b = s["at"]
            print("%s call %s (arguments %s), result %d: %r against %r" % (
                function, n, " ".join(repr(as_double(int(x, 16))) for x in args), i,
                as_double(a), as_double(b)))
    if mismatched_args:
        print("%d calls with different arguments: the two programs do not match" % mismatched_args)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
