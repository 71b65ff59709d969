"""What users of the installed package and those who build its wheels rely
on: `python -m quorvane_ffi`, and the manylinux check the Linux wheel's tag
depends on."""

import importlib.machinery
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import unittest
from contextlib import redirect_stderr, redirect_stdout

import quorvane_ffi as qv
from quorvane_ffi import __main__ as report

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                       "scripts")


class Report(unittest.TestCase):
    def test_python_m_names_versions_library_and_cpu_paths(self):
        run = subprocess.run([sys.executable, "-m", "quorvane_ffi"], capture_output=True,
                             text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertTrue(lines[0].startswith("quorvane_ffi package %s at " % qv.__version__))
        self.assertIn("library %s " % qv.__version__, run.stdout)
        self.assertIn("library path %s\n" % qv.library_path(), run.stdout)
        self.assertTrue(lines[-1].startswith("CPU paths: "))

    def test_without_a_library_it_says_why_and_fails(self):
        environment = dict(os.environ, QUORVANE_FFI_LIBRARY="/nonexistent/libquorvane_ffi.so.0")
        run = subprocess.run([sys.executable, "-m", "quorvane_ffi"], capture_output=True,
                             text=True, env=environment, check=False)
        self.assertEqual(run.returncode, 1)
        self.assertIn("/nonexistent/libquorvane_ffi.so.0", run.stderr)

    def test_cpu_paths_follow_the_library_s_selection(self):
        for machine, system, flags, expected in [
                ("x86_64", "Linux", ["sse2", "avx", "avx2"], "SSE2, AVX2 (avx2 in /proc/cpuinfo"),
                ("x86_64", "Linux", ["sse2", "avx"], "SSE2 (no avx2 in /proc/cpuinfo)"),
                ("AMD64", "Windows", ["avx2"], "SSE2 (this build has no AVX2 kernels on Windows)"),
                ("aarch64", "Linux", [], "portable code only")]:
            with self.subTest(machine=machine, system=system, flags=flags):
                self.assertTrue(report.cpu_paths(machine, system, flags).startswith(expected))

    def test_the_library_version_comes_from_the_file_name_or_the_package(self):
        self.assertTrue(report.library_version("/x/libquorvane_ffi.so.0.3.0").startswith(
            "0.3.0 (from the file name"))
        self.assertTrue(report.library_version("/x/quorvane_ffi.dll").startswith(
            qv.__version__ + " (built with this package"))


def load_script(name):
    path = os.path.join(SCRIPTS, name)
    if not os.path.exists(path):
        raise unittest.SkipTest("%s is not beside these tests" % name)
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


@unittest.skipUnless(sys.platform.startswith("linux") and shutil.which("objdump"),
                     "reads an ELF library with objdump")
@unittest.skipIf(os.environ.get("QV_TEST_SANITIZED"),
                 "a sanitizer build needs its runtime and is never packaged")
class ManylinuxCheck(unittest.TestCase):
    def run_check(self, **limits):
        check = load_script("check-manylinux")
        check.LIMITS.update(limits)
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            status = check.main(["check-manylinux", qv.library_path()])
        return status, out.getvalue(), err.getvalue()

    def test_the_library_is_within_manylinux_2_28(self):
        status, out, err = self.run_check()
        self.assertEqual(status, 0, err)
        self.assertIn("within manylinux_2_28", out)
        self.assertIn("GLIBC_2.", out)

    def test_a_symbol_version_beyond_the_limit_fails_and_is_named(self):
        status, _, err = self.run_check(GLIBC=(2, 2, 5), GLIBCXX=(3, 4))
        self.assertEqual(status, 1)
        self.assertRegex(err, r"needs GLIBC_2\.\d+, newer than manylinux_2_28's GLIBC_2\.2\.5")
        self.assertRegex(err, r"needs GLIBCXX_3\.4\.\d+, newer than manylinux_2_28's GLIBCXX_3\.4")


if __name__ == "__main__":
    unittest.main()
