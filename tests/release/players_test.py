#!/usr/bin/env python3
"""Players keep what is theirs: releases 0.7.0 -> 0.7.5 applied by the real updater.

    players_test.py <source dir> <NoltUpdater> [<wine runner>]

The history holds a folder renamed in letter case only (cstrike/Maps ->
cstrike/maps in 0.7.3), a path that is a folder, then a file, then a folder
again (cstrike/extras), a file changed once and never again
(cstrike/config.cfg in 0.7.1) and a 20 MB file changed once (0.7.4). Players
installed at every version, each with an own map, an own note in
cstrike/extras where it is a folder and an edited config.cfg, update release by
release and to the newest in one step. Every tree must end as the release tree
plus exactly the player's own files and edits that no release from their
version changed.
"""

import json
import os
import random
import shutil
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
VERSIONS = ["0.7.0", "0.7.1", "0.7.2", "0.7.3", "0.7.4", "0.7.5"]
BIG = 20 << 20


def big(seed):
    return random.Random(seed).randbytes(BIG)


def release_tree(version):
    """{path: bytes, or None for a folder} of a release."""
    n = VERSIONS.index(version)
    maps = "cstrike/maps" if n >= 3 else "cstrike/Maps"
    tree = {
        "NoltCS.exe": b"launcher " + version.encode(),
        "NoltUpdater.exe": b"updater 0.1.1",
        "hl.exe": b"game",
        "noltcs/update.json": b"{}",
        "cstrike/config.cfg": b'name "Nolt | Gamer"\n' + (b"rate 100000\n" if n >= 1 else b""),
        "cstrike/motd.txt": b"motd " + version.encode(),
        maps + "/de_nolt.bsp": b"map",
        "cstrike/big.bin": big(4 if n >= 4 else 0),
    }
    if n in (2, 3):
        tree["cstrike/extras"] = b"extras as one file"
    else:
        tree["cstrike/extras/notes.txt"] = b"notes " + (b"1" if n >= 4 else b"0")
    return tree


def same_file(before, rel, data):
    """Whether the tree `before` holds rel's bytes at a path Windows takes for
    rel, with its own name spelled alike (the trees' names are ASCII)."""
    for p, d in before.items():
        if p.lower() == rel.lower() and p.rsplit("/", 1)[-1] == rel.rsplit("/", 1)[-1]:
            return d == data
    return False


def kept_by_updater(rel):
    return release.common.is_machine_state(rel) or rel == "noltcs/update.json"


class Player:
    """A player installed at `version`: the release tree plus their own files and edits."""

    EDIT = b"\nbind f1 buy\n"

    def __init__(self, root, version):
        self.root = root
        self.version = version
        self.own_map = True
        self.own_note = "cstrike/extras/my_note.txt" in self.own_files(version)
        self.edited = True
        for rel, data in release_tree(version).items():
            write(root, rel, data)
        for rel, data in self.own_files(version).items():
            write(root, rel, data)
        write(root, "cstrike/config.cfg", release_tree(version)["cstrike/config.cfg"] + self.EDIT)
        write(root, "noltcs/build.json", json.dumps({"base": "Tessel", "nolt_version": version}))

    @staticmethod
    def own_files(version):
        maps = "cstrike/maps" if VERSIONS.index(version) >= 3 else "cstrike/Maps"
        own = {maps + "/my_own.bsp": b"my own map"}
        if "cstrike/extras/notes.txt" in release_tree(version):
            own["cstrike/extras/my_note.txt"] = b"my own note"
        return own

    def step(self, new):
        """What the player should keep when their updater takes them from their version to `new`."""
        old_tree, new_tree = release_tree(self.version), release_tree(new)
        # A case-only rename is no deletion: the map stays, in the new spelling.
        # The note stays while its folder does; the edit while no release changes the file.
        self.own_note = self.own_note and "cstrike/extras/notes.txt" in new_tree
        self.edited = self.edited and old_tree["cstrike/config.cfg"] == new_tree["cstrike/config.cfg"]
        self.version = new

    def expected(self):
        tree = dict(release_tree(self.version))
        maps = "cstrike/maps" if VERSIONS.index(self.version) >= 3 else "cstrike/Maps"
        tree[maps + "/my_own.bsp"] = b"my own map"
        if self.own_note:
            tree["cstrike/extras/my_note.txt"] = b"my own note"
        if self.edited:
            tree["cstrike/config.cfg"] += self.EDIT
        for rel in list(tree):
            parts = rel.split("/")
            for i in range(1, len(parts)):
                tree.setdefault("/".join(parts[:i]), None)
        return {rel: data for rel, data in tree.items() if not kept_by_updater(rel)}


class PlayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nolt-players-")
        cls.site = Site(os.path.join(cls.tmp, "site"))
        cls.history = os.path.join(cls.tmp, "history")
        cls.out, cls.reports = {}, {}
        for version in VERSIONS:
            tree = os.path.join(cls.tmp, "trees", version)
            for rel, data in release_tree(version).items():
                write(tree, rel, data)
            write(tree, "noltcs/build.json", json.dumps({"base": "Tessel", "nolt_version": version}))
            if version == VERSIONS[0]:
                r = run_tool("init", "--history", cls.history, "--tree", tree, "--version", version)
            else:
                cls.out[version] = os.path.join(cls.tmp, "out-" + version)
                r = run_tool("make", "--history", cls.history, "--new", tree, "--version", version,
                             "--base-url", cls.site.base_url, "--out", cls.out[version])
                cls.reports[version] = r.stdout
            assert r.returncode == 0, r.stdout + r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def update(self, player):
        """Runs the updater once; returns its log."""
        root = player.root
        write(root, "noltcs/update.json", json.dumps({"manifest_url": self.site.manifest_url, "timeout_seconds": 60}))
        r = run_updater(UPDATER, WINE_RUN, root)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(root, "noltcs", "updates", "updater.log"), encoding="utf-8") as f:
            return f.read()

    def assert_tree(self, player, what):
        got = snapshot(player.root, kept_by_updater)
        want = player.expected()
        # Under Wine too the names must be spelled as the release spells them.
        self.assertEqual(sorted(got), sorted(want), what)
        for rel, data in want.items():
            self.assertEqual(got[rel], data, (what, rel))

    def test_per_version_patches_hold_exactly_what_changed_since_their_version(self):
        for version in VERSIONS[1:]:
            with open(os.path.join(self.out[version], "manifest.json"), encoding="utf-8") as f:
                manifest = json.load(f)
            new = release_tree(version)
            self.assertEqual(list(manifest["from"]), VERSIONS[:VERSIONS.index(version)])
            for old, entry in manifest["from"].items():
                before = release_tree(old)
                path = os.path.join(self.out[version], "NoltCS-patch-%s-from-%s.zip" % (version, old))
                self.assertEqual(entry["patch_url"], self.site.base_url + "/" + os.path.basename(path))
                self.assertEqual(entry["size"], os.path.getsize(path))
                self.assertIn("from %s: %s" % (old, os.path.basename(path)), self.reports[version])
                with zipfile.ZipFile(path) as z:
                    names = {i.filename for i in z.infolist()}
                    self.assertEqual(entry["unpacked_size"], sum(i.file_size for i in z.infolist()))
                changed = {rel for rel, data in new.items()
                           if not release.common.is_updater(rel) and not same_file(before, rel, data)}
                renamed = {"cstrike/maps/"} if "cstrike/Maps/de_nolt.bsp" in before and VERSIONS.index(version) >= 3 \
                    else set()
                self.assertEqual(names, changed | renamed, (version, old))
                gone = sorted({"cstrike/extras"} if ("cstrike/extras" in before) != ("cstrike/extras" in new) else set())
                self.assertEqual(entry["delete"], gone, (version, old))
        # The 20 MB file costs only the players who lack its bytes.
        with open(os.path.join(self.out["0.7.5"], "manifest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertLess(manifest["from"]["0.7.4"]["size"], 4096)
        self.assertGreater(manifest["size"], BIG)

    def test_players_update_release_by_release(self):
        players = {start: Player(os.path.join(self.tmp, "steps-" + start, "NoltCS 1.6"), start)
                   for start in VERSIONS[:-1]}
        failed = set()
        for version in VERSIONS[1:]:
            self.site.publish(self.out[version])
            for start, player in players.items():
                if VERSIONS.index(start) >= VERSIONS.index(version) or start in failed:
                    continue
                with self.subTest(installed=start, to=version):
                    failed.add(start)
                    old = player.version
                    self.assertIn("update installed: " + version, self.update(player))
                    player.step(version)
                    self.assert_tree(player, "%s -> %s (installed at %s)" % (old, version, start))
                    failed.discard(start)

    def test_players_update_to_the_newest_in_one_step(self):
        self.site.publish(self.out["0.7.5"])
        for start in VERSIONS[:-1]:
            with self.subTest(installed=start):
                player = Player(os.path.join(self.tmp, "one-" + start, "NoltCS 1.6"), start)
                self.assertIn("update installed: 0.7.5", self.update(player))
                player.step("0.7.5")
                self.assert_tree(player, "%s -> 0.7.5" % start)

    def test_verify_proves_every_version_and_an_unknown_tree(self):
        extra = ["--wine", WINE_RUN] if WINE_RUN else []
        r = run_tool("verify", "--history", self.history, "--out", self.out["0.7.5"], "--updater", UPDATER, *extra)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for version in VERSIONS[:-1]:
            self.assertIn("  %s: reaches 0.7.5 byte for byte (through the patch from %s" % (version, version),
                          r.stdout)
        self.assertIn("unknown tree (0.7.0, changed): reaches 0.7.5 byte for byte (through the cumulative patch",
                      r.stdout)

    def test_tree_writes_every_recorded_version_again(self):
        for version in VERSIONS:
            out = os.path.join(self.tmp, "tree-" + version)
            r = run_tool("tree", "--history", self.history, "--version", version, "--out", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(snapshot(out), snapshot(os.path.join(self.tmp, "trees", version)), version)
        r = run_tool("tree", "--history", self.history, "--version", "0.7.0", "--out", out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not empty", r.stderr)


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
