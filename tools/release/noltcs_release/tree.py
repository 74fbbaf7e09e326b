"""Trees of files: what a folder holds, as a record of every path."""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping

from .common import ReleaseError, byte_order, in_machine_state_folder, local_path, sha256_of
from .names import name_problem, windows_key

FILE = "file"
DIR = "dir"


@dataclass(frozen=True)
class TreeEntry:
    """One path of a tree: a folder, or a file with its size and SHA-256."""
    kind: str
    size: int = 0
    sha256: str = ""

    @property
    def is_dir(self) -> bool:
        return self.kind == DIR

    @staticmethod
    def folder() -> "TreeEntry":
        return TreeEntry(DIR)

    @staticmethod
    def file(size: int, sha256: str) -> "TreeEntry":
        return TreeEntry(FILE, size, sha256)


Record = Mapping[str, TreeEntry]


def check_names(paths: list[str], where: str) -> None:
    """Refuses a tree that the player's Windows could not hold as it is:
    names the updater refuses or Windows changes, and two paths that are one there."""
    for rel in byte_order(paths):
        problem = name_problem(rel)
        if problem:
            raise ReleaseError("%s: %s cannot be installed on Windows: %s" % (where, rel, problem))
    seen: dict[str, str] = {}
    for rel in byte_order(paths):
        other = seen.setdefault(windows_key(rel), rel)
        if other != rel:
            raise ReleaseError("%s: %s and %s are one path on Windows (names differ only in letter case "
                               "or trailing dots and spaces)" % (where, other, rel))


def scan(root: Path, check: bool = True) -> dict[str, str]:
    """Maps every path under root (relative, "/"-separated) to "file" or "dir";
    with `check`, a tree Windows could not hold as it is is refused."""
    root = Path(root)
    if not root.is_dir():
        raise ReleaseError("not a folder: %s" % root)

    def fail(err: OSError) -> None:
        raise ReleaseError("cannot read %s: %s" % (err.filename, err.strerror))

    entries: dict[str, str] = {}
    for folder, dirs, files in os.walk(root, onerror=fail):
        for name in dirs + files:
            full = Path(folder) / name
            rel = full.relative_to(root).as_posix()
            try:
                rel.encode("utf-8")
            except UnicodeEncodeError:
                raise ReleaseError("file name is not UTF-8: %r" % str(full)) from None
            st = full.lstat()
            if stat.S_ISLNK(st.st_mode):
                # A link would ship whatever it points at, maybe from outside the tree.
                raise ReleaseError("links are not supported: %s" % full)
            if stat.S_ISDIR(st.st_mode):
                entries[rel] = DIR
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = FILE
            else:
                raise ReleaseError("not a file or folder: %s" % full)
    if check:
        check_names(list(entries), str(root))
    return entries


def record_tree(root: Path, check: bool = True) -> dict[str, TreeEntry]:
    """The record of the tree at root. What the updater keeps under
    noltcs/updates (logs, backups) is not part of it."""
    record: dict[str, TreeEntry] = {}
    for rel, kind in scan(root, check).items():
        if in_machine_state_folder(rel):
            continue
        if kind == DIR:
            record[rel] = TreeEntry.folder()
        else:
            full = local_path(root, rel)
            record[rel] = TreeEntry.file(full.stat().st_size, sha256_of(full))
    return record
