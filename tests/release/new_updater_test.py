#!/usr/bin/env python3
"""A release whose tree has a new NoltUpdater.exe stages it for the launcher.

    new_updater_test.py <source dir> <NoltUpdater> <updater of the builds before --self-check> [<wine runner>]

The old tree has the updater from before --self-check, the new one this
build's. The release ships the new updater under noltcs/next/ with its record,
and verify, given both updaters, proves for each that every older version's
updater installs it and that what the launcher puts in place is the release's
NoltUpdater.exe. A record whose version the staged updater does not answer
fails verify, and the release is not recorded.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

from tree_files import load_tool, write

SOURCE_DIR, UPDATER, BEFORE = sys.argv[1], sys.argv[2], sys.argv[3]
WINE_RUN = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
del sys.argv[1:]

TOOL, release = load_tool(SOURCE_DIR)


def updater_version():
    with open(os.path.join(SOURCE_DIR, "core", "settings", "build_settings.h"), encoding="utf-8") as f:
        return re.search(r'kUpdaterVersion = "([^"]+)"', f.read()).group(1)


def run_tool(*args):
    extra = ["--wine", WINE_RUN] if WINE_RUN and "--updater" in args else []
    return subprocess.run([sys.executable, TOOL, *args, *extra], capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class NewUpdaterRelease(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="nolt-release-updater-")
        self.history = os.path.join(self.base, "history")
        old, self.new = os.path.join(self.base, "old"), os.path.join(self.base, "new")
        for root, launcher, updater in ((old, "launcher 0.7.0", read(BEFORE)), (self.new, "launcher 0.7.1", read(UPDATER))):
            write(root, "NoltCS.exe", launcher)
            write(root, "cstrike/config.cfg", "name \"Nolt | Gamer\"\n")
            with open(os.path.join(root, "NoltUpdater.exe"), "wb") as f:
                f.write(updater)
        r = run_tool("init", "--history", self.history, "--tree", old, "--version", "0.7.0")
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        import shutil
        shutil.rmtree(self.base, ignore_errors=True)

    def make(self, out, *extra):
        # A Windows updater names its version itself (its FileVersion); the host build's is given.
        version = [] if read(UPDATER).startswith(b"MZ") else ["--updater-version", updater_version()]
        return run_tool("make", "--history", self.history, "--new", self.new, "--version", "0.7.1",
                        "--base-url", "https://updates.example/noltcs/patches", "--out", out,
                        "--updater", BEFORE, "--updater", UPDATER, *(version if not extra else ()), *extra)

    def test_the_new_updater_is_staged_and_proven_with_every_updater(self):
        out = os.path.join(self.base, "out")
        r = self.make(out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("NoltUpdater.exe differs", r.stderr)
        self.assertEqual(r.stdout.count("reaches 0.7.1 byte for byte"), 4, r.stdout)  # 2 trees, 2 updaters
        manifest = json.loads(read(os.path.join(out, "manifest.json")))
        new_bytes = read(UPDATER)
        for url in [manifest["patch_url"]] + [f["patch_url"] for f in manifest.get("from", {}).values()]:
            with zipfile.ZipFile(os.path.join(out, url.rsplit("/", 1)[-1])) as z:
                names = z.namelist()
                self.assertNotIn("NoltUpdater.exe", names)
                self.assertEqual(z.read("noltcs/next/updater.exe"), new_bytes)
                self.assertEqual(json.loads(z.read("noltcs/next/updater.json")),
                                 {"sha256": hashlib.sha256(new_bytes).hexdigest(), "version": updater_version()})
                self.assertIn("NoltCS.exe", names)

    def test_a_record_the_staged_updater_does_not_answer_fails_verify(self):
        out = os.path.join(self.base, "wrong")
        r = self.make(out, "--updater-version", "9.9.9")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("answers --self-check with '%s'" % updater_version(), r.stdout)
        self.assertIn("its record names '9.9.9'", r.stdout)
        # Two trees, each with two updaters.
        self.assertIn("NOT VERIFIED: 4 runs of an older version with an updater do not reach 0.7.1:", r.stderr)
        self.assertIn("0.7.1 is not recorded", r.stderr)

    def test_an_update_not_installed_names_why_and_blames_no_staged_file(self):
        # Every player's update.json asks for "stable": a release of another channel is refused.
        version = [] if read(UPDATER).startswith(b"MZ") else ["--updater-version", updater_version()]
        r = self.make(os.path.join(self.base, "beta"), "--channel", "beta", *version)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("manifest error: manifest channel mismatch", r.stdout)
        self.assertNotIn("noltcs/next/updater.json is not a record", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
