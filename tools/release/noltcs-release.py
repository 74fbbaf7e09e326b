#!/usr/bin/env python3
"""Make a NoltCS update: the patch ZIP, its delete list and manifest.json.

    noltcs-release.py --old <installed tree> --new <new tree> --version 0.7.1 \
        --base-url https://<update host>/noltcs/patches --out <folder> \
        [--channel stable] [--required] [--changelog "line"]...

The patch holds every file that is new or changed in the new tree, at its
relative path with "/" separators, deflated; the delete list names what the new
tree no longer has (a removed folder once, not its contents). manifest.json is
what the updater fetches; publish it at the update manifest URL and the ZIP at
<base URL>/<ZIP name>.

The ZIP is reproducible: entries sorted by path, fixed time stamps and modes.

NoltUpdater.exe (any letter case, at any depth) never goes into a patch and is
never listed for deletion: the updater does not replace itself, so a changed
one only reaches players through a new installer. The tool warns about it.
"""

import argparse
import hashlib
import json
import os
import re
import stat
import sys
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

ZIP_TIME = (1980, 1, 1, 0, 0, 0)
CHUNK = 1 << 20


class ReleaseError(Exception):
    pass


def warn(message):
    print("warning: " + message, file=sys.stderr)


def is_updater(rel):
    return rel.rsplit("/", 1)[-1].lower() == UPDATER_NAME


def is_machine_state(rel):
    key = rel.lower()
    if key in MACHINE_STATE_FILES:
        return True
    return any(key == f or key.startswith(f + "/") for f in MACHINE_STATE_FOLDERS)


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


def same_content(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            ca = fa.read(CHUNK)
            cb = fb.read(CHUNK)
            if ca != cb:
                return False
            if not ca:
                return True


def subtree(entries, rel):
    prefix = rel + "/"
    return [p for p in entries if p.startswith(prefix)]


def gone_entries(old, rel):
    """The delete entries for the gone path rel of the old tree: the path itself,
    or, for a folder holding an updater, its other contents one by one."""
    if old[rel] == "file":
        return [] if is_updater(rel) or is_machine_state(rel) else [rel]
    inside = subtree(old, rel)
    if is_machine_state(rel) or any(is_updater(p) or is_machine_state(p) for p in inside):
        out = []
        for p in sorted(inside):
            if p.count("/") == rel.count("/") + 1:
                out += gone_entries(old, p)
        return out
    return [rel]


def plan(old_root, new_root):
    old = scan(old_root)
    new = scan(new_root)

    # A path is gone when the new tree lacks it or has it as the other kind
    # (file became folder or the reverse): the updater must remove it first,
    # or the copy would run into it.
    gone = {p for p, kind in old.items() if new.get(p) != kind}
    delete = []
    for p in sorted(gone):
        parent = p.rsplit("/", 1)[0] if "/" in p else None
        if parent is not None and parent in gone:
            continue  # covered by its folder
        delete += gone_entries(old, p)

    files = []
    folders = []
    for p in sorted(new):
        if is_machine_state(p):
            continue
        kind = new[p]
        if kind == "dir":
            # A new folder comes with its files; only an empty one needs an entry.
            if old.get(p) != "dir" and not subtree(new, p):
                folders.append(p)
            continue
        changed = old.get(p) != "file" or not same_content(
            os.path.join(old_root, p), os.path.join(new_root, p))
        if not changed:
            continue
        if is_updater(p):
            warn("%s differs from the installed one and is left out of the patch: "
                 "the updater never replaces itself, ship it with a new installer" % p)
            continue
        files.append(p)
    for p in sorted(old):
        if old[p] == "file" and is_updater(p) and new.get(p) != "file":
            warn("%s is gone from the new tree but stays installed: "
                 "the updater never deletes itself" % p)
    return files, folders, delete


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


def write_zip(path, new_root, files, folders):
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
            with open(src, "rb") as f, z.open(info, "w", force_zip64=info.file_size >= 0x7FFFFFFF) as out:
                while True:
                    chunk = f.read(CHUNK)
                    if not chunk:
                        break
                    out.write(chunk)
    os.replace(tmp, path)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(CHUNK), b""):
            h.update(chunk)
    return h.hexdigest()


def zip_name_for(version):
    return "NoltCS-patch-" + re.sub(r"[^A-Za-z0-9._-]", "_", version) + ".zip"


def make_release(old_root, new_root, version, base_url, out_dir, channel="stable",
                 required=False, changelog=(), zip_name=None):
    if not version.strip():
        raise ReleaseError("the version must not be blank")
    if not base_url.strip():
        raise ReleaseError("the base URL must not be blank")
    if os.path.realpath(out_dir) in (os.path.realpath(old_root), os.path.realpath(new_root)):
        raise ReleaseError("the output folder must not be one of the trees")
    files, folders, delete = plan(old_root, new_root)
    zip_name = zip_name or zip_name_for(version)
    if "/" in zip_name or "\\" in zip_name:
        raise ReleaseError("the ZIP name must not hold a folder: " + zip_name)
    os.makedirs(out_dir, exist_ok=True)
    zip_path = os.path.join(out_dir, zip_name)
    write_zip(zip_path, new_root, files, folders)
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
    manifest_path = os.path.join(out_dir, "manifest.json")
    with open(manifest_path + ".part", "w", encoding="utf-8", newline="\n") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(manifest_path + ".part", manifest_path)
    return zip_path, manifest_path, manifest, files, folders


def main(argv=None):
    ap = argparse.ArgumentParser(description="Make a NoltCS update patch and its manifest.")
    ap.add_argument("--old", required=True, help="tree of the installed version")
    ap.add_argument("--new", required=True, help="tree of the new version")
    ap.add_argument("--version", required=True, help="the new version, e.g. 0.7.1")
    ap.add_argument("--base-url", required=True, help="where the ZIP will be served (patch_url is <base URL>/<ZIP name>)")
    ap.add_argument("--out", required=True, help="output folder for the ZIP and manifest.json")
    ap.add_argument("--channel", default="stable")
    ap.add_argument("--required", action="store_true", help="a failed install blocks the game start")
    ap.add_argument("--changelog", action="append", default=[], metavar="LINE", help="one changelog line (repeatable)")
    ap.add_argument("--zip-name", help="file name of the ZIP (default NoltCS-patch-<version>.zip)")
    args = ap.parse_args(argv)
    try:
        zip_path, manifest_path, manifest, files, folders = make_release(
            args.old, args.new, args.version, args.base_url, args.out, args.channel,
            args.required, args.changelog, args.zip_name)
    except (ReleaseError, OSError) as e:
        print("noltcs-release: " + str(e), file=sys.stderr)
        return 1
    print("patch:    %s (%d files, %d empty folders)" % (zip_path, len(files), len(folders)))
    print("delete:   %d entries" % len(manifest["delete"]))
    print("manifest: %s" % manifest_path)
    print("sha256:   %s" % manifest["sha256"])
    print("publish the ZIP at %s" % manifest["patch_url"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
