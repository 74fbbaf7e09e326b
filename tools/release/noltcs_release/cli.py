"""The command line: one subcommand per task of a publisher."""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path
from typing import Any, Callable, Sequence

from .common import MANIFEST_NAME, SIGNATURE_SUFFIX, ReleaseError, json_bytes, plural, warn, write_atomic
from .history import History
from .patch import ReleaseSettings, expiry_text, expiry_time, make_release, sizes_text
from .signing import (generate_key, key_name, load_signing_key, public_key_from_text, public_key_text,
                      sign_manifest)
from .tree import FILE, Record, record_tree
from .verify import check_updater, verify, verify_published

COMMANDS = ("make", "init", "verify", "verify-published", "tree", "renew", "keygen")


def _fail(e: Exception) -> int:
    print("noltcs-release: " + str(e), file=sys.stderr)
    return 1


def _report_problems(problems: list[tuple[str, list[str]]], version: str, updaters: int = 1) -> None:
    # With several updaters a problem is one older version with one of them.
    what = "older version" if updaters == 1 else "run%s of an older version with an updater" % (
        "" if len(problems) == 1 else "s")
    print("NOT VERIFIED: %d %s%s do%s not reach %s:" % (
        len(problems), what, "" if len(problems) == 1 or updaters > 1 else "s",
        "es" if len(problems) == 1 else "", version), file=sys.stderr)
    for old, wrong in problems:
        print("  %s:" % old, file=sys.stderr)
        for w in wrong:
            print("    " + w, file=sys.stderr)


def _warn_replayable(signing: bool, expires_days: int | None) -> None:
    if signing and expires_days is None:
        warn("signed without --expires-days: this manifest never expires, so whoever keeps a copy can serve it "
             "to players again for ever, also after a later release (give --expires-days N)")


def verify_with_each(history: History, out_dir: Path, updaters: list[str], key: Any, wine: str,
                     target: tuple[Path, Record] | None = None) -> list[tuple[str, list[str]]]:
    """verify() with each updater given (one per installer generation still
    in the field); a problem names the updater when there are several."""
    problems: list[tuple[str, list[str]]] = []
    for updater in updaters:
        found = verify(history, out_dir, Path(updater), key, target=target, wine=wine)
        problems += [(label if len(updaters) == 1 else "%s with %s" % (label, updater), wrong)
                     for label, wrong in found]
    return problems


def cmd_make(args: argparse.Namespace) -> int:
    sig_path = None
    history = None
    try:
        if args.updater and not args.history:
            raise ReleaseError("--updater verifies against the history: give --history")
        if args.expires_days is not None and not args.signing_key:
            warn("--expires-days without --signing-key: only updaters built with a key read the expiry time")
        # The key is loaded first, so that a bad key leaves no unsigned release behind.
        key = load_signing_key(args.signing_key) if args.signing_key else None
        _warn_replayable(key is not None, args.expires_days)
        # So is an updater that could not prove it: a refusal after the files
        # are written would leave a release that looks ready to publish.
        for updater in args.updater or []:
            check_updater(Path(updater), public_key_text(key.public_key()) if key is not None else None)
        if args.history:
            history = History.load(args.history)
            history.check_new_version(args.version)
            olds = [(v, history.tree(v)) for v in history.names()]
            keep_out = (Path(args.history),)
        else:
            olds = [(None, record_tree(args.old))]
            keep_out = (Path(args.old),)
        new_record = record_tree(args.new)
        newest = olds[-1] if history is not None else ("the installed tree", olds[-1][1])
        settings = ReleaseSettings(args.version, args.base_url, args.channel, args.required, tuple(args.changelog),
                                   args.zip_name, args.expires_days, args.updater_version)
        made = make_release(olds, Path(args.new), new_record, settings, Path(args.out), keep_out,
                            per_version=args.per_version, newest=(str(newest[0]), newest[1]), force=args.force)
        manifest_path = made.manifest_path
        sig = manifest_path.with_name(manifest_path.name + SIGNATURE_SUFFIX)
        if key is not None:
            sig_path = sign_manifest(manifest_path, key)
        elif sig.exists():
            # A signature of an earlier manifest would only be refused.
            sig.unlink()
            warn("removed the signature of an earlier manifest: %s" % sig)
        c = made.cumulative
        print("patch:    %s (%d files, %d folders, %s; for every version without its own)" % (
            c.path, len(c.plan.files), len(c.plan.folders), sizes_text(c.size)))
        print("delete:   %d entries" % len(c.plan.delete))
        for old, p in made.per_version.items():
            print("from %s: %s (%d files, %d folders, %d deletions, %s)" % (
                old, p.path.name, len(p.plan.files), len(p.plan.folders), len(p.plan.delete), sizes_text(p.size)))
        print("manifest: %s (%d bytes)" % (manifest_path, manifest_path.stat().st_size))
        print("sha256:   %s" % made.manifest["sha256"])
        if "expires" in made.manifest:
            print("expires:  %s (sign a new manifest before then)" % made.manifest["expires"])
        if sig_path:
            print("signature: %s (checked against key %s)" % (sig_path, public_key_text(key.public_key())))
        if history is not None:
            if args.updater:
                problems = verify_with_each(history, Path(args.out), args.updater, key,
                                            target=(Path(args.new), new_record), wine=args.wine)
                if problems:
                    _report_problems(problems, args.version, len(args.updater))
                    print("noltcs-release: %s is not recorded in the history; do not publish this release" %
                          args.version, file=sys.stderr)
                    return 1
            history.record(Path(args.new), args.version, new_record)
            print("history:  %s recorded (%d versions: %s)" % (args.version, len(history.versions),
                                                                ", ".join(history.names())))
    except (ReleaseError, OSError) as e:
        return _fail(e)
    print("publish the ZIPs at %s/" % made.cumulative.url.rsplit("/", 1)[0])
    if sig_path:
        print("then manifest.json.sig, then manifest.json")
    else:
        print("then manifest.json")
    return 0


