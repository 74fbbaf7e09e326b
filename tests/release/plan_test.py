#!/usr/bin/env python3
"""What the release tool puts into a patch (plan) and which tree names it refuses.

    plan_test.py <source dir>
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tree_files import load_tool, write

SOURCE_DIR = sys.argv[1]
del sys.argv[1:]

TOOL, release = load_tool(SOURCE_DIR)
TreeEntry = release.tree.TreeEntry


def tree(spec):
    """A tree record from {path: text} for files and {path + "/": None} for folders;
    the folders above every path are added."""
    record = {}
    for rel, data in spec.items():
        if rel.endswith("/"):
            rel = rel[:-1]
            record[rel] = TreeEntry.folder()
        else:
            raw = data.encode("utf-8")
            record[rel] = TreeEntry.file(len(raw), hashlib.sha256(raw).hexdigest())
        for a in release.common.ancestors(rel):
            record.setdefault(a, TreeEntry.folder())
    return record


def plan(olds, new):
    return release.plan.plan([tree(o) for o in olds], tree(new), quiet=True)


class PlanTest(unittest.TestCase):
    def test_cases(self):
        maps_070 = {"cstrike/Maps/de_nolt.bsp": "map", "cstrike/Maps/old.bsp": "old"}
        maps_073 = {"cstrike/maps/de_nolt.bsp": "map"}
        # (name, older trees, new tree, files, folders, delete)
        cases = [
            ("folder renamed in case only: a folder entry, no deletion of it",
             [maps_070], maps_073, [], ["cstrike/maps"], ["cstrike/Maps/old.bsp"]),
            ("folder renamed in case, an empty one", [{"Docs/": None}], {"docs/": None}, [], ["docs"], []),
            ("file renamed in case: shipped under its new spelling, not deleted",
             [{"Readme.txt": "r"}], {"README.txt": "r"}, ["README.txt"], [], []),
            ("trailing spelling of a deeper folder: only the element that changed gets an entry",
             [{"a/B/c.txt": "c"}], {"a/b/c.txt": "c"}, [], ["a/b"], []),
            ("ß is not ss", [{"straße.txt": "s"}], {"STRASSE.txt": "s"}, ["STRASSE.txt"], [], ["straße.txt"]),
            ("file becomes a folder", [{"x": "a"}], {"x/y": "b"}, ["x/y"], [], ["x"]),
            ("folder becomes a file", [{"x/y": "b"}], {"x": "a"}, ["x"], [], ["x"]),
            ("file, folder, file again: the cumulative deletes and ships",
             [{"x": "a"}, {"x/y": "b"}], {"x": "a"}, ["x"], [], ["x"]),
            ("folder, file, folder again: the cumulative deletes and ships what is in it",
             [{"e/n": "1"}, {"e": "f"}], {"e/n": "1"}, ["e/n"], [], ["e"]),
            ("renamed in case and changed kind: a deletion",
             [{"Maps/a": "a"}], {"maps": "file"}, ["maps"], [], ["Maps"]),
            ("a changed file is shipped for every version that lacks its bytes",
             [{"c.cfg": "a"}, {"c.cfg": "b"}], {"c.cfg": "b"}, ["c.cfg"], [], []),
            ("a folder holding NoltUpdater.exe goes item by item",
             [{"tools/NoltUpdater.exe": "u", "tools/readme.txt": "r"}], {}, [], [], ["tools/readme.txt"]),
            ("NoltUpdater.exe and the player's records are never shipped or deleted",
             [{"NoltUpdater.exe": "1", "noltcs/build.json": "{}", "sub/noltupdater.EXE": "1"}],
             {"NoltUpdater.exe": "2", "noltcs/build.json": "{2}"}, [], [], []),
            ("a new empty folder, and one under a deleted path",
             [{"d": "file"}], {"d/": None, "n/": None}, [], ["d", "n"], ["d"]),
        ]
        for name, olds, new, files, folders, delete in cases:
            with self.subTest(name):
                p = plan(olds, new)
                self.assertEqual((list(p.files), list(p.folders), list(p.delete)), (files, folders, delete))

    def test_per_version_plans_leave_alone_what_that_version_has_right(self):
        v0 = {"cstrike/config.cfg": "0", "e/n": "1", "big.bin": "0" * 100, "cstrike/Maps/m.bsp": "m"}
        v1 = {"cstrike/config.cfg": "1", "e": "f", "big.bin": "1" * 100, "cstrike/maps/m.bsp": "m"}
        v2 = {"cstrike/config.cfg": "1", "e/n": "1", "big.bin": "1" * 100, "cstrike/maps/m.bsp": "m"}
        new = dict(v2, **{"motd.txt": "3"})
        # The cumulative one repairs every version at once, the player's own
        # files in e/ and edits of config.cfg included.
        p = plan([v0, v1, v2], new)
        self.assertEqual(list(p.files), ["big.bin", "cstrike/config.cfg", "e/n", "motd.txt"])
        self.assertEqual(list(p.delete), ["e"])
        self.assertEqual(list(p.folders), ["cstrike/maps"])
        cases = [
            (v0, ["big.bin", "cstrike/config.cfg", "motd.txt"], ["cstrike/maps"], []),
            (v1, ["e/n", "motd.txt"], [], ["e"]),
            (v2, ["motd.txt"], [], []),
        ]
        for old, files, folders, delete in cases:
            p = plan([old], new)
            self.assertEqual((list(p.files), list(p.folders), list(p.delete)), (files, folders, delete), old)

    def test_refusals(self):
        # Kind changes that the updater cannot make for every player, because
        # the folder holds what it never removes.
        cases = [
            ("a folder holding NoltUpdater.exe becomes a file",
             [{"tools/NoltUpdater.exe": "u"}], {"tools": "now a file"}),
            ("a folder holding a player record becomes a file", [{"noltcs/build.json": "{}"}], {"noltcs": "file"}),
            ("a file that became a folder holding NoltUpdater.exe", [{"tools": "f"}, {"tools/NoltUpdater.exe": "u"}],
             {"tools/NoltUpdater.exe": "u", "tools/x": "x"}),
            ("a folder holding NoltUpdater.exe becomes a file under another spelling",
             [{"Tools/NoltUpdater.exe": "u"}], {"tools": "f"}),
        ]
        for name, olds, new in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(release.common.ReleaseError,
                                            "changes between file and folder but holds NoltUpdater.exe"):
                    plan(olds, new)


class NamesTest(unittest.TestCase):
    def test_fold_table_is_the_updaters(self):
        with open(os.path.join(SOURCE_DIR, "core", "text", "unicode_tables.cpp"), encoding="utf-8") as f:
            body = re.search(r"kFoldMap\[\] = \{(.*?)\n\};", f.read(), re.S).group(1)
        runs = tuple(tuple(int(x, 0) for x in m.groups())
                     for m in re.finditer(r"\{(0x[0-9A-F]+), (0x[0-9A-F]+), (-?\d+), (-?\d+)\}", body))
        self.assertEqual(release.names.FOLD_RUNS, runs)

    def test_white_space_is_what_the_updater_trims(self):
        with open(os.path.join(SOURCE_DIR, "core", "text", "unicode_tables.cpp"), encoding="utf-8") as f:
            body = re.search(r"kWhiteSpace\[\] = \{(.*?)\n\};", f.read(), re.S).group(1)
        ranges = tuple(tuple(int(x, 0) for x in m.groups()) for m in re.finditer(r"\{(0x[0-9A-F]+), (0x[0-9A-F]+)\}", body))
        self.assertEqual(release.names.WHITE_SPACE, ranges)

    def test_windows_names_table(self):
        with open(os.path.join(SOURCE_DIR, "tests", "support", "windows_names.json"), encoding="utf-8") as f:
            table = json.load(f)
        for a, b in table["same"]:
            self.assertEqual(release.names.windows_key(a), release.names.windows_key(b), (a, b))
        for a, b in table["different"]:
            self.assertNotEqual(release.names.windows_key(a), release.names.windows_key(b), (a, b))

    def test_tree_names_windows_cannot_hold_are_refused_by_name(self):
        cases = [
            ("cstrike/con.cfg", "device name"),
            ("CON", "device name"),
            ("cstrike/Lpt1.txt", "device name"),
            ("aux .txt/x", "device name"),
            ("a:b.txt", "':'"),
            ("x\\..\\..\\NoltCS.exe", "'\\\\'"),
            ("cstrike/a.cfg.", "ends in a dot or a space"),
            ("cstrike/a.cfg ", "ends in a dot or a space"),
            ("...", "ends in a dot or a space"),
            ("bad\x01name", "a control character"),
            ("q?.txt", "'?'"),
            (" sp", "begins with white space"),
            ("cstrike/\u3000maps/x.bsp", "begins with white space"),
            ("cstrike/a.cfg\u00a0", "ends in white space"),
        ]
        for rel, message in cases:
            with self.subTest(rel):
                with self.assertRaises(release.common.ReleaseError) as e:
                    release.tree.check_names([rel], "tree")
                self.assertIn(rel, str(e.exception))
                self.assertIn(message, str(e.exception))
        for pair in (["cstrike/Maps", "cstrike/maps"], ["a.cfg", "A.CFG"], ["ΣΊΣΥΦΟΣ", "σίσυφος"]):
            with self.assertRaisesRegex(release.common.ReleaseError, "are one path on Windows"):
                release.tree.check_names(pair, "tree")
        for fine in (["conf.cfg", "console/x", "a.b.c", ".hidden", "straße", "STRASSE", "com10.txt", "a b.cfg",
                     "x\u00a0y"],):
            release.tree.check_names(fine, "tree")

    def test_a_refused_name_stops_the_release_before_any_output(self):
        tmp = tempfile.mkdtemp(prefix="nolt-names-")
        self.addCleanup(shutil.rmtree, tmp, True)
        write(tmp, "old/a.txt", "a")
        write(tmp, "new/cstrike/con.cfg", "x")
        out = os.path.join(tmp, "out")
        r = subprocess.run([sys.executable, TOOL, "--old", os.path.join(tmp, "old"), "--new", os.path.join(tmp, "new"),
                            "--version", "1", "--base-url", "http://h/p", "--out", out], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cstrike/con.cfg cannot be installed on Windows", r.stderr)
        self.assertFalse(os.path.exists(out))


class CompareTest(unittest.TestCase):
    """How verify compares an updated tree with the release's."""

    def test_a_spelling_is_a_fault_only_where_the_release_asks_for_it(self):
        tmp = tempfile.mkdtemp(prefix="nolt-compare-")
        self.addCleanup(shutil.rmtree, tmp, True)
        write(tmp, "cstrike/Maps/de_nolt.bsp", "map")
        write(tmp, "Readme.TXT", "r")
        target = tree({"cstrike/maps/de_nolt.bsp": "map", "README.txt": "r"})
        compare = release.verify.compare

        def texts(diffs):
            return [(d.text, d.note) for d in diffs]

        self.assertEqual(texts(compare(tmp, target, windows=True, asked=frozenset({"cstrike/maps"}))), [
            ("spelled cstrike/Maps, the release asks for cstrike/maps", False),
            ("spelled Readme.TXT here, README.txt in the release (which does not ask for that spelling)", True),
        ])
        # The host keeps both spellings apart: the names are simply not the release's.
        self.assertEqual(texts(compare(tmp, target)), [
            ("missing: README.txt", False), ("extra: Readme.TXT", False), ("extra: cstrike/Maps", False),
            ("extra: cstrike/Maps/de_nolt.bsp", False), ("missing: cstrike/maps", False),
            ("missing: cstrike/maps/de_nolt.bsp", False),
        ])
        write(tmp, "cstrike/maps/de_nolt.bsp", "map")
        self.assertIn(("both spellings: cstrike/Maps and cstrike/maps (one path on Windows)", False),
                      texts(compare(tmp, target)))


class CommandLineTest(unittest.TestCase):
    def test_a_mistyped_command_names_the_commands(self):
        r = subprocess.run([sys.executable, TOOL, "verfiy", "--history", "h"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("invalid choice: 'verfiy'", r.stderr)
        self.assertIn("'verify'", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
