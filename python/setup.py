"""Builds the native module against an installed qbxl2 (found with pkg-config:
set PKG_CONFIG_PATH=<prefix>/lib/pkgconfig for a prefix pkg-config does not
search), from the repository: the module compiles in the qbx tool's
request-to-frame conversion (tools/log) and the platform layer's local time
(src/platform). The CMake build (make install) installs the same package
without pip."""

import shlex
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent


def pkg_config(*args):
    try:
        out = subprocess.run(["pkg-config", *args, "qbxl2"], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise SystemExit(
            "qbxl2 not found by pkg-config: install the library (make install) and set "
            f"PKG_CONFIG_PATH=<prefix>/lib/pkgconfig ({error})") from None
    return out.strip()


libdir = pkg_config("--variable=libdir")
REPO = Path("..")
SHARED_SOURCES = [REPO / "tools/log/request_frames.cpp", REPO / "src/platform/local_time.cpp",
                  REPO / "src/platform/posix/time.cpp"]
native = Pybind11Extension(
    "qbxl2._native",
    sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.cpp"))
    + [str(p) for p in SHARED_SOURCES],
    include_dirs=[str(REPO / "tools/log"), str(REPO / "src")],
    cxx_std=20,
    extra_compile_args=shlex.split(pkg_config("--cflags")),
    extra_link_args=shlex.split(pkg_config("--libs")),
    runtime_library_dirs=[libdir],
)

# The package carries the version of the library it is built against.
setup(version=pkg_config("--modversion"), ext_modules=[native])
