"""Proving a release: the real updater run against every older tree of the
history ("verify"), and what the update host serves checked ("verify-published")."""

from __future__ import annotations

import hashlib
import http.server
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Sequence

from .common import (CHUNK, MANIFEST_NAME, SIGNATURE_SUFFIX, STAGED_UPDATER, STAGED_UPDATER_RECORD, UPDATE_CONFIG,
                     ReleaseError, ancestors, byte_order,
                     is_machine_state, is_updater, json_bytes, local_path, read_bytes, read_text, safe_name,
                     sha256_of_stream, write_atomic)
from .history import History
from .names import windows_key
from .patch import expiry_time, sizes_text
from .plan import plan
from .signing import key_name, keys_in_program, public_key_text, signature_text, signature_valid
from .tree import DIR, FILE, Record, TreeEntry, record_tree

Say = Callable[[str], None]


class Site:
    """A small HTTP server on 127.0.0.1: fixed routes (bytes, or a file's
    path), a log of the paths asked for."""

    def __init__(self, routes: dict[str, bytes | Path]) -> None:
        self.routes = routes
        self.requests: list[str] = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args: object) -> None:
                pass

            def do_GET(self) -> None:
                path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
                site.requests.append(path)
                body = site.routes.get(path)
                if body is None:
                    self.send_error(404)
                    return
                if isinstance(body, Path):
                    body = body.read_bytes()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()


@dataclass(frozen=True)
class Difference:
    text: str
    note: bool = False  # a spelling the release did not ask for: reported, not a failure


def compare(root: Path, target: Record, windows: bool = False, asked: frozenset[str] = frozenset(),
            own: Record | None = None) -> list[Difference]:
    """The differences between the tree at root and the record `target`
    (plus the player's own files `own`), the players' own records and
    NoltUpdater.exe aside. With `windows` names are matched under Windows
    rules; a spelling the release did not ask for (`asked`: the spellings its
    patch carries) is then only a note."""
    def aside(rel: str) -> bool:
        return is_machine_state(rel) or is_updater(rel)

    def key(rel: str) -> str:
        return windows_key(rel) if windows else rel

    want = dict(target)
    want.update(own or {})
    out: list[Difference] = []
    got = record_tree(root, check=False)
    if not windows:
        spellings: dict[str, str] = {}
        for rel in byte_order(got):
            other = spellings.setdefault(windows_key(rel), rel)
            if other != rel and got[rel].kind == got[other].kind and \
                    other.rsplit("/", 1)[-1] != rel.rsplit("/", 1)[-1]:
                out.append(Difference("both spellings: %s and %s (one path on Windows)" % (other, rel)))
    holding = {key(a) for rel in got if aside(rel) for a in ancestors(rel)}
    got_by: dict[str, str] = {}
    for rel in byte_order(got):
        got_by.setdefault(key(rel), rel)
    want_by = {key(rel): rel for rel in want}
    for k in byte_order(set(got_by) | set(want_by)):
        g_rel, t_rel = got_by.get(k), want_by.get(k)
        rel = t_rel or g_rel
        if aside(rel):
            continue
        if g_rel is None:
            out.append(Difference("missing: " + t_rel))
            continue
        g = got[g_rel]
        if t_rel is None:
            # A folder kept for what the updater does not touch is no difference.
            if not (g.kind == DIR and k in holding):
                out.append(Difference("extra: " + g_rel))
            continue
        t = want[t_rel]
        if g.kind != t.kind:
            out.append(Difference("%s: is a %s, should be a %s" % (t_rel, "folder" if g.kind == DIR else "file",
                                                                   "folder" if t.kind == DIR else "file")))
            continue
        if g.kind == FILE and g.sha256 != t.sha256:
            out.append(Difference("differs: " + t_rel))
        if g_rel.rsplit("/", 1)[-1] != t_rel.rsplit("/", 1)[-1]:
            if t_rel in asked:
                out.append(Difference("spelled %s, the release asks for %s" % (g_rel, t_rel)))
            else:
                out.append(Difference("spelled %s here, %s in the release (which does not ask for that spelling)"
                                      % (g_rel, t_rel), note=True))
    return out


