#!/usr/bin/env python3
"""Tests of tools/release/noltcs-release.py.

    release_test.py <source dir> <NoltUpdater program> [<wine runner>]

The tool runs natively; its output is applied by the built updater (through the
Wine runner for the Windows build) against a server of our own on 127.0.0.1.
"""

import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

from tree_files import load_tool, snapshot, write
from update_site import Site, run_updater

SOURCE_DIR, UPDATER = sys.argv[1], sys.argv[2]
WINE_RUN = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
del sys.argv[1:]

TOOL, release = load_tool(SOURCE_DIR)


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


class Trees:
    """An installed tree and a new one that differ in every way a release can."""

    def __init__(self, base):
        self.old = os.path.join(base, "old")
        self.new = os.path.join(base, "new")
        common = {
            "NoltCS.exe": "launcher 0.7.0",
            "hl.exe": "game",
            "cstrike/config.cfg": "name \"Nolt | Gamer\"\n",
            "cstrike/unchanged.cfg": "same",
            "noltcs/update.json": "{}",
            "valve/liblist.gam": "game \"Half-Life\"",
        }
        for rel, data in common.items():
            write(self.old, rel, data)
            write(self.new, rel, data)
        # Only in the installed tree.
        write(self.old, "NoltUpdater.exe", "updater 0.1.1")
        write(self.old, "cstrike/noltcs_motd.txt", "old motd")
        write(self.old, "cstrike/removed.cfg", "gone")
        write(self.old, "cstrike/old_maps/a.bsp", "a")
        write(self.old, "cstrike/old_maps/deep/b.bsp", "b")
        write(self.old, "cstrike/becomes_folder", "file")
        write(self.old, "cstrike/becomes_file/inner.txt", "inner")
        write(self.old, "tools/NoltUpdater.exe", "a nested updater")
        write(self.old, "tools/readme.txt", "readme")
        write(self.old, "noltcs/build.json", json.dumps({"base": "Tessel", "nolt_version": "0.7.0"}))
        write(self.old, "noltcs/client.log", "old log\r\n")
        # Only in (or changed in) the new tree.
        write(self.new, "NoltUpdater.exe", "updater 0.2.0")  # must not ship
        write(self.new, "NoltCS.exe", "launcher 0.7.1")
        write(self.new, "cstrike/noltcs_motd.txt", "new motd")
        write(self.new, "cstrike/added/new.cfg", "added")
        write(self.new, "cstrike/becomes_folder/child.txt", "child")
        write(self.new, "cstrike/becomes_file", "now a file")
        write(self.new, "cstrike/Nolt Ünïcode.txt", "ünï")
        write(self.new, "sub/dir/noltupdater.EXE", "nested new updater")  # must not ship
        write(self.new, "big.bin", os.urandom(3 << 20))
        os.makedirs(os.path.join(self.new, "cstrike", "empty_new"))
        write(self.new, "noltcs/build.json", json.dumps({"nolt_version": "0.7.1", "installed_at": "release box"}))
        write(self.new, "noltcs/client.log", "release box log\r\n")


def manifest_files(zip_path):
    with zipfile.ZipFile(zip_path) as z:
        return {i.filename for i in z.infolist() if not i.is_dir()}


class ReleaseToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nolt-release-")
        self.trees = Trees(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def release(self, out, *extra):
        r = run_tool("--old", self.trees.old, "--new", self.trees.new, "--version", "0.7.1",
                     "--base-url", "http://example.test/noltcs/patches/", "--out", out, *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
            return r, json.load(f)

    def test_patch_delete_list_and_manifest(self):
        out = os.path.join(self.tmp, "out")
        r, manifest = self.release(out, "--required", "--changelog", "New MOTD", "--changelog", "Фиксы")
        zip_path = os.path.join(out, "NoltCS-patch-0.7.1.zip")
        self.assertEqual(list(manifest), ["schema", "product", "channel", "version", "patch_url", "sha256",
                                          "size", "unpacked_size", "required", "changelog", "delete", "min_updater"])
        with open(zip_path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(manifest, {
            "schema": 1, "product": "NoltCS 1.6", "channel": "stable", "version": "0.7.1",
            "patch_url": "http://example.test/noltcs/patches/NoltCS-patch-0.7.1.zip",
            "sha256": digest, "size": os.path.getsize(zip_path),
            "unpacked_size": sum(len(data) for rel, data in snapshot(self.trees.new).items()
                                 if rel in manifest_files(zip_path)),
            "required": True, "changelog": ["New MOTD", "Фиксы"],
            # A removed folder once; a folder holding an updater item by item;
            # paths that changed kind so the copy does not run into them.
            "delete": ["cstrike/becomes_file", "cstrike/becomes_folder", "cstrike/old_maps",
                       "cstrike/removed.cfg", "tools/readme.txt"],
            "min_updater": "0.1.1",
        })
        with zipfile.ZipFile(zip_path) as z:
            infos = z.infolist()
            names = [i.filename for i in infos]
            self.assertEqual(names, sorted(names, key=lambda n: n.encode("utf-8")))
            self.assertEqual(names, ["NoltCS.exe", "big.bin", "cstrike/Nolt Ünïcode.txt",
                                     "cstrike/added/new.cfg", "cstrike/becomes_file",
                                     "cstrike/becomes_folder/child.txt", "cstrike/empty_new/",
                                     "cstrike/noltcs_motd.txt"])
            for i in infos:
                if not i.is_dir():
                    self.assertEqual(i.compress_type, zipfile.ZIP_DEFLATED, i.filename)
                    self.assertEqual(z.read(i), snapshot(self.trees.new)[i.filename])
        self.assertIn("NoltUpdater.exe differs", r.stderr)
        self.assertIn("sub/dir/noltupdater.EXE differs", r.stderr)
        self.assertIn("tools/NoltUpdater.exe is gone", r.stderr)

    def test_output_is_reproducible(self):
        _, first = self.release(os.path.join(self.tmp, "a"))
        for folder, _, files in os.walk(self.trees.new):
            for name in files:
                os.utime(os.path.join(folder, name), (1234567890, 1234567890))
        _, second = self.release(os.path.join(self.tmp, "b"))
        self.assertEqual(first["sha256"], second["sha256"])

    def test_refuses_bad_input(self):
        out = os.path.join(self.tmp, "out")
        cases = [
            ("--version", "  "),
            ("--new", os.path.join(self.tmp, "missing")),
            # Inside a tree, a release would ship in the next one made from that tree.
            ("--out", os.path.join(self.trees.new, "release")),
            ("--out", os.path.join(self.trees.old, "cstrike", "release")),
        ]
        for flag, value in cases:
            args = {"--old": self.trees.old, "--new": self.trees.new, "--version": "0.7.1",
                    "--base-url": "http://h/p", "--out": out}
            args[flag] = value
            r = run_tool(*[x for kv in args.items() for x in kv])
            self.assertNotEqual(r.returncode, 0, (flag, value))
            self.assertTrue(r.stderr.startswith("noltcs-release: "), r.stderr)
            self.assertFalse(os.path.exists(args["--out"]), (flag, value))
        # Trees the player's Windows could not hold as they are.
        for n, (make, message) in enumerate([
            (lambda new: os.symlink("/etc/hostname", os.path.join(new, "link.txt")), "links are not supported"),
            (lambda new: write(new, "CStrike/Config.cfg", "x"), "names differ only in letter case"),
        ]):
            trees = Trees(os.path.join(self.tmp, "case%d" % n))
            make(trees.new)
            r = run_tool("--old", trees.old, "--new", trees.new, "--version", "0.7.1",
                         "--base-url", "http://h/p", "--out", out)
            self.assertNotEqual(r.returncode, 0, message)
            self.assertIn(message, r.stderr)


class SigningTest(unittest.TestCase):
    """keygen and --signing-key; signatures are checked with the openssl command
    as an implementation of its own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nolt-release-sign-")
        self.trees = Trees(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def keygen(self, folder):
        r = run_tool("keygen", "--out", folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = dict(line.split(":", 1) for line in r.stdout.splitlines())
        return os.path.join(folder, "noltcs-update-signing.pem"), lines["public key"].strip(), r.stdout

    def openssl_verifies(self, public_text, data, sig_text):
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
        point = base64.b64decode(public_text, validate=True)
        pub = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
        raw = base64.b64decode(sig_text.strip(), validate=True)
        self.assertEqual(len(raw), 64)
        files = {"pub.pem": pub.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo),
                 "data": data,
                 "sig.der": encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))}
        work = tempfile.mkdtemp(dir=self.tmp)
        for name, content in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", "pub.pem", "-signature", "sig.der", "data"],
                           cwd=work, capture_output=True, text=True)
        return r.returncode == 0

    def test_keygen_writes_a_private_key_only_its_owner_reads(self):
        keys = os.path.join(self.tmp, "keys")
        path, public, out = self.keygen(keys)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, "rb") as f:
            self.assertTrue(f.read().startswith(b"-----BEGIN PRIVATE KEY-----"))
        point = base64.b64decode(public, validate=True)
        self.assertEqual((len(point), point[0], len(public)), (65, 4, 88))
        self.assertIn("-DNOLTCS_UPDATE_SIGNING_KEY=" + public, out)
        # An existing key is never overwritten.
        with open(path, "rb") as f:
            before = f.read()
        r = run_tool("keygen", "--out", keys)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("already exists", r.stderr)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        # Two keys are two keys.
        self.assertNotEqual(self.keygen(os.path.join(self.tmp, "keys2"))[1], public)

    def test_signing_key_writes_a_signature_of_the_exact_manifest_bytes(self):
        key, public, _ = self.keygen(os.path.join(self.tmp, "keys"))
        _, other, _ = self.keygen(os.path.join(self.tmp, "other"))
        out = os.path.join(self.tmp, "out")
        r = run_tool("--old", self.trees.old, "--new", self.trees.new, "--version", "0.7.1",
                     "--base-url", "http://example.test/p", "--out", out, "--signing-key", key)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("checked against key " + public, r.stdout)
        with open(os.path.join(out, "manifest.json"), "rb") as f:
            data = f.read()
        with open(os.path.join(out, "manifest.json.sig"), encoding="ascii") as f:
            sig = f.read()
        self.assertTrue(self.openssl_verifies(public, data, sig))
        self.assertFalse(self.openssl_verifies(other, data, sig))
        self.assertFalse(self.openssl_verifies(public, data.replace(b"0.7.1", b"0.7.2"), sig))

        # Without the key the next release leaves no signature of the old manifest behind.
        r = run_tool("--old", self.trees.old, "--new", self.trees.new, "--version", "0.7.2",
                     "--base-url", "http://example.test/p", "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "manifest.json.sig")))

    def test_unusable_signing_key_writes_nothing(self):
        bad = os.path.join(self.tmp, "bad.pem")
        write(self.tmp, "bad.pem", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n")
        for key in (bad, os.path.join(self.tmp, "missing.pem")):
            out = os.path.join(self.tmp, "out")
            r = run_tool("--old", self.trees.old, "--new", self.trees.new, "--version", "0.7.1",
                         "--base-url", "http://example.test/p", "--out", out, "--signing-key", key)
            self.assertNotEqual(r.returncode, 0)
            self.assertTrue(r.stderr.startswith("noltcs-release: "), r.stderr)
            self.assertFalse(os.path.exists(out))

    def test_an_encrypted_signing_key_asks_for_its_passphrase(self):
        from cryptography.hazmat.primitives import serialization
        plain, public, _ = self.keygen(os.path.join(self.tmp, "keys"))
        with open(plain, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
        encrypted = os.path.join(self.tmp, "encrypted.pem")
        write(self.tmp, "encrypted.pem", key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
            serialization.BestAvailableEncryption(b"sesame")))
        out = os.path.join(self.tmp, "out")
        # Without a terminal (a session of its own has none) the passphrase is a
        # line of the input; none at all is a refusal, not a traceback.
        for given, status, message in (("wrong\n", 1, "not a usable private key: "),
                                       ("", 1, "is encrypted and no passphrase came"),
                                       ("sesame\n", 0, "checked against key " + public)):
            r = subprocess.run([sys.executable, TOOL, "--old", self.trees.old, "--new", self.trees.new,
                                "--version", "0.7.1", "--base-url", "http://example.test/p", "--out", out,
                                "--signing-key", encrypted], input=given, capture_output=True, text=True,
                               start_new_session=True)
            self.assertEqual(r.returncode, status, r.stdout + r.stderr)
            self.assertIn(message, r.stdout + r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertEqual(os.path.exists(out), status == 0)


class AppliedByTheUpdaterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nolt-release-apply-")
        self.trees = Trees(self.tmp)
        self.site = Site(os.path.join(self.tmp, "site"))

    def tearDown(self):
        self.site.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_updater(self, root):
        r = run_updater(UPDATER, WINE_RUN, root)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_updater_turns_the_installed_tree_into_the_new_one(self):
        out = os.path.join(self.tmp, "out")
        r = run_tool("--old", self.trees.old, "--new", self.trees.new, "--version", "0.7.1",
                     "--base-url", self.site.base_url, "--out", out, "--changelog", "New MOTD")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.site.publish(out)

        root = os.path.join(self.tmp, "root")
        shutil.copytree(self.trees.old, root)
        update = json.dumps({"auto_update": True, "channel": "stable",
                             "manifest_url": self.site.manifest_url, "timeout_seconds": 6})
        write(root, "noltcs/update.json", update)
        write(self.trees.new, "noltcs/update.json", update)

        self.run_updater(root)

        with open(os.path.join(root, "noltcs", "updates", "updater.log"), encoding="utf-8", newline="") as f:
            log = f.read()
        self.assertIn("update installed: 0.7.1\r\n", log)
        with open(os.path.join(root, "noltcs", "build.json"), encoding="utf-8") as f:
            build = json.load(f)
        self.assertEqual(build["nolt_version"], "0.7.1")
        self.assertEqual(build["base"], "Tessel")  # the player's record, not the release box's

        # The root now is the new tree, except that every NoltUpdater.exe is
        # the installed one and the player's own records stayed.
        state = lambda rel: rel.startswith("noltcs/updates") or rel in ("noltcs/build.json", "noltcs/client.log")
        updater = lambda rel: release.common.is_updater(rel)
        # Folders are those holding an expected file, and empty new ones (a
        # folder holding nothing but an updater has nothing to be made for).
        new = snapshot(self.trees.new, lambda rel: state(rel) or updater(rel))
        expected = {rel: data for rel, data in new.items() if data is not None}
        expected.update(snapshot(self.trees.old, lambda rel: not updater(rel)))
        for rel in [r for r, d in new.items() if d is None and not os.listdir(os.path.join(self.trees.new, r))]:
            expected[rel] = None
        for rel in list(expected):
            parts = rel.split("/")
            for i in range(1, len(parts)):
                expected.setdefault("/".join(parts[:i]), None)
        got = snapshot(root, state)
        self.assertEqual(sorted(got), sorted(expected))
        for rel in expected:
            self.assertEqual(got[rel], expected[rel], rel)
        with open(os.path.join(root, "noltcs", "client.log"), encoding="utf-8", newline="") as f:
            self.assertEqual(f.read(), "old log\r\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
