#!/usr/bin/env python3
"""Make, prove and check NoltCS updates: the patch ZIP, its delete list and manifest.json.

    noltcs-release.py init --history <folder> --tree <installed tree> --version 0.7.0
    noltcs-release.py --history <folder> --new <new tree> --version 0.7.1 \\
        --base-url https://<update host>/noltcs/patches --out <folder> \\
        [--channel stable] [--required] [--changelog "line"]... \\
        [--signing-key <private key PEM>] [--expires-days N] [--updater <NoltUpdater>]
    noltcs-release.py --old <installed tree> --new <new tree> ...   (one step, no history)
    noltcs-release.py verify --history <folder> --out <release folder> --updater <NoltUpdater[.exe]>
    noltcs-release.py verify-published --manifest-url <url> [--public-key <base64>] [--history <folder>]
    noltcs-release.py renew --out <release folder> --signing-key <PEM> [--expires-days N]
    noltcs-release.py keygen --out <folder>

The history folder holds every released tree: per version a record of every
path (kind, size, SHA-256), and the contents of the files once each, stored
under their SHA-256, so that any older tree can be made again byte for byte.
"init" records the tree the current installer installs; every release made
with --history records its new tree after the release was made (and proven,
with --updater).

A release made against the history is cumulative: the patch holds every file
of the new tree whose bytes differ from the same path in at least one older
tree, or which some older tree lacks; the delete list names every path that
some older tree has and the new tree lacks or holds as the other kind (file
or folder), once for a folder, not its contents. The updater removes the
delete list first and then copies the patch, so a player at any recorded
version ends on the new tree. Files the players' own programs write
(noltcs/build.json, ui.json, last-servers.json, client.log, noltcs/updates/)
are neither shipped nor deleted, and a path that no release ever had is never
touched. The patch and manifest.json go to <out>; publish the ZIP at
<base URL>/<ZIP name> and the manifest at the update manifest URL.

"verify" makes every older tree of the history again in a temporary folder,
serves the release on 127.0.0.1 and runs the real updater (under Wine for the
.exe) against each; it exits 0 only when every one ends byte for byte equal to
the new tree. "verify-published" fetches what players get from the update host
and checks it: the signature, the patch's SHA-256, and with --history the
patch's file list against the release in the history.

The ZIP is reproducible: entries sorted by path, fixed time stamps and modes.

NoltUpdater.exe (any letter case, at any depth) never goes into a patch and is
never listed for deletion: the updater does not replace itself, so a changed
one only reaches players through a new installer. The tool warns about it.

Signed updates: "keygen" makes an ECDSA P-256 key pair, writes the private key
as <folder>/noltcs-update-signing.pem (mode 0600) and prints the public key, the
value of NOLTCS_UPDATE_SIGNING_KEY for the build. With --signing-key the tool
also writes manifest.json.sig: the base64 of the raw 64-byte r||s signature
over SHA-256 of manifest.json's exact bytes, verified again before the tool
exits. A build with the public key installs only manifests signed this way,
and refuses one past its "expires" time (--expires-days).
"""

import argparse
import base64
import datetime
import getpass
import hashlib
import http.server
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import zipfile

PRODUCT = "NoltCS 1.6"
SCHEMA = 1
MIN_UPDATER = "0.1.1"
UPDATER_NAME = "noltupdater.exe"

# Files the programs write on the player's machine. A patch that carried them
# would overwrite the player's own records (build.json is rewritten by the
# updater right after the copy), so they are neither shipped nor deleted.
MACHINE_STATE_FILES = {
    "noltcs/build.json",
    "noltcs/ui.json",
    "noltcs/last-servers.json",
    "noltcs/client.log",
}
MACHINE_STATE_FOLDERS = {"noltcs/updates"}
UPDATE_CONFIG = "noltcs/update.json"

KEY_FILE = "noltcs-update-signing.pem"
SIGNATURE_SUFFIX = ".sig"
MANIFEST_NAME = "manifest.json"

HISTORY_INDEX = "history.json"
HISTORY_FORMAT = 1

ZIP_TIME = (1980, 1, 1, 0, 0, 0)
CHUNK = 1 << 20
INT64_MAX = (1 << 63) - 1


class ReleaseError(Exception):
    pass


def warn(message):
    print("warning: " + message, file=sys.stderr)


def is_updater(rel):
    return rel.rsplit("/", 1)[-1].lower() == UPDATER_NAME


def in_machine_state_folder(rel):
    key = rel.lower()
    return any(key == f or key.startswith(f + "/") for f in MACHINE_STATE_FOLDERS)


def is_machine_state(rel):
    return rel.lower() in MACHINE_STATE_FILES or in_machine_state_folder(rel)


def ancestors(rel):
    parts = rel.split("/")
    return ["/".join(parts[:i]) for i in range(1, len(parts))]


def version_parts(version):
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


def compare_version(a, b):
    pa, pb = version_parts(a), version_parts(b)
    n = max(len(pa), len(pb))
    pa += [0] * (n - len(pa))
    pb += [0] * (n - len(pb))
    return (pa > pb) - (pa < pb)


def safe_name(version):
    return re.sub(r"[^A-Za-z0-9._-]", "_", version)


def write_atomic(path, data):
    """Replaces path in one step: a run killed half-way leaves the old file."""
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def json_bytes(value):
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def sha256_of_stream(f):
    h = hashlib.sha256()
    for chunk in iter(lambda: f.read(CHUNK), b""):
        h.update(chunk)
    return h.hexdigest()


def sha256_of(path):
    with open(path, "rb") as f:
        return sha256_of_stream(f)


def copy_hashed(src, dest, sync=False):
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


def scan(root):
    """Maps every path under root (relative, "/"-separated) to "file" or "dir"."""
    if not os.path.isdir(root):
        raise ReleaseError("not a folder: " + root)
    entries = {}
    for folder, dirs, files in os.walk(root, onerror=_raise):
        for name in dirs + files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            try:
                rel.encode("utf-8")
            except UnicodeEncodeError:
                raise ReleaseError("file name is not UTF-8: " + repr(full)) from None
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                # A link would ship whatever it points at, maybe from outside the tree.
                raise ReleaseError("links are not supported: " + full)
            if stat.S_ISDIR(st.st_mode):
                entries[rel] = "dir"
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = "file"
            else:
                raise ReleaseError("not a file or folder: " + full)
    # Windows matches names without regard to case: two such paths would be
    # one file on the player's machine.
    seen = {}
    for rel in sorted(entries):
        other = seen.setdefault(rel.lower(), rel)
        if other != rel:
            raise ReleaseError("names differ only in letter case: %s, %s" % (other, rel))
    return entries


