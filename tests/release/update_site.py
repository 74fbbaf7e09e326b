"""The update host and the updater for the release tool's tests: a static
host on 127.0.0.1 serving a folder, and one run of the real updater."""

import http.server
import os
import shutil
import subprocess
import threading


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Site:
    """A static update host on 127.0.0.1 serving a folder: patches under
    /noltcs/patches, the manifest and its signature under /noltcs."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "noltcs", "patches"), exist_ok=True)
        handler = lambda *a, **k: QuietHandler(*a, directory=folder, **k)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.base_url = self.url + "/noltcs/patches"
        self.manifest_url = self.url + "/noltcs/manifest.json"

    def publish(self, out):
        """Patches, signature, manifest: the order of a publication."""
        for name in sorted(os.listdir(out)):
            if name.endswith(".zip"):
                shutil.copy(os.path.join(out, name), os.path.join(self.folder, "noltcs", "patches", name))
        for name in ("manifest.json.sig", "manifest.json"):
            target = os.path.join(self.folder, "noltcs", name)
            if os.path.exists(os.path.join(out, name)):
                shutil.copy(os.path.join(out, name), target)
            elif os.path.exists(target):
                os.remove(target)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def run_updater(updater, wine_run, root, timeout=600):
    """Runs the updater once on the installation at root (through the Wine
    runner for the .exe); returns the finished process."""
    if wine_run:
        cmd = [wine_run, updater, "--root", "Z:" + os.path.abspath(root).replace("/", "\\")]
    else:
        cmd = [updater, "--root", root]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
