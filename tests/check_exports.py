#!/usr/bin/env python3
"""Fails unless the shared object's defined dynamic symbols are exactly the
qv_ functions implemented in the export sources, and those are exactly the 49
functions declared in the public header."""
import pathlib
import re
import subprocess
import sys

lib, header, src_dir = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])

out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                     capture_output=True, text=True).stdout
exported = set()
for line in out.splitlines():
    parts = line.split()
    if len(parts) >= 3:
        exported.add(parts[2].split("@")[0])

declared = set(re.findall(r"\bQV_API\b[^;(]*?\b(qv_[a-z0-9_]+)\s*\(", header.read_text()))
implemented = set()
for path in src_dir.glob("*.cpp"):
    implemented |= set(re.findall(r'extern "C" QV_API[^;{(]*?\b(qv_[a-z0-9_]+)\s*\(', path.read_text()))

errors = []
for name in sorted(exported - implemented):
    errors.append(f"exported but not an implemented qv_ export: {name}")
for name in sorted(implemented - exported):
    errors.append(f"implemented but missing from the dynamic symbol table: {name}")
for name in sorted(implemented - declared):
    errors.append(f"implemented but not declared in the header: {name}")
for name in sorted(declared - implemented):
    errors.append(f"declared in the header but not implemented: {name}")
if len(declared) != 49:
    errors.append(f"the header declares {len(declared)} functions, not the 49 of the interface")
if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"{len(exported)} exported symbols, all implemented qv_ exports "
      f"({len(declared)} declared in the header)")