def cmd_init(args: argparse.Namespace) -> int:
    try:
        if not args.version.strip():
            raise ReleaseError("the version must not be blank")
        record = record_tree(args.tree)
        history = History.create(args.history)
        history.record(Path(args.tree), args.version, record)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    files = sum(1 for e in record.values() if e.kind == FILE)
    print("history:  %s started with %s (%d files, %d bytes)" % (
        args.history, args.version, files, sum(e.size for e in record.values())))
    return 0


def cmd_verify(args: argparse.Namespace) -> int:
    try:
        key = load_signing_key(args.signing_key) if args.signing_key else None
        history = History.load(args.history)
        problems = verify_with_each(history, Path(args.out), args.updater, key, wine=args.wine)
        version = json.loads((Path(args.out) / MANIFEST_NAME).read_text(encoding="utf-8"))["version"]
    except (ReleaseError, OSError, ValueError, KeyError) as e:
        return _fail(e)
    if problems:
        _report_problems(problems, version, len(args.updater))
        return 1
    print("verified: every older version of the history reaches %s" % version)
    return 0


def cmd_verify_published(args: argparse.Namespace) -> int:
    try:
        public = public_key_from_text(args.public_key) if args.public_key else None
        history = History.load(args.history) if args.history else None
        problems = verify_published(args.manifest_url, public, history, args.timeout,
                                    check_signature=not args.no_signature_check)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    if problems:
        print("NOT AS RELEASED:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print("published: players get this release as made")
    return 0


def cmd_tree(args: argparse.Namespace) -> int:
    try:
        history = History.load(args.history)
        history.rebuild(args.version, Path(args.out))
    except (ReleaseError, OSError) as e:
        return _fail(e)
    record = history.tree(args.version)
    print("tree:     %s of %s written to %s (%s, %d bytes)" % (
        args.version, args.history, args.out, plural(sum(1 for e in record.values() if e.kind == FILE), "file"),
        sum(e.size for e in record.values())))
    return 0


def cmd_renew(args: argparse.Namespace) -> int:
    try:
        if args.expires_days is not None and args.expires_days <= 0:
            raise ReleaseError("--expires-days must be at least 1")
        key = load_signing_key(args.signing_key)
        path = Path(args.out) / MANIFEST_NAME
        try:
            manifest = json.loads(path.read_bytes().decode("utf-8"))
        except (OSError, ValueError) as e:
            raise ReleaseError("cannot read %s: %s" % (path, e))
        if not isinstance(manifest, dict) or "version" not in manifest:
            raise ReleaseError("%s is not a manifest" % path)
        if args.expires_days is not None:
            manifest["expires"] = expiry_text(args.expires_days)
            write_atomic(path, json_bytes(manifest))
        elif "expires" not in manifest:
            _warn_replayable(True, None)
        else:
            # Signed again as it is, a manifest past its time is still refused by every updater with a key.
            until = expiry_time(manifest["expires"])
            if until is None or until <= time.time():
                raise ReleaseError("%s %s: signed again as it is, every updater with a key refuses it; give "
                                   "--expires-days N for a new expiry time" % (
                                       path, "expired at %s" % manifest["expires"] if until is not None else
                                       "names an expiry time that is not RFC 3339: %r" % (manifest["expires"],)))
        sig_path = sign_manifest(path, key)
    except (ReleaseError, OSError) as e:
        return _fail(e)
    print("manifest: %s (%s, expires %s)" % (path, manifest["version"], manifest.get("expires", "never")))
    print("signature: %s (key %s)" % (sig_path, key_name(key.public_key())))
    print("publish manifest.json.sig, then manifest.json (the patches stay as they are)")
    return 0


def cmd_keygen(args: argparse.Namespace) -> int:
    try:
        path, public = generate_key(Path(args.out))
    except (ReleaseError, OSError) as e:
        return _fail(e)
    print("private key: %s (mode 0600; keep it offline, whoever has it can sign updates)" % path)
    print("public key:  %s" % public)
    print("build with:  -DNOLTCS_UPDATE_SIGNING_KEY=%s" % public)
    return 0


def _positive_or_zero(text: str) -> int:
    n = int(text)
    if n < 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return n


def build_parser() -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(prog="noltcs-release.py",
                                 description="Make, prove and check NoltCS updates. Without a command, the "
                                             "options are those of make.")
    sub = ap.add_subparsers(dest="command", metavar="command", required=True)

    def command(name: str, handler: Callable[[argparse.Namespace], int], help: str) -> argparse.ArgumentParser:
        p = sub.add_parser(name, help=help, description=help)
        p.set_defaults(handler=handler)
        return p

    p = command("make", cmd_make, "Make the patches and manifest.json of a release.")
    source = p.add_mutually_exclusive_group(required=True)
    source.add_argument("--history", help="the release history: the release brings every recorded version to the "
                                          "new one, and the new tree is recorded")
    source.add_argument("--old", help="tree of the installed version (one step, no history)")
    p.add_argument("--new", required=True, help="tree of the new version")
    p.add_argument("--version", required=True, help="the new version, e.g. 0.7.1")
    p.add_argument("--base-url", required=True, help="where the ZIPs will be served (patch_url is <base URL>/<ZIP name>)")
    p.add_argument("--out", required=True, help="output folder for the ZIPs and manifest.json")
    p.add_argument("--channel", default="stable",
                   help="the manifest's channel (default stable); an updater refuses a manifest of a channel other "
                        "than the one its update.json names (the installer writes stable)")
    p.add_argument("--required", action="store_true", help="a failed install blocks the game start")
    p.add_argument("--changelog", action="append", default=[], metavar="LINE", help="one changelog line (repeatable)")
    p.add_argument("--zip-name", help="file name of the cumulative ZIP (default NoltCS-patch-<version>.zip)")
    p.add_argument("--per-version", type=_positive_or_zero, metavar="N",
                   help="own patches for the N newest older versions only (default: every version of the "
                        "history); the others take the cumulative patch")
    p.add_argument("--force", action="store_true", help="make the release even when nothing changed")
    p.add_argument("--signing-key", metavar="PEM", help="private key (from keygen): also write manifest.json.sig")
    p.add_argument("--expires-days", type=int, metavar="N",
                   help='write "expires" N days ahead: updaters with a key refuse the manifest after it')
    p.add_argument("--updater", action="append", metavar="PROGRAM",
                   help="with --history: verify the release with this updater before recording it (repeatable: "
                        "one for each updater the players have)")
    p.add_argument("--updater-version", metavar="TEXT",
                   help="what the new tree's NoltUpdater.exe answers to --self-check (default: its FileVersion)")
    p.add_argument("--wine", default="wine", help="command that runs a Windows program (default: wine)")

    p = command("init", cmd_init, "Start the release history with the tree the current installer installs.")
    p.add_argument("--history", required=True, help="the history folder (new)")
    p.add_argument("--tree", required=True, help="an installation made by the current NoltCS-Setup.exe")
    p.add_argument("--version", required=True, help="the version it installs, e.g. 0.7.0")

    p = command("verify", cmd_verify, "Run the real updater against every older tree of the history.")
    p.add_argument("--history", required=True)
    p.add_argument("--out", required=True, help="the release folder (manifest.json and the patches)")
    p.add_argument("--updater", required=True, action="append", metavar="PROGRAM",
                   help="NoltUpdater (host build) or NoltUpdater.exe (run under Wine); repeatable: one for each "
                        "updater the players have")
    p.add_argument("--signing-key", metavar="PEM", help="the release's signing key (needed for a signed release)")
    p.add_argument("--wine", default="wine", help="command that runs a Windows program (default: wine)")

    p = command("verify-published", cmd_verify_published, "Check what players get from the update host.")
    p.add_argument("--manifest-url", required=True)
    p.add_argument("--public-key", help="the build's NOLTCS_UPDATE_SIGNING_KEY: the signature must be valid")
    p.add_argument("--no-signature-check", action="store_true",
                   help="accept a signed publication without checking its signature")
    p.add_argument("--history", help="the history folder: the patches must be that release")
    p.add_argument("--timeout", type=float, default=60, help="seconds per request (default 60)")

    p = command("tree", cmd_tree, "Write a recorded version's tree to a folder, byte for byte.")
    p.add_argument("--history", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--out", required=True, help="a folder that does not exist yet, or an empty one")

    p = command("renew", cmd_renew, "Sign a release's manifest again, with a new expiry time or with another key.")
    p.add_argument("--out", required=True, help="the release folder (manifest.json)")
    p.add_argument("--signing-key", required=True, metavar="PEM")
    p.add_argument("--expires-days", type=int, metavar="N",
                   help="the new expiry, N days ahead (without it the manifest stays as it is)")

    p = command("keygen", cmd_keygen, "Make the key pair that signs NoltCS update manifests.")
    p.add_argument("--out", required=True, help="folder for the private key (keep it offline)")
    return ap


def main(argv: Sequence[str] | None = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    # The form without a command, from before there were commands, is make.
    if argv and argv[0].startswith("-") and argv[0] not in ("-h", "--help"):
        argv.insert(0, "make")
    args = build_parser().parse_args(argv)
    return args.handler(args)
