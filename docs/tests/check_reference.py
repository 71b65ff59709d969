#!/usr/bin/env python3
"""Fails unless the reference documents everything public:

- every function the public header declares (read as tests/check_exports.py
  reads it) is in Doxygen's XML with a brief, a description of each of its
  parameters and, unless it returns void, of its return value;
- every macro, type and record the header defines has a brief;
- every public name of the Python package (quorvane_ffi.__all__, the public
  members of its classes, and quorvane_ffi.native's) is in the Sphinx
  inventory objects.inv of the site.

usage: check_reference.py HEADER DOXYGEN_XML_DIR OBJECTS_INV"""
import inspect
import pathlib
import re
import sys
import xml.etree.ElementTree as ET
import zlib

header = pathlib.Path(sys.argv[1]).read_text()
xml_dir = pathlib.Path(sys.argv[2])
inventory = pathlib.Path(sys.argv[3])
failures = []

code = re.sub(r"/\*.*?\*/", "", header, flags=re.S)
functions = sorted(set(re.findall(r"\b(qv_[a-z0-9_]+)\s*\(", code)) - {"qv_layout_check_"})
macros = sorted(set(re.findall(r"#\s*define\s+(QV_[A-Z0-9_]+)\s*\(\(", code)))
types = sorted(set(re.findall(r"\btypedef\b[^;]*?\b(qv_[a-z_]+)\s*;", code))
               | set(re.findall(r"\(\*(qv_[a-z_]+)\)", code)))


def text(node):
    return "".join(node.itertext()).strip() if node is not None else ""


members = {}
for compound in pathlib.Path(xml_dir).glob("group__*.xml"):
    for member in ET.parse(compound).getroot().iter("memberdef"):
        members[member.findtext("name")] = member
for compound in pathlib.Path(xml_dir).glob("struct*.xml"):
    struct = ET.parse(compound).getroot().find("compounddef")
    members[struct.findtext("compoundname")] = struct

for name in functions:
    member = members.get(name)
    if member is None:
        failures.append("%s: not in the C reference" % name)
        continue
    if not text(member.find("briefdescription")):
        failures.append("%s: no brief" % name)
    described = {}
    for item in member.iter("parameteritem"):
        for pname in item.iter("parametername"):
            described[pname.text] = text(item.find("parameterdescription"))
    for param in member.findall("param"):
        pname = param.findtext("declname")
        if pname and not described.get(pname):
            failures.append("%s: parameter %s not described" % (name, pname))
    returns = text(member.find("type"))
    ret = [s for s in member.iter("simplesect") if s.get("kind") == "return"]
    if returns != "void" and not (ret and text(ret[0])):
        failures.append("%s: return value not described" % name)
for name in macros + types:
    member = members.get(name)
    if member is None or not text(member.find("briefdescription")):
        failures.append("%s: no brief in the C reference" % name)


def inventory_names(path):
    data = path.read_bytes()
    lines = data.split(b"\n", 4)
    names = set()
    for line in zlib.decompress(lines[4]).decode().splitlines():
        m = re.match(r"(\S+)\s+py:\w+\s", line)
        if m:
            names.add(m.group(1))
    return names


import quorvane_ffi  # noqa: E402  (from PYTHONPATH: the staged package)
from quorvane_ffi import native  # noqa: E402

documented = inventory_names(inventory)
wanted = set()
for module, names in ((quorvane_ffi, quorvane_ffi.__all__),
                      (native, [n for n in vars(native) if not n.startswith("_")])):
    for name in names:
        value = getattr(module, name)
        if inspect.ismodule(value):
            if value.__name__.startswith("quorvane_ffi"):
                wanted.add(value.__name__)
            continue
        if module is native and getattr(value, "__module__", native.__name__) != native.__name__:
            continue  # ctypes and os names that native merely imports
        wanted.add("%s.%s" % (module.__name__, name))
        if inspect.isclass(value) and getattr(value, "__module__", "").startswith("quorvane_ffi"):
            for attr in vars(value):
                if not attr.startswith("_"):
                    wanted.add("%s.%s.%s" % (module.__name__, name, attr))
for name in sorted(wanted - documented):
    failures.append("Python: %s not in the site's inventory" % name)

for failure in failures:
    print(failure)
print("C: %d functions, %d macros, %d types; Python: %d names"
      % (len(functions), len(macros), len(types), len(wanted)))
sys.exit(1 if failures else 0)