def updater_command(updater: Path, wine: str, root: Path) -> list[str]:
    if updater.name.lower().endswith(".exe"):
        return shlex.split(wine) + [str(updater), "--root", "Z:" + str(root.resolve()).replace("/", "\\")]
    return [str(updater), "--root", str(root)]


def _answer(program: Path, wine: str, root: Path) -> tuple[int, bytes]:
    """Runs a program with "--self-check" as the launcher does (a Windows
    program under `wine`); its exit status and what it printed."""
    head = read_bytes(program) or b""
    if head.startswith(b"MZ"):
        command = shlex.split(wine) + [str(program.resolve()), "--self-check"]
    else:
        program.chmod(0o755)
        command = [str(program.resolve()), "--self-check"]
    r = subprocess.run(command, cwd=root, capture_output=True, timeout=120)
    return r.returncode, r.stdout


def swap_staged_updater(root: Path, target: Record, wine: str) -> list[str]:
    """What the new launcher does at the player's next start with the updater
    the patch staged: its digest checked against the record, a copy of it
    asked "--self-check" (the record's version, exit status 0), then put in
    place of NoltUpdater.exe and the staging folder removed. Returns what
    went wrong; afterwards NoltUpdater.exe must be the release's."""
    staged, record_path = local_path(root, STAGED_UPDATER), local_path(root, STAGED_UPDATER_RECORD)
    wrong: list[str] = []
    try:
        record = json.loads(read_bytes(record_path) or b"null")
        if not isinstance(record, dict) or not isinstance(record.get("sha256"), str) or \
                not isinstance(record.get("version"), str):
            return ["the staged %s is not a record of the updater" % STAGED_UPDATER_RECORD]
        data = read_bytes(staged)
        if data is None:
            return ["the patch staged no %s" % STAGED_UPDATER]
        if hashlib.sha256(data).hexdigest() != record["sha256"].lower():
            return ["the staged updater's SHA-256 is not the one its record names"]
        checked = staged.with_name("NoltUpdater.exe")
        shutil.copyfile(staged, checked)
        code, out = _answer(checked, wine, root)
        answer = out[:-2] if out.endswith(b"\r\n") else out[:-1] if out.endswith(b"\n") else out
        if code != 0 or answer != record["version"].encode("utf-8"):
            return ["the staged updater answers --self-check with %r and exit status %d, its record names %r: "
                    "the launcher refuses it" % (answer.decode("utf-8", "replace"), code, record["version"])]
        os.replace(checked, local_path(root, "NoltUpdater.exe"))
        shutil.rmtree(staged.parent)
    except (OSError, ValueError, subprocess.TimeoutExpired) as e:
        return ["the staged updater cannot be checked: %s" % e]
    updaters = [rel for rel in target if "/" not in rel and is_updater(rel)]
    want = target[updaters[0]].sha256 if updaters else None
    with open(local_path(root, "NoltUpdater.exe"), "rb") as f:
        got = sha256_of_stream(f)
    if want is not None and got != want:
        wrong.append("NoltUpdater.exe is not the release's after the launcher put the staged one in place")
    return wrong


def as_installed(root: Path, version: str, manifest_url: str) -> None:
    """A rebuilt tree as the player at `version` has it: build.json names the
    version, and update.json (the installer's, else a fresh one) asks the
    local server."""
    build_path = root / "noltcs" / "build.json"
    build_path.parent.mkdir(parents=True, exist_ok=True)
    try:
        build = json.loads(read_bytes(build_path) or b"{}")
    except ValueError:
        build = {}
    build = build if isinstance(build, dict) else {}
    if build.get("nolt_version") != version:
        build["nolt_version"] = version
        write_atomic(build_path, json_bytes(build))
    config_path = local_path(root, UPDATE_CONFIG)
    try:
        config = json.loads(read_bytes(config_path) or b"{}")
    except ValueError:
        config = {}
    config = config if isinstance(config, dict) else {}
    config.update({"auto_update": True, "manifest_url": manifest_url, "timeout_seconds": 60})
    write_atomic(config_path, json_bytes(config))