def _raise(err):
    raise ReleaseError("cannot read %s: %s" % (err.filename, err.strerror))


def record_tree(root):
    """The record of a tree: {path: {"kind": "dir"}} for folders and
    {path: {"kind": "file", "size": n, "sha256": hex}} for files. What the
    updater keeps under noltcs/updates (logs, backups) is not part of it."""
    record = {}
    for rel, kind in scan(root).items():
        if in_machine_state_folder(rel):
            continue
        if kind == "dir":
            record[rel] = {"kind": "dir"}
        else:
            full = os.path.join(root, *rel.split("/"))
            record[rel] = {"kind": "file", "size": os.path.getsize(full), "sha256": sha256_of(full)}
    return record


def plan(olds, new):
    """What turns each of the older trees `olds` (records) into `new`: the
    files to ship, the empty folders to ship and the delete list.

    The updater removes the delete list first and then copies the patch. A
    path is deleted when some older tree has it and the new tree lacks it or
    holds it as the other kind; a folder goes as one entry. Whatever the new
    tree holds at or under a deleted path is shipped, since the removal takes
    it from the players who had it already."""
    gone = set()
    for old in olds:
        for p, e in old.items():
            n = new.get(p)
            if n is None or n["kind"] != e["kind"]:
                gone.add(p)

    # Folders that hold something the updater must keep: NoltUpdater.exe or a
    # player record, in any of the trees.
    held = set()
    children = {}
    for tree in list(olds) + [new]:
        for p in tree:
            if is_updater(p) or is_machine_state(p):
                held.update(ancestors(p))
    for old in olds:
        for p in old:
            if "/" in p:
                children.setdefault(p.rsplit("/", 1)[0], set()).add(p)

    def kinds(p):
        return {old[p]["kind"] for old in olds if p in old}

    def entries_for(p):
        if "dir" not in kinds(p):
            return [] if is_updater(p) or is_machine_state(p) else [p]
        if not (is_machine_state(p) or p in held):
            return [p]
        # The folder cannot go as a whole; what it holds goes item by item.
        if "file" in kinds(p) or new.get(p, {}).get("kind") == "file":
            raise ReleaseError("%s changes between file and folder but holds NoltUpdater.exe or a player "
                               "record, which the updater keeps: it cannot be made the same for every player" % p)
        out = []
        for c in sorted(children.get(p, ())):
            if c in gone:
                out += entries_for(c)
        return out

    delete = []
    for p in sorted(gone):
        if not any(a in gone for a in ancestors(p)):
            delete += entries_for(p)
    # Windows matches names without regard to case: a removal of "Maps" takes "maps".
    deleted = {p.lower() for p in delete}

    def under_delete(p):
        return p.lower() in deleted or any(a.lower() in deleted for a in ancestors(p))

    parents = set()
    for p in new:
        parents.update(ancestors(p))
    files, folders = [], []
    for p in sorted(new):
        if is_machine_state(p):
            continue
        e = new[p]
        if e["kind"] == "dir":
            # A folder comes with its files; only an empty one needs an entry.
            if p not in parents and (under_delete(p) or any(old.get(p, {}).get("kind") != "dir" for old in olds)):
                folders.append(p)
            continue
        changed = any(old.get(p, {}).get("kind") != "file" or old[p]["sha256"] != e["sha256"] for old in olds)
        if not (changed or under_delete(p)):
            continue
        if is_updater(p):
            if changed:
                warn("%s differs from the installed one and is left out of the patch: "
                     "the updater never replaces itself, ship it with a new installer" % p)
            continue
        files.append(p)
    warned = set()
    for old in olds:
        for p, e in sorted(old.items()):
            if e["kind"] == "file" and is_updater(p) and new.get(p, {}).get("kind") != "file" and p not in warned:
                warned.add(p)
                warn("%s is gone from the new tree but stays installed: the updater never deletes itself" % p)
    return files, folders, delete


