#!/usr/bin/env python3
"""Make a NoltCS update: the patch ZIP, its delete list and manifest.json.

    noltcs-release.py --old <installed tree> --new <new tree> --version 0.7.1 \
        --base-url https://<update host>/noltcs/patches --out <folder> \
        [--channel stable] [--required] [--changelog "line"]... \
        [--signing-key <private key PEM>]
    noltcs-release.py keygen --out <folder>

The patch holds every file that is new or changed in the new tree, at its
relative path with "/" separators, deflated; the delete list names what the new
tree no longer has (a removed folder once, not its contents). manifest.json is
what the updater fetches; publish it at the update manifest URL and the ZIP at
<base URL>/<ZIP name>.

The ZIP is reproducible: entries sorted by path, fixed time stamps and modes.

NoltUpdater.exe (any letter case, at any depth) never goes into a patch and is
never listed for deletion: the updater does not replace itself, so a changed
one only reaches players through a new installer. The tool warns about it.

Signed updates: "keygen" makes an ECDSA P-256 key pair, writes the private key
as <folder>/noltcs-update-signing.pem (mode 0600) and prints the public key, the
value of NOLTCS_UPDATE_SIGNING_KEY for the build. With --signing-key the tool
also writes manifest.json.sig: the base64 of the raw 64-byte r||s signature
over SHA-256 of manifest.json's exact bytes, verified again before the tool
exits. A build with the public key installs only manifests signed this way.
"""

import argparse
import base64
import getpass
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

KEY_FILE = "noltcs-update-signing.pem"
SIGNATURE_SUFFIX = ".sig"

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


def sign_manifest(manifest_path, key):
    """Writes <manifest>.sig for the file's exact bytes and checks it against the
    key's public half, reading both files back; returns the signature's path."""
    InvalidSignature, hashes, _, ec, _, encode_dss_signature = _crypto()
    with open(manifest_path, "rb") as f:
        data = f.read()
    text = base64.b64encode(raw_signature(key.sign(data, ec.ECDSA(hashes.SHA256())))).decode("ascii")
    sig_path = manifest_path + SIGNATURE_SUFFIX
    with open(sig_path + ".part", "w", encoding="ascii", newline="\n") as f:
        f.write(text + "\n")
    os.replace(sig_path + ".part", sig_path)

    with open(manifest_path, "rb") as f:
        data = f.read()
    with open(sig_path, "rb") as f:
        raw = base64.b64decode(f.read().strip(), validate=True)
    try:
        if len(raw) != 64:
            raise InvalidSignature()
        der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
        key.public_key().verify(der, data, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        os.remove(sig_path)
        raise ReleaseError("the signature written does not verify; removed " + sig_path)
    return sig_path


def keygen_main(argv):
    ap = argparse.ArgumentParser(prog="noltcs-release.py keygen",
                                 description="Make the key pair that signs NoltCS update manifests.")
    ap.add_argument("--out", required=True, help="folder for the private key (keep it offline)")
    args = ap.parse_args(argv)
    try:
        path, public = generate_key(args.out)
    except (ReleaseError, OSError) as e:
        print("noltcs-release: " + str(e), file=sys.stderr)
        return 1
    print("private key: %s (mode 0600; keep it offline, whoever has it can sign updates)" % path)
    print("public key:  %s" % public)
    print("build with:  -DNOLTCS_UPDATE_SIGNING_KEY=%s" % public)
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["keygen"]:
        return keygen_main(argv[1:])
    ap = argparse.ArgumentParser(description="Make a NoltCS update patch and its manifest "
                                             "(or: keygen --out <folder> to make a signing key).")
    ap.add_argument("--old", required=True, help="tree of the installed version")
    ap.add_argument("--new", required=True, help="tree of the new version")
    ap.add_argument("--version", required=True, help="the new version, e.g. 0.7.1")
    ap.add_argument("--base-url", required=True, help="where the ZIP will be served (patch_url is <base URL>/<ZIP name>)")
    ap.add_argument("--out", required=True, help="output folder for the ZIP and manifest.json")
    ap.add_argument("--channel", default="stable")
    ap.add_argument("--required", action="store_true", help="a failed install blocks the game start")
    ap.add_argument("--changelog", action="append", default=[], metavar="LINE", help="one changelog line (repeatable)")
    ap.add_argument("--zip-name", help="file name of the ZIP (default NoltCS-patch-<version>.zip)")
    ap.add_argument("--signing-key", metavar="PEM", help="private key (from keygen): also write manifest.json.sig")
    args = ap.parse_args(argv)
    sig_path = None
    try:
        # The key is loaded first, so that a bad key leaves no unsigned release behind.
        key = load_signing_key(args.signing_key) if args.signing_key else None
        zip_path, manifest_path, manifest, files, folders = make_release(
            args.old, args.new, args.version, args.base_url, args.out, args.channel,
            args.required, args.changelog, args.zip_name)
        if key is not None:
            sig_path = sign_manifest(manifest_path, key)
        elif os.path.exists(manifest_path + SIGNATURE_SUFFIX):
            # A signature of an earlier manifest would only be refused.
            os.remove(manifest_path + SIGNATURE_SUFFIX)
            warn("removed the signature of an earlier manifest: " + manifest_path + SIGNATURE_SUFFIX)
    except (ReleaseError, OSError) as e:
        print("noltcs-release: " + str(e), file=sys.stderr)
        return 1
    print("patch:    %s (%d files, %d empty folders)" % (zip_path, len(files), len(folders)))
    print("delete:   %d entries" % len(manifest["delete"]))
    print("manifest: %s" % manifest_path)
    print("sha256:   %s" % manifest["sha256"])
    if sig_path:
        print("signature: %s (checked against key %s)" % (sig_path, public_key_text(key.public_key())))
    print("publish the ZIP at %s" % manifest["patch_url"])
    if sig_path:
        print("then manifest.json.sig, then manifest.json")
    return 0


if __name__ == "__main__":
    sys.exit(main())
