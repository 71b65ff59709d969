"""Builds the quorvane-ffi wheel (pyproject.toml holds the metadata): the
package from python/quorvane_ffi with the library that CMake built inside
it, a _config.py that names the version and finds that library beside
itself, and reasons.py written from the header's reasons.

Which library goes in:
  QV_WHEEL_BUILD_DIR   a CMake build directory holding the built library:
                       libquorvane_ffi.so.<major> for a Linux wheel, or
                       quorvane_ffi.dll (in bin/ of the windows preset's
                       build-windows) for a Windows wheel. Without it: build/ (the default
                       preset's) when it has the library, else the release
                       preset is configured and its library built into
                       build-release/.
The library goes in with its debugging information stripped. A Linux
library must pass scripts/check-manylinux, and the wheel is tagged
py3-none-manylinux_2_28_x86_64; a Windows one is tagged py3-none-win_amd64.
Setuptools' own scratch files go to build-wheel/, outside CMake's trees."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

ROOT = os.path.dirname(os.path.abspath(__file__))
SCRATCH = os.path.join(ROOT, "build-wheel")


def project_version():
    """The version CMakeLists.txt's project() sets: the one place."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"project\s*\(\s*quorvane_ffi\s[^)]*\bVERSION\s+(\d+)\.(\d+)\.(\d+)", text)
    if found is None:
        sys.exit("setup.py: no project(quorvane_ffi VERSION x.y.z) in CMakeLists.txt")
    return tuple(int(part) for part in found.groups())


VERSION = project_version()
LINUX_NAME = "libquorvane_ffi.so.%d" % VERSION[0]
WINDOWS_NAME = "quorvane_ffi.dll"


def run(*command):
    print("setup.py: " + " ".join(command), flush=True)
    subprocess.run(command, check=True, cwd=ROOT)


def find_library():
    """(path, file name in the package, wheel platform tag)."""
    chosen = os.environ.get("QV_WHEEL_BUILD_DIR")
    if chosen:
        directories = [os.path.join(ROOT, chosen)]
    else:
        directories = [os.path.join(ROOT, "build")]
        if not os.path.exists(os.path.join(directories[0], LINUX_NAME)):
            run("cmake", "--preset", "release")
            run("cmake", "--build", "build-release", "--target", "quorvane_ffi")
            directories = [os.path.join(ROOT, "build-release")]
    for directory in directories:
        for place in (directory, os.path.join(directory, "bin")):  # MinGW builds put DLLs in bin/
            if os.path.exists(os.path.join(place, WINDOWS_NAME)):
                return os.path.join(place, WINDOWS_NAME), WINDOWS_NAME, "win_amd64"
        if os.path.exists(os.path.join(directory, LINUX_NAME)):
            return os.path.join(directory, LINUX_NAME), LINUX_NAME, "manylinux_2_28_x86_64"
    sys.exit("setup.py: no %s or %s in %s; build the library first (cmake --workflow --preset "
             "default) or set QV_WHEEL_BUILD_DIR" % (LINUX_NAME, WINDOWS_NAME, directories[0]))


LIBRARY, LIBRARY_NAME, PLATFORM_TAG = find_library()


class BuildPy(build_py):
    """The package's sources, then the library and the generated _config.py."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "quorvane_ffi")
        target = os.path.join(package, LIBRARY_NAME)
        if PLATFORM_TAG == "win_amd64":
            strip = "x86_64-w64-mingw32-strip"
        else:
            run(sys.executable, os.path.join(ROOT, "scripts", "check-manylinux"), LIBRARY)
            strip = "strip"
        shutil.copyfile(LIBRARY, target)  # the file itself, not a symbolic link
        subprocess.run([strip, "--strip-debug", target], check=True)
        with open(os.path.join(ROOT, "cmake", "quorvane_ffi_config.py.in"), encoding="utf-8") as f:
            config = f.read()
        for name, value in (("PROJECT_VERSION", "%d.%d.%d" % VERSION),
                            ("PROJECT_VERSION_MAJOR", str(VERSION[0])),
                            ("PROJECT_VERSION_MINOR", str(VERSION[1])),
                            ("PROJECT_VERSION_PATCH", str(VERSION[2])),
                            ("QV_PY_LIBRARY", LIBRARY_NAME)):
            config = config.replace("@%s@" % name, value)
        with open(os.path.join(package, "_config.py"), "w", encoding="utf-8") as f:
            f.write(config)
        run(sys.executable, os.path.join(ROOT, "scripts", "gen-python-reasons"),
            os.path.join(ROOT, "include", "quorvane_ffi.h"), "-o",
            os.path.join(package, "reasons.py"))


class WithLibrary(Distribution):
    """A distribution that holds a binary: its files go to the platform's
    package directory (platlib), at the wheel's root."""

    def has_ext_modules(self):
        return True


class Wheel(bdist_wheel):
    """One wheel for every CPython 3 of the platform: ctypes needs no ABI."""

    def get_tag(self):
        return "py3", "none", PLATFORM_TAG


os.makedirs(SCRATCH, exist_ok=True)
setup(
    version="%d.%d.%d" % VERSION,
    distclass=WithLibrary,
    cmdclass={"build_py": BuildPy, "bdist_wheel": Wheel},
    options={"build": {"build_base": SCRATCH}, "egg_info": {"egg_base": SCRATCH}},
)