class History:
    """The publisher's record of every released tree, in a folder of plain files:

        history.json                  the versions in the order they were released
        trees/<version>.json          one tree record: every path, kind, size, SHA-256
        blobs/<2 hex>/<SHA-256>       each file content once, named by its digest

    Every file is written under a temporary name and renamed into place, and
    history.json last: an interrupted run leaves the history as it was."""

    def __init__(self, folder):
        self.folder = folder
        self.versions = []  # [{"version": v, "tree": "trees/<name>.json", "recorded_at": ...}]
        self._trees = {}

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def blob_path(self, digest):
        return self.path("blobs", digest[:2], digest)

    @classmethod
    def create(cls, folder):
        history = cls(folder)
        if os.path.exists(history.path(HISTORY_INDEX)):
            raise ReleaseError("a history exists already in %s (init is run once; later releases use --history)" % folder)
        os.makedirs(history.path("trees"), exist_ok=True)
        os.makedirs(history.path("blobs"), exist_ok=True)
        return history

    @classmethod
    def load(cls, folder, check_blobs=True):
        history = cls(folder)
        index = history.path(HISTORY_INDEX)
        if not os.path.isfile(index):
            raise ReleaseError("no history in %s (make it once with: init --history %s --tree <installed tree> "
                               "--version <version>)" % (folder, folder))
        try:
            with open(index, "rb") as f:
                data = json.loads(f.read().decode("utf-8"))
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
        for v in versions:
            tree = history.tree(v["version"])
            if check_blobs:
                for rel, e in tree.items():
                    if e["kind"] == "file":
                        history._check_blob(v["version"], rel, e, full=False)
        return history

    def names(self):
        return [v["version"] for v in self.versions]

    def newest(self):
        return self.versions[-1]["version"] if self.versions else None

    def older_than(self, version):
        return [v for v in self.names() if compare_version(v, version) < 0]

    def tree(self, version):
        """The record of a recorded version, checked for its form."""
        if version in self._trees:
            return self._trees[version]
        entry = next((v for v in self.versions if v["version"] == version), None)
        if entry is None:
            raise ReleaseError("version %s is not in the history %s (it holds %s)" % (
                version, self.folder, ", ".join(self.names())))
        path = self.path(*entry["tree"].split("/"))
        try:
            with open(path, "rb") as f:
                data = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError) as e:
            raise ReleaseError("damaged history: cannot read the tree of %s: %s" % (version, e))
        record = {}
        entries = data.get("entries") if isinstance(data, dict) else None
        if not isinstance(entries, list):
            raise ReleaseError("damaged history: %s holds no entries" % path)
        for e in entries:
            ok = isinstance(e, dict) and isinstance(e.get("path"), str) and e.get("kind") in ("file", "dir")
            if ok and e["kind"] == "file":
                ok = (isinstance(e.get("size"), int) and isinstance(e.get("sha256"), str)
                      and re.fullmatch(r"[0-9a-f]{64}", e["sha256"]) is not None)
            if not ok or e["path"] in record:
                raise ReleaseError("damaged history: a bad entry in %s: %r" % (path, e))
            record[e["path"]] = ({"kind": "dir"} if e["kind"] == "dir" else
                                 {"kind": "file", "size": e["size"], "sha256": e["sha256"]})
        self._trees[version] = record
        return record

    def _check_blob(self, version, rel, e, full):
        blob = self.blob_path(e["sha256"])
        try:
            size = os.path.getsize(blob)
        except OSError:
            raise ReleaseError("damaged history: the stored content of %s (version %s) is missing: %s" % (
                rel, version, blob))
        if size != e["size"] or (full and sha256_of(blob) != e["sha256"]):
            raise ReleaseError("damaged history: the stored content of %s (version %s) does not match its "
                               "SHA-256: %s" % (rel, version, blob))

    def check_new_version(self, version):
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

    def _store(self, src, digest):
        """Copies src into the blob store unless its content is there already;
        the copy is checked against the digest the record took."""
        blob = self.blob_path(digest)
        if os.path.isfile(blob) and os.path.getsize(blob) == os.path.getsize(src):
            return
        os.makedirs(os.path.dirname(blob), exist_ok=True)
        tmp = blob + ".part"
        if copy_hashed(src, tmp, sync=True) != digest:
            os.remove(tmp)
            raise ReleaseError("%s changed while it was recorded" % src)
        os.replace(tmp, blob)

    def record(self, root, version, record):
        """Adds the tree at root (whose record was taken) as `version`."""
        self.check_new_version(version)
        for rel, e in sorted(record.items()):
            if e["kind"] == "file":
                self._store(os.path.join(root, *rel.split("/")), e["sha256"])
        name = "trees/" + safe_name(version) + ".json"
        entries = []
        for rel in sorted(record, key=lambda r: r.encode("utf-8")):
            entries.append(dict(path=rel, **record[rel]))
        os.makedirs(self.path("trees"), exist_ok=True)
        write_atomic(self.path(*name.split("/")), json_bytes({"version": version, "entries": entries}))
        self.versions.append({"version": version, "tree": name,
                              "recorded_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())})
        write_atomic(self.path(HISTORY_INDEX), json_bytes({"format": HISTORY_FORMAT, "product": PRODUCT,
                                                           "versions": self.versions}))
        self._trees[version] = record

    def rebuild(self, version, dest):
        """Makes the tree of `version` again at dest (a folder that does not exist yet)."""
        record = self.tree(version)
        os.makedirs(dest)
        for rel in sorted(record):
            e = record[rel]
            full = os.path.join(dest, *rel.split("/"))
            if e["kind"] == "dir":
                os.makedirs(full, exist_ok=True)
                continue
            self._check_blob(version, rel, e, full=False)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if copy_hashed(self.blob_path(e["sha256"]), full) != e["sha256"]:
                raise ReleaseError("damaged history: the stored content of %s (version %s) does not match its "
                                   "SHA-256: %s" % (rel, version, self.blob_path(e["sha256"])))


def zip_info(name, is_dir):
    info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
    info.create_system = 3  # mode bits below are Unix ones
    if is_dir:
        info.external_attr = (0o40755 << 16) | 0x10
        info.compress_type = zipfile.ZIP_STORED
    else:
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def write_zip(path, new_root, files, folders, record=None):
    """Writes the patch; with the new tree's record each file's bytes are
    checked against it, so a tree changed since it was read fails the release."""
    entries = [(p, False) for p in files] + [(p + "/", True) for p in folders]
    entries.sort(key=lambda e: e[0].encode("utf-8"))
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, is_dir in entries:
            info = zip_info(name, is_dir)
            if is_dir:
                z.writestr(info, b"")
                continue
            src = os.path.join(new_root, name)
            info.file_size = os.path.getsize(src)
            h = hashlib.sha256()
            with open(src, "rb") as f, z.open(info, "w", force_zip64=info.file_size >= 0x7FFFFFFF) as out:
                while True:
                    chunk = f.read(CHUNK)
                    if not chunk:
                        break
                    h.update(chunk)
                    out.write(chunk)
            if record is not None and h.hexdigest() != record[name]["sha256"]:
                raise ReleaseError("%s changed while the release was made" % src)
    os.replace(tmp, path)


def zip_name_for(version):
    return "NoltCS-patch-" + safe_name(version) + ".zip"


def expiry_text(days, now=None):
    """RFC 3339 in UTC, whole seconds: the form the updater reads."""
    now = time.time() if now is None else now
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now + days * 86400))


