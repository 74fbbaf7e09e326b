#!/usr/bin/env python3
"""Tests of the release history: cumulative releases, verify, verify-published.

    history_test.py <source dir> <NoltUpdater> <updater built with the test key> [<wine runner>]

Four releases 0.7.0 -> 0.7.3 are made with the tool into a history; players at
every older version are updated by the real updater (through the Wine runner
for the Windows build) from a server of our own on 127.0.0.1.
"""

import base64
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

from tree_files import load_tool, snapshot, write
from update_site import Site, run_updater

SOURCE_DIR, UPDATER, SIGNED_UPDATER = sys.argv[1], sys.argv[2], sys.argv[3]
WINE_RUN = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
del sys.argv[1:]

TOOL, release = load_tool(SOURCE_DIR)

VERSIONS = ["0.7.0", "0.7.1", "0.7.2", "0.7.3"]

# What each release changes, over the one before: path -> content, a folder
# (None) or gone ("<gone>"). The cases: changed twice, deleted in one release,
# added then deleted, file -> folder, folder -> file, a file under a new folder.
TREES = {
    "0.7.0": {
        "NoltCS.exe": "launcher 0.7.0",
        "NoltUpdater.exe": "updater 0.1.1",
        "hl.exe": "game",
        "cstrike/config.cfg": 'name "Nolt | Gamer"\n',
        "cstrike/motd.txt": "motd 0",
        "cstrike/maps/de_nolt.bsp": "map 0",
        "cstrike/readme_tessel.txt": "readme",
        "cstrike/old_sprites/a.spr": "a",
        "cstrike/old_sprites/b.spr": "b",
        "noltcs/update.json": "{}",
        "noltcs/build.json": '{"base": "Tessel", "nolt_version": "0.7.0"}',
        "noltcs/client.log": "first start\r\n",
    },
    "0.7.1": {
        "NoltCS.exe": "launcher 0.7.1",
        "cstrike/motd.txt": "motd 1",
        "cstrike/maps/de_nolt.bsp": "map 1",
        "cstrike/nolt_docs": "the docs as one file",
        "cstrike/nolt_extra.cfg": "extra",
        "cstrike/nolt_pack/x.txt": "x",
        "cstrike/nolt_pack/y.txt": "y",
        "cstrike/sound/nolt/new/hit.wav": "hit",
        "cstrike/Nolt Ünïcode.txt": "ünï",
    },
    "0.7.2": {
        "cstrike/motd.txt": "motd 2",
        "cstrike/readme_tessel.txt": "<gone>",
        "cstrike/nolt_extra.cfg": "<gone>",
        "cstrike/nolt_pack": "<gone>",
        "cstrike/nolt_docs": "<gone>",
        "cstrike/nolt_docs/index.txt": "docs index",
        "cstrike/nolt_docs/img/logo.txt": "logo",
        "cstrike/old_sprites": "<gone>",
        "cstrike/nolt_empty": None,
    },
    "0.7.3": {
        "NoltCS.exe": "launcher 0.7.3",
        "NoltUpdater.exe": "updater 0.2.0",
        "cstrike/maps/de_nolt.bsp": "map 3",
        "cstrike/old_sprites": "the sprites as one file",
    },
}


def make_trees(base):
    """The released trees, each a folder base/<version>."""
    state = {}
    for version in VERSIONS:
        for rel, data in TREES[version].items():
            if data == "<gone>":
                state = {p: d for p, d in state.items() if p != rel and not p.startswith(rel + "/")}
            else:
                state[rel] = data
        root = os.path.join(base, version)
        for rel, data in state.items():
            if data is None:
                os.makedirs(os.path.join(root, *rel.split("/")), exist_ok=True)
            else:
                write(root, rel, data)
    return {v: os.path.join(base, v) for v in VERSIONS}


def run_tool(*args):
    extra = ["--wine", WINE_RUN] if WINE_RUN and args[:1] != ("verify-published",) and "--updater" in args else []
    return subprocess.run([sys.executable, TOOL, *args, *extra], capture_output=True, text=True)


