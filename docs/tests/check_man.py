#!/usr/bin/env python3
"""Fails unless there is a manual page for every function the public header
declares, plus quorvane_ffi(3); every page renders with man at 80 columns
without a warning; and a function's page lists its checks in the header's
order (qv_tier_new's tier rules, say).

usage: check_man.py MAN3_DIR HEADER
       check_man.py --install BUILD_DIR MANDIR HEADER

With --install, the development component of BUILD_DIR is installed into a
scratch prefix first and the pages checked are those under MANDIR/man3
there (the pages the -dev package ships)."""
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import tempfile

if sys.argv[1] == "--install":
    scratch = tempfile.TemporaryDirectory(prefix="qv-man-")
    subprocess.run([os.environ.get("CMAKE", "cmake"), "--install", sys.argv[2], "--component", "development",
                    "--prefix", scratch.name], check=True, stdout=subprocess.DEVNULL)
    man_dir = pathlib.Path(scratch.name) / sys.argv[3] / "man3"
    header = pathlib.Path(sys.argv[4]).read_text()
else:
    man_dir = pathlib.Path(sys.argv[1])
    header = pathlib.Path(sys.argv[2]).read_text()
declared = sorted(set(re.findall(r"\b(qv_[a-z0-9_]+)\s*\(", re.sub(r"/\*.*?\*/", "", header, flags=re.S))))
failures = []

# Installed pages are compressed (<name>.3.gz); a build's own are plain.
def page_name(path):
    return path.name.split(".3")[0]


page_files = sorted(man_dir.glob("*.3")) + sorted(man_dir.glob("*.3.gz"))
pages = {page_name(p) for p in page_files}
for name in declared:
    if name not in pages:
        failures.append("no page for %s" % name)
if "quorvane_ffi" not in pages:
    failures.append("no page quorvane_ffi(3)")

env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
rendered = {}


def render(page):
    return page, subprocess.run(["man", "--warnings", "-l", str(page)], env=env,
                                capture_output=True, text=True)


with concurrent.futures.ThreadPoolExecutor(4) as pool:
    for page, run in pool.map(render, page_files):
        if run.returncode != 0 or run.stderr.strip():
            failures.append("%s: exit %d, %s" % (page.name, run.returncode, run.stderr.strip()))
        rendered[page_name(page)] = run.stdout

# The checks of qv_tier_new, in the order the header gives them.
text = re.sub(r"\s+", " ", rendered.get("qv_tier_new", ""))
expected = ["CHECKS IN ORDER", "out NULL: 1", "invalid tier at index 0: <reason>",
            "epsilon must be finite and > 0", "delta must be finite and > 0",
            "epsilon must be < delta", "p must be finite", "epsilon_ref must be finite and > 0",
            "WRITES ON FAILURE"]
at = 0
for item in expected:
    found = text.find(item, at)
    if found < 0:
        failures.append("qv_tier_new(3): %r missing or out of order" % item)
    else:
        at = found + len(item)

for failure in failures:
    print(failure)
print("%d pages checked, %d functions declared" % (len(pages), len(declared)))
sys.exit(1 if failures else 0)
