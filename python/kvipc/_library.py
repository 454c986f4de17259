"""Finds and loads the client library: the file KVIPC_LIBRARY names, else the one
installed with this package (where an install put the two, the path between
them is in _installed.py), else the one pip installed this package for (its
path in _located.py, written into the wheel), else whatever the system's
loader finds."""

import ctypes
import os
import sys

if sys.platform == "win32":
    _NAME = "libkvipc.dll"
else:
    _NAME = "libkvipc.so.0"


def _candidates():
    named = os.environ.get("KVIPC_LIBRARY")
    if named:
        return [named]
    found = []
    try:
        from . import _installed
        found.append(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                  _installed.LIBRARY_FROM_PACKAGE, _NAME))
    except ImportError:
        pass
    try:
        from . import _located
        if _located.LIBRARY:
            found.append(_located.LIBRARY)
    except ImportError:
        pass
    found.append(_NAME)
    return found


def load():
    errors = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            errors.append(str(e))
    raise ImportError("kvipc: cannot load the client library (%s); set KVIPC_LIBRARY to "
                      "the path of %s" % ("; ".join(errors), _NAME))
