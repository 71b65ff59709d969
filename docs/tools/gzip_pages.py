"""Compresses manual pages the way Debian installs them (gzip -9n: best
compression, no file name or time stored, so the bytes depend on the page
alone): gzip_pages.py SOURCE_DIR DEST_DIR writes DEST_DIR/<page>.3.gz for
every SOURCE_DIR/<page>.3 and removes stale ones."""
import gzip
import pathlib
import sys

source, dest = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
dest.mkdir(parents=True, exist_ok=True)
pages = sorted(source.glob("*.3"))
for stale in dest.glob("*.3.gz"):
    if not (source / stale.name[:-3]).exists():
        stale.unlink()
for page in pages:
    with open(dest / (page.name + ".gz"), "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(page.read_bytes())
