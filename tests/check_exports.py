#!/usr/bin/env python3
"""Fails unless the library exports exactly the qv_ functions that the public
header declares, each implemented in the export sources.

usage: check_exports.py LIBRARY HEADER EXPORT_SOURCE_DIR [NM]

The exported names are read with `NM -D --defined-only` from an ELF shared
object, or from the export table (`objdump -p`) of a DLL. NM defaults to
`nm`; for a DLL the objdump beside it is used."""
import pathlib
import re
import subprocess
import sys

lib = pathlib.Path(sys.argv[1])
header = pathlib.Path(sys.argv[2])
src_dir = pathlib.Path(sys.argv[3])
nm = sys.argv[4] if len(sys.argv) > 4 else "nm"


def exported_names():
    if lib.suffix.lower() == ".dll":
        objdump = re.sub(r"nm(\.exe)?$", r"objdump\1", nm)
        out = subprocess.run([objdump, "-p", str(lib)], check=True,
                             capture_output=True, text=True).stdout
        # The name pointer table: "\t[   0] +base[   1] 0000 qv_absolute_distance"
        table = out.split("[Ordinal/Name Pointer] Table", 1)
        if len(table) < 2:
            return set()
        names = set()
        for line in table[1].splitlines():
            m = re.match(r"\s*\[\s*\d+\]\s+(?:\+base\[\s*\d+\]\s+[0-9a-fA-F]+\s+)?(\S+)\s*$", line)
            if m:
                names.add(m.group(1))
            elif line.strip() == "" and names:
                break
        return names
    out = subprocess.run([nm, "-D", "--defined-only", str(lib)], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


exported = exported_names()
declared = set(re.findall(r"\bQV_API\b[^;(]*?\b(qv_[a-z0-9_]+)\s*\(", header.read_text()))
implemented = set()
for path in src_dir.rglob("*.cpp"):
    implemented |= set(re.findall(r'extern "C" QV_API[^;{(]*?\b(qv_[a-z0-9_]+)\s*\(', path.read_text()))

errors = []
for name in sorted(exported - declared):
    errors.append(f"exported but not declared in the header: {name}")
for name in sorted(declared - exported):
    errors.append(f"declared in the header but not exported: {name}")
for name in sorted(declared - implemented):
    errors.append(f"declared in the header but not implemented: {name}")
for name in sorted(implemented - declared):
    errors.append(f"implemented but not declared in the header: {name}")
if not declared:
    errors.append("no declarations found in the header")
if errors:
    print("\n".join(errors))
    sys.exit(1)
print(f"{len(exported)} exported symbols, exactly the {len(declared)} functions the header declares")
