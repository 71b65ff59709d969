#!/usr/bin/env python3
"""Loads built pages of the site in headless Chromium, from the files: the
DOM it renders must hold what the page is for (the index its contents, the
page of qv_tier_new that function's brief and its checks in order). Takes a
screenshot of each page into SHOT_DIR for a person to look at.

usage: check_browser.py HTML_DIR SHOT_DIR"""
import html
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

html_dir = pathlib.Path(sys.argv[1]).resolve()
shot_dir = pathlib.Path(sys.argv[2])
shot_dir.mkdir(parents=True, exist_ok=True)
browser = shutil.which("chromium") or shutil.which("chromium-browser")
if not browser:
    sys.exit("no chromium (scripts/install-deps installs it)")

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--window-size=1280,1400"]


def chromium(url, *extra):
    with tempfile.TemporaryDirectory(prefix="qv-chromium-") as profile:
        run = subprocess.run([browser, *FLAGS, "--user-data-dir=" + profile, *extra, url],
                             capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit("chromium failed on %s: %s" % (url, run.stderr[-2000:]))
    return run.stdout


def visible_text(dom):
    dom = re.sub(r"<(script|style)\b.*?</\1>", " ", dom, flags=re.S)
    return re.sub(r"\s+", " ", html.unescape(re.sub(r"<[^>]+>", " ", dom)))


PAGES = [
    ("index", "index.html", ["quorvane_ffi", "Concepts", "C quick start", "Python reference",
                             "C reference", "Changelog"]),
    ("qv_tier_new", "reference/c/tiers.html",
     ["qv_tier_new", "Checks one tier and writes it to", "Checks in order", "out NULL: 1",
      "invalid tier at index 0: <reason>", "epsilon must be finite and > 0",
      "delta must be finite and > 0", "epsilon must be < delta", "p must be finite",
      "epsilon_ref must be finite and > 0", "Writes on failure"]),
]
failures = []
for name, path, expected in PAGES:
    url = (html_dir / path).as_uri()
    text = visible_text(chromium(url, "--dump-dom"))
    at = 0
    for item in expected:
        found = text.find(item, at)
        if found < 0:
            failures.append("%s: %r missing or out of order" % (path, item))
        else:
            at = found + len(item)
    shot = shot_dir / (name + ".png")
    chromium(url + ("#c.qv_tier_new" if name == "qv_tier_new" else ""),
             "--screenshot=" + str(shot.resolve()))
    if not shot.is_file() or shot.stat().st_size < 10000:
        failures.append("%s: no screenshot" % path)
    print("%s: rendered, screenshot %s" % (path, shot))
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