def restore_config(record: Record, history: History, root: Path) -> None:
    config_path = local_path(root, UPDATE_CONFIG)
    e = record.get(UPDATE_CONFIG)
    if e is None or e.kind != FILE:
        config_path.unlink(missing_ok=True)
    else:
        shutil.copyfile(history.blob_path(e.sha256), config_path)


def read_manifest(out_dir: Path) -> tuple[bytes, dict[str, Any]]:
    path = Path(out_dir) / MANIFEST_NAME
    try:
        data = path.read_bytes()
        manifest = json.loads(data.decode("utf-8"))
        if not isinstance(manifest, dict) or not isinstance(manifest.get("version"), str) or \
                not isinstance(manifest.get("patch_url"), str):
            raise ValueError("not a manifest")
        if not isinstance(manifest.get("from", {}), dict):
            raise ValueError('"from" is not an object')
    except (OSError, ValueError) as e:
        raise ReleaseError("cannot read the release's manifest %s: %s" % (path, e))
    return data, manifest


def _zip_name(url: str) -> str:
    return urllib.parse.unquote(urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1])


def _patch_entries(zip_path: Path) -> frozenset[str]:
    with zipfile.ZipFile(zip_path) as z:
        return frozenset(i.filename.rstrip("/") for i in z.infolist())


@dataclass(frozen=True)
class _Patch:
    label: str  # "the cumulative patch" or "the patch from <version>"
    name: str
    path: Path
    fields: dict[str, Any]


def _unknown_version(manifest: dict[str, Any], history: History) -> str:
    for v in ("0.0.0", "0.0.0-unrecorded"):
        if v not in manifest.get("from", {}) and v not in history.names():
            return v
    return "0.0.0-unrecorded-tree"


def check_updater(updater: Path, public: str | None) -> Path:
    """The updater program a release is verified with, refused unless it
    checks signatures as the release's players do: with the public key
    `public` the release is signed with, or with none for an unsigned one."""
    if not updater.is_file():
        raise ReleaseError("no updater program at %s" % updater)
    built_keys = keys_in_program(updater)
    if public is not None:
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
    return updater.resolve()


