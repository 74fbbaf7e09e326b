#!/usr/bin/env python3
"""A time-stamp authority (RFC 3161) on 127.0.0.1 for the signing test.

timestamp_authority.py <folder> <port file>

Answers every POST with `openssl ts -reply` over the request, signed with
<folder>/tsa.pem and <folder>/tsa.key (serial numbers in <folder>/serial).
Writes the port it listens on to <port file> once it is ready; runs until
it is stopped.
"""
import http.server
import os
import subprocess
import sys
import tempfile

folder, port_file = sys.argv[1:3]
config = os.path.join(folder, "tsa.cnf")
with open(config, "w", encoding="ascii") as f:
    f.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
ess_cert_id_alg = sha256
accuracy = secs:1
""")
with open(os.path.join(folder, "serial"), "w", encoding="ascii") as f:
    f.write("01\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            query, reply = os.path.join(work, "query"), os.path.join(work, "reply")
            with open(query, "wb") as f:
                f.write(body)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query, "-out", reply],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if made.returncode != 0:
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(reply, "rb") as f:
                data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w", encoding="ascii") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
server.serve_forever()
