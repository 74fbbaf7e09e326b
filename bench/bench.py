#!/usr/bin/env python3
"""Benchmarks of the project's hot paths against the tools a user would compare
them with, run side by side in one session (./dev bench; not a test).

Every pair runs alternately (project first, then peer first, ...) on the same
warm input, several times; the table shows the medians, their ratio and the
peak memory (largest ru_maxrss of the runs). Ratios from one run are what to
compare: absolute times on a shared machine are noisy.

Under Wine the Windows build is timed against Windows programs run by the
same Wine (7-Zip's 7za.exe, Wine's xcopy) and against floors: small programs
that do only what no extraction or copy can avoid (create the files, or copy
them with CopyFileW) on as many threads as the project's own helpers. Wine
charges for every file far more than Linux does; these rows show what is left
for the project's code once both sides pay that.

Expects built trees: --host (a Release host build with bench/nolt_bench) and,
for the Wine rows, --windows (the windows build with bench/nolt_bench.exe,
bench/nolt_winhttp_loop.exe, bin/NoltCS.exe, bin/NoltUpdater.exe and
bin/nolt_argdump.exe) with WINEPREFIX
set to a ready prefix in which no wineserver runs yet (this script starts the
prefix's server itself, to count its system calls), and --7za (7-Zip's
win/x64/7za.exe, e.g. from the npm package 7zip-bin) for the 7-Zip rows.
"""

import argparse
import http.server
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Run:
    def __init__(self, seconds, rss_kib):
        self.seconds = seconds
        self.rss_kib = rss_kib


TIME = "/usr/bin/time"


def run(argv):
    """One child, wall time and peak memory. The child is started by GNU time:
    Linux carries the peak memory of a process over an exec, so a child forked
    from this (larger) Python process would report Python's."""
    fd, report = tempfile.mkstemp(prefix="nolt-bench-rss-")
    os.close(fd)
    # Errors go to a file, not a pipe: under Wine the program's helper
    # processes (services.exe, ...) inherit the pipe and keep it open.
    with tempfile.TemporaryFile() as err:
        try:
            start = time.monotonic()
            p = subprocess.run([TIME, "-f", "%M", "-o", report] + argv, stdout=subprocess.DEVNULL, stderr=err)
            seconds = time.monotonic() - start
            if p.returncode != 0:
                err.seek(0)
                raise RuntimeError(f"{argv[0]} failed ({p.returncode}): {' '.join(argv)}\n"
                                   + err.read().decode(errors="replace"))
            with open(report) as f:
                rss = int(f.read().split()[-1])
        finally:
            os.remove(report)
    return Run(seconds, rss)


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


# --- a local HTTP server: files of the work folder, the update manifest and the
# server list for the launcher chain. Ephemeral port on 127.0.0.1.

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes = {}      # path -> (content type, bytes)
    files = {}       # path -> file on disk
    slow = {}        # path -> (file on disk, bytes per second): a slow line

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path in self.routes:
            kind, body = self.routes[self.path]
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path in self.slow:
            send_slowly(self, *self.slow[self.path])
            return
        if self.path in self.files:
            path = self.files[self.path]
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            with open(path, "rb") as f:
                self.connection.sendfile(f)
            return
        self.send_error(404)


