"""What every part of the release tool shares: the error type, the paths the
programs keep for themselves, version texts, hashing and file writes."""

from __future__ import annotations

import hashlib
import json
import os
import re
import sys
from pathlib import Path
from typing import BinaryIO, Iterable

PRODUCT = "NoltCS 1.6"
SCHEMA = 1
MIN_UPDATER = "0.1.1"
UPDATER_NAME = "noltupdater.exe"
# Where a release stages a new NoltUpdater.exe for the launcher to put in
# place (launcher/updater_swap.h): under a name every updater installs.
STAGED_UPDATER = "noltcs/next/updater.exe"
STAGED_UPDATER_RECORD = "noltcs/next/updater.json"

# Files the programs write on the player's machine. A patch that carried them
# would overwrite the player's own records (build.json is rewritten by the
# updater right after the copy), so they are neither shipped nor deleted.
MACHINE_STATE_FILES = frozenset({
    "noltcs/build.json",
    "noltcs/ui.json",
    "noltcs/last-servers.json",
    "noltcs/client.log",
})
MACHINE_STATE_FOLDERS = frozenset({"noltcs/updates"})
UPDATE_CONFIG = "noltcs/update.json"

KEY_FILE = "noltcs-update-signing.pem"
SIGNATURE_SUFFIX = ".sig"
MANIFEST_NAME = "manifest.json"

CHUNK = 1 << 20
INT64_MAX = (1 << 63) - 1


class ReleaseError(Exception):
    """A refusal or failure the command line reports and exits 1 for."""


def warn(message: str) -> None:
    print("warning: " + message, file=sys.stderr)


def is_updater(rel: str) -> bool:
    return rel.rsplit("/", 1)[-1].lower() == UPDATER_NAME


def in_machine_state_folder(rel: str) -> bool:
    key = rel.lower()
    return any(key == f or key.startswith(f + "/") for f in MACHINE_STATE_FOLDERS)


def is_machine_state(rel: str) -> bool:
    return rel.lower() in MACHINE_STATE_FILES or in_machine_state_folder(rel)


def ancestors(rel: str) -> list[str]:
    parts = rel.split("/")
    return ["/".join(parts[:i]) for i in range(1, len(parts))]


def version_parts(version: str) -> list[int]:
    """The integers of a version text, as the updater reads them: a leading
    lowercase "v" dropped, each "."-separated part's leading ASCII digits."""
    rest = version.strip()
    if rest.startswith("v"):
        rest = rest[1:]
    parts = []
    for part in rest.split("."):
        digits = re.match(r"[0-9]*", part).group()
        parts.append(min(int(digits), INT64_MAX) if digits else 0)
    return parts


def compare_version(a: str, b: str) -> int:
    pa, pb = version_parts(a), version_parts(b)
    n = max(len(pa), len(pb))
    pa += [0] * (n - len(pa))
    pb += [0] * (n - len(pb))
    return (pa > pb) - (pa < pb)


def safe_name(version: str) -> str:
    return re.sub(r"[^A-Za-z0-9._-]", "_", version)


def write_atomic(path: Path, data: bytes) -> None:
    """Replaces path in one step: a run killed half-way leaves the old file."""
    path = Path(path)
    tmp = path.with_name(path.name + ".part")
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def json_bytes(value: object) -> bytes:
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def read_bytes(path: Path) -> bytes | None:
    try:
        return Path(path).read_bytes()
    except OSError:
        return None


def read_text(path: Path) -> str:
    data = read_bytes(path)
    return "" if data is None else data.decode("utf-8", "replace")


def sha256_of_stream(f: BinaryIO) -> str:
    h = hashlib.sha256()
    for chunk in iter(lambda: f.read(CHUNK), b""):
        h.update(chunk)
    return h.hexdigest()


def sha256_of(path: Path) -> str:
    with open(path, "rb") as f:
        return sha256_of_stream(f)


def copy_hashed(src: Path, dest: Path, sync: bool = False) -> str:
    """Copies the file src to dest (fsync'ed with sync); returns the SHA-256 of what was copied."""
    h = hashlib.sha256()
    with open(src, "rb") as f, open(dest, "wb") as out:
        for chunk in iter(lambda: f.read(CHUNK), b""):
            h.update(chunk)
            out.write(chunk)
        if sync:
            out.flush()
            os.fsync(out.fileno())
    return h.hexdigest()


def local_path(root: Path, rel: str) -> Path:
    """The file of the "/"-separated relative path rel below root."""
    return Path(root).joinpath(*rel.split("/"))


def byte_order(paths: Iterable[str]) -> list[str]:
    return sorted(paths, key=lambda r: r.encode("utf-8"))


def plural(n: int, word: str) -> str:
    return "%d %s%s" % (n, word, "" if n == 1 else "s")
