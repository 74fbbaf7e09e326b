"""Trees of files for the release tool's tests: writing them, reading them back;
and the tool itself, loaded as a module."""

import importlib.util
import os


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


def load_tool(source_dir):
    """(path of tools/release/noltcs-release.py, the tool loaded as a module)."""
    tool = os.path.join(source_dir, "tools", "release", "noltcs-release.py")
    spec = importlib.util.spec_from_file_location("noltcs_release", tool)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return tool, module
