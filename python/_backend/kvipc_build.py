"""Builds the kvipc wheel with nothing but Python's standard library, so that pip
installs the module offline from any python3 3.8 or later, with or without
setuptools and wheel (pyproject.toml names this file as its build backend).

The wheel records where the client library is, so that the installed module
loads it without KVIPC_LIBRARY: the library KVIPC_LIBRARY names while pip runs,
else the one of the install this copy of the package came from (its
_installed.py), else the one `make` built beside this source tree
(build/lib/libkvipc.so.0). When none is found, the module asks the system's
loader at run time."""

import base64
import hashlib
import io
import os
import re
import sys
import tarfile
import zipfile

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_LIBRARY = "libkvipc.dll" if sys.platform == "win32" else "libkvipc.so.0"


def _project():
    """name, version, summary and requires-python from pyproject.toml's [project]."""
    with open(os.path.join(_HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]
    fields = dict(re.findall(r'^([\w-]+)\s*=\s*"([^"]*)"', table, re.M))
    return fields["name"], fields["version"], fields.get("description", ""), fields.get(
        "requires-python", "")


def _library():
    """The absolute path of the client library the wheel is for, or None."""
    named = os.environ.get("KVIPC_LIBRARY")
    if named:
        return os.path.abspath(named)
    installed = os.path.join(_HERE, "kvipc", "_installed.py")
    if os.path.exists(installed):
        scope = {}
        with open(installed, encoding="utf-8") as f:
            exec(f.read(), scope)
        path = os.path.join(_HERE, "kvipc", scope["LIBRARY_FROM_PACKAGE"], _LIBRARY)
        if os.path.exists(path):
            return os.path.normpath(path)
    built = os.path.join(_HERE, os.pardir, "build", "lib", _LIBRARY)
    if os.path.exists(built):
        return os.path.normpath(built)
    return None


def _metadata():
    name, version, summary, requires = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + name, "Version: " + version,
             "Summary: " + summary]
    if requires:
        lines.append("Requires-Python: " + requires)
    readme = os.path.join(_HERE, "README.md")
    body = ""
    if os.path.exists(readme):
        lines.append("Description-Content-Type: text/markdown")
        with open(readme, encoding="utf-8") as f:
            body = "\n" + f.read()
    return name, version, "\n".join(lines) + "\n" + body


def _files():
    """(name in the wheel, bytes) of the package."""
    package = os.path.join(_HERE, "kvipc")
    for entry in sorted(os.listdir(package)):
        # The install's relative path holds only where the install put it: the
        # wheel gets the absolute path instead.
        if entry.endswith(".py") and entry != "_installed.py":
            with open(os.path.join(package, entry), "rb") as f:
                yield "kvipc/" + entry, f.read()
    library = _library()
    located = "# Written when the wheel was built: the client library it was built for.\n"
    located += "LIBRARY = %r\n" % library
    yield "kvipc/_located.py", located.encode()


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    name, version, metadata = _metadata()
    info = "%s-%s.dist-info" % (name, version)
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    with open(os.path.join(metadata_directory, info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(metadata)
    return info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name, version, metadata = _metadata()
    info = "%s-%s.dist-info" % (name, version)
    wheel_name = "%s-%s-py3-none-any.whl" % (name, version)
    entries = list(_files())
    entries.append((info + "/METADATA", metadata.encode()))
    entries.append((info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: kvipc_build\n"
                    b"Root-Is-Purelib: true\nTag: py3-none-any\n"))
    record = [_record_line(n, d) for n, d in entries] + [info + "/RECORD,,"]
    entries.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for entry, data in entries:
            wheel.writestr(entry, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    name, version, metadata = _metadata()
    base = "%s-%s" % (name, version)
    path = os.path.join(sdist_directory, base + ".tar.gz")
    with tarfile.open(path, "w:gz") as sdist:
        for part in ("pyproject.toml", "README.md", "_backend/kvipc_build.py"):
            sdist.add(os.path.join(_HERE, part), base + "/" + part)
        for entry in sorted(os.listdir(os.path.join(_HERE, "kvipc"))):
            if entry.endswith(".py") and entry != "_installed.py":
                sdist.add(os.path.join(_HERE, "kvipc", entry), base + "/kvipc/" + entry)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = metadata.encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return os.path.basename(path)
