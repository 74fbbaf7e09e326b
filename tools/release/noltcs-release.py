#!/usr/bin/env python3
"""Make, prove and check NoltCS updates: the patch ZIPs, their delete lists and manifest.json.

    noltcs-release.py init --history <folder> --tree <installed tree> --version 0.7.0
    noltcs-release.py make --history <folder> --new <new tree> --version 0.7.1 \\
        --base-url https://<update host>/noltcs/patches --out <folder> \\
        [--channel stable] [--required] [--changelog "line"]... [--per-version N] [--force] \\
        [--signing-key <private key PEM>] [--expires-days N] [--updater <NoltUpdater>]... \\
        [--updater-version <text>]
    noltcs-release.py make --old <installed tree> --new <new tree> ...   (one step, no history)
    noltcs-release.py verify --history <folder> --out <release folder> --updater <NoltUpdater[.exe]>...
    noltcs-release.py verify-published --manifest-url <url> [--public-key <base64> | --no-signature-check]
        [--history <folder>]
    noltcs-release.py tree --history <folder> --version <version> --out <new folder>
    noltcs-release.py renew --out <release folder> --signing-key <PEM> [--expires-days N]
    noltcs-release.py keygen --out <folder>

"make" may be left out: options first is the make command.

The history folder holds every released tree: per version a record of every
path (kind, size, SHA-256), and the contents of the files once each, stored
under their SHA-256, so that any older tree can be made again byte for byte
("tree"). "init" records the tree the current installer installs; every
release made with --history records its new tree after the release was made
(and proven, with --updater). A history is checked whole, every stored file
against its SHA-256, before a command works with it.

A release made against the history holds a patch of its own for each older
version (NoltCS-patch-<new>-from-<old>.zip, named in the manifest's "from"
member under that version's text): exactly the files that differ from that
version's tree or that it lacks, and a delete list of exactly what it has and
the new tree lacks or holds as the other kind. Its cumulative patch
(NoltCS-patch-<new>.zip, the manifest's top-level fields) serves every other
tree: every file of the new tree whose bytes differ from the same path in at
least one older tree, or which some older tree lacks, and a delete list of
every path that some older tree has and the new tree lacks or holds as the
other kind, once for a folder, not its contents. The updater removes the
delete list first and then copies the patch.

Names are matched as Windows matches them (simple case folding, trailing dots
and spaces dropped): a path whose spelling changed only in letter case is not
deleted, and the patches carry a folder entry for each folder whose spelling
changed, which the updater renames. A tree path that Windows cannot hold as it
is (a device name, ":", "\\", a trailing dot or space, a control character,
two spellings of one path) is refused.

Files the players' own programs write (noltcs/build.json, ui.json,
last-servers.json, client.log, noltcs/updates/) are neither shipped nor
deleted, and a path that no release ever had is never touched.

"verify" makes every older tree of the history again in a temporary folder,
serves the release on 127.0.0.1 and runs the real updater (under Wine for the
.exe) against each, and against one tree the history does not know; it exits 0
only when every one ends byte for byte equal to the new tree, and reports the
size of each patch. "verify-published" fetches what players get from the
update host and checks it: the signature, every patch's SHA-256 and size, and
with --history the patches' file lists against the release in the history.

The ZIPs are reproducible: entries sorted by path, fixed time stamps and modes.

NoltUpdater.exe (any letter case, at any depth) never goes into a patch and is
never listed for deletion: the updater does not replace itself. A changed one
beside NoltCS.exe is staged instead, as noltcs/next/updater.exe with the record
noltcs/next/updater.json (its SHA-256 and the version it answers to
--self-check: its FileVersion, or --updater-version), which every updater
installs as ordinary files and the new launcher puts in place. verify does what
the launcher does with it and checks that the result is the release's updater;
--updater may be given once for each updater the players have.

Signed updates: "keygen" makes an ECDSA P-256 key pair, writes the private key
as <folder>/noltcs-update-signing.pem (mode 0600) and prints the public key, the
value of NOLTCS_UPDATE_SIGNING_KEY for the build. With --signing-key the tool
also writes manifest.json.sig: the base64 of the raw 64-byte r||s signature
over SHA-256 of manifest.json's exact bytes, verified again before the tool
exits. A build with the public key installs only manifests signed this way,
and refuses one past its "expires" time (--expires-days).
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from noltcs_release.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
