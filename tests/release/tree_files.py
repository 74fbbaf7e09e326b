"""Trees of files for the release tool's tests: writing them, reading them back;
and the tool itself, loaded as a package."""

import importlib
import os
import sys


def write(root, rel, data):
    """Writes `data` (bytes or text, as UTF-8) at the "/"-separated `rel` below `root`."""
    path = os.path.join(root, *rel.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def snapshot(root, skip=lambda rel: False):
    """{relative path: bytes} for files, {relative path: None} for folders."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if skip(rel):
                continue
            if os.path.isdir(full):
                out[rel] = None
            else:
                with open(full, "rb") as f:
                    out[rel] = f.read()
    return out


class Tool:
    """The tool's modules under one name: tool.common, tool.plan, tool.verify, ..."""

    def __init__(self):
        for name in ("common", "names", "tree", "history", "plan", "patch", "signing", "verify", "cli"):
            setattr(self, name, importlib.import_module("noltcs_release." + name))


def load_tool(source_dir):
    """(path of tools/release/noltcs-release.py, the tool's modules)."""
    folder = os.path.join(source_dir, "tools", "release")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return os.path.join(folder, "noltcs-release.py"), Tool()
