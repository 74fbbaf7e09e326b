"""Writing a release: the patch ZIPs and manifest.json."""

from __future__ import annotations

import datetime
import hashlib
import os
import shutil
import time
import zipfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Sequence

from .common import (CHUNK, MANIFEST_NAME, MIN_UPDATER, PRODUCT, SCHEMA, STAGED_UPDATER, STAGED_UPDATER_RECORD,
                     ReleaseError, json_bytes, local_path, read_bytes, safe_name, sha256_of, warn, write_atomic)
from .plan import Plan, plan
from .tree import Record

ZIP_TIME = (1980, 1, 1, 0, 0, 0)
# Updaters in the field read at most 1 MiB of a manifest and refuse what is cut:
# the tool stays well below that.
MANIFEST_LIMIT = 512 * 1024


@dataclass(frozen=True)
class ReleaseSettings:
    version: str
    base_url: str
    channel: str = "stable"
    required: bool = False
    changelog: tuple[str, ...] = ()
    zip_name: str | None = None
    expires_days: int | None = None
    # What a new NoltUpdater.exe answers to --self-check; read from its
    # version information when not given.
    updater_version: str | None = None


@dataclass(frozen=True)
class PatchFile:
    """One written patch: its file, what it holds, and the manifest's fields for it."""
    path: Path
    plan: Plan
    url: str
    sha256: str
    size: int
    unpacked_size: int

    def fields(self) -> dict[str, object]:
        return {"patch_url": self.url, "sha256": self.sha256, "size": self.size,
                "unpacked_size": self.unpacked_size, "delete": list(self.plan.delete)}


@dataclass(frozen=True)
class Release:
    manifest_path: Path
    manifest: dict[str, object]
    cumulative: PatchFile
    per_version: dict[str, PatchFile] = field(default_factory=dict)  # older version -> its own patch
    dropped: tuple[str, ...] = ()


def zip_info(name: str, is_dir: bool) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
    info.create_system = 3  # mode bits below are Unix ones
    if is_dir:
        info.external_attr = (0o40755 << 16) | 0x10
        info.compress_type = zipfile.ZIP_STORED
    else:
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def updater_version_of(path: Path) -> str | None:
    """The FileVersion of a Windows program's version information (the
    updater's carries kUpdaterVersion, the text it answers to --self-check);
    None for a file without one."""
    data = read_bytes(path) or b""
    at = data.find("FileVersion".encode("utf-16-le") + b"\0\0")
    if not data.startswith(b"MZ") or at < 0:
        return None
    at += len("FileVersion") * 2 + 2
    while at + 1 < len(data) and data[at:at + 2] == b"\0\0":  # the padding to 32 bits
        at += 2
    end = at
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    text = data[at:end].decode("utf-16-le", errors="replace")
    return text if text and text.isprintable() else None


def staged_record(sha256: str, version: str) -> bytes:
    """The record the launcher checks a staged updater against."""
    return json_bytes({"sha256": sha256, "version": version})


def write_zip(path: Path, new_root: Path, p: Plan, record: Record | None = None,
              staged: tuple[str, bytes] | None = None) -> None:
    """Writes the patch of plan p; with the new tree's record each file's bytes
    are checked against it, so a tree changed since it was read fails the release.
    With `staged` ((the new tree's NoltUpdater.exe, its record)) the new updater
    goes in as STAGED_UPDATER with STAGED_UPDATER_RECORD beside it."""
    entries = [(f, False) for f in p.files] + [(d + "/", True) for d in p.folders]
    sources = {f: f for f in p.files}
    records: dict[str, bytes] = {}
    if staged is not None:
        entries.append((STAGED_UPDATER, False))
        sources[STAGED_UPDATER] = staged[0]
        entries.append((STAGED_UPDATER_RECORD, False))
        records[STAGED_UPDATER_RECORD] = staged[1]
    entries.sort(key=lambda e: e[0].encode("utf-8"))
    tmp = path.with_name(path.name + ".part")
    try:
        with zipfile.ZipFile(tmp, "w") as z:
            for name, is_dir in entries:
                info = zip_info(name, is_dir)
                if is_dir:
                    z.writestr(info, b"")
                    continue
                if name in records:
                    z.writestr(info, records[name])
                    continue
                src = local_path(new_root, sources[name])
                info.file_size = src.stat().st_size
                h = hashlib.sha256()
                with open(src, "rb") as f, z.open(info, "w", force_zip64=info.file_size >= 0x7FFFFFFF) as out:
                    for chunk in iter(lambda: f.read(CHUNK), b""):
                        h.update(chunk)
                        out.write(chunk)
                if record is not None and h.hexdigest() != record[sources[name]].sha256:
                    raise ReleaseError("%s changed while the release was made" % src)
        os.replace(tmp, path)
    finally:
        tmp.unlink(missing_ok=True)


