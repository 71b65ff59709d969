"""``python -m quorvane_ffi``: what a bug report needs to say about this
installation. It prints the package's version and place, the library's
version and path, the interpreter and platform, and the processor paths the
library takes.

The library has no query for its version or for the processor paths it
chose, so both are found out as honestly as the outside allows:

- The library's version is read from its file name where that carries it
  (``libquorvane_ffi.so.0.3.0`` behind the ``.so.0`` link of a build or
  an installed tree); a wheel's library is the file of the build that made
  the package, whose version is the package's.
- On x86-64 the library's vector code always includes SSE2 (every x86-64
  processor has it). Where the library has AVX2 kernels (x86-64 Linux and
  other systems that are not Windows, built with GCC or Clang) it takes them
  when the processor supports AVX2, which it asks the processor at run
  time; this program reads the same answer from the ``avx2`` flag of
  ``/proc/cpuinfo`` where that file exists, and says when it cannot tell.
"""

import os
import platform
import re
import sys
from typing import List, Optional

from . import __version__, library_path, native


def library_version(path: str) -> str:
    """The library's version as its file name gives it, else the version
    of the build that made this package.

    Args:
        path: The library's path, as :func:`quorvane_ffi.library_path`
            reports it.

    Returns:
        A version such as ``"0.3.0"``, with where it was read.
    """
    real = os.path.realpath(path)
    found = re.search(r"\.so\.(\d+\.\d+\.\d+)$", real)
    if found:
        return "%s (from the file name %s)" % (found.group(1), os.path.basename(real))
    return "%s (built with this package; the library has no version query)" % __version__


def cpu_flags(cpuinfo: str = "/proc/cpuinfo") -> Optional[List[str]]:
    """The processor's feature flags as the operating system lists them in
    `cpuinfo`, or None where there is no such file.

    Args:
        cpuinfo: The file to read.

    Returns:
        The flags of the first processor, or None.
    """
    try:
        with open(cpuinfo, encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("flags"):
                    return line.partition(":")[2].split()
    except OSError:
        return None
    return None


def cpu_paths(machine: Optional[str] = None, system: Optional[str] = None,
              flags: Optional[List[str]] = None) -> str:
    """The processor paths the library takes, in words.

    Args:
        machine: The processor architecture (``platform.machine()`` by
            default).
        system: The operating system (``platform.system()`` by default).
        flags: The processor's feature flags (:func:`cpu_flags` by default).

    Returns:
        One line such as ``"SSE2, AVX2 (avx2 in /proc/cpuinfo)"``.
    """
    machine = (machine or platform.machine()).lower()
    system = system or platform.system()
    if machine not in ("x86_64", "amd64"):
        return "portable code only (%s is not x86-64)" % machine
    if system == "Windows":
        return "SSE2 (this build has no AVX2 kernels on Windows)"
    if flags is None:
        flags = cpu_flags()
    if flags is None:
        return "SSE2; AVX2 when the processor has it (unknown here: no /proc/cpuinfo)"
    if "avx2" in flags:
        return "SSE2, AVX2 (avx2 in /proc/cpuinfo; the library asks the processor itself)"
    return "SSE2 (no avx2 in /proc/cpuinfo)"


def report() -> str:
    """The whole report, one item per line.

    Returns:
        The lines that ``python -m quorvane_ffi`` prints.

    Raises:
        quorvane_ffi.LibraryNotFoundError: No library could be loaded.
    """
    path = library_path()
    lines = [
        "quorvane_ffi package %s at %s" % (__version__, os.path.dirname(os.path.abspath(__file__))),
        "library %s" % library_version(path),
        "library path %s" % path,
        "library lookup: %s" % ("QUORVANE_FFI_LIBRARY" if os.environ.get(
            native.ENVIRONMENT_VARIABLE) else "the package's own, then the loader path"),
        "Python %s (%s) on %s %s" % (platform.python_version(), sys.executable,
                                     platform.system(), platform.machine()),
        "CPU paths: %s" % cpu_paths(),
    ]
    return "\n".join(lines)


def main() -> int:
    """Prints :func:`report`; without a library, says why and returns 1.

    Returns:
        The exit status.
    """
    try:
        print(report())
    except native.LibraryNotFoundError as error:
        print("quorvane_ffi package %s: %s" % (__version__, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