def make_release(olds, new_root, new_record, version, base_url, out_dir, channel="stable",
                 required=False, changelog=(), zip_name=None, expires_days=None, keep_out=()):
    """Writes the patch and manifest.json that bring every tree of `olds`
    (records) to the tree at new_root (whose record is new_record)."""
    if not version.strip():
        raise ReleaseError("the version must not be blank")
    if not base_url.strip():
        raise ReleaseError("the base URL must not be blank")
    if expires_days is not None and expires_days <= 0:
        raise ReleaseError("--expires-days must be at least 1")
    if os.path.realpath(out_dir) in [os.path.realpath(p) for p in (new_root,) + tuple(keep_out)]:
        raise ReleaseError("the output folder must not be one of the trees or the history")
    files, folders, delete = plan(olds, new_record)
    zip_name = zip_name or zip_name_for(version)
    if "/" in zip_name or "\\" in zip_name:
        raise ReleaseError("the ZIP name must not hold a folder: " + zip_name)
    os.makedirs(out_dir, exist_ok=True)
    zip_path = os.path.join(out_dir, zip_name)
    write_zip(zip_path, new_root, files, folders, new_record)
    manifest = {
        "schema": SCHEMA,
        "product": PRODUCT,
        "channel": channel,
        "version": version,
        "patch_url": base_url.rstrip("/") + "/" + zip_name,
        "sha256": sha256_of(zip_path),
        "required": bool(required),
        "changelog": list(changelog),
        "delete": delete,
        "min_updater": MIN_UPDATER,
    }
    if expires_days is not None:
        manifest["expires"] = expiry_text(expires_days)
    manifest_path = os.path.join(out_dir, MANIFEST_NAME)
    write_atomic(manifest_path, json_bytes(manifest))
    return zip_path, manifest_path, manifest, files, folders


def _crypto():
    """The signing primitives of python3-cryptography (Debian package)."""
    try:
        from cryptography.exceptions import InvalidSignature
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
    except ImportError:
        raise ReleaseError("signing needs python3-cryptography (apt-get install python3-cryptography)")
    return InvalidSignature, hashes, serialization, ec, decode_dss_signature, encode_dss_signature


def public_key_text(public_key):
    """The build setting's form: base64 of the 65-byte uncompressed point."""
    _, _, serialization, _, _, _ = _crypto()
    point = public_key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    return base64.b64encode(point).decode("ascii")


def generate_key(out_dir):
    """Writes a new private key (PEM, 0600) into out_dir; returns its path and the public key text."""
    _, _, serialization, ec, _, _ = _crypto()
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, KEY_FILE)
    key = ec.generate_private_key(ec.SECP256R1())
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        raise ReleaseError("a key already exists, not replaced: " + path)
    with os.fdopen(fd, "wb") as f:
        f.write(pem)
    os.chmod(path, 0o600)  # whatever the umask
    return path, public_key_text(key.public_key())


def load_signing_key(path):
    """The P-256 private key of a PEM file; asks for the passphrase of an encrypted one."""
    _, _, serialization, ec, _, _ = _crypto()
    try:
        with open(path, "rb") as f:
            pem = f.read()
    except OSError as e:
        raise ReleaseError("cannot read the signing key: %s" % e)
    try:
        try:
            key = serialization.load_pem_private_key(pem, password=None)
        except TypeError:  # encrypted
            key = serialization.load_pem_private_key(pem, password=getpass.getpass("passphrase for %s: " % path).encode())
    except (ValueError, TypeError) as e:
        raise ReleaseError("not a usable private key: %s: %s" % (path, e))
    if not isinstance(key, ec.EllipticCurvePrivateKey) or not isinstance(key.curve, ec.SECP256R1):
        raise ReleaseError("the signing key must be an ECDSA P-256 key: " + path)
    return key


def raw_signature(der):
    _, _, _, _, decode_dss_signature, _ = _crypto()
    r, s = decode_dss_signature(der)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def public_key_from_text(text):
    """The public key of the build setting's form (base64 of the 65-byte point)."""
    _, _, _, ec, _, _ = _crypto()
    try:
        point = base64.b64decode(text.strip(), validate=True)
        return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
    except (ValueError, TypeError):
        raise ReleaseError("not a public key (base64 of a 65-byte P-256 point, as keygen prints it): %r" % text)


def signature_text(key, data):
    _, hashes, _, ec, _, _ = _crypto()
    return base64.b64encode(raw_signature(key.sign(data, ec.ECDSA(hashes.SHA256())))).decode("ascii")


def signature_valid(public_key, data, text):
    """Whether a signature file's text signs data, as the updater checks it."""
    InvalidSignature, hashes, _, ec, _, encode_dss_signature = _crypto()
    try:
        raw = base64.b64decode(text.strip(), validate=True)
    except ValueError:
        return False
    if len(raw) != 64:
        return False
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        public_key.verify(der, data, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        return False
    return True


def sign_manifest(manifest_path, key):
    """Writes <manifest>.sig for the file's exact bytes and checks it against the
    key's public half, reading both files back; returns the signature's path."""
    with open(manifest_path, "rb") as f:
        data = f.read()
    sig_path = manifest_path + SIGNATURE_SUFFIX
    write_atomic(sig_path, (signature_text(key, data) + "\n").encode("ascii"))
    with open(manifest_path, "rb") as f:
        data = f.read()
    with open(sig_path, "rb") as f:
        text = f.read().decode("ascii", "replace")
    if not signature_valid(key.public_key(), data, text):
        os.remove(sig_path)
        raise ReleaseError("the signature written does not verify; removed " + sig_path)
    return sig_path


def keys_in_program(path):
    """The update signing keys a built updater carries: the build setting is
    kept in the program as its base64 text."""
    _, _, _, ec, _, _ = _crypto()
    with open(path, "rb") as f:
        data = f.read()
    found = []
    for m in re.finditer(rb"B[A-Za-z0-9+/]{86}=", data):
        text = m.group().decode("ascii")
        try:
            ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), base64.b64decode(text))
        except ValueError:
            continue
        if text not in found:
            found.append(text)
    return found


