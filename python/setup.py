"""The wheel's platform tag, which pyproject.toml cannot say.

The wheel holds a native module, so it is for one platform, but it runs on
any Python 3: the module is loaded with ctypes, not imported, so the tag is
py3-none-<platform>. TAVREL_WHEEL_PLATFORM gives the platform, and the
module for it must be in tavrel/native/ already.
"""
import os

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

PLATFORM = os.environ.get("TAVREL_WHEEL_PLATFORM")
if not PLATFORM:
    raise SystemExit("set TAVREL_WHEEL_PLATFORM to the wheel's platform tag "
                     "(win_amd64, or a manylinux tag the module meets)")
MODULE = "Tavrel.dll" if PLATFORM.startswith("win") else "Tavrel.so"
HERE = os.path.dirname(os.path.abspath(__file__))
if not os.path.isfile(os.path.join(HERE, "tavrel", "native", MODULE)):
    raise SystemExit(f"tavrel/native/{MODULE} is missing: copy the module for {PLATFORM} there "
                     f"first")


class NativeModule(Distribution):
    """A native module inside: the package goes to platlib, and the wheel
    is for one platform."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        return "py3", "none", PLATFORM


setup(distclass=NativeModule, cmdclass={"bdist_wheel": PlatformWheel})
