"""Finding and loading the native module, once for the process."""
from __future__ import annotations

import ctypes
import os
import sys
from typing import Callable, List, Optional, Tuple, Union

# The routine: six addresses, nothing returned.
Routine = Callable[..., None]

_aggregation: Optional[Routine] = None
_module_path: Optional[str] = None

# Where the wheel puts the module: a folder with no __init__.py, which the
# import system and pydoc do not take for a submodule.
NATIVE = "native"


def module_name() -> str:
    """The module's file name on this platform."""
    return "Tavrel.dll" if sys.platform.startswith(("win", "cygwin")) else "Tavrel.so"


def _default_places() -> List[Tuple[str, str]]:
    package = os.path.dirname(os.path.abspath(__file__))
    return [(os.path.join(package, NATIVE, module_name()), "inside the package"),
            (os.path.join(os.path.dirname(package), module_name()), "beside the package")]


def load(path: Union[str, "os.PathLike[str]", None] = None) -> Routine:
    """Loads the module, from `path` if given, and returns its routine.

    Without a path: the TAVREL_MODULE environment variable if set, else the
    module inside this package (tavrel/native/, as the wheel installs it),
    else the one beside the package (as the release archives hold it). The
    module loaded stays in use for the process; load(path) replaces it.
    """
    global _aggregation, _module_path
    if path is None and _aggregation is not None:
        return _aggregation
    if path is not None:
        places = [(os.fspath(path), "the path given")]
    elif os.environ.get("TAVREL_MODULE"):
        places = [(os.environ["TAVREL_MODULE"], "TAVREL_MODULE")]
    else:
        places = _default_places()
    for place, _ in places:
        if os.path.isfile(place):
            try:
                fn = ctypes.CDLL(os.path.abspath(place)).aggregation
            except (OSError, AttributeError) as e:
                raise OSError(f"cannot load the Tavrel module {place}: {e}") from e
            fn.argtypes = [ctypes.c_void_p] * 6
            fn.restype = None
            _aggregation, _module_path = fn, os.path.abspath(place)
            return fn
    looked = ", ".join(f"{place} ({how})" for place, how in places)
    raise OSError(f"cannot find the Tavrel module: looked for {looked}; "
                  f"call tavrel.load(path) or set TAVREL_MODULE to the module's path")


def module_path() -> str:
    """The path of the module in use, loading it first if need be."""
    load()
    assert _module_path is not None
    return _module_path