def zip_name_for(version: str, base: str | None = None) -> str:
    name = "NoltCS-patch-" + safe_name(version)
    return name + ("-from-" + safe_name(base) if base is not None else "") + ".zip"


def expiry_text(days: int, now: float | None = None) -> str:
    """RFC 3339 in UTC, whole seconds: the form the updater reads."""
    now = time.time() if now is None else now
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now + days * 86400))


def expiry_time(text: object) -> float | None:
    """The moment a manifest's "expires" names (seconds since the epoch), or
    None when it is not an RFC 3339 time with a zone."""
    if not isinstance(text, str):
        return None
    try:
        when = datetime.datetime.fromisoformat(text.replace("z", "Z").replace("t", "T"))
    except ValueError:
        return None
    return when.timestamp() if when.tzinfo is not None else None


class _Output:
    """The files one run writes into the release folder, taken away again when the run fails."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.made_folder = not folder.exists()
        self.written: list[Path] = []

    def __enter__(self) -> "_Output":
        self.folder.mkdir(parents=True, exist_ok=True)
        return self

    def __exit__(self, kind: object, *rest: object) -> None:
        if kind is None:
            return
        for path in self.written:
            path.unlink(missing_ok=True)
        if self.made_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def _patch(out: _Output, name: str, new_root: Path, new_record: Record, p: Plan, base_url: str,
           made: dict[tuple[tuple[str, ...], tuple[str, ...], str | None], Path],
           updater_version: str | None) -> PatchFile:
    path = out.folder / name
    out.written.append(path)
    staged = None
    unpacked = sum(new_record[f].size for f in p.files)
    if p.updater is not None and updater_version is not None:
        staged = (p.updater, staged_record(new_record[p.updater].sha256, updater_version))
        unpacked += new_record[p.updater].size + len(staged[1])
    # The ZIP depends only on the entries: one already written with the same
    # ones is copied rather than compressed again.
    same = made.get((p.files, p.folders, p.updater))
    if same is not None:
        shutil.copyfile(same, path)
    else:
        write_zip(path, new_root, p, new_record, staged)
        made[(p.files, p.folders, p.updater)] = path
    return PatchFile(path, p, base_url.rstrip("/") + "/" + name, sha256_of(path), path.stat().st_size, unpacked)


def make_release(olds: Sequence[tuple[str | None, Record]], new_root: Path, new_record: Record,
                 settings: ReleaseSettings, out_dir: Path, keep_out: Sequence[Path] = (),
                 per_version: int | None = None, newest: tuple[str, Record] | None = None,
                 force: bool = False) -> Release:
    """Writes the patches and manifest.json that bring every tree of `olds`
    ((version or None, record), oldest first) to the tree at new_root: the
    cumulative patch for all of them, and for the newest `per_version` named
    versions (all by default) a patch of their own. `newest` is what an empty
    release is told from."""
    version = settings.version
    if not version.strip():
        raise ReleaseError("the version must not be blank")
    if not settings.base_url.strip():
        raise ReleaseError("the base URL must not be blank")
    if settings.expires_days is not None and settings.expires_days <= 0:
        raise ReleaseError("--expires-days must be at least 1")
    if per_version is not None and per_version < 0:
        raise ReleaseError("--per-version must not be negative")
    out_dir = Path(out_dir)
    for kept in (Path(p).resolve() for p in (new_root, *keep_out)):
        # Inside a tree, the release would be part of the next one made from it.
        if out_dir.resolve() == kept or kept in out_dir.resolve().parents:
            raise ReleaseError("the output folder must not be one of the trees or the history, nor inside one: %s"
                               % out_dir)
    zip_name = settings.zip_name or zip_name_for(version)
    if "/" in zip_name or "\\" in zip_name:
        raise ReleaseError("the ZIP name must not hold a folder: " + zip_name)
    if newest is not None and plan([newest[1]], new_record, quiet=True).empty and not force:
        raise ReleaseError("nothing changed: the new tree installs exactly what %s installs; no release "
                           "made (give --force to release %s anyway)" % (newest[0], version))

    cumulative_plan = plan([record for _, record in olds], new_record)
    named = [(v, record) for v, record in olds if v is not None]
    if per_version is not None:
        named = named[-per_version:] if per_version else []
    with _Output(out_dir) as out:
        made: dict[tuple[tuple[str, ...], tuple[str, ...], str | None], Path] = {}
        updater_version = settings.updater_version
        if cumulative_plan.updater is not None and updater_version is None:
            updater_version = updater_version_of(local_path(new_root, cumulative_plan.updater))
            if updater_version is None:
                warn("%s differs from the installed one and is left out of the patch: it carries no version "
                     "information, so it cannot be staged for the launcher (give --updater-version with what "
                     "it answers to --self-check)" % cumulative_plan.updater)
        cumulative = _patch(out, zip_name, new_root, new_record, cumulative_plan, settings.base_url, made,
                            updater_version)
        own: dict[str, PatchFile] = {}
        for v, record in named:
            own[v] = _patch(out, zip_name_for(version, v), new_root, new_record, plan([record], new_record, quiet=True),
                            settings.base_url, made, updater_version)

        def manifest_for(entries: dict[str, PatchFile]) -> dict[str, object]:
            m: dict[str, object] = {
                "schema": SCHEMA,
                "product": PRODUCT,
                "channel": settings.channel,
                "version": version,
                "patch_url": cumulative.url,
                "sha256": cumulative.sha256,
                "size": cumulative.size,
                "unpacked_size": cumulative.unpacked_size,
                "required": bool(settings.required),
                "changelog": list(settings.changelog),
                "delete": list(cumulative_plan.delete),
                "min_updater": MIN_UPDATER,
            }
            if entries:
                m["from"] = {v: p.fields() for v, p in entries.items()}
            if settings.expires_days is not None:
                m["expires"] = expiry_text(settings.expires_days)
            return m

        dropped: list[str] = []
        manifest = manifest_for(own)
        while len(json_bytes(manifest)) > MANIFEST_LIMIT and own:
            oldest = next(iter(own))
            own.pop(oldest).path.unlink()
            dropped.append(oldest)
            manifest = manifest_for(own)
        if len(json_bytes(manifest)) > MANIFEST_LIMIT:
            raise ReleaseError("the manifest would be %d bytes, over the %d that every updater reads; shorten "
                               "the delete list or the changelog" % (len(json_bytes(manifest)), MANIFEST_LIMIT))
        if dropped:
            warn("the manifest stays within %d bytes without own patches for %s (the oldest): players at those "
                 "versions take the cumulative patch" % (MANIFEST_LIMIT, ", ".join(dropped)))
        manifest_path = out_dir / MANIFEST_NAME
        out.written.append(manifest_path)
        write_atomic(manifest_path, json_bytes(manifest))
    return Release(manifest_path, manifest, cumulative, own, tuple(dropped))


def sizes_text(n: int) -> str:
    for unit, scale in (("MB", 1 << 20), ("KB", 1 << 10)):
        if n >= scale:
            return "%.1f %s" % (n / scale, unit)
    return "%d bytes" % n

