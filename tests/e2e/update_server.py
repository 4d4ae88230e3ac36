"""An update server on loopback for the updater's tests: HTTPS with a certificate of a test CA.

    python3 update_server.py --pki DIR --root DIR [--port N] [--misnamed]

Makes DIR/ca.pem (a test certificate authority, kept when it exists) and a server certificate
for 127.0.0.1 and localhost signed by it, then prints two lines: the HTTPS port, and the port of
a socket that accepts connections and never says a word. With --misnamed, a third line: the port
of the same server behind a certificate of that CA for another name (misnamed.invalid) only.
Serves the files under --root, and:

    /status/N         status N, no body
    /redirect-loop    a redirect to itself
    /redirect?to=X    a redirect to X (percent-decoded), absolute or relative
    /stall            200 with Content-Length 100000, ten bytes, then nothing
    /trickle          200, one byte a second for ever
    /flood            200, bytes for ever with no Content-Length
    /huge             200 announcing a Content-Length of 2 GiB, then bytes for ever

Each request is appended as one JSON line (path, Accept, User-Agent) to DIR/requests.log.
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make_pki(folder, name="server", names="IP:127.0.0.1,DNS:localhost", subject="localhost"):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert, ext = (os.path.join(folder, name + suffix) for suffix in (".key", ".csr", ".pem", ".ext"))
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    key_options = KEY
    if not (os.path.exists(ca) and os.path.exists(ca_key)):
        subprocess.run(["openssl", "req", "-x509", *key_options, "-keyout", ca_key, "-out", ca, "-days", "30",
                        "-subj", "/CN=Pindrel Test Update CA",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    if not os.path.exists(cert):
        with open(ext, "w") as out:
            out.write("subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n")
        subprocess.run(["openssl", "req", *key_options, "-keyout", key, "-out", csr, "-subj", "/CN=" + subject],
                       **quiet)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                        "-CAcreateserial", "-out", cert, "-days", "30", "-extfile", ext], **quiet)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self):
        line = json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                           "user_agent": self.headers.get("User-Agent")})
        with self.log_lock, open(self.log_path, "a") as log:
            log.write(line + "\n")

    def head_only(self, status, length=None, extra=()):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        try:
            if path.startswith("/status/"):
                self.head_only(int(path[len("/status/"):]), 0)
            elif path == "/redirect-loop":
                self.head_only(302, 0, [("Location", "/redirect-loop")])
            elif path == "/redirect":
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                self.head_only(302, 0, [("Location", query.get("to", ["/"])[0])])
            elif path == "/stall":
                self.head_only(200, 100000)
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                time.sleep(3600)
            elif path == "/trickle":
                self.head_only(200, None, [("Connection", "close")])
                while True:
                    self.wfile.write(b"{")
                    self.wfile.flush()
                    time.sleep(1)
            elif path == "/huge":
                self.head_only(200, 2 << 30)
                chunk = b"x" * 65536
                while True:
                    self.wfile.write(chunk)
            elif path == "/flood":
                self.head_only(200, None, [("Connection", "close")])
                chunk = b"x" * 65536
                while True:
                    self.wfile.write(chunk)
            else:
                file = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
                if not file.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(file):
                    self.head_only(404, 0)
                    return
                size = os.path.getsize(file)
                self.head_only(200, size, [("Content-Type", "application/octet-stream")])
                with open(file, "rb") as body:
                    while True:
                        chunk = body.read(1 << 20)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gave up (the tests' limits at work) is no news


def silent_listener():
    """Accepts connections and never answers: a TLS handshake that never ends."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def serve_tls(port, cert, key):
    server = Server(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake happens in each request's thread: a client that never speaks stalls only itself.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pki", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--misnamed", action="store_true")
    # Wine's certificate checks reject some valid ECDSA signatures.
    parser.add_argument("--rsa", action="store_true", help="RSA keys in place of P-256 ones")
    options = parser.parse_args()
    if options.rsa:
        KEY[:] = ["-newkey", "rsa:2048", "-nodes"]
    cert, key = make_pki(options.pki)
    Handler.root = options.root
    Handler.log_path = os.path.join(options.pki, "requests.log")
    server = serve_tls(options.port, cert, key)
    print(server.server_address[1])
    print(silent_listener())
    if options.misnamed:
        misnamed = serve_tls(0, *make_pki(options.pki, "misnamed", "DNS:misnamed.invalid", "misnamed.invalid"))
        threading.Thread(target=misnamed.serve_forever, daemon=True).start()
        print(misnamed.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