class _Site:
    """A small HTTP server on 127.0.0.1 for verify: fixed routes, a log of the
    paths asked for."""

    def __init__(self, routes):
        self.routes = routes  # path -> bytes, or ("file", path)
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                site.requests.append(path)
                body = site.routes.get(path)
                if body is None:
                    self.send_error(404)
                    return
                if isinstance(body, tuple):
                    with open(body[1], "rb") as f:
                        body = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def _compare(root, target):
    """The differences between the tree at root and the record `target`,
    the players' own records and NoltUpdater.exe aside."""
    def aside(rel):
        return is_machine_state(rel) or is_updater(rel)

    got = record_tree(root)
    holding = set()
    for rel in got:
        if aside(rel):
            holding.update(ancestors(rel))
    out = []
    for rel in sorted(set(got) | set(target), key=lambda r: r.encode("utf-8")):
        if aside(rel):
            continue
        g, t = got.get(rel), target.get(rel)
        if g is None:
            out.append("missing: " + rel)
        elif t is None:
            # A folder kept for what the updater does not touch is no difference.
            if not (g["kind"] == "dir" and rel in holding):
                out.append("extra: " + rel)
        elif g["kind"] != t["kind"]:
            out.append("%s: is a %s, should be a %s" % (rel, "folder" if g["kind"] == "dir" else "file",
                                                        "folder" if t["kind"] == "dir" else "file"))
        elif g["kind"] == "file" and g["sha256"] != t["sha256"]:
            out.append("differs: " + rel)
    return out


def _updater_command(updater, wine, root):
    if updater.lower().endswith(".exe"):
        return shlex.split(wine) + [updater, "--root", "Z:" + os.path.abspath(root).replace("/", "\\")]
    return [updater, "--root", root]


def _read_text(path):
    data = _read_bytes(path)
    return "" if data is None else data.decode("utf-8", "replace")


def verify(history, out_dir, updater, signing_key=None, target=None, wine="wine", say=print):
    """Runs the real updater against every older tree of the history with the
    release in out_dir; returns the list of problems (empty: every player
    converges). `target` is (root, record) of the new tree when it is not in
    the history yet; otherwise the release's version is looked up there."""
    manifest_path = os.path.join(out_dir, MANIFEST_NAME)
    try:
        with open(manifest_path, "rb") as f:
            manifest_bytes = f.read()
        manifest = json.loads(manifest_bytes.decode("utf-8"))
        version, patch_url = manifest["version"], manifest["patch_url"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise ReleaseError("cannot read the release's manifest %s: %s" % (manifest_path, e))
    if not os.path.isfile(updater):
        raise ReleaseError("no updater program at " + updater)
    updater = os.path.abspath(updater)
    if target is None:
        new_record = history.tree(version)
        olds = history.older_than(version)
    else:
        new_record = target[1]
        olds = history.names()
    if not olds:
        raise ReleaseError("the history holds no version older than %s: nothing to verify" % version)
    zip_name = urllib.parse.unquote(urllib.parse.urlsplit(patch_url).path.rsplit("/", 1)[-1])
    zip_path = os.path.join(out_dir, zip_name)
    if not zip_name or not os.path.isfile(zip_path):
        raise ReleaseError("the patch %s named by the manifest is not in %s" % (zip_name, out_dir))

    # The release is served as published but from 127.0.0.1: the copy of the
    # manifest the updater gets differs only in the patch's address.
    signed = os.path.exists(manifest_path + SIGNATURE_SUFFIX)
    built_keys = keys_in_program(updater)
    if signed:
        if signing_key is None:
            raise ReleaseError("the release is signed: give --signing-key <PEM> so that the copy of the "
                               "manifest served to the updater can be signed")
        public = public_key_text(signing_key.public_key())
        if not signature_valid(signing_key.public_key(), manifest_bytes, _read_text(manifest_path + SIGNATURE_SUFFIX)):
            raise ReleaseError("manifest.json.sig in %s does not sign manifest.json with the signing key %s" % (
                out_dir, public))
        if not built_keys:
            raise ReleaseError("the release is signed with %s, but the updater %s carries no signing key: it "
                               "would install unsigned manifests (build it with -DNOLTCS_UPDATE_SIGNING_KEY=%s)" % (
                                   public, updater, public))
        if public not in built_keys:
            raise ReleaseError("the updater %s was built with the public key %s, the release is signed with %s: "
                               "players of that build would refuse it" % (updater, ", ".join(built_keys), public))
    elif built_keys:
        raise ReleaseError("the updater %s checks signatures (key %s) but the release is not signed: "
                           "sign it with --signing-key" % (updater, built_keys[0]))

    old_field = b'"patch_url": ' + json.dumps(patch_url, ensure_ascii=False).encode("utf-8")
    if manifest_bytes.count(old_field) != 1:
        raise ReleaseError("%s is not as the release tool writes it (patch_url)" % manifest_path)
    problems = []
    work = tempfile.mkdtemp(prefix="noltcs-verify-")
    site = _Site({"/patches/" + zip_name: ("file", zip_path)})
    try:
        local_url = site.url + "/patches/" + urllib.parse.quote(zip_name)
        served = manifest_bytes.replace(old_field, b'"patch_url": ' + json.dumps(local_url).encode("ascii"))
        site.routes["/noltcs/manifest.json"] = served
        if signed:
            site.routes["/noltcs/manifest.json.sig"] = (signature_text(signing_key, served) + "\n").encode("ascii")
        say("verifying %s against %d older version%s with %s%s" % (
            version, len(olds), "" if len(olds) == 1 else "s", updater, " (signed)" if signed else ""))
        for n, old in enumerate(olds):
            root = os.path.join(work, "%02d-%s" % (n, safe_name(old)), "NoltCS 1.6")
            history.rebuild(old, root)
            _as_installed(root, old, site.url + "/noltcs/manifest.json")
            config_path = os.path.join(root, *UPDATE_CONFIG.split("/"))
            with open(config_path, "rb") as f:
                written = f.read()
            before = len(site.requests)
            try:
                r = subprocess.run(_updater_command(updater, wine, root), capture_output=True, timeout=600)
                ran = "exit status %d" % r.returncode if r.returncode != 0 else ""
            except (OSError, subprocess.TimeoutExpired) as e:
                ran = "the updater could not be run: %s" % e
            asked = site.requests[before:]
            log = _read_text(os.path.join(root, "noltcs", "updates", "updater.log"))
            # The copy of update.json that pointed the updater here is the player's own again.
            if _read_bytes(config_path) == written:
                _restore_config(history.tree(old), history, root)
            wrong = []
            if ran:
                wrong.append(ran)
            if not any(line.endswith("update installed: " + version) for line in log.splitlines()):
                last = [line for line in log.splitlines() if line.strip()]
                wrong.append('the log does not say "update installed: %s"%s' % (
                    version, " (it says: %s)" % last[-1] if last else " (no log)"))
                if signed and "manifest signature invalid" in log:
                    wrong.append("the updater's public key does not match the signing key %s" % public)
            if signed and "/noltcs/manifest.json.sig" not in asked:
                wrong.append("the updater did not ask for manifest.json.sig: it does not check signatures")
            wrong += _compare(root, new_record)
            if wrong:
                problems.append((old, wrong))
                say("  %s: does NOT reach %s" % (old, version))
                for w in wrong:
                    say("      " + w)
            else:
                say("  %s: reaches %s byte for byte" % (old, version))
    finally:
        site.close()
        shutil.rmtree(work, ignore_errors=True)
    return problems


def _read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def _as_installed(root, version, manifest_url):
    """A rebuilt tree as the player at `version` has it: build.json names the
    version, and update.json (the installer's, else a fresh one) asks the
    local server."""
    build_path = os.path.join(root, "noltcs", "build.json")
    os.makedirs(os.path.dirname(build_path), exist_ok=True)
    try:
        build = json.loads(_read_bytes(build_path) or b"{}")
    except ValueError:
        build = {}
    build = build if isinstance(build, dict) else {}
    if build.get("nolt_version") != version:
        build["nolt_version"] = version
        write_atomic(build_path, json_bytes(build))
    config_path = os.path.join(root, *UPDATE_CONFIG.split("/"))
    try:
        config = json.loads(_read_bytes(config_path) or b"{}")
    except ValueError:
        config = {}
    config = config if isinstance(config, dict) else {}
    config.update({"auto_update": True, "manifest_url": manifest_url, "timeout_seconds": 60})
    write_atomic(config_path, json_bytes(config))


def _restore_config(record, history, root):
    config_path = os.path.join(root, *UPDATE_CONFIG.split("/"))
    e = record.get(UPDATE_CONFIG)
    if e is None or e["kind"] != "file":
        os.remove(config_path)
    else:
        shutil.copyfile(history.blob_path(e["sha256"]), config_path)


def signature_url(manifest_url):
    """Where the signature of the manifest at manifest_url lies: ".sig" at
    the end of the path, the query kept, no fragment (none is ever sent)."""
    parts = urllib.parse.urlsplit(manifest_url)
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path + SIGNATURE_SUFFIX, parts.query, ""))


