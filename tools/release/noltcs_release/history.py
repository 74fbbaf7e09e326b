"""The publisher's record of every released tree."""

from __future__ import annotations

import json
import os
import re
import time
from pathlib import Path

from .common import (PRODUCT, ReleaseError, byte_order, compare_version, copy_hashed, json_bytes, local_path,
                     safe_name, sha256_of, write_atomic)
from .tree import DIR, FILE, TreeEntry

HISTORY_INDEX = "history.json"
HISTORY_FORMAT = 1


class History:
    """Every released tree, in a folder of plain files:

        history.json                  the versions in the order they were released
        trees/<version>.json          one tree record: every path, kind, size, SHA-256
        blobs/<2 hex>/<SHA-256>       each file content once, named by its digest

    Every file is written under a temporary name and renamed into place, and
    history.json last: an interrupted run leaves the history as it was."""

    def __init__(self, folder: Path) -> None:
        self.folder = Path(folder)
        self.versions: list[dict[str, str]] = []  # {"version", "tree": "trees/<name>.json", "recorded_at"}
        self._trees: dict[str, dict[str, TreeEntry]] = {}

    def path(self, *parts: str) -> Path:
        return self.folder.joinpath(*parts)

    def blob_path(self, digest: str) -> Path:
        return self.path("blobs", digest[:2], digest)

    @classmethod
    def create(cls, folder: Path) -> "History":
        history = cls(folder)
        if history.path(HISTORY_INDEX).exists():
            raise ReleaseError("a history exists already in %s (init is run once; later releases use --history)"
                               % folder)
        history.path("trees").mkdir(parents=True, exist_ok=True)
        history.path("blobs").mkdir(parents=True, exist_ok=True)
        return history

    @classmethod
    def load(cls, folder: Path) -> "History":
        """The history in folder, checked whole: the index, every tree record
        and every stored file's bytes against its SHA-256."""
        history = cls(folder)
        index = history.path(HISTORY_INDEX)
        if not index.is_file():
            raise ReleaseError("no history in %s (make it once with: init --history %s --tree <installed tree> "
                               "--version <version>)" % (folder, folder))
        try:
            data = json.loads(index.read_bytes().decode("utf-8"))
        except (OSError, ValueError) as e:
            raise ReleaseError("damaged history: cannot read %s: %s" % (index, e))
        if not isinstance(data, dict) or data.get("format") != HISTORY_FORMAT:
            raise ReleaseError("damaged history: %s is not a history of format %d" % (index, HISTORY_FORMAT))
        versions = data.get("versions")
        if not isinstance(versions, list) or not versions or not all(
                isinstance(v, dict) and isinstance(v.get("version"), str) and isinstance(v.get("tree"), str)
                and re.fullmatch(r"trees/[A-Za-z0-9._-]+\.json", v["tree"]) for v in versions):
            raise ReleaseError("damaged history: %s lists no versions" % index)
        history.versions = versions
        checked: set[str] = set()
        for v in versions:
            for rel, e in byte_order_items(history.tree(v["version"])):
                if e.kind == FILE and e.sha256 not in checked:
                    history._check_blob(v["version"], rel, e, full=True)
                    checked.add(e.sha256)
        return history

    def names(self) -> list[str]:
        return [v["version"] for v in self.versions]

    def newest(self) -> str | None:
        return self.versions[-1]["version"] if self.versions else None

    def older_than(self, version: str) -> list[str]:
        return [v for v in self.names() if compare_version(v, version) < 0]

    def tree(self, version: str) -> dict[str, TreeEntry]:
        """The record of a recorded version, checked for its form."""
        if version in self._trees:
            return self._trees[version]
        entry = next((v for v in self.versions if v["version"] == version), None)
        if entry is None:
            raise ReleaseError("version %s is not in the history %s (it holds %s)" % (
                version, self.folder, ", ".join(self.names())))
        path = self.path(*entry["tree"].split("/"))
        try:
            data = json.loads(path.read_bytes().decode("utf-8"))
        except (OSError, ValueError) as e:
            raise ReleaseError("damaged history: cannot read the tree of %s: %s" % (version, e))
        record: dict[str, TreeEntry] = {}
        entries = data.get("entries") if isinstance(data, dict) else None
        if not isinstance(entries, list):
            raise ReleaseError("damaged history: %s holds no entries" % path)
        for e in entries:
            ok = isinstance(e, dict) and isinstance(e.get("path"), str) and e.get("kind") in (FILE, DIR)
            if ok and e["kind"] == FILE:
                ok = (isinstance(e.get("size"), int) and not isinstance(e.get("size"), bool) and e["size"] >= 0
                      and isinstance(e.get("sha256"), str) and re.fullmatch(r"[0-9a-f]{64}", e["sha256"]) is not None)
            if ok:
                parts = e["path"].split("/")
                ok = all(part not in ("", ".", "..") for part in parts)
            if not ok or e["path"] in record:
                raise ReleaseError("damaged history: a bad entry in %s: %r" % (path, e))
            record[e["path"]] = TreeEntry.folder() if e["kind"] == DIR else TreeEntry.file(e["size"], e["sha256"])
        for rel in record:
            for i in range(1, rel.count("/") + 1):
                parent = rel.rsplit("/", i)[0]
                if parent not in record or record[parent].kind != DIR:
                    raise ReleaseError("damaged history: %s lists %s but not its folder %s" % (path, rel, parent))
        self._trees[version] = record
        return record

    def _check_blob(self, version: str, rel: str, e: TreeEntry, full: bool) -> None:
        blob = self.blob_path(e.sha256)
        try:
            size = blob.stat().st_size
        except OSError:
            raise ReleaseError("damaged history: the stored content of %s (version %s) is missing: %s" % (
                rel, version, blob))
        if size != e.size or (full and sha256_of(blob) != e.sha256):
            raise ReleaseError("damaged history: the stored content of %s (version %s) does not match its "
                               "SHA-256: %s" % (rel, version, blob))

    def check_new_version(self, version: str) -> None:
        if not version.strip():
            raise ReleaseError("the version must not be blank")
        if version in self.names():
            raise ReleaseError("version %s is in the history already; a recorded version is never replaced" % version)
        newest = self.newest()
        if newest is not None and compare_version(version, newest) <= 0:
            raise ReleaseError("version %s is not newer than the history's newest, %s" % (version, newest))
        taken = [v["version"] for v in self.versions if v["tree"] == "trees/" + safe_name(version) + ".json"]
        if taken:
            raise ReleaseError("version %s would share its tree file with %s" % (version, taken[0]))

    def _store(self, src: Path, digest: str) -> None:
        """Copies src into the blob store unless its content is there already;
        the copy is checked against the digest the record took."""
        blob = self.blob_path(digest)
        if blob.is_file() and blob.stat().st_size == src.stat().st_size:
            return
        blob.parent.mkdir(parents=True, exist_ok=True)
        tmp = blob.with_name(blob.name + ".part")
        if copy_hashed(src, tmp, sync=True) != digest:
            tmp.unlink()
            raise ReleaseError("%s changed while it was recorded" % src)
        os.replace(tmp, blob)

    def record(self, root: Path, version: str, record: dict[str, TreeEntry]) -> None:
        """Adds the tree at root (whose record was taken) as `version`."""
        self.check_new_version(version)
        for rel, e in sorted(record.items()):
            if e.kind == FILE:
                self._store(local_path(root, rel), e.sha256)
        name = "trees/" + safe_name(version) + ".json"
        entries = []
        for rel in byte_order(record):
            e = record[rel]
            entries.append({"path": rel, "kind": DIR} if e.kind == DIR else
                           {"path": rel, "kind": FILE, "size": e.size, "sha256": e.sha256})
        self.path("trees").mkdir(parents=True, exist_ok=True)
        write_atomic(self.path(*name.split("/")), json_bytes({"version": version, "entries": entries}))
        self.versions.append({"version": version, "tree": name,
                              "recorded_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())})
        write_atomic(self.path(HISTORY_INDEX), json_bytes({"format": HISTORY_FORMAT, "product": PRODUCT,
                                                           "versions": self.versions}))
        self._trees[version] = record

    def rebuild(self, version: str, dest: Path) -> None:
        """Makes the tree of `version` again at dest (a folder that does not exist yet, or an empty one)."""
        record = self.tree(version)
        dest = Path(dest)
        dest.mkdir(parents=True, exist_ok=True)
        if any(dest.iterdir()):
            raise ReleaseError("%s is not empty: a tree is written into a new folder" % dest)
        for rel in byte_order(record):
            e = record[rel]
            full = local_path(dest, rel)
            if e.kind == DIR:
                full.mkdir(parents=True, exist_ok=True)
                continue
            self._check_blob(version, rel, e, full=False)
            full.parent.mkdir(parents=True, exist_ok=True)
            if copy_hashed(self.blob_path(e.sha256), full) != e.sha256:
                raise ReleaseError("damaged history: the stored content of %s (version %s) does not match its "
                                   "SHA-256: %s" % (rel, version, self.blob_path(e.sha256)))


def byte_order_items(record: dict[str, TreeEntry]) -> list[tuple[str, TreeEntry]]:
    return [(rel, record[rel]) for rel in byte_order(record)]