def verify(history: History, out_dir: Path, updater: Path, signing_key: Any = None,
           target: tuple[Path, Record] | None = None, wine: str = "wine", say: Say = print) -> list[tuple[str, list[str]]]:
    """Runs the real updater against every older tree of the history with the
    release in out_dir, and against one tree the history does not know;
    returns the problems (empty: every player converges). `target` is (root,
    record) of the new tree when it is not in the history yet; otherwise the
    release's version is looked up there."""
    out_dir = Path(out_dir)
    manifest_bytes, manifest = read_manifest(out_dir)
    version = manifest["version"]
    signed = (out_dir / (MANIFEST_NAME + SIGNATURE_SUFFIX)).exists()
    if signed and signing_key is None:
        raise ReleaseError("the release is signed: give --signing-key <PEM> so that the copy of the "
                           "manifest served to the updater can be signed")
    public = public_key_text(signing_key.public_key()) if signed else None
    updater = check_updater(Path(updater), public)
    windows = updater.name.lower().endswith(".exe")
    if target is None:
        new_record = history.tree(version)
        olds = history.older_than(version)
    else:
        new_record = target[1]
        olds = history.names()
    if not olds:
        raise ReleaseError("the history holds no version older than %s: nothing to verify" % version)
    patches = {"": _Patch("the cumulative patch", _zip_name(manifest["patch_url"]), Path(), manifest)}
    for old, fields in manifest.get("from", {}).items():
        if not isinstance(fields, dict) or not isinstance(fields.get("patch_url"), str):
            raise ReleaseError('cannot read the release\'s manifest: "from" entry %s names no patch_url' % old)
        patches[old] = _Patch("the patch from " + old, _zip_name(fields["patch_url"]), Path(), fields)
    for k, p in patches.items():
        path = out_dir / p.name
        if not p.name or not path.is_file():
            raise ReleaseError("the patch %s named by the manifest is not in %s" % (p.name, out_dir))
        patches[k] = _Patch(p.label, p.name, path, p.fields)

    if signed and not signature_valid(signing_key.public_key(), manifest_bytes,
                                      read_text(out_dir / (MANIFEST_NAME + SIGNATURE_SUFFIX))):
        raise ReleaseError("manifest.json.sig in %s does not sign manifest.json with the signing key %s" % (
            out_dir, key_name(signing_key.public_key())))

    say("patches of %s (what each costs a player):" % version)
    for old, p in patches.items():
        say("  %-12s %s, %s (%s unpacked, %d deletions)" % (
            (old or "others") + ":", p.name, sizes_text(p.path.stat().st_size),
            sizes_text(int(p.fields.get("unpacked_size", 0))), len(p.fields.get("delete") or [])))

    problems: list[tuple[str, list[str]]] = []
    work = Path(tempfile.mkdtemp(prefix="noltcs-verify-"))
    site = Site({"/patches/" + p.name: p.path for p in patches.values()})
    try:
        # The release is served as published but from 127.0.0.1: the copy of
        # the manifest the updater gets differs only in the patches' addresses.
        served = json.loads(manifest_bytes.decode("utf-8"))
        served["patch_url"] = site.url + "/patches/" + urllib.parse.quote(patches[""].name)
        for old in served.get("from", {}):
            served["from"][old]["patch_url"] = site.url + "/patches/" + urllib.parse.quote(patches[old].name)
        served_bytes = json_bytes(served)
        site.routes["/noltcs/manifest.json"] = served_bytes
        if signed:
            site.routes["/noltcs/manifest.json.sig"] = (signature_text(signing_key, served_bytes) + "\n").encode()
        unknown = _unknown_version(manifest, history)
        say("verifying %s against %d older version%s and a tree the history does not know, with %s%s" % (
            version, len(olds), "" if len(olds) == 1 else "s", updater, " (signed)" if signed else ""))
        runs: list[tuple[str, str, Callable[[Path], Record]]] = [(old, old, lambda root: {}) for old in olds]

        def unknown_tree(root: Path) -> Record:
            # The oldest tree with a file the cumulative patch brings back
            # taken away, and a file of the player's own.
            oldest = history.tree(olds[0])
            shipped = [f for f in byte_order(_patch_entries(patches[""].path))
                       if f in oldest and oldest[f].kind == FILE]
            if shipped:
                local_path(root, shipped[0]).unlink()
            own = "noltcs-verify-own-file.txt"
            local_path(root, own).write_bytes(b"a player's own file\n")
            return {own: TreeEntry.file(0, hashlib.sha256(b"a player's own file\n").hexdigest())}

        runs.append((unknown, olds[0], unknown_tree))
        for n, (installed, tree_of, alter) in enumerate(runs):
            label = installed if installed in olds else "unknown tree (%s, changed)" % tree_of
            root = work / ("%02d-%s" % (n, safe_name(installed))) / "NoltCS 1.6"
            history.rebuild(tree_of, root)
            own = alter(root)
            as_installed(root, installed, site.url + "/noltcs/manifest.json")
            config_path = local_path(root, UPDATE_CONFIG)
            written = config_path.read_bytes()
            before = len(site.requests)
            try:
                r = subprocess.run(updater_command(updater, wine, root), capture_output=True, timeout=900)
                ran = "exit status %d" % r.returncode if r.returncode != 0 else ""
            except (OSError, subprocess.TimeoutExpired) as e:
                ran = "the updater could not be run: %s" % e
            asked = site.requests[before:]
            log = read_text(root / "noltcs" / "updates" / "updater.log")
            # The copy of update.json that pointed the updater here is the player's own again.
            if read_bytes(config_path) == written:
                restore_config(history.tree(tree_of), history, root)
            wrong: list[str] = []
            notes: list[str] = []
            if ran:
                wrong.append(ran)
            reached = any(line.endswith("update installed: " + version) for line in log.splitlines())
            if not reached:
                last = [line for line in log.splitlines() if line.strip()]
                wrong.append('the log does not say "update installed: %s"%s' % (
                    version, " (it says: %s)" % last[-1] if last else " (no log)"))
                if signed and "manifest signature invalid" in log:
                    wrong.append("the updater's public key does not match the signing key %s" % public)
            if signed and "/noltcs/manifest.json.sig" not in asked:
                wrong.append("the updater did not ask for manifest.json.sig: it does not check signatures")
            expected = installed if installed in patches else ""
            took = [k for k, p in patches.items() if "/patches/" + p.name in asked]
            if took and took[-1] != expected:
                if took[-1] == "" and expected:
                    notes.append('the updater does not read "from": it took the cumulative patch')
                else:
                    wrong.append("the updater took %s, not %s" % (patches[took[-1]].label, patches[expected].label))
            used = patches[took[-1]] if took else patches[expected]
            spellings = _patch_entries(used.path)
            # The launcher's swap follows an update that was installed; after
            # one that was not, there is nothing staged to blame.
            if STAGED_UPDATER in spellings and reached and not ran:
                wrong += swap_staged_updater(root, new_record, wine)
            for d in compare(root, new_record, windows, spellings, own):
                (notes if d.note else wrong).append(d.text)
            if wrong:
                problems.append((label, wrong))
                say("  %s: does NOT reach %s (through %s)" % (label, version, used.label))
                for w in wrong:
                    say("      " + w)
            else:
                say("  %s: reaches %s byte for byte (through %s, %s)" % (
                    label, version, used.label, sizes_text(used.path.stat().st_size)))
            for w in notes:
                say("      note: " + w)
    finally:
        site.close()
        shutil.rmtree(work, ignore_errors=True)
    return problems