def test_key_pem(folder):
    """The key the signed test updater carries (tests/support/testsign), as a PEM file."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    with open(os.path.join(SOURCE_DIR, "tests", "support", "testsign", "testsign.h"), encoding="utf-8") as f:
        m = re.search(r'kTestKey\{\s*"([0-9a-f]{64})",\s*"([A-Za-z0-9+/=]{88})"', f.read())
    key = ec.derive_private_key(int(m.group(1), 16), ec.SECP256R1())
    path = os.path.join(folder, "test-key.pem")
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return path, m.group(2)


class HistoryTest(unittest.TestCase):
    """One history, made once: init 0.7.0, then releases 0.7.1, 0.7.2 and 0.7.3
    (the last one verified by the release command itself)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nolt-history-")
        cls.trees = make_trees(os.path.join(cls.tmp, "trees"))
        cls.site = Site(os.path.join(cls.tmp, "site"))
        cls.history = os.path.join(cls.tmp, "history")
        cls.out = {}
        r = run_tool("init", "--history", cls.history, "--tree", cls.trees["0.7.0"], "--version", "0.7.0")
        assert r.returncode == 0, r.stderr
        for version in VERSIONS[1:]:
            cls.out[version] = os.path.join(cls.tmp, "out-" + version)
            extra = ["--updater", UPDATER, "--expires-days", "30"] if version == "0.7.3" else []
            r = run_tool("--history", cls.history, "--new", cls.trees[version], "--version", version,
                         "--base-url", cls.site.base_url, "--out", cls.out[version],
                         "--changelog", "Release " + version, *extra)
            assert r.returncode == 0, r.stdout + r.stderr
            if version == "0.7.3":
                cls.release_output = r.stdout + r.stderr
        cls.site.publish(cls.out["0.7.3"])

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def manifest(self, version="0.7.3"):
        with open(os.path.join(self.out[version], "manifest.json"), encoding="utf-8") as f:
            return json.load(f)

    def run_updater(self, root):
        r = run_updater(UPDATER, WINE_RUN, root)
        self.assertEqual(r.returncode, 0, r.stderr)

    def copy_history(self, name):
        path = os.path.join(self.tmp, name)
        shutil.copytree(self.history, path)
        return path

    def test_release_is_cumulative_over_every_recorded_version(self):
        m = self.manifest()
        self.assertEqual(m["delete"], ["cstrike/nolt_docs", "cstrike/nolt_extra.cfg", "cstrike/nolt_pack",
                                       "cstrike/old_sprites", "cstrike/readme_tessel.txt"])
        self.assertRegex(m["expires"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        with zipfile.ZipFile(os.path.join(self.out["0.7.3"], "NoltCS-patch-0.7.3.zip")) as z:
            names = z.namelist()
        # Everything some older tree lacks or holds otherwise, and what lies
        # under a deleted path; never NoltUpdater.exe or a player record.
        self.assertEqual(names, ["NoltCS.exe", "cstrike/Nolt Ünïcode.txt", "cstrike/maps/de_nolt.bsp",
                                 "cstrike/motd.txt", "cstrike/nolt_docs/img/logo.txt", "cstrike/nolt_docs/index.txt",
                                 "cstrike/nolt_empty/", "cstrike/old_sprites", "cstrike/sound/nolt/new/hit.wav"])
        self.assertIn("NoltUpdater.exe differs", self.release_output)
        for version in VERSIONS[:3]:
            self.assertIn("%s: reaches 0.7.3 byte for byte" % version, self.release_output)
        with open(os.path.join(self.history, "history.json"), encoding="utf-8") as f:
            self.assertEqual([v["version"] for v in json.load(f)["versions"]], VERSIONS)

    def test_players_at_every_older_version_reach_the_new_tree_in_one_update(self):
        def records(rel):
            return release.common.is_machine_state(rel) or rel == "noltcs/update.json"
        for version in VERSIONS[:3]:
            root = os.path.join(self.tmp, "player-" + version)
            shutil.copytree(self.trees[version], root)
            write(root, "noltcs/build.json", json.dumps({"base": "Tessel", "nolt_version": version}))
            write(root, "noltcs/update.json", json.dumps({"manifest_url": self.site.manifest_url}))
            # The player's own map and their own lines in a file no release ships.
            write(root, "cstrike/maps/my_own.bsp", "mine")
            write(root, "cstrike/config.cfg", 'name "Nolt | Gamer"\nbind f1 buy\n')

            self.run_updater(root)

            with open(os.path.join(root, "noltcs", "updates", "updater.log"), encoding="utf-8") as f:
                self.assertIn("update installed: 0.7.3", f.read(), version)
            expected = snapshot(self.trees["0.7.3"], lambda rel: records(rel) or release.common.is_updater(rel))
            expected["NoltUpdater.exe"] = b"updater 0.1.1"
            expected["cstrike/maps/my_own.bsp"] = b"mine"
            expected["cstrike/config.cfg"] = b'name "Nolt | Gamer"\nbind f1 buy\n'
            got = snapshot(root, records)
            self.assertEqual(sorted(got), sorted(expected), version)
            for rel in expected:
                self.assertEqual(got[rel], expected[rel], (version, rel))

    def test_verify_passes_and_names_the_version_of_a_broken_history(self):
        r = run_tool("verify", "--history", self.history, "--out", self.out["0.7.3"], "--updater", UPDATER)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for version in VERSIONS[:3]:
            self.assertIn("%s: reaches 0.7.3 byte for byte" % version, r.stdout)

        # A release made from the 0.7.0 tree alone leaves the 0.7.1 player half updated.
        one_step = os.path.join(self.tmp, "one-step")
        r = run_tool("--old", self.trees["0.7.0"], "--new", self.trees["0.7.3"], "--version", "0.7.3",
                     "--base-url", self.site.base_url, "--out", one_step)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run_tool("verify", "--history", self.history, "--out", one_step, "--updater", UPDATER)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("0.7.1: does NOT reach 0.7.3", r.stdout)
        self.assertIn("update failed: mkdir ", r.stdout)
        self.assertIn("cstrike/nolt_docs: is a file, should be a folder", r.stdout)
        self.assertIn("extra: cstrike/nolt_extra.cfg", r.stdout)

        # A history that says 0.7.1 had a file the release does not remove.
        broken = self.copy_history("broken")
        tree_path = os.path.join(broken, "trees", "0.7.1.json")
        with open(tree_path, encoding="utf-8") as f:
            tree = json.load(f)
        motd = next(e for e in tree["entries"] if e["path"] == "cstrike/motd.txt")
        tree["entries"].append(dict(motd, path="cstrike/ghost.txt"))
        with open(tree_path, "w", encoding="utf-8") as f:
            json.dump(tree, f)
        r = run_tool("verify", "--history", broken, "--out", self.out["0.7.3"], "--updater", UPDATER)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("0.7.1: does NOT reach 0.7.3", r.stdout)
        self.assertIn("extra: cstrike/ghost.txt", r.stdout)
        self.assertRegex(r.stderr, r"NOT VERIFIED: 1 older version does not reach 0.7.3:\n  0.7.1:\n"
                                   r"    extra: cstrike/ghost.txt")
        for version in ("0.7.0", "0.7.2"):
            self.assertIn("%s: reaches 0.7.3 byte for byte" % version, r.stdout)

    def test_a_damaged_history_is_named(self):
        with open(os.path.join(self.history, "trees", "0.7.1.json"), encoding="utf-8") as f:
            motd = next(e for e in json.load(f)["entries"] if e["path"] == "cstrike/motd.txt")
        blob = os.path.join("blobs", motd["sha256"][:2], motd["sha256"])

        def remove(h):
            os.remove(os.path.join(h, blob))

        def corrupt(h):
            with open(os.path.join(h, blob), "r+b") as f:
                f.write(b"X")

        cases = [(remove, "the stored content of cstrike/motd.txt (version 0.7.1) is missing"),
                 (corrupt, "the stored content of cstrike/motd.txt (version 0.7.1) does not match its SHA-256")]
        for n, (damage, message) in enumerate(cases):
            h = self.copy_history("damaged-%d" % n)
            damage(h)
            r = run_tool("verify", "--history", h, "--out", self.out["0.7.3"], "--updater", UPDATER)
            self.assertEqual(r.returncode, 1, message)
            self.assertIn("noltcs-release: damaged history: " + message, r.stderr)

    def test_the_history_refuses_what_would_rewrite_it(self):
        h = self.copy_history("refusals")
        before = snapshot(h)
        out = os.path.join(self.tmp, "refused-out")
        release_args = ["--new", self.trees["0.7.3"], "--base-url", self.site.base_url, "--out", out]
        cases = [
            (["--history", h, "--version", "0.7.3", *release_args], "version 0.7.3 is in the history already"),
            (["--history", h, "--version", "0.7.2.9", *release_args],
             "version 0.7.2.9 is not newer than the history's newest, 0.7.3"),
            (["--history", h, "--version", "v0.7.3.0", *release_args], "is not newer"),
            (["init", "--history", h, "--tree", self.trees["0.7.0"], "--version", "0.8.0"], "a history exists already"),
            (["--history", os.path.join(self.tmp, "none"), "--version", "0.8.0", *release_args], "no history in"),
        ]
        for args, message in cases:
            r = run_tool(*args)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertIn(message, r.stderr, args)
            self.assertFalse(os.path.exists(out), args)
        self.assertEqual(snapshot(h), before)
        self.assertFalse([p for p in before if p.endswith(".part")])

    def test_what_a_release_refuses_and_bounds(self):
        def make(h, version, tree, out, *extra):
            return run_tool("make", "--history", h, "--new", tree, "--version", version,
                            "--base-url", self.site.base_url, "--out", out, *extra)

        # Nothing changed since the newest version: refused unless forced.
        h = self.copy_history("empty")
        out = os.path.join(self.tmp, "empty-out")
        r = make(h, "0.7.4", self.trees["0.7.3"], out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("nothing changed: the new tree installs exactly what 0.7.3 installs", r.stderr)
        self.assertFalse(os.path.exists(out))
        r = make(h, "0.7.4", self.trees["0.7.3"], out, "--force")
        self.assertEqual(r.returncode, 0, r.stderr)

        # Own patches for the newest older versions only.
        h = self.copy_history("bounded")
        out = os.path.join(self.tmp, "bounded-out")
        tree = os.path.join(self.tmp, "bounded-tree")
        shutil.copytree(self.trees["0.7.3"], tree)
        write(tree, "cstrike/motd.txt", "motd 4")
        for bound, versions in (("6", VERSIONS), ("2", ["0.7.2", "0.7.3"])):
            shutil.rmtree(out, ignore_errors=True)
            r = make(h, "0.7.4", tree, out, "--per-version", bound)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
                self.assertEqual(list(json.load(f)["from"]), versions, bound)
            h = self.copy_history("bounded-" + bound)
        self.assertEqual(sorted(n for n in os.listdir(out) if n.endswith(".zip")),
                         ["NoltCS-patch-0.7.4-from-0.7.2.zip", "NoltCS-patch-0.7.4-from-0.7.3.zip",
                          "NoltCS-patch-0.7.4.zip"])

        # A damaged stored file stops the release before it writes anything.
        h = self.copy_history("damaged-release")
        with open(os.path.join(h, "trees", "0.7.0.json"), encoding="utf-8") as f:
            readme = next(e for e in json.load(f)["entries"] if e["path"] == "cstrike/readme_tessel.txt")
        with open(os.path.join(h, "blobs", readme["sha256"][:2], readme["sha256"]), "r+b") as f:
            f.write(b"R")
        out = os.path.join(self.tmp, "damaged-release-out")
        r = make(h, "0.7.4", tree, out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("damaged history: the stored content of cstrike/readme_tessel.txt (version 0.7.0) does not "
                      "match its SHA-256", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_the_manifest_stays_within_what_every_updater_reads(self):
        # Three versions with 2,500 long-named files the new tree no longer has:
        # each own delete list is about 200 KB.
        base = os.path.join(self.tmp, "long")
        names = ["%04d-a-long-name-of-a-file-that-a-later-release-removes-again.txt" % i
                 for i in range(2500)]
        for n in range(3):
            for rel in names:
                write(base, "1.0.%d/%s" % (n, rel), "x")
            write(base, "1.0.%d/motd.txt" % n, "motd %d" % n)
        write(base, "1.1.0/motd.txt", "new")
        h = os.path.join(base, "h")
        r = run_tool("init", "--history", h, "--tree", os.path.join(base, "1.0.0"), "--version", "1.0.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        for n in (1, 2):
            r = run_tool("make", "--history", h, "--new", os.path.join(base, "1.0.%d" % n), "--version",
                         "1.0.%d" % n, "--base-url", self.site.base_url, "--out", os.path.join(base, "out%d" % n),
                         "--per-version", "0")
            self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(base, "out")
        r = run_tool("make", "--history", h, "--new", os.path.join(base, "1.1.0"), "--version", "1.1.0",
                     "--base-url", self.site.base_url, "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("without own patches for 1.0.0, 1.0.1 (the oldest)", r.stderr)
        self.assertLessEqual(os.path.getsize(os.path.join(out, "manifest.json")), 512 * 1024)
        with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertEqual(list(manifest["from"]), ["1.0.2"])
        self.assertEqual(len(manifest["from"]["1.0.2"]["delete"]), 2500)
        self.assertEqual(sorted(n for n in os.listdir(out) if n.endswith(".zip")),
                         ["NoltCS-patch-1.1.0-from-1.0.2.zip", "NoltCS-patch-1.1.0.zip"])

    def test_verify_published_checks_what_players_get(self):
        key, public = test_key_pem(self.tmp)
        site = Site(os.path.join(self.tmp, "published-site"))
        self.addCleanup(site.close)
        h = self.copy_history("published")
        out = os.path.join(self.tmp, "signed-out")
        tree = os.path.join(self.tmp, "0.7.4")
        shutil.copytree(self.trees["0.7.3"], tree)
        write(tree, "cstrike/motd.txt", "motd 4")
        r = run_tool("--history", h, "--new", tree, "--version", "0.7.4",
                     "--base-url", site.base_url, "--out", out, "--signing-key", key)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("signed without --expires-days: this manifest never expires", r.stderr)
        site.publish(self.out["0.7.3"])  # the release before, unsigned
        site.publish(out)
        old_zip = os.path.join(site.folder, "noltcs", "patches", "NoltCS-patch-0.7.3.zip")
        patch = os.path.join(site.folder, "noltcs", "patches", "NoltCS-patch-0.7.4.zip")
        signature = os.path.join(site.folder, "noltcs", "manifest.json.sig")
        with open(signature, "rb") as f:
            good_signature = f.read()
        # The query stays on the signature's URL, the fragment is never sent.
        verify_args = ["verify-published", "--manifest-url", site.manifest_url + "?v=4#top",
                       "--public-key", public, "--history", h]

        r = run_tool(*verify_args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("signs the manifest (key %s (fingerprint " % public, r.stdout)
        self.assertIn("the patches and delete lists are release 0.7.4 of the history", r.stdout)
        self.assertIn("installs cstrike/old_sprites", r.stdout)
        self.assertIn("deletes  cstrike/nolt_pack", r.stdout)
        # Removing the last release's patches would fail the updaters that still hold its manifest.
        self.assertIn("the patches the host must keep: the 5 this manifest names; keep older ones for a while too",
                      r.stdout)

        def restore():
            site.publish(out)

        def stale_signature():
            with open(signature, "wb") as f:
                f.write(base64.b64encode(os.urandom(64)) + b"\n")

        own_patch = os.path.join(site.folder, "noltcs", "patches", "NoltCS-patch-0.7.4-from-0.7.2.zip")

        def truncate_own_patch():
            with open(own_patch, "r+b") as f:
                f.truncate(10)

        def expired():
            # Signed as it is: only its time is wrong.
            manifest_path = os.path.join(site.folder, "noltcs", "manifest.json")
            with open(manifest_path, encoding="utf-8") as f:
                data = json.dumps(dict(json.load(f), expires="2020-01-01T00:00:00Z")).encode()
            write(site.folder, "noltcs/manifest.json", data)
            write(site.folder, "noltcs/manifest.json.sig",
                  release.signing.signature_text(release.signing.load_signing_key(key), data) + "\n")

        cases = [
            ("expired manifest", expired, "manifest expired at 2020-01-01T00:00:00Z: a build with a key refuses it; "
                                          "sign it again with a new expiry time (renew --expires-days N)"),
            ("missing patch", lambda: os.remove(patch), "patch missing: %s/NoltCS-patch-0.7.4.zip: HTTP 404" % site.base_url),
            ("missing own patch", lambda: os.remove(own_patch),
             "patch missing: %s/NoltCS-patch-0.7.4-from-0.7.2.zip: HTTP 404" % site.base_url),
            ("damaged own patch", truncate_own_patch, "wrong digest: the manifest names sha256"),
            ("stale .sig", stale_signature, "stale or wrong signature: %s/noltcs/manifest.json.sig?v=4 does not "
                                            "sign the manifest served" % site.url),
            ("no .sig", lambda: os.remove(signature), "signature missing: %s/noltcs/manifest.json.sig?v=4: HTTP 404"
             % site.url),
            ("old file under the new name", lambda: shutil.copy(old_zip, patch), "wrong digest: the manifest names sha256"),
        ]
        for name, damage, message in cases:
            restore()
            with open(signature, "rb") as f:
                self.assertEqual(f.read(), good_signature)
            damage()
            r = run_tool(*verify_args)
            self.assertEqual(r.returncode, 1, name)
            self.assertIn(message, r.stderr, name)

        # A signed publication is not taken as checked without a key; a key
        # that did not sign it is named.
        restore()
        from cryptography.hazmat.primitives.asymmetric import ec
        other_key = release.signing.public_key_text(ec.generate_private_key(ec.SECP256R1()).public_key())
        other_name = release.signing.key_name(release.signing.public_key_from_text(other_key))
        for args, status, message in [
            ([], 1, "signature NOT checked"),
            (["--no-signature-check"], 0, "present, not checked (--no-signature-check)"),
            (["--public-key", other_key], 1, "does not sign the manifest served with key " + other_name),
        ]:
            r = run_tool("verify-published", "--manifest-url", site.manifest_url, *args)
            self.assertEqual(r.returncode, status, r.stdout + r.stderr)
            self.assertIn(message, r.stdout + r.stderr)
        # A history that is damaged is not taken as the release's.
        damaged = self.copy_history("published-damaged")
        blob = next(os.path.join(d, n) for d, _, names in os.walk(os.path.join(damaged, "blobs")) for n in names)
        with open(blob, "r+b") as f:
            f.write(b"#")
        r = run_tool(*verify_args[:-1], damaged)
        self.assertEqual(r.returncode, 1)
        self.assertIn("noltcs-release: damaged history: ", r.stderr)

        # An old manifest still served, whole and correct in itself.
        site.publish(self.out["0.7.3"])
        r = run_tool("verify-published", "--manifest-url", site.manifest_url, "--history", h)
        self.assertEqual(r.returncode, 1)
        self.assertIn("the manifest served names 0.7.3, the history's newest release is 0.7.4", r.stderr)

    def test_verify_published_takes_a_staged_updater(self):
        # A release with a new updater ships it staged for the launcher; what
        # is published is then the history's release, staged pair included.
        site = Site(os.path.join(self.tmp, "staged-site"))
        self.addCleanup(site.close)
        h = self.copy_history("staged")
        out = os.path.join(self.tmp, "staged-out")
        tree = os.path.join(self.tmp, "0.7.4-staged")
        shutil.copytree(self.trees["0.7.3"], tree)
        write(tree, "NoltUpdater.exe", "updater 0.2.1")
        r = run_tool("--history", h, "--new", tree, "--version", "0.7.4", "--base-url", site.base_url,
                     "--out", out, "--updater-version", "0.2.1")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with zipfile.ZipFile(os.path.join(out, "NoltCS-patch-0.7.4.zip")) as z:
            self.assertIn("noltcs/next/updater.exe", z.namelist())
        site.publish(out)
        r = run_tool("verify-published", "--manifest-url", site.manifest_url, "--history", h)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("installs noltcs/next/updater.exe", r.stdout)

    def test_renew_signs_the_same_release_again(self):
        key, public = test_key_pem(self.tmp)
        out = os.path.join(self.tmp, "renewed")
        shutil.copytree(self.out["0.7.3"], out)
        with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
            before = json.load(f)
        pub = release.signing.public_key_from_text(public)
        for extra in (["--expires-days", "90"], []):
            r = run_tool("renew", "--out", out, "--signing-key", key, *extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, "manifest.json"), "rb") as f:
                data = f.read()
            with open(os.path.join(out, "manifest.json.sig"), encoding="ascii") as f:
                self.assertTrue(release.signing.signature_valid(pub, data, f.read()))
            after = json.loads(data)
            self.assertNotEqual(after["expires"], before["expires"])
            self.assertEqual({k: v for k, v in after.items() if k != "expires"},
                             {k: v for k, v in before.items() if k != "expires"})
        r = run_tool("renew", "--out", out, "--signing-key", key, "--expires-days", "0")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("--expires-days must be at least 1", r.stderr)

        # A manifest past its time (or with no time an updater reads) is not signed again as it is.
        for expires, message in (("2020-01-01T00:00:00Z", "expired at 2020-01-01T00:00:00Z"),
                                 ("soon", "names an expiry time that is not RFC 3339: 'soon'")):
            write(out, "manifest.json", json.dumps(dict(before, expires=expires)))
            with open(os.path.join(out, "manifest.json.sig"), "rb") as f:
                signature = f.read()
            r = run_tool("renew", "--out", out, "--signing-key", key)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn(message + ": signed again as it is, every updater with a key refuses it; give "
                          "--expires-days N", r.stderr)
            with open(os.path.join(out, "manifest.json.sig"), "rb") as f:
                self.assertEqual(f.read(), signature)
            r = run_tool("renew", "--out", out, "--signing-key", key, "--expires-days", "30")
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_signature_url_keeps_the_query_and_drops_the_fragment(self):
        cases = [
            ("https://h/noltcs/manifest.json", "https://h/noltcs/manifest.json.sig"),
            ("https://h/noltcs/manifest.json?v=1", "https://h/noltcs/manifest.json.sig?v=1"),
            ("https://h/noltcs/manifest.json?v=1#top", "https://h/noltcs/manifest.json.sig?v=1"),
            ("https://h:8443/m.json#x", "https://h:8443/m.json.sig"),
        ]
        for url, want in cases:
            self.assertEqual(release.verify.signature_url(url), want, url)

    def test_verify_published_refuses_a_manifest_url_no_updater_asks(self):
        cases = [
            ("https://updates.example/noltcs/manifest.json", True),
            ("HTTPS://updates.example/noltcs/manifest.json", True),
            ("http://127.0.0.1:8080/noltcs/manifest.json", True),
            ("http://127.200.3.4/m.json", True),
            ("http://LOCALHOST/m.json", True),
            ("http://[::1]:8080/m.json", True),
            ("http://updates.example/noltcs/manifest.json", False),
            ("http://127.1/m.json", False),
            ("http://127.0.0.256/m.json", False),
            ("http://128.0.0.1/m.json", False),
            ("ftp://127.0.0.1/m.json", False),
        ]
        for url, allowed in cases:
            self.assertEqual(release.verify.manifest_url_allowed(url), allowed, url)
        # Served and whole, but at a URL the updater does not take for this
        # machine's (127.1 reaches 127.0.0.1 all the same).
        url = self.site.manifest_url.replace("//127.0.0.1:", "//127.1:")
        r = run_tool("verify-published", "--manifest-url", url)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("version 0.7.3", r.stdout)
        self.assertEqual(r.stderr, "NOT AS RELEASED:\n  manifest URL is not HTTPS: %s: every updater refuses it "
                         "(\"manifest error: manifest URL is not HTTPS\"); plain HTTP is for a loopback host only\n"
                         % url)

        # Nor does the updater follow a redirect there: only one to a URL it would ask itself.
        class Redirect(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(302)
                self.send_header("Location", self.server.target + self.path)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        redirector = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Redirect)
        threading.Thread(target=redirector.serve_forever, daemon=True).start()
        self.addCleanup(redirector.server_close)
        self.addCleanup(redirector.shutdown)
        for target, status in ((self.site.url, 0), (self.site.url.replace("//127.0.0.1:", "//127.1:"), 1)):
            redirector.target = target
            r = run_tool("verify-published", "--history", self.history, "--manifest-url",
                         "http://127.0.0.1:%d/noltcs/manifest.json" % redirector.server_address[1])
            self.assertEqual(r.returncode, status, r.stdout + r.stderr)
            if status:
                self.assertIn("redirect to a URL that is not HTTPS, which the updater does not follow: %s/noltcs/"
                              "manifest.json" % target, r.stderr)

    def test_a_signed_release_is_verified_with_the_key_the_updater_carries(self):
        key, public = test_key_pem(self.tmp)
        other_dir = os.path.join(self.tmp, "other-key")
        r = run_tool("keygen", "--out", other_dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        other = os.path.join(other_dir, "noltcs-update-signing.pem")
        cases = [
            (key, SIGNED_UPDATER, 0, "1.0.0: reaches 1.0.1 byte for byte"),
            (key, UPDATER, 1, "carries no signing key: it would install unsigned manifests"),
            (other, SIGNED_UPDATER, 1, "was built with the public key %s, the release is signed with" % public),
            (None, SIGNED_UPDATER, 1, "checks signatures (key %s) but the release is not signed" % public),
            (key, os.path.join(self.tmp, "no-such-updater"), 1, "no updater program at"),
        ]
        # A small history of its own: one step is enough to see the key at work.
        base = os.path.join(self.tmp, "signed")
        write(base, "1.0.0/cstrike/motd.txt", "one")
        write(base, "1.0.0/noltcs/build.json", '{"nolt_version": "1.0.0"}')
        write(base, "1.0.1/cstrike/motd.txt", "two")
        r = run_tool("init", "--history", os.path.join(base, "h"), "--tree", os.path.join(base, "1.0.0"),
                     "--version", "1.0.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        for n, (signing, updater, status, message) in enumerate(cases):
            h = os.path.join(base, "h%d" % n)
            shutil.copytree(os.path.join(base, "h"), h)
            signed = ["--signing-key", signing] if signing else []
            out = os.path.join(base, "out%d" % n)
            r = run_tool("--history", h, "--new", os.path.join(base, "1.0.1"), "--version", "1.0.1",
                         "--base-url", "https://updates.noltcs.example/noltcs/patches",
                         "--out", out, "--updater", updater, *signed)
            self.assertEqual(r.returncode, status, r.stdout + r.stderr)
            self.assertIn(message, r.stdout + r.stderr)
            # An updater that cannot prove the release is refused before anything is written.
            self.assertEqual(os.path.exists(out), status == 0, r.stdout + r.stderr)
            with open(os.path.join(h, "history.json"), encoding="utf-8") as f:
                recorded = [v["version"] for v in json.load(f)["versions"]]
            self.assertEqual(recorded, ["1.0.0", "1.0.1"] if status == 0 else ["1.0.0"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