def _without_fragment(url):
    return urllib.parse.urldefrag(url)[0]


class _FetchError(Exception):
    pass


def _fetch(url, timeout, sink=None):
    """GET as the updater does it (no cache headers of our own); the body,
    or with sink each chunk handed to it. Fails with _FetchError."""
    request = urllib.request.Request(_without_fragment(url), headers={"User-Agent": "noltcs-release"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            if sink is None:
                return response.read()
            for chunk in iter(lambda: response.read(CHUNK), b""):
                sink(chunk)
            return None
    except urllib.error.HTTPError as e:
        raise _FetchError("HTTP %d %s" % (e.code, e.reason))
    except (urllib.error.URLError, OSError, ValueError) as e:
        raise _FetchError(str(getattr(e, "reason", e)))


def normalize_hash(text):
    text = text.lower().strip()
    if text.startswith("sha256:"):
        text = text[len("sha256:"):]
    return text.strip()


def verify_published(manifest_url, public_key=None, history=None, timeout=60, say=print):
    """Fetches what a player's updater fetches and checks it; returns the
    problems found (empty: a player gets the release as made)."""
    problems = []
    try:
        body = _fetch(manifest_url, timeout)
    except _FetchError as e:
        return ["manifest: %s: %s" % (_without_fragment(manifest_url), e)]
    try:
        manifest = json.loads(body.decode("utf-8"))
        if not isinstance(manifest, dict):
            raise ValueError("not an object")
    except ValueError as e:
        return ["manifest: %s is not a manifest: %s" % (_without_fragment(manifest_url), e)]
    version = manifest.get("version")
    patch_url = manifest.get("patch_url")
    say("manifest:  %s (%d bytes): version %s, channel %s%s" % (
        _without_fragment(manifest_url), len(body), version, manifest.get("channel"),
        ", required" if manifest.get("required") else ""))

    sig_url = signature_url(manifest_url)
    try:
        sig = _fetch(sig_url, timeout).decode("ascii", "replace")
    except _FetchError as e:
        sig = None
        if public_key is not None:
            problems.append("signature missing: %s: %s (a build with the key refuses the manifest)" % (sig_url, e))
        else:
            say("signature: none at %s (%s)" % (sig_url, e))
    if sig is not None:
        if public_key is None:
            say("signature: %s present, not checked (no --public-key)" % sig_url)
        elif signature_valid(public_key, body, sig):
            say("signature: %s signs the manifest (key %s)" % (sig_url, public_key_text(public_key)))
        else:
            problems.append("stale or wrong signature: %s does not sign the manifest served with key %s "
                            "(a build with the key refuses it)" % (sig_url, public_key_text(public_key)))

    expires = manifest.get("expires")
    if expires is not None:
        try:
            when = datetime.datetime.fromisoformat(expires.replace("z", "Z").replace("t", "T"))
            until = when.timestamp() if when.tzinfo is not None else None
        except (AttributeError, TypeError, ValueError):
            until = None
        if until is None:
            problems.append("expires: %r is not an RFC 3339 time: a build with a key refuses the manifest" % (expires,))
        elif until < time.time():
            problems.append("manifest expired at %s: a build with a key refuses it; make and sign it again" % expires)
        else:
            say("expires:   %s (%.1f days from now)" % (expires, (until - time.time()) / 86400))

    if not isinstance(patch_url, str) or not isinstance(version, str):
        problems.append("manifest names no version or patch_url")
        return problems
    work = tempfile.mkdtemp(prefix="noltcs-published-")
    try:
        zip_path = os.path.join(work, "patch.zip")
        h = hashlib.sha256()
        try:
            with open(zip_path, "wb") as out:
                def sink(chunk):
                    h.update(chunk)
                    out.write(chunk)
                _fetch(patch_url, timeout, sink)
        except _FetchError as e:
            problems.append("patch missing: %s: %s (publish the patch before the manifest)" % (patch_url, e))
            return problems
        digest = h.hexdigest()
        if digest != normalize_hash(str(manifest.get("sha256", ""))):
            problems.append("wrong digest: the manifest names sha256 %s, the patch served at %s has %s "
                            "(an old file still served, or the manifest of another release)" % (
                                manifest.get("sha256"), patch_url, digest))
            return problems
        try:
            with zipfile.ZipFile(zip_path) as z:
                contents = {}
                for info in z.infolist():
                    if info.is_dir():
                        contents[info.filename.rstrip("/")] = None
                    else:
                        with z.open(info) as f:
                            contents[info.filename] = sha256_of_stream(f)
        except (zipfile.BadZipFile, OSError) as e:
            problems.append("the patch at %s is not a readable ZIP: %s" % (patch_url, e))
            return problems
        size = os.path.getsize(zip_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    delete = manifest.get("delete") or []
    say("patch:     %s (%d bytes, sha256 %s): %d files, %d empty folders" % (
        patch_url, size, digest, sum(1 for v in contents.values() if v), sum(1 for v in contents.values() if not v)))

    if history is not None:
        newest = history.newest()
        if version not in history.names():
            problems.append("version %s is not in the history (it holds %s)" % (version, ", ".join(history.names())))
        else:
            if version != newest:
                problems.append("the manifest served names %s, the history's newest release is %s "
                                "(an old manifest is still served)" % (version, newest))
            record = history.tree(version)
            olds = [history.tree(v) for v in history.older_than(version)]
            if olds:
                files, folders, want_delete = plan(olds, record)
                want = {p: record[p]["sha256"] for p in files}
                want.update({p: None for p in folders})
                for p in sorted(set(want) | set(contents)):
                    if p not in contents:
                        problems.append("the patch lacks %s (in release %s of the history)" % (p, version))
                    elif p not in want:
                        problems.append("the patch holds %s, which release %s of the history does not ship" % (
                            p, version))
                    elif contents[p] != want[p]:
                        problems.append("the patch's %s differs from release %s of the history" % (p, version))
                if list(delete) != want_delete:
                    problems.append("the delete list differs from release %s of the history: %s served, %s "
                                    "recorded" % (version, json.dumps(delete), json.dumps(want_delete)))
            if not problems:
                say("history:   the patch and delete list are release %s of the history" % version)

    say("a player with an older version gets %s:" % version)
    for line in manifest.get("changelog") or []:
        say("  * %s" % line)
    for p in sorted(contents):
        say("  %s %s" % ("installs" if contents[p] else "makes   ", p))
    for p in delete:
        say("  deletes  %s" % p)
    return problems


def keygen_main(argv):
    ap = argparse.ArgumentParser(prog="noltcs-release.py keygen",
                                 description="Make the key pair that signs NoltCS update manifests.")
    ap.add_argument("--out", required=True, help="folder for the private key (keep it offline)")
    args = ap.parse_args(argv)
    try:
        path, public = generate_key(args.out)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    print("private key: %s (mode 0600; keep it offline, whoever has it can sign updates)" % path)
    print("public key:  %s" % public)
    print("build with:  -DNOLTCS_UPDATE_SIGNING_KEY=%s" % public)
    return 0


def _fail(e):
    print("noltcs-release: " + str(e), file=sys.stderr)
    return 1


def _report_problems(problems, version):
    print("NOT VERIFIED: %d older version%s do%s not reach %s:" % (
        len(problems), "" if len(problems) == 1 else "s", "es" if len(problems) == 1 else "", version),
        file=sys.stderr)
    for old, wrong in problems:
        print("  %s:" % old, file=sys.stderr)
        for w in wrong:
            print("    " + w, file=sys.stderr)


def init_main(argv):
    ap = argparse.ArgumentParser(prog="noltcs-release.py init",
                                 description="Start the release history with the tree the current installer installs.")
    ap.add_argument("--history", required=True, help="the history folder (new)")
    ap.add_argument("--tree", required=True, help="an installation made by the current NoltCS-Setup.exe")
    ap.add_argument("--version", required=True, help="the version it installs, e.g. 0.7.0")
    args = ap.parse_args(argv)
    try:
        if not args.version.strip():
            raise ReleaseError("the version must not be blank")
        record = record_tree(args.tree)
        history = History.create(args.history)
        history.record(args.tree, args.version, record)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    files = sum(1 for e in record.values() if e["kind"] == "file")
    print("history:  %s started with %s (%d files, %d bytes)" % (
        args.history, args.version, files, sum(e.get("size", 0) for e in record.values())))
    return 0


def verify_main(argv):
    ap = argparse.ArgumentParser(prog="noltcs-release.py verify",
                                 description="Run the real updater against every older tree of the history.")
    ap.add_argument("--history", required=True)
    ap.add_argument("--out", required=True, help="the release folder (manifest.json and the patch)")
    ap.add_argument("--updater", required=True, help="NoltUpdater (host build) or NoltUpdater.exe (run under Wine)")
    ap.add_argument("--signing-key", metavar="PEM", help="the release's signing key (needed for a signed release)")
    ap.add_argument("--wine", default="wine", help="command that runs a Windows program (default: wine)")
    args = ap.parse_args(argv)
    try:
        key = load_signing_key(args.signing_key) if args.signing_key else None
        history = History.load(args.history)
        problems = verify(history, args.out, args.updater, key, wine=args.wine)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    with open(os.path.join(args.out, MANIFEST_NAME), encoding="utf-8") as f:
        version = json.load(f)["version"]
    if problems:
        _report_problems(problems, version)
        return 1
    print("verified: every older version of the history reaches %s" % version)
    return 0


def verify_published_main(argv):
    ap = argparse.ArgumentParser(prog="noltcs-release.py verify-published",
                                 description="Check what players get from the update host.")
    ap.add_argument("--manifest-url", required=True)
    ap.add_argument("--public-key", help="the build's NOLTCS_UPDATE_SIGNING_KEY: the signature must be valid")
    ap.add_argument("--history", help="the history folder: the patch must be that release")
    ap.add_argument("--timeout", type=float, default=60, help="seconds per request (default 60)")
    args = ap.parse_args(argv)
    try:
        public = public_key_from_text(args.public_key) if args.public_key else None
        history = History.load(args.history, check_blobs=False) if args.history else None
        problems = verify_published(args.manifest_url, public, history, args.timeout)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    if problems:
        print("NOT AS RELEASED:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print("published: players get this release as made")
    return 0


def renew_main(argv):
    ap = argparse.ArgumentParser(prog="noltcs-release.py renew",
                                 description="Sign a release's manifest again, with a new expiry time "
                                             "or with another key.")
    ap.add_argument("--out", required=True, help="the release folder (manifest.json)")
    ap.add_argument("--signing-key", required=True, metavar="PEM")
    ap.add_argument("--expires-days", type=int, metavar="N",
                    help="the new expiry, N days ahead (without it the manifest stays as it is)")
    args = ap.parse_args(argv)
    try:
        if args.expires_days is not None and args.expires_days <= 0:
            raise ReleaseError("--expires-days must be at least 1")
        key = load_signing_key(args.signing_key)
        path = os.path.join(args.out, MANIFEST_NAME)
        try:
            with open(path, "rb") as f:
                manifest = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError) as e:
            raise ReleaseError("cannot read %s: %s" % (path, e))
        if not isinstance(manifest, dict) or "version" not in manifest:
            raise ReleaseError("%s is not a manifest" % path)
        if args.expires_days is not None:
            manifest["expires"] = expiry_text(args.expires_days)
            write_atomic(path, json_bytes(manifest))
        sig_path = sign_manifest(path, key)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    print("manifest: %s (%s, expires %s)" % (path, manifest["version"], manifest.get("expires", "never")))
    print("signature: %s" % sig_path)
    print("publish manifest.json.sig, then manifest.json (the patch stays as it is)")
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    commands = {"keygen": keygen_main, "init": init_main, "verify": verify_main,
                "verify-published": verify_published_main, "renew": renew_main}
    if argv[:1] and argv[0] in commands:
        return commands[argv[0]](argv[1:])
    ap = argparse.ArgumentParser(description="Make a NoltCS update patch and its manifest (other commands: "
                                             "init, verify, verify-published, renew, keygen; see --help "
                                             "of each).")
    source = ap.add_mutually_exclusive_group(required=True)
    source.add_argument("--history", help="the release history: the release brings every recorded version to the "
                                          "new one, and the new tree is recorded")
    source.add_argument("--old", help="tree of the installed version (one step, no history)")
    ap.add_argument("--new", required=True, help="tree of the new version")
    ap.add_argument("--version", required=True, help="the new version, e.g. 0.7.1")
    ap.add_argument("--base-url", required=True, help="where the ZIP will be served (patch_url is <base URL>/<ZIP name>)")
    ap.add_argument("--out", required=True, help="output folder for the ZIP and manifest.json")
    ap.add_argument("--channel", default="stable")
    ap.add_argument("--required", action="store_true", help="a failed install blocks the game start")
    ap.add_argument("--changelog", action="append", default=[], metavar="LINE", help="one changelog line (repeatable)")
    ap.add_argument("--zip-name", help="file name of the ZIP (default NoltCS-patch-<version>.zip)")
    ap.add_argument("--signing-key", metavar="PEM", help="private key (from keygen): also write manifest.json.sig")
    ap.add_argument("--expires-days", type=int, metavar="N",
                    help='write "expires" N days ahead: updaters with a key refuse the manifest after it')
    ap.add_argument("--updater", help="with --history: verify the release with this updater before recording it")
    ap.add_argument("--wine", default="wine", help="command that runs a Windows program (default: wine)")
    args = ap.parse_args(argv)
    sig_path = None
    history = None
    try:
        if args.updater and not args.history:
            raise ReleaseError("--updater verifies against the history: give --history")
        if args.expires_days is not None and not args.signing_key:
            warn("--expires-days without --signing-key: only updaters built with a key read the expiry time")
        # The key is loaded first, so that a bad key leaves no unsigned release behind.
        key = load_signing_key(args.signing_key) if args.signing_key else None
        if args.history:
            history = History.load(args.history)
            history.check_new_version(args.version)
            olds = [history.tree(v) for v in history.names()]
            keep_out = (args.history,)
        else:
            olds = [record_tree(args.old)]
            keep_out = (args.old,)
        new_record = record_tree(args.new)
        zip_path, manifest_path, manifest, files, folders = make_release(
            olds, args.new, new_record, args.version, args.base_url, args.out, args.channel,
            args.required, args.changelog, args.zip_name, args.expires_days, keep_out)
        if key is not None:
            sig_path = sign_manifest(manifest_path, key)
        elif os.path.exists(manifest_path + SIGNATURE_SUFFIX):
            # A signature of an earlier manifest would only be refused.
            os.remove(manifest_path + SIGNATURE_SUFFIX)
            warn("removed the signature of an earlier manifest: " + manifest_path + SIGNATURE_SUFFIX)
        print("patch:    %s (%d files, %d empty folders)" % (zip_path, len(files), len(folders)))
        print("delete:   %d entries" % len(manifest["delete"]))
        print("manifest: %s" % manifest_path)
        print("sha256:   %s" % manifest["sha256"])
        if "expires" in manifest:
            print("expires:  %s (sign a new manifest before then)" % manifest["expires"])
        if sig_path:
            print("signature: %s (checked against key %s)" % (sig_path, public_key_text(key.public_key())))
        if history is not None:
            if args.updater:
                problems = verify(history, args.out, args.updater, key, target=(args.new, new_record), wine=args.wine)
                if problems:
                    _report_problems(problems, args.version)
                    print("noltcs-release: %s is not recorded in the history; do not publish this release" %
                          args.version, file=sys.stderr)
                    return 1
            history.record(args.new, args.version, new_record)
            print("history:  %s recorded (%d versions: %s)" % (args.version, len(history.versions),
                                                                ", ".join(history.names())))
    except (ReleaseError, OSError) as e:
        return _fail(e)
    print("publish the ZIP at %s" % manifest["patch_url"])
    if sig_path:
        print("then manifest.json.sig, then manifest.json")
    return 0


if __name__ == "__main__":
    sys.exit(main())