def manifest_url_allowed(url: str) -> bool:
    """Whether an updater asks this manifest URL at all: https://, or
    http:// to a loopback host (127.0.0.0/8 as four decimal parts, [::1],
    localhost), as the updater's own rule has it."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() == "https":
        return True
    if parts.scheme.lower() != "http":
        return False
    host = (parts.hostname or "").lower()
    if host in ("localhost", "::1"):
        return True
    numbers = host.split(".")
    return len(numbers) == 4 and all(n.isascii() and n.isdigit() and len(n) <= 3 and int(n) <= 255
                                     for n in numbers) and numbers[0] == "127"


def signature_url(manifest_url: str) -> str:
    """Where the signature of the manifest at manifest_url lies: ".sig" at
    the end of the path, the query kept, no fragment (none is ever sent)."""
    parts = urllib.parse.urlsplit(manifest_url)
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path + SIGNATURE_SUFFIX, parts.query, ""))


def _without_fragment(url: str) -> str:
    return urllib.parse.urldefrag(url)[0]


class FetchError(Exception):
    pass


class _UpdaterRedirects(urllib.request.HTTPRedirectHandler):
    """The redirects the updater follows: never one from https to http, and
    for the manifest and its signature only to a URL it would ask itself."""

    def __init__(self, manifest: bool) -> None:
        super().__init__()
        self.manifest = manifest

    def redirect_request(self, req: urllib.request.Request, fp: Any, code: int, msg: str, headers: Any,
                         newurl: str) -> urllib.request.Request | None:
        newurl = _without_fragment(newurl)
        if req.full_url.lower().startswith("https:") and urllib.parse.urlsplit(newurl).scheme.lower() == "http":
            raise FetchError("redirect from https to http, which the updater does not follow: %s" % newurl)
        if self.manifest and not manifest_url_allowed(newurl):
            raise FetchError("redirect to a URL that is not HTTPS, which the updater does not follow: %s" % newurl)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def fetch(url: str, timeout: float, sink: Callable[[bytes], None] | None = None,
          manifest: bool = False) -> bytes | None:
    """GET as the updater does it (no cache headers of our own, its
    redirects; `manifest` for the manifest and its signature); the body, or
    with sink each chunk handed to it. Fails with FetchError."""
    request = urllib.request.Request(_without_fragment(url), headers={"User-Agent": "noltcs-release"})
    opener = urllib.request.build_opener(_UpdaterRedirects(manifest))
    try:
        with opener.open(request, timeout=timeout) as response:
            if sink is None:
                return response.read()
            for chunk in iter(lambda: response.read(CHUNK), b""):
                sink(chunk)
            return None
    except urllib.error.HTTPError as e:
        raise FetchError("HTTP %d %s" % (e.code, e.reason))
    except (urllib.error.URLError, OSError, ValueError) as e:
        raise FetchError(str(getattr(e, "reason", e)))


def normalize_hash(text: str) -> str:
    text = text.lower().strip()
    if text.startswith("sha256:"):
        text = text[len("sha256:"):]
    return text.strip()


def _check_patch(label: str, fields: dict[str, Any], timeout: float, problems: list[str],
                 say: Say) -> dict[str, str | None] | None:
    """Fetches one patch a manifest names and checks its digest and size;
    returns {entry: SHA-256, or None for a folder}, or None after a problem."""
    url = fields.get("patch_url")
    if not isinstance(url, str):
        problems.append("%s: the manifest names no patch_url" % label)
        return None
    work = Path(tempfile.mkdtemp(prefix="noltcs-published-"))
    try:
        zip_path = work / "patch.zip"
        h = hashlib.sha256()
        try:
            with open(zip_path, "wb") as out:
                def sink(chunk: bytes) -> None:
                    h.update(chunk)
                    out.write(chunk)
                fetch(url, timeout, sink)
        except FetchError as e:
            problems.append("patch missing: %s: %s (publish the patches before the manifest)" % (url, e))
            return None
        digest = h.hexdigest()
        size = zip_path.stat().st_size
        if digest != normalize_hash(str(fields.get("sha256", ""))):
            problems.append("wrong digest: the manifest names sha256 %s for %s, the patch served at %s has %s "
                            "(an old file still served, or the manifest of another release)" % (
                                fields.get("sha256"), label, url, digest))
            return None
        if "size" in fields and fields["size"] != size:
            problems.append("wrong size: the manifest names %s bytes for %s, the patch served at %s has %d" % (
                fields["size"], label, url, size))
            return None
        try:
            contents: dict[str, str | None] = {}
            with zipfile.ZipFile(zip_path) as z:
                for info in z.infolist():
                    if info.is_dir():
                        contents[info.filename.rstrip("/")] = None
                    else:
                        with z.open(info) as f:
                            contents[info.filename] = sha256_of_stream(f)
        except (zipfile.BadZipFile, OSError) as e:
            problems.append("the patch at %s is not a readable ZIP: %s" % (url, e))
            return None
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say("patch:     %s: %s (%s, sha256 %s): %d files, %d folders, %d deletions" % (
        label, url, sizes_text(size), digest, sum(1 for v in contents.values() if v),
        sum(1 for v in contents.values() if not v), len(fields.get("delete") or [])))
    return contents


def _against_history(label: str, contents: dict[str, str | None], delete: Sequence[str], olds: list[Record],
                     record: Record, version: str, problems: list[str]) -> None:
    p = plan(olds, record, quiet=True)
    want: dict[str, str | None] = {f: record[f].sha256 for f in p.files}
    want.update({f: None for f in p.folders})
    # A changed updater travels staged for the launcher: the program byte for
    # byte, and its record (whose version the history does not keep, so it is
    # only required to be there).
    staged_record_any = False
    if p.updater is not None and STAGED_UPDATER in contents:
        want[STAGED_UPDATER] = record[p.updater].sha256
        staged_record_any = True
    if staged_record_any and contents.get(STAGED_UPDATER_RECORD) is None:
        problems.append("%s stages %s without %s" % (label, STAGED_UPDATER, STAGED_UPDATER_RECORD))
    for rel in byte_order(set(want) | set(contents)):
        if rel == STAGED_UPDATER_RECORD and staged_record_any:
            continue
        if rel not in contents:
            problems.append("%s lacks %s (in release %s of the history)" % (label, rel, version))
        elif rel not in want:
            problems.append("%s holds %s, which release %s of the history does not ship" % (label, rel, version))
        elif contents[rel] != want[rel]:
            problems.append("%s: %s differs from release %s of the history" % (label, rel, version))
    if list(delete) != list(p.delete):
        problems.append("the delete list of %s differs from release %s of the history: %s served, %s recorded" % (
            label, version, json.dumps(list(delete)), json.dumps(list(p.delete))))


def verify_published(manifest_url: str, public_key: Any = None, history: History | None = None,
                     timeout: float = 60, check_signature: bool = True, say: Say = print) -> list[str]:
    """Fetches what a player's updater fetches and checks it; returns the
    problems found (empty: a player gets the release as made)."""
    problems: list[str] = []
    if not manifest_url_allowed(manifest_url):
        problems.append("manifest URL is not HTTPS: %s: every updater refuses it (\"manifest error: manifest URL is "
                        "not HTTPS\"); plain HTTP is for a loopback host only" % _without_fragment(manifest_url))
    try:
        body = fetch(manifest_url, timeout, manifest=True) or b""
    except FetchError as e:
        return problems + ["manifest: %s: %s" % (_without_fragment(manifest_url), e)]
    try:
        manifest = json.loads(body.decode("utf-8"))
        if not isinstance(manifest, dict):
            raise ValueError("not an object")
        if not isinstance(manifest.get("from", {}), dict) or not all(
                isinstance(v, dict) for v in manifest.get("from", {}).values()):
            raise ValueError('"from" is not an object of patches')
    except ValueError as e:
        return problems + ["manifest: %s is not a manifest: %s" % (_without_fragment(manifest_url), e)]
    version = manifest.get("version")
    say("manifest:  %s (%d bytes): version %s, channel %s%s" % (
        _without_fragment(manifest_url), len(body), version, manifest.get("channel"),
        ", required" if manifest.get("required") else ""))

    sig_url = signature_url(manifest_url)
    try:
        sig: str | None = (fetch(sig_url, timeout, manifest=True) or b"").decode("ascii", "replace")
    except FetchError as e:
        sig = None
        if public_key is not None:
            problems.append("signature missing: %s: %s (a build with the key refuses the manifest)" % (sig_url, e))
        else:
            say("signature: none at %s (%s)" % (sig_url, e))
    if sig is not None:
        if public_key is None:
            if check_signature:
                problems.append("signature NOT checked: %s is there, but no --public-key was given (give the "
                                "build's key, or --no-signature-check to go without)" % sig_url)
            else:
                say("signature: %s present, not checked (--no-signature-check)" % sig_url)
        elif signature_valid(public_key, body, sig):
            say("signature: %s signs the manifest (key %s)" % (sig_url, key_name(public_key)))
        else:
            problems.append("stale or wrong signature: %s does not sign the manifest served with key %s "
                            "(signed with another key, or for another manifest; a build with this key "
                            "refuses it)" % (sig_url, key_name(public_key)))

    expires = manifest.get("expires")
    if expires is not None:
        until = expiry_time(expires)
        if until is None:
            problems.append("expires: %r is not an RFC 3339 time: a build with a key refuses the manifest" % (expires,))
        elif until < time.time():
            problems.append("manifest expired at %s: a build with a key refuses it; sign it again with a new "
                            "expiry time (renew --expires-days N) and publish the .sig, then the manifest" % expires)
        else:
            say("expires:   %s (%.1f days from now)" % (expires, (until - time.time()) / 86400))

    if not isinstance(manifest.get("patch_url"), str) or not isinstance(version, str):
        problems.append("manifest names no version or patch_url")
        return problems
    contents = _check_patch("the cumulative patch", manifest, timeout, problems, say)
    own = {old: _check_patch("the patch from " + old, fields, timeout, problems, say)
           for old, fields in manifest.get("from", {}).items()}
    if contents is None or None in own.values():
        return problems
    delete = manifest.get("delete") or []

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
            before = len(problems)
            if olds:
                _against_history("the cumulative patch", contents, delete, olds, record, version, problems)
            for old, got in own.items():
                if old not in history.names():
                    problems.append('"from" names %s, which is not in the history' % old)
                    continue
                _against_history("the patch from " + old, got or {}, manifest["from"][old].get("delete") or [],
                                 [history.tree(old)], record, version, problems)
            if len(problems) == before:
                say("history:   the patches and delete lists are release %s of the history" % version)

    say("the patches the host must keep: the %d this manifest names; keep older ones for a while too (an "
        "updater that fetched the previous manifest may still ask for its patch)" % (1 + len(own)))
    say("a player with a version this manifest has no own patch for gets %s:" % version)
    for line in manifest.get("changelog") or []:
        say("  * %s" % line)
    for rel in sorted(contents):
        say("  %s %s" % ("installs" if contents[rel] else "makes   ", rel))
    for rel in delete:
        say("  deletes  %s" % rel)
    return problems
