#!/usr/bin/env python3
"""Checks a wheel by its contents, for a platform whose Python is not here
(the Windows wheel on Linux):

    python3 python/tests/wheel_contents.py WHEEL HEADER

- the file name's tag and the WHEEL file's Tag agree, and the wheel is
  for every CPython 3 (py3-none-<platform>), not a pure one;
- RECORD lists every other file of the wheel exactly once, each with its
  size and the urlsafe base64 SHA-256 of its bytes;
- the library inside the package exports exactly the functions the header
  declares, and a DLL needs no DLL beyond Windows' own (objdump's export table of the DLL; the ELF dynamic symbols of a
  shared object);
- _config.py names that library, and the binding's loader, asked for the
  wheel's platform, picks it from the package directory first.

Exits 0 when all hold, 1 with what failed otherwise."""

import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

WHEEL = HEADER = ""

PLATFORMS = {  # wheel platform tag: (sys.platform value, library file, objdump)
    "win_amd64": ("win32", "quorvane_ffi.dll", "x86_64-w64-mingw32-objdump"),
    "manylinux_2_28_x86_64": ("linux", "libquorvane_ffi.so.0", "objdump"),
}


def header_exports(path):
    with open(path, encoding="utf-8") as f:
        return set(re.findall(r"QV_API\s+[^;]*?\b(qv_\w+)\s*\(", f.read()))


def library_exports(path, objdump):
    if path.endswith(".dll"):
        text = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                              text=True).stdout
        table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
        return set(re.findall(r"\]\s+(\w+)\s*$", table.split("\n\n", 1)[0], re.M))
    text = subprocess.run([objdump, "-T", path], check=True, capture_output=True,
                          text=True).stdout
    return {line.split()[-1] for line in text.splitlines()
            if " .text" in line and "qv_" in line}


class WheelContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(WHEEL)
        cls.addClassCleanup(cls.zip.close)
        name = os.path.basename(WHEEL)
        found = re.match(r"(quorvane_ffi)-(\d+\.\d+\.\d+)-(py3)-(none)-(\w+)\.whl$", name)
        assert found, name
        cls.version, cls.platform = found.group(2), found.group(5)
        cls.info = "quorvane_ffi-%s.dist-info" % cls.version
        cls.sys_platform, cls.library, cls.objdump = PLATFORMS[cls.platform]

    def test_the_tag_is_every_python_3_on_the_platform(self):
        wheel = self.zip.read(self.info + "/WHEEL").decode()
        self.assertIn("Tag: py3-none-%s\n" % self.platform, wheel)
        self.assertIn("Root-Is-Purelib: false\n", wheel)
        metadata = self.zip.read(self.info + "/METADATA").decode()
        self.assertIn("Name: quorvane-ffi\n", metadata)
        self.assertIn("Version: %s\n" % self.version, metadata)

    def test_record_lists_every_file_with_its_hash_and_size(self):
        record = self.zip.read(self.info + "/RECORD").decode().splitlines()
        listed = {}
        for line in record:
            path, digest, size = line.rsplit(",", 2)
            self.assertNotIn(path, listed)
            listed[path] = (digest, size)
        self.assertEqual(listed.pop(self.info + "/RECORD"), ("", ""))
        self.assertEqual(set(listed), set(self.zip.namelist()) - {self.info + "/RECORD"})
        for path, (digest, size) in listed.items():
            data = self.zip.read(path)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            self.assertEqual(digest, "sha256=" + expected.decode(), path)
            self.assertEqual(int(size), len(data), path)
        for needed in ["quorvane_ffi/__init__.py", "quorvane_ffi/py.typed",
                       "quorvane_ffi/_config.py", "quorvane_ffi/" + self.library,
                       self.info + "/LICENSE"]:
            self.assertIn(needed, listed)

    def test_the_library_exports_what_the_header_declares(self):
        with tempfile.TemporaryDirectory() as directory:
            path = self.zip.extract("quorvane_ffi/" + self.library, directory)
            self.assertEqual(library_exports(path, self.objdump), header_exports(HEADER))

    def test_a_dll_needs_only_windows_own_dlls(self):
        # The C++ runtime is linked in: nothing else need be installed.
        if not self.library.endswith(".dll"):
            self.skipTest("not a DLL")
        with tempfile.TemporaryDirectory() as directory:
            path = self.zip.extract("quorvane_ffi/" + self.library, directory)
            text = subprocess.run([self.objdump, "-p", path], check=True, capture_output=True,
                                  text=True).stdout
        needed = {name.lower() for name in re.findall(r"DLL Name: (\S+)", text)}
        self.assertLessEqual(needed, {"kernel32.dll", "msvcrt.dll", "advapi32.dll",
                                      "ucrtbase.dll", "ntdll.dll"})

    def test_the_loader_picks_the_library_in_the_package_directory(self):
        with tempfile.TemporaryDirectory() as directory:
            self.zip.extractall(directory)
            code = ("import quorvane_ffi.native as n, sys; "
                    "print(n._config.LIBRARY); print(n.library_names(sys.argv[1])[0]); "
                    "print(n.candidates(sys.argv[1])[0])")
            environment = {k: v for k, v in os.environ.items()
                           if k not in ("QUORVANE_FFI_LIBRARY", "PYTHONPATH")}
            environment["PYTHONPATH"] = directory
            run = subprocess.run([sys.executable, "-c", code, self.sys_platform],
                                 capture_output=True, text=True, env=environment,
                                 cwd=directory, check=False)
            self.assertEqual(run.returncode, 0, run.stderr)
            package = os.path.join(os.path.realpath(directory), "quorvane_ffi")
            self.assertEqual(run.stdout.split("\n")[:3],
                             [self.library, self.library, os.path.join(package, self.library)])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    WHEEL, HEADER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