def send_slowly(handler, path, rate):
    """A file at `rate` bytes per second, in pieces of a tenth of a second;
    a client that goes away ends it."""
    size = os.path.getsize(path)
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(size))
    handler.send_header("Connection", "close")
    handler.end_headers()
    piece = max(1, rate // 10)
    try:
        with open(path, "rb") as f:
            while data := f.read(piece):
                handler.wfile.write(data)
                handler.wfile.flush()
                time.sleep(0.1)
    except (BrokenPipeError, ConnectionResetError):
        pass


def start_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


# --- the pairs

class Row:
    def __init__(self, name, project, peer, project_rss, peer_rss, extra=""):
        self.name, self.project, self.peer = name, project, peer
        self.project_rss, self.peer_rss, self.extra = project_rss, peer_rss, extra


def compare(name, project, peer, runs, before=None, after=None):
    """project and peer: (label, argv or callable returning argv). before(): run
    ahead of every single run (e.g. remove the previous output); after(label):
    run after each one (e.g. check the output)."""
    times = {0: [], 1: []}
    rss = {0: 0, 1: 0}
    for i in range(runs):
        order = (0, 1) if i % 2 == 0 else (1, 0)
        for which in order:
            if before:
                before()
            argv = (project, peer)[which][1]
            r = run(argv() if callable(argv) else argv)
            times[which].append(r.seconds)
            rss[which] = max(rss[which], r.rss_kib)
            if after:
                after((project, peer)[which][0])
    if before:
        before()
    row = Row(f"{name}: {project[0]} vs {peer[0]}", statistics.median(times[0]), statistics.median(times[1]),
              rss[0], rss[1])
    print(f"  {row.name}: {row.project:.3f} s vs {row.peer:.3f} s", flush=True)
    return row


def print_table(rows):
    head = ("operation", "project", "peer", "ratio", "peak MiB (project/peer)")
    lines = []
    for r in rows:
        if r.peer > 0:
            peer, ratio, mem = f"{r.peer:.3f} s", f"{r.project / r.peer:.2f}x", f"{r.project_rss / 1024:.1f} / {r.peer_rss / 1024:.1f}"
        else:
            peer, ratio, mem = "-", "-", f"{r.project_rss / 1024:.1f}"
        lines.append((r.name, f"{r.project:.3f} s", peer, ratio, mem + (f"  {r.extra}" if r.extra else "")))
    widths = [max(len(head[c]), *(len(l[c]) for l in lines)) for c in range(4)]
    fmt = lambda cols: "  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(cols[:4])) + "  " + cols[4]
    print(fmt(head))
    print("-" * (sum(widths) + 8 + len(head[4])))
    for l in lines:
        print(fmt(l))
    print("ratio: project's median time / peer's (below 1.00x the project is faster). \"under Wine\": both sides"
          " run by the same Wine, peers and floors alike.")


def count_syscalls(argv, out, check=True):
    """Total system calls of argv and its children (strace -f -c). check=False
    for a peer that may call a run over empty input a failure."""
    subprocess.run(["strace", "-f", "-c", "-o", out] + argv, check=check,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return strace_total(out)


def strace_total(out):
    """The number of calls in an strace -c summary."""
    with open(out) as f:
        text = f.read()
    for line in text.splitlines():
        cols = line.split()
        if cols and cols[-1] == "total":  # % time, seconds, usecs/call, calls, [errors,] total
            return int(cols[3])
    raise RuntimeError("cannot read the strace summary:\n" + text)


class WineServer:
    """The prefix's wineserver, started here in the foreground and kept up
    between the runs (-p): each run then starts only its own process, and the
    server's system calls during one run are counted by attaching to it."""

    def __init__(self):
        self.proc = subprocess.Popen(["wineserver", "-f", "-p"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Ready once it listens on its socket; a client started before that
        # would start a server of its own.
        deadline = time.monotonic() + 20
        while not self.listening():
            if self.proc.poll() is not None:
                raise RuntimeError("wineserver ended at once: does a server already run for this prefix?")
            if time.monotonic() > deadline:
                raise RuntimeError("wineserver did not start listening")
            time.sleep(0.02)
        # The first program of a fresh server boots the prefix, and the
        # services it starts would keep that program's output open: boot it
        # here, with the streams on /dev/null.
        subprocess.run(["wineboot"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    def listening(self):
        fds = f"/proc/{self.proc.pid}/fd"
        try:
            return any(os.readlink(os.path.join(fds, fd)).startswith("socket:") for fd in os.listdir(fds))
        except OSError:
            return False

    def count_syscalls(self, argv, out, check=True):
        """System calls of argv (with its children) and of the server while it
        runs: (client, server)."""
        server_out = out + ".server"
        tracer = subprocess.Popen(["strace", "-c", "-o", server_out, "-p", str(self.proc.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            line = tracer.stderr.readline()  # "strace: Process <pid> attached"
            if "attached" not in line:
                raise RuntimeError("strace cannot attach to the wineserver: " + line)
            client = count_syscalls(argv, out, check)
        finally:
            tracer.send_signal(signal.SIGINT)  # detaches and writes the summary
            tracer.wait()
        return client, strace_total(server_out)

    def stop(self):
        """Ends the prefix's processes and the server."""
        subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def tree_check(tree, out):
    """after() for a run that makes a copy of tree in out: the same files with
    the same sizes (the contents are the tests' business)."""
    def listing(root):
        found = {}
        for folder, _, names in os.walk(root):
            for n in names:
                path = os.path.join(folder, n)
                found[os.path.relpath(path, root)] = os.path.getsize(path)
        return found

    want = listing(tree)

    def check(label):
        got = listing(out)
        if got != want:
            raise RuntimeError(f"{label} left {len(got)} files of {sum(got.values())} bytes in {out}, "
                               f"expected {len(want)} files of {sum(want.values())} bytes")
    return check


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True, help="host Release build folder")
    ap.add_argument("--windows", help="windows build folder (Wine rows)")
    ap.add_argument("--7za", dest="sevenzip", help="7-Zip's Windows 7za.exe (peer under Wine)")
    ap.add_argument("--quick", action="store_true", help="small inputs, fewer runs")
    ap.add_argument("--runs", type=int)
    ap.add_argument("--work", help="parent of the temporary folder (default: the system's)")
    args = ap.parse_args()

    entries, megabytes, big_mib = (3000, 290, 1024) if not args.quick else (600, 30, 128)
    runs = args.runs or (5 if not args.quick else 3)
    host = os.path.join(args.host, "bench", "nolt_bench")
    win = os.path.join(args.windows, "bench", "nolt_bench.exe") if args.windows else None
    for tool in ("unzip", "bsdtar", "openssl", "curl", "cp", TIME):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is missing")

    # Stopped from outside: clean up as on every other way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
    work = tempfile.mkdtemp(prefix="nolt-bench-", dir=args.work)
    server = None
    wine_server = None
    try:
        print(f"load before: {load()}  ({os.cpu_count()} CPUs)")
        print(f"work folder: {work}")
        archive = os.path.join(work, "base.zip")
        print(f"generating: archive of {megabytes} MiB content in {entries} entries, "
              f"a {big_mib} MiB file ...", flush=True)
        run([host, "gen", archive, str(entries), str(megabytes)])
        tree = os.path.join(work, "tree")
        run([host, "extract", archive, tree])
        nfiles = sum(len(f) for _, _, f in os.walk(tree))
        big = os.path.join(work, "big.bin")
        with open("/dev/urandom", "rb") as src, open(big, "wb") as dst:
            for _ in range(big_mib):
                dst.write(src.read(1 << 20))
        for path in (archive, big):
            with open(path, "rb") as f:  # same warm cache for every tool
                while f.read(1 << 24):
                    pass
        archive_mib = os.path.getsize(archive) / 1048576
        print(f"archive {archive_mib:.1f} MiB, tree of {nfiles} files; {runs} runs per pair", flush=True)

        server, base = start_server()
        Handler.files["/big.bin"] = big

        out = os.path.join(work, "out")
        clear = lambda: shutil.rmtree(out, ignore_errors=True)
        got = os.path.join(work, "got.bin")

        def clear_file():
            if os.path.exists(got):
                os.remove(got)

        rows = []
        same = tree_check(tree, out)
        print("running:", flush=True)
        rows.append(compare("extraction", ("unzipRaw", [host, "extract", archive, out]),
                            ("unzip -q", ["unzip", "-q", "-o", archive, "-d", out]), runs, clear, same))

        def bsdtar():
            os.makedirs(out, exist_ok=True)
            return ["bsdtar", "-xf", archive, "-C", out]

        rows.append(compare("extraction", ("unzipRaw", [host, "extract", archive, out]), ("bsdtar", bsdtar), runs,
                            clear, same))
        rows.append(compare("SHA-256 of the big file", ("fileSHA256", [host, "sha256", big]),
                            ("openssl dgst", ["openssl", "dgst", "-sha256", big]), runs))
        rows.append(compare("tree copy", ("installTree", [host, "copytree", tree, out]),
                            ("cp -r", ["cp", "-r", tree, out]), runs, clear, same))
        rows.append(compare("download of the big file", ("downloadFile", [host, "download", base + "/big.bin", got]),
                            ("curl -o", ["curl", "-s", "-o", got, base + "/big.bin"]), runs, clear_file))

        notes = []
        # An update of many changed files over their installed older versions.
        apply_files, apply_mib = (1500, 204) if not args.quick else (300, 40)
        watches = 3 if not args.quick else 1  # runs watched for the updater's phases
        print(f"generating: a patch of {apply_files} changed files ({apply_mib} MiB) and the installed tree of "
              f"their older versions ...", flush=True)
        case = ApplyCase(work, host, base, apply_files, apply_mib)
        print(f"patch {os.path.getsize(case.patch) / 1048576:.1f} MiB, {case.unpacked / 1048576:.1f} MiB unpacked",
              flush=True)
        apply_rows, apply_notes = apply_host(case, args.host, runs, watches, work)
        rows += apply_rows
        notes += apply_notes
        if win:
            wine_server = WineServer()
            side = WineSide(win, args.sevenzip, host, out)
            run(side.ours("sha256", archive))  # warms the prefix up
            empty, empty_tree = empty_inputs(work)
            # What starting a program costs under Wine (its own start-up above
            # all), against the host: every row below pays it on both sides.
            rows.append(compare("start-up (empty archive)", ("Windows build (Wine)", side.ours("extract", empty, out)),
                                ("host build", [host, "extract", empty, out]), runs, clear))
            # The Wine rows: the same Wine runs both sides. The floors do only
            # what no extraction or copy can avoid, on as many threads as the
            # project's helpers: "files alone" creates the archive's files with
            # their sizes from memory (the extraction can beat it: its own
            # thread adds the large files and the folders while the helpers
            # write); "CopyFileW" walks the tree and copies each file with the
            # system's own copy.
            pairs = [("extraction under Wine", "unzipRaw", "7za x", archive, same),
                     ("extraction under Wine", "unzipRaw", side.files_alone, archive, same),
                     ("tree copy under Wine", "installTree", "xcopy /e /i /q", tree, same),
                     ("tree copy under Wine", "installTree", side.copy_floor, tree, same),
                     ("SHA-256 of the big file under Wine", "fileSHA256", "7za h -scrcSHA256", big, None)]
            for name, project, peer, source, check in pairs:
                if peer in side.commands:
                    rows.append(compare(name, (project, side.commands[project](source)),
                                        (peer, side.commands[peer](source)), runs, clear, check))
            if not args.sevenzip:
                notes.append("(no --7za: the rows against 7-Zip are left out)")
            apply_rows, apply_notes = apply_wine(case, args.windows, side, args.sevenzip, runs, watches)
            rows += apply_rows
            notes += apply_notes
            download, download_notes = download_rows(side, args.windows, work, base, runs)
            rows += download
            notes += download_notes
            rows.append(chain(args.windows, work, base, runs))
            rows += start_to_game(args.windows, work, base, runs, args.quick)
            if shutil.which("strace"):
                notes += syscalls(wine_server, side, host, work, archive, tree, empty, empty_tree, out, nfiles)

        print(f"\nload after: {load()}\n")
        print_table(rows)
        for n in notes:
            print(n)
    finally:
        if server:
            server.shutdown()
        if wine_server:
            wine_server.stop()
        shutil.rmtree(work, ignore_errors=True)


def empty_inputs(work):
    empty = os.path.join(work, "empty.zip")
    with open(empty, "wb") as f:  # an empty archive: the end record alone
        f.write(b"PK\x05\x06" + b"\0" * 18)
    empty_tree = os.path.join(work, "empty-tree")
    os.makedirs(empty_tree, exist_ok=True)
    return empty, empty_tree


class WineSide:
    """The commands run under Wine, by label: each a function from its input
    (an archive, a tree or a file, as a host path) to the argv."""

    def __init__(self, win, sevenzip, host, out):
        self.wine = shutil.which("wine") or "wine"
        self.win = win
        threads = int(subprocess.run([host, "threads"], check=True, capture_output=True, text=True).stdout)
        self.threads = threads
        self.files_alone = f"files alone ({threads} threads)"
        self.copy_floor = f"CopyFileW ({threads} threads)"
        w = wine_path
        self.commands = {
            "unzipRaw": lambda src: self.ours("extract", src, out),
            self.files_alone: lambda src: self.ours("files", src, out, threads),
            "installTree": lambda src: self.ours("copytree", src, out),
            self.copy_floor: lambda src: self.ours("copyfiles", src, out, threads),
            "fileSHA256": lambda src: self.ours("sha256", src),
        }
        self.project = set(self.commands)  # nolt_bench.exe: the project's own and the floors
        self.commands["xcopy /e /i /q"] = lambda src: [self.wine, "xcopy", "/e", "/i", "/q", w(src), w(out)]
        if sevenzip:
            self.commands["7za x"] = lambda src: [self.wine, sevenzip, "x", "-y", "-bso0", "-bsp0", "-o" + w(out),
                                                  w(src)]
            self.commands["7za h -scrcSHA256"] = lambda src: [self.wine, sevenzip, "h", "-scrcSHA256", w(src)]

    def ours(self, op, *paths):
        """nolt_bench.exe op with host paths (and numbers) as Windows arguments."""
        return [self.wine, self.win, op] + [wine_path(p) if isinstance(p, str) else str(p) for p in paths]


def syscalls(wine_server, side, host, work, archive, tree, empty, empty_tree, out, nfiles):
    """System calls per extracted / copied file: a run over the full input
    minus a run over an empty input, divided by the number of files. Under
    Wine the wineserver's calls while the program runs are counted too: every
    file costs it a few round trips, and its share is nearly as large as the
    program's own."""
    trace = os.path.join(work, "strace.txt")

    def per_file(count, full, none):
        shutil.rmtree(out, ignore_errors=True)
        total = count(full)
        shutil.rmtree(out, ignore_errors=True)
        base = count(none)
        shutil.rmtree(out, ignore_errors=True)
        return total, base

    lines = ["", f"system calls per file (strace -f -c, a run minus a run over empty input, {nfiles} files):",
             "  Windows build under Wine, client + server (the program with its children + the wineserver):"]
    for label, full, none in (("unzipRaw", archive, empty), ("7za x", archive, empty),
                              (side.files_alone, archive, empty), ("installTree", tree, empty_tree),
                              ("xcopy /e /i /q", tree, empty_tree), (side.copy_floor, tree, empty_tree)):
        if label not in side.commands:
            continue
        # A peer may call a run over empty input a failure; the project's runs must succeed.
        check = label in side.project
        count = lambda src: wine_server.count_syscalls(side.commands[label](src), trace, check)
        (client, server), (client0, server0) = per_file(count, full, none)
        c, s = (client - client0) / nfiles, (server - server0) / nfiles
        lines.append(f"    {label}: {c + s:.1f} = {c:.1f} + {s:.1f}  "
                     f"({client} + {server} in all, {client0} + {server0} for nothing)")
    counts = []
    for op, full, none in (("extract", archive, empty), ("files", archive, empty), ("copytree", tree, empty_tree)):
        total, base = per_file(lambda src: count_syscalls([host, op, src, out], trace), full, none)
        counts.append(f"{op} {(total - base) / nfiles:.1f} ({total} in all, {base} for nothing)")
    lines.append("  host build: " + "; ".join(counts))
    return lines


DOWNLOAD_BYTES = 51 * 1000 * 1000  # a patch of 1,500 files, as a ZIP
DOWNLOAD_GOAL = 1.25


def download_rows(side, windows, work, base, runs):
    """The download under Wine: the installer's downloadFile (no time limit)
    and the updater's downloadPatch (its 900 s limit, so every read waits on
    the deadline) against a plain WinHTTP loop reading 1 MiB at a time
    (bench/winhttp_loop.cpp), 51 MB over loopback from the same server.
    Returns the rows and the lines with the ratios against the goal."""
    loop = os.path.join(windows, "bench", "nolt_winhttp_loop.exe")
    if not os.path.exists(loop):
        return [], [f"(no {loop}: the download rows are left out)"]
    source = os.path.join(work, "download.bin")
    with open("/dev/urandom", "rb") as src, open(source, "wb") as dst:
        left = DOWNLOAD_BYTES
        while left:
            left -= dst.write(src.read(min(left, 1 << 20)))
    Handler.files["/download.bin"] = source
    url = base + "/download.bin"
    got = os.path.join(work, "download-got.bin")

    def clear():
        if os.path.exists(got):
            os.remove(got)

    def same(label):
        if os.path.getsize(got) != DOWNLOAD_BYTES:
            raise RuntimeError(f"{label} left {os.path.getsize(got)} bytes, expected {DOWNLOAD_BYTES}")

    peer = ("WinHTTP loop, 1 MiB reads", [side.wine, loop, url, wine_path(got)])
    rows = [compare("download 51 MB under Wine", (label, [side.wine, side.win, op, url, wine_path(got)]), peer, runs,
                    clear, same)
            for label, op in (("downloadFile", "download"), ("downloadPatch", "patch"))]
    lines = [f"download goal: at most {DOWNLOAD_GOAL:.2f}x the plain WinHTTP loop; "
             + "; ".join(f"{r.name.split(': ')[1].split(' vs ')[0]} {r.project / r.peer:.2f}x" for r in rows)]
    return rows, lines


def chain(windows, work, base, runs):
    """NoltCS.exe -> NoltUpdater.exe (nothing to update) -> NoltCS.exe -> a
    stand-in game, under Wine: time from the start until the game has recorded
    its start."""
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "noltcs"))
    os.makedirs(os.path.join(root, "cstrike"))
    bin_dir = os.path.join(windows, "bin")
    for exe in ("NoltCS.exe", "NoltUpdater.exe"):
        shutil.copy(os.path.join(bin_dir, exe), os.path.join(root, exe))
    game = os.path.join(root, "cstrike.exe")
    shutil.copy(os.path.join(bin_dir, "nolt_argdump.exe"), game)
    version = "0.7.0"
    Handler.routes["/noltcs/manifest.json"] = ("application/json", json.dumps({
        "schema": 1, "product": "NoltCS 1.6", "channel": "stable", "version": version,
        "patch_url": base + "/patch.zip", "sha256": "0" * 64}).encode())
    Handler.routes["/api/servers"] = ("application/json", json.dumps([
        {"name": "Bench", "host": "127.0.0.1", "port": 27015, "mode": "csdm", "online": True,
         "map_name": "de_dust2", "players": 1, "max_players": 32}]).encode())
    records = {
        "update.json": {"manifest_url": base + "/noltcs/manifest.json", "channel": "stable", "auto_update": True,
                        "timeout_seconds": 6},
        "api.json": {"base_url": base + "/api", "servers_endpoint": "/servers", "timeout_seconds": 3},
        "build.json": {"nolt_version": version},
        "ui.json": {"version": version},
    }
    for name, value in records.items():
        with open(os.path.join(root, "noltcs", name), "w") as f:
            json.dump(value, f)
    record = game + ".args.json"
    wine = shutil.which("wine") or "wine"
    times = []
    rss = 0
    for i in range(runs + 1):  # the first run warms the prefix up and is not counted
        if os.path.exists(record):
            os.remove(record)
        start = time.monotonic()
        r = run([wine, os.path.join(root, "NoltCS.exe")])
        deadline = start + 60
        while not os.path.exists(record):
            if time.monotonic() > deadline:
                log = os.path.join(root, "noltcs", "updates", "updater.log")
                text = open(log).read() if os.path.exists(log) else "(no updater log)"
                raise RuntimeError("the launcher chain did not start the game:\n" + text)
            time.sleep(0.005)
        if i > 0:
            times.append(time.monotonic() - start)
            rss = max(rss, r.rss_kib)
    with open(os.path.join(root, "noltcs", "updates", "updater.log")) as f:
        last = f.read().strip().splitlines()[-1]
    if "up to date" not in last:
        raise RuntimeError("the updater did not find the installation up to date: " + last)
    row = Row("launcher chain under Wine: NoltCS -> NoltUpdater -> NoltCS -> game", statistics.median(times), 0.0,
              rss, 0, extra=f"(min {min(times):.3f} s, max {max(times):.3f} s; no peer)")
    print(f"  {row.name}: {row.project:.3f} s", flush=True)
    return row



# --- "apply": an update of many changed files, installed by the updater over
# an installed tree of their older versions, against what the same change
# costs without an updater.

class Inotify:
    """The file events below some folders, with the time each was read, for
    the phase marks of an updater's run (which logs none of its own). Folders
    made while it watches are watched too; every watch takes creations, writes,
    closes after writing, renames and removals. Reading happens on a thread of
    its own, so the times are those of the events to within a few milliseconds."""

    IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO = 0x2, 0x8, 0x40, 0x80
    IN_CREATE, IN_DELETE, IN_Q_OVERFLOW, IN_ISDIR = 0x100, 0x200, 0x4000, 0x40000000
    MASK = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE

    def __init__(self):
        import ctypes
        import ctypes.util
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}    # watch descriptor -> folder
        self.events = []     # (time, mask, path)
        self.overflow = False
        self.lock = threading.Lock()
        r, self.wake = os.pipe()
        self.stop_read = r
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def watch(self, folder, tree=True):
        wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder), self.MASK)
        if wd < 0:
            return
        with self.lock:
            self.folders[wd] = folder
        if tree:  # what was made before the watch took hold
            try:
                for e in os.scandir(folder):
                    if e.is_dir(follow_symlinks=False):
                        self.watch(e.path)
            except OSError:
                pass

    def read(self):
        import select
        import struct
        while True:
            ready, _, _ = select.select([self.fd, self.stop_read], [], [])
            if self.stop_read in ready:
                return
            data = os.read(self.fd, 1 << 20)
            now = time.monotonic()
            at = 0
            while at + 16 <= len(data):
                wd, mask, _, size = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + size].rstrip(b"\0").decode(errors="replace")
                at += 16 + size
                if mask & self.IN_Q_OVERFLOW:
                    self.overflow = True
                    continue
                with self.lock:
                    folder = self.folders.get(wd)
                if folder is None:
                    continue
                path = os.path.join(folder, name) if name else folder
                self.events.append((now, mask, path))
                if mask & self.IN_ISDIR and mask & (self.IN_CREATE | self.IN_MOVED_TO):
                    self.watch(path)

    def close(self):
        os.write(self.wake, b"x")
        self.thread.join()
        for fd in (self.fd, self.stop_read, self.wake):
            os.close(fd)


def apply_phases(events, started, ended, root, stages):
    """The phases of one updater run from its file events: (name, seconds)
    pairs, or None where the marks are not all there. `stages`: folders in
    which the updater's work folder (with its stage) may appear. The marks:
    the kept patch's first event starts the download, its last write ends it;
    the stage's first event ends the digest; the first change in the game tree
    or in the updater's own folder (creations, renames, removals, writes; not
    the preflight's opening for writing, which inotify reports as a close)
    ends the extraction's last write and the plan; the first record written
    (last-update.json, build.json) ends the install; the rest is the records
    and the cleaning up until the program ends."""
    updates = os.path.join(root, "noltcs", "updates")
    records = {os.path.join(root, "noltcs", "build.json"), os.path.join(updates, "last-update.json"),
               os.path.join(updates, "applied.json")}
    names = {"NoltUpdater.exe", "NoltUpdater"}

    def kind(path):
        if any(path.startswith(s + os.sep) for s in stages):
            return "stage"
        if path.startswith(updates + os.sep):
            rest = path[len(updates) + 1:]
            if any(part.startswith("stage") for part in rest.split(os.sep)):
                return "stage"
            if rest.startswith("patch-") and os.sep not in rest:
                return "validator" if ".validator" in rest else "patch"
            if rest == "updater.log":
                return "log"
            if path in records or os.path.dirname(path) == updates and rest.split(".")[0] in (
                    "last-update", "applied"):
                return "record"
            return "updates"
        if path in records or os.path.dirname(path) == os.path.join(root, "noltcs") and \
                os.path.basename(path).startswith("build.json"):
            return "record"
        if path.startswith(os.path.join(root, "noltcs") + os.sep) or os.path.basename(path) in names:
            return "other"
        if path.startswith(root + os.sep):
            return "tree"
        return "other"

    change = Inotify.IN_CREATE | Inotify.IN_MODIFY | Inotify.IN_MOVED_FROM | Inotify.IN_MOVED_TO | Inotify.IN_DELETE
    first_patch = last_patch = first_stage = install = first_record = None
    last_stage = None
    for t, mask, path in events:
        k = kind(path)
        if k == "patch" and first_stage is None:
            first_patch = t if first_patch is None else first_patch
            if mask & (Inotify.IN_MODIFY | Inotify.IN_CLOSE_WRITE | Inotify.IN_CREATE):
                last_patch = t
        elif k == "stage":
            if first_stage is None and first_patch is not None:
                first_stage = t
            if install is None and mask & (Inotify.IN_MODIFY | Inotify.IN_CLOSE_WRITE | Inotify.IN_CREATE):
                last_stage = t
        elif k in ("tree", "updates") and first_stage is not None and install is None and mask & change:
            install = t
        elif k == "record" and install is not None and first_record is None and mask & change:
            first_record = t
    marks = [started, first_patch, last_patch, first_stage, last_stage, install, first_record, ended]
    if any(m is None for m in marks) or marks != sorted(marks):
        return None
    labels = ["start + manifest", "download", "digest", "extraction", "plan + preflight", "backups + install",
              "records + cleanup"]
    return [(labels[i], marks[i + 1] - marks[i]) for i in range(len(labels))]


def phase_line(label, watched):
    """The phases of the watched runs, [(seconds, phases or a reason), ...]:
    each phase's median and its share of the runs' median time."""
    total = statistics.median(seconds for seconds, _ in watched)
    head = f"  {label}, {len(watched)} watched run{'s' if len(watched) > 1 else ''} (median {total:.2f} s): "
    marked = [phases for _, phases in watched if not isinstance(phases, str)]
    if not marked:
        return head + watched[0][1]
    names = [name for name, _ in marked[0]]
    medians = [statistics.median(dict(p)[name] for p in marked) for name in names]
    whole = sum(medians)
    return head + ", ".join(f"{name} {m:.2f} s ({100 * m / whole:.0f}%)" for name, m in zip(names, medians))


def watched_runs(count, argv, root, stages, reset, check, env=None):
    """count watched runs of the updater, each on a fresh installation."""
    out = []
    for _ in range(count):
        reset()
        seconds, phases = observe_apply(argv, root, stages, env)
        check()
        out.append((seconds, phases))
    return out


class ApplyCase:
    """The inputs of the apply rows: the patch (`files` changed files of
    `megabytes` in all, game-like content that deflates to about a quarter),
    the same files' older versions as an installed tree, and the manifest
    naming the patch, served by the bench's HTTP server."""

    OLD, NEW = "0.7.0", "0.7.1"

    def __init__(self, work, host, base, files, megabytes):
        import zipfile
        self.work = os.path.join(work, "apply")
        os.makedirs(self.work)
        self.files = files
        self.patch = os.path.join(self.work, "patch.zip")
        old_zip = os.path.join(self.work, "old.zip")
        # Seed 1 for the new version, 2 for the old: the same names, other sizes.
        run([host, "gen", self.patch, str(files), str(megabytes), "1", "0"])
        run([host, "gen", old_zip, str(files), str(megabytes), "2", "0"])
        self.old = os.path.join(self.work, "old-tree")
        run([host, "extract", old_zip, self.old])
        os.remove(old_zip)
        with zipfile.ZipFile(self.patch) as z:
            self.want = {i.filename: (i.file_size, i.CRC) for i in z.infolist() if not i.is_dir()}
        self.unpacked = sum(size for size, _ in self.want.values())
        with open(self.patch, "rb") as f:  # warm, as every input here
            digest = __import__("hashlib").sha256()
            while chunk := f.read(1 << 24):
                digest.update(chunk)
        self.sha256 = digest.hexdigest()
        Handler.files["/apply/patch.zip"] = self.patch
        Handler.routes["/apply/manifest.json"] = ("application/json", json.dumps({
            "schema": 1, "product": "NoltCS 1.6", "channel": "stable", "version": self.NEW,
            "patch_url": base + "/apply/patch.zip", "sha256": self.sha256,
            "size": os.path.getsize(self.patch), "unpacked_size": self.unpacked}).encode())
        self.manifest_url = base + "/apply/manifest.json"

    def fresh_tree(self, dest, updater=None):
        """dest as an installation of the old version: the old files and,
        for an updater's run, its program and the records naming the old
        version and the manifest."""
        shutil.rmtree(dest, ignore_errors=True)
        subprocess.run(["cp", "-r", self.old, dest], check=True)
        if updater:
            shutil.copy(updater, os.path.join(dest, os.path.basename(updater)))
            os.makedirs(os.path.join(dest, "noltcs"))
            for name, value in (("update.json", {"manifest_url": self.manifest_url, "channel": "stable",
                                                 "auto_update": True, "timeout_seconds": 30}),
                                ("build.json", {"nolt_version": self.OLD})):
                with open(os.path.join(dest, "noltcs", name), "w") as f:
                    json.dump(value, f)
        # The copy's bytes (and the last run's) on the disk before the next
        # run: no run pays for another's write-back.
        subprocess.run(["sync", "-f", dest], check=True)

    def check(self, label, dest, crc=True, updater=False):
        """dest holds the new version of every file (sizes, and the patch's
        CRC-32 where crc is set) and nothing else of the game tree's."""
        import zlib
        got = {}
        for folder, _, names in os.walk(os.path.join(dest, "cstrike")):
            for n in names:
                path = os.path.join(folder, n)
                got[os.path.relpath(path, dest).replace(os.sep, "/")] = os.path.getsize(path)
        sizes = {name: size for name, (size, _) in self.want.items()}
        if got != sizes:
            wrong = sorted(set(got.items()) ^ set(sizes.items()))[:3]
            raise RuntimeError(f"{label} left {len(got)} files in {dest}, expected {len(sizes)}: e.g. {wrong}")
        if crc:
            for name, (_, want) in self.want.items():
                value = 0
                with open(os.path.join(dest, name), "rb") as f:
                    while chunk := f.read(1 << 20):
                        value = zlib.crc32(chunk, value)
                if value != want:
                    raise RuntimeError(f"{label}: {name} in {dest} does not hold the new version")
        if updater:
            with open(os.path.join(dest, "noltcs", "build.json")) as f:
                version = json.load(f).get("nolt_version")
            log = os.path.join(dest, "noltcs", "updates", "updater.log")
            last = open(log, encoding="utf-8", errors="replace").read().strip().splitlines()[-1:] \
                if os.path.exists(log) else []
            if version != self.NEW or not last or "update installed: " + self.NEW not in last[0]:
                raise RuntimeError(f"{label} did not install {self.NEW}: build.json {version}, log {last}")


def observe_apply(argv, root, stages, env=None):
    """One updater run watched by inotify: (seconds, phases)."""
    watcher = Inotify()
    try:
        watcher.watch(root)
        for folder in stages:
            os.makedirs(folder, exist_ok=True)
            watcher.watch(folder)
        start = time.monotonic()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        end = time.monotonic()
        time.sleep(0.05)  # the last events read
    finally:
        watcher.close()
    if watcher.overflow:
        return end - start, "(no phase marks: more file events than inotify could queue)"
    phases = apply_phases(sorted(watcher.events), start, end, root, stages)
    return end - start, phases or "(no phase marks: the updater's folders did not show every phase)"


def apply_host(case, host_build, runs, watches, work):
    """The host updater (Release) over the same inputs: its time against
    unzip + cp -r, its phases, and its flushes per file."""
    updater = os.path.join(host_build, "bin", "NoltUpdater")
    if not os.path.exists(updater):
        updater = os.path.join(host_build, "updater", "NoltUpdater")
    root = os.path.join(case.work, "host-root")
    peer_tree = os.path.join(case.work, "host-peer")
    stage = os.path.join(case.work, "host-peer-stage")
    temp = os.path.join(case.work, "host-temp")  # the updater's temporary folder (TMPDIR)
    os.makedirs(temp, exist_ok=True)
    argv = ["env", "TMPDIR=" + temp, updater, "--root", root]
    peer = ["sh", "-c", f"unzip -q -o {shlex.quote(case.patch)} -d {shlex.quote(stage)}"
                        f" && cp -r {shlex.quote(stage)}/. {shlex.quote(peer_tree)}"]
    case.fresh_tree(root, updater)
    case.fresh_tree(peer_tree)

    def after(label):
        if label == "NoltUpdater":
            case.check(label, root, updater=True)
            case.fresh_tree(root, updater)
        else:
            case.check(label, peer_tree)
            shutil.rmtree(stage, ignore_errors=True)
            case.fresh_tree(peer_tree)

    name = f"apply {case.files:,} files (host)"
    rows = [compare(name, ("NoltUpdater", argv), ("unzip -o + cp -r", peer), runs, None, after)]
    watched = watched_runs(watches, argv, root, [temp], lambda: case.fresh_tree(root, updater),
                           lambda: case.check("NoltUpdater (watched)", root, crc=False, updater=True),
                           env=dict(os.environ, TMPDIR=temp))
    notes = [phase_line("host NoltUpdater", watched)]
    if shutil.which("strace"):
        case.fresh_tree(root, updater)
        trace = os.path.join(work, "strace-flush.txt")
        subprocess.run(["strace", "-f", "-c", "-o", trace, "-e", "trace=fsync,fdatasync,sync_file_range,sync,syncfs"]
                       + argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        case.check("NoltUpdater (traced)", root, crc=False, updater=True)
        calls = flush_calls(trace)
        total = sum(calls.values())
        detail = ", ".join(f"{n} {c}" for n, c in sorted(calls.items())) or "none"
        notes.append(f"  host NoltUpdater flushes: {total} for {case.files:,} files = {total / case.files:.2f} per file"
                     f" ({detail})")
    notes.append(next_start("host NoltUpdater", case, argv, root, updater, max(1, watches),
                            env=dict(os.environ, TMPDIR=temp)))
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(peer_tree, ignore_errors=True)
    return rows, notes


def next_start(label, case, argv, root, updater, count, env=None):
    """The start after an update, which settles it (reads every installed file
    back against its size and CRC-32, here from the system's cache), against a
    start with nothing to settle: a note with both medians."""
    settling, plain = [], []
    log = os.path.join(root, "noltcs", "updates", "updater.log")
    for _ in range(count):
        case.fresh_tree(root, updater)
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        subprocess.run(["sync", "-f", root], check=True)
        for times in (settling, plain):
            start = time.monotonic()
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            times.append(time.monotonic() - start)
        text = open(log, encoding="utf-8", errors="replace").read()
        if "update settled: " + case.NEW not in text:
            raise RuntimeError(f"{label}: the next start did not settle the update ({log})")
    shutil.rmtree(root, ignore_errors=True)
    return (f"  {label}, the next start: {statistics.median(settling):.2f} s while it settles the update"
            f" ({case.files:,} files read back), {statistics.median(plain):.2f} s with nothing to settle"
            f" (medians of {count})")


def flush_calls(trace):
    """Calls per system call name in an strace -c summary."""
    calls = {}
    with open(trace) as f:
        for line in f:
            cols = line.split()
            if len(cols) >= 5 and cols[-1] not in ("total", "syscall") and cols[3].isdigit():
                calls[cols[-1]] = int(cols[3])
    return calls


def apply_wine(case, windows, side, sevenzip, runs, watches):
    """NoltUpdater.exe under Wine over the installed tree, against 7za x of
    the patch + xcopy over a copy of the tree, and against the floor (the
    patch's files written over the tree by nolt_bench.exe, nothing else)."""
    updater = os.path.join(windows, "bin", "NoltUpdater.exe")
    root = os.path.join(case.work, "wine-root")
    peer_tree = os.path.join(case.work, "wine-peer")
    stage = os.path.join(case.work, "wine-peer-stage")
    floor_tree = os.path.join(case.work, "wine-floor")
    w = wine_path
    argv = [side.wine, os.path.join(root, "NoltUpdater.exe"), "--root", w(root)]
    case.fresh_tree(root, updater)
    trees = {"NoltUpdater.exe": root}
    rows = []
    floor = side.files_alone.replace("files alone", "files written over the tree")
    peers = [(floor, side.ours("files", case.patch, floor_tree, int(side.threads)), floor_tree)]
    if sevenzip:
        peer = ["sh", "-c", " ".join(shlex.quote(a) for a in [side.wine, sevenzip, "x", "-y", "-bso0", "-bsp0",
                                                                "-o" + w(stage), w(case.patch)])
                + " && " + " ".join(shlex.quote(a) for a in [side.wine, "xcopy", "/e", "/y", "/q", w(stage),
                                                              w(peer_tree)])]
        peers.insert(0, ("7za x + xcopy /e /y /q", peer, peer_tree))
    name = f"apply {case.files:,} files under Wine"
    for label, peer_argv, tree in peers:
        trees[label] = tree
        case.fresh_tree(tree)

        def after(which):
            if which == "NoltUpdater.exe":
                case.check(which, root, updater=True)
                case.fresh_tree(root, updater)
            else:
                case.check(which, trees[which], crc=not which.startswith("files written"))
                shutil.rmtree(stage, ignore_errors=True)
                case.fresh_tree(trees[which])

        rows.append(compare(name, ("NoltUpdater.exe", argv), (label, peer_argv), runs, None, after))
        shutil.rmtree(tree, ignore_errors=True)
    temp = wine_temp(side.wine)
    watched = watched_runs(watches, argv, root, [temp] if temp else [], lambda: case.fresh_tree(root, updater),
                           lambda: case.check("NoltUpdater.exe (watched)", root, crc=False, updater=True))
    notes = [phase_line("NoltUpdater.exe under Wine", watched),
             next_start("NoltUpdater.exe under Wine", case, argv, root, updater, max(1, watches))]
    return rows, notes


def wine_temp(wine):
    """The prefix's temporary folder as a host path ("" when Wine does not say)."""
    p = subprocess.run([wine, "cmd", "/c", "echo %TEMP%"], capture_output=True, text=True)
    windows = p.stdout.strip().splitlines()[-1:] if p.returncode == 0 else []
    if not windows:
        return ""
    u = subprocess.run(["winepath", "-u", windows[0]], capture_output=True, text=True)
    return u.stdout.strip().rstrip("/") if u.returncode == 0 else ""
def start_to_game(windows, work, base, runs, quick):
    """The time from starting NoltCS.exe under Wine until the stand-in game has
    recorded its start, against starting the game directly: with no update,
    with a small update installed on the way, and with a large optional update
    on a slow line (which goes on downloading in the background: the start
    waits only the foreground time of the build, 5 s by default). Each start
    gets a fresh copy of an installation at 0.7.0."""
    import zipfile
    import hashlib

    bin_dir = os.path.join(windows, "bin")
    wine = shutil.which("wine") or "wine"
    template = os.path.join(work, "start-template")
    shutil.rmtree(template, ignore_errors=True)
    os.makedirs(os.path.join(template, "noltcs"))
    os.makedirs(os.path.join(template, "cstrike"))
    for exe in ("NoltCS.exe", "NoltUpdater.exe"):
        shutil.copy(os.path.join(bin_dir, exe), os.path.join(template, exe))
    shutil.copy(os.path.join(bin_dir, "nolt_argdump.exe"), os.path.join(template, "cstrike.exe"))
    records = {
        "api.json": {"base_url": base + "/api", "servers_endpoint": "/servers", "timeout_seconds": 3},
        "build.json": {"nolt_version": "0.7.0"},
        "ui.json": {"version": "0.7.0"},
    }
    for name, value in records.items():
        with open(os.path.join(template, "noltcs", name), "w") as f:
            json.dump(value, f)

    def patch(name, mib):
        path = os.path.join(work, name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            z.writestr("cstrike/" + name + ".bin", os.urandom(mib << 20))
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        return path, digest, os.path.getsize(path)

    large_mib, rate = (12, 1 << 20) if quick else (48, 1 << 20)
    cases = [("no update", "0.7.0", None, None), ("small update (1 MiB patch)", "0.7.1", patch("small", 1), None),
             (f"large optional update ({large_mib} MiB at {rate >> 20} MiB/s)", "0.7.1", patch("large", large_mib),
              rate)]
    rows = []
    for n, (label, version, made, slow) in enumerate(cases):
        manifest = {"schema": 1, "channel": "stable", "version": version, "patch_url": base + "/start/none.zip",
                    "sha256": "0" * 64}
        if made:
            path, digest, size = made
            manifest.update(patch_url=f"{base}/start/{n}.zip", sha256=digest, size=size,
                            unpacked_size=size, required=False)
            if slow:
                Handler.slow[f"/start/{n}.zip"] = (path, slow)
            else:
                Handler.files[f"/start/{n}.zip"] = path
        Handler.routes[f"/start/{n}.json"] = ("application/json", json.dumps(manifest).encode())

        def fresh(i):
            root = os.path.join(work, f"start-{n}-{i}")
            shutil.rmtree(root, ignore_errors=True)
            shutil.copytree(template, root)
            with open(os.path.join(root, "noltcs", "update.json"), "w") as f:
                json.dump({"manifest_url": f"{base}/start/{n}.json", "timeout_seconds": 6}, f)
            return root

        def until_game(root, argv):
            record = os.path.join(root, "cstrike.exe.args.json")
            start = time.monotonic()
            r = run(argv)
            while not os.path.exists(record):
                if time.monotonic() > start + 120:
                    log = os.path.join(root, "noltcs", "updates", "updater.log")
                    text = open(log).read() if os.path.exists(log) else "(no updater log)"
                    raise RuntimeError(f"{label}: the game was not started:\n" + text)
                time.sleep(0.005)
            return time.monotonic() - start, r.rss_kib

        times = {0: [], 1: []}
        rss = {0: 0, 1: 0}
        for i in range(runs + 1):  # the first round warms up and is not counted
            for which in ((0, 1) if i % 2 == 0 else (1, 0)):
                root = fresh(i)
                exe = "NoltCS.exe" if which == 0 else "cstrike.exe"
                seconds, kib = until_game(root, [wine, os.path.join(root, exe)])
                if which == 0:
                    log = open(os.path.join(root, "noltcs", "updates", "updater.log")).read()
                    want = "up to date" if not made else ("update downloading" if slow else "update installed")
                    if want not in log and not (slow and "update available" in log):
                        raise RuntimeError(f"{label}: unexpected updater log:\n{log}")
                    if slow:
                        # The background download of this start is not wanted any more.
                        subprocess.run([wine, "taskkill", "/f", "/im", "NoltUpdater.exe"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if i > 0:
                    times[which].append(seconds)
                    rss[which] = max(rss[which], kib)
                shutil.rmtree(root, ignore_errors=True)
        row = Row(f"NoltCS.exe to the game under Wine, {label}: NoltCS.exe vs the game directly",
                  statistics.median(times[0]), statistics.median(times[1]), rss[0], rss[1])
        print(f"  {row.name}: {row.project:.3f} s vs {row.peer:.3f} s", flush=True)
        rows.append(row)
    return rows


if __name__ == "__main__":
    main()
