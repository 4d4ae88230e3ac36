"""A workspace that cannot be reached, end to end in the real app: the main window shows the
local page that says why instead of the engine's error page, and opens the workspace by itself
once it answers, after the retry's wait or at once when the network comes back. The network
monitor is GIO's NetworkManager one, talking to python3-dbusmock's NetworkManager on the test's
private bus; a certificate the system does not accept is never let through."""
import http.server
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from urllib.parse import quote

from gi.repository import Gio, GLib

from bus import session_bus, wait_for_name
from harness import PINDREL, wait_for
from webdriver import DrivenApp, free_port, send_html

UNREACHABLE = "pindrel://localhost/unreachable.html?page="
NETWORK_MANAGER = "org.freedesktop.NetworkManager"
CONNECTIVITY_NONE, CONNECTIVITY_FULL = 1, 4


def unreachable(page, reason):
    return f"{UNREACHABLE}{quote(page, safe='-._~')}&reason={reason}"


_held_ports = {}


def closed_port():
    """A loopback port nothing listens on, kept so until a Workspace takes it: a socket bound to
    it that does not listen refuses every connection, and no other test's server is given the
    port meanwhile."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    port = holder.getsockname()[1]
    _held_ports[port] = holder
    return port


class Workspace:
    """A workspace server that comes up later on a port chosen now; counts its requests.
    `hang_first`: the first request is never answered (its connection is held until close), as
    a connection opened on a network that went away hangs; later ones are answered."""

    def __init__(self, port, tls_folder=None, hang_first=False, first_answer=None):
        self.requests = []
        seen = self.requests
        self.released = released = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                if hang_first and len(seen) == 1:
                    released.wait(60)
                    return
                if first_answer and len(seen) == 1:
                    first_answer(self)
                    return
                send_html(self, "<!doctype html><title>Workspace</title><p>workspace")

            def log_message(self, *args):
                pass

        holder = _held_ports.pop(port, None)
        if holder:
            holder.close()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        if tls_folder:
            # A certificate of its own, which nothing on the system vouches for.
            key, cert = (os.path.join(tls_folder, name) for name in ("self.key", "self.pem"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=DNS:localhost"],
                           check=True, capture_output=True)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            # The handshake in each request's own thread: one client that never finishes its
            # handshake must not hold up the next.
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                     do_handshake_on_connect=False)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


class WorkspaceBehindNetworkManager:
    """One app, and python3-dbusmock's NetworkManager telling it whether there is a network."""

    @classmethod
    def setUpClass(cls):
        # The app's network monitor asks NetworkManager, here on the test's own bus.
        cls.network_manager = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "networkmanager"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_name(NETWORK_MANAGER)
        cls.saved_environment = dict(os.environ)
        os.environ["GIO_USE_NETWORK_MONITOR"] = "networkmanager"
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        cls.app = DrivenApp({}, PINDREL)
        cls.tls_folder = tempfile.mkdtemp(prefix="pindrel-tls-")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        os.environ.clear()
        os.environ.update(cls.saved_environment)
        cls.network_manager.terminate()
        cls.network_manager.wait(10)
        shutil.rmtree(cls.tls_folder, ignore_errors=True)

    def setUp(self):
        self.connectivity(CONNECTIVITY_FULL)

    def connectivity(self, value):
        session_bus().call_sync(NETWORK_MANAGER, "/org/freedesktop/NetworkManager",
                                "org.freedesktop.DBus.Mock", "SetConnectivity",
                                GLib.Variant("(u)", (value,)), None, Gio.DBusCallFlags.NONE, -1,
                                None)

    def open_workspace(self, page):
        """The main window goes to `page` as the chooser sends it there."""
        s = self.app.session
        s.switch_to_window(self.app.main_handle)
        if not s.url_when_settled().startswith("pindrel://localhost/index.html"):
            self.app.to_chooser()
        origin = page.split("/app")[0]
        self.assertEqual(s.invoke("allow_workspace", {"origin": origin}), {"ok": None})
        s.replace_location(page)

    def settle_at(self, url, timeout=15):
        self.app.session.settle_at(url, timeout)



class UnreachableWorkspace(WorkspaceBehindNetworkManager, unittest.TestCase):
    def test_a_closed_port_then_the_workspace_answers(self):
        port = closed_port()
        page = f"http://127.0.0.1:{port}/app?source=desktop"
        self.open_workspace(page)
        self.settle_at(unreachable(page, "no-answer"))
        s = self.app.session
        self.assertEqual(s.execute("return document.body.innerText.includes(arguments[0])",
                                   f"127.0.0.1:{port}"), True)
        workspace = Workspace(port)
        self.addCleanup(workspace.close)
        started = time.monotonic()
        self.settle_at(page, timeout=20)
        waited = time.monotonic() - started
        print(f"\nthe workspace answered; it opened {waited:.1f} s later (the first retry waits 5 s)")
        self.assertLessEqual(waited, 12)
        # The window shows the address once its load has started; on a loaded machine the
        # server's thread may record the request a moment later.
        wait_for(lambda: workspace.requests, "the workspace server saw the request", timeout=5)
        self.assertEqual(workspace.requests, ["/app?source=desktop"])

    def test_the_network_coming_back_opens_the_workspace_at_once(self):
        self.connectivity(CONNECTIVITY_NONE)
        port = closed_port()
        page = f"http://127.0.0.1:{port}/app?source=desktop"
        self.open_workspace(page)
        self.settle_at(unreachable(page, "no-network"))
        self.assertIn("No network connection", self.app.session.execute(
            "return document.body.innerText"))
        workspace = Workspace(port)
        self.addCleanup(workspace.close)
        time.sleep(0.5)
        self.assertEqual(self.app.session.url_when_settled(), unreachable(page, "no-network"),
                         "the page still shows: the server alone brings nothing")
        started = time.monotonic()
        self.connectivity(CONNECTIVITY_FULL)
        self.settle_at(page, timeout=20)
        waited = time.monotonic() - started
        print(f"\nthe network came back; the workspace opened {waited:.2f} s later")
        self.assertLess(waited, 3, "at once, not at the next retry")

    def test_a_retry_that_hangs_gives_way_to_the_next_try(self):
        """A retry whose connection hangs (opened on a network that went away) does not hold
        the page up: the network coming back, Ctrl+R and "Try again" each try afresh at once."""
        cases = [("the network comes back", CONNECTIVITY_NONE, "no-network"),
                 ("Ctrl+R", CONNECTIVITY_FULL, "no-answer"),
                 ("Try again (Return)", CONNECTIVITY_FULL, "no-answer")]
        for action, connectivity, reason in cases:
            with self.subTest(action=action):
                self.connectivity(connectivity)
                port = closed_port()
                page = f"http://127.0.0.1:{port}/app?source=desktop"
                self.open_workspace(page)
                self.settle_at(unreachable(page, reason))
                workspace = Workspace(port, hang_first=True)
                self.addCleanup(workspace.close)
                wait_for(lambda: workspace.requests, "the first retry", 10)
                time.sleep(0.5)
                started = time.monotonic()
                if action == "the network comes back":
                    self.connectivity(CONNECTIVITY_FULL)
                else:
                    window = self.app.xvfb.wait_for_window("Pindrel")
                    keys = ("Control_L", "r") if action == "Ctrl+R" else ("Return",)
                    self.app.xvfb.press(window, *keys)
                # The driver answers nothing while the hung load goes on: the server tells.
                wait_for(lambda: len(workspace.requests) >= 2, f"a new try after {action}", 5)
                self.settle_at(page, timeout=10)
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(workspace.requests, ["/app?source=desktop"] * 2)

    def test_a_retry_that_shows_no_page_keeps_the_retries_going(self):
        """A retry the server answers with no page (a redirect the rules refuse, No Content)
        ends without a failure to report: the next retry still comes, after its wait."""
        def answer(status, location=None):
            def send(handler):
                handler.send_response(status)
                if location:
                    handler.send_header("Location", location)
                handler.send_header("Content-Length", "0")
                handler.end_headers()
            return send
        cases = [("a redirect into the local pages",
                  answer(302, "pindrel://localhost/index.html?reset=1")),
                 ("No Content", answer(204))]
        for why, first_answer in cases:
            with self.subTest(why=why):
                port = closed_port()
                page = f"http://127.0.0.1:{port}/app?source=desktop"
                self.open_workspace(page)
                self.settle_at(unreachable(page, "no-answer"))
                workspace = Workspace(port, first_answer=first_answer)
                self.addCleanup(workspace.close)
                wait_for(lambda: workspace.requests, "the first retry", 10)
                # The second retry comes 10 s after the first. The engine may name the address
                # of a load that shows nothing (No Content) while it ends: the server tells.
                wait_for(lambda: len(workspace.requests) >= 2, "the second retry", 15)
                self.settle_at(page, timeout=15)
                self.assertEqual(workspace.requests, ["/app?source=desktop"] * 2)

    def test_failed_retries_keep_to_the_schedule(self):
        """A server that resets every connection: the failed retry waits the first wait (5 s),
        however the engine orders its reports of the failure. The waits after it (10 s, 30 s, then
        60 s) come from the same timer, shown in virtual time in-process (PageLife)."""
        port = free_port()
        listener = socket.create_server(("127.0.0.1", port))
        self.addCleanup(listener.close)
        attempts = []

        def reset_each():
            while True:
                try:
                    connection, _ = listener.accept()
                except OSError:
                    return
                # The network stack may try a reset request once more at once: one attempt.
                if not attempts or time.monotonic() - attempts[-1] > 1:
                    attempts.append(time.monotonic())
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      struct.pack("ii", 1, 0))
                connection.close()
        threading.Thread(target=reset_each, daemon=True).start()
        page = f"http://127.0.0.1:{port}/app?source=desktop"
        self.open_workspace(page)
        self.settle_at(unreachable(page, "no-answer"))
        wait_for(lambda: len(attempts) >= 2, "the first retry", 15)
        self.assertAlmostEqual(attempts[1] - attempts[0], 5, delta=1.5)

    def test_a_certificate_nothing_vouches_for_is_never_let_through(self):
        port = free_port()
        page = f"https://localhost:{port}/app?source=desktop"
        workspace = Workspace(port, self.tls_folder)
        self.addCleanup(workspace.close)
        self.open_workspace(page)
        self.settle_at(unreachable(page, "certificate"))
        self.assertIn("The workspace's certificate is not valid",
                      self.app.session.execute("return document.body.innerText"))
        # The retries ask again and are refused again: the page never reaches the server. (Once,
        # under the load of the whole suite, a retry's failure came as one that did not answer:
        # the page stood in all the same.)
        time.sleep(6)
        self.assertTrue(self.app.session.url_when_settled().startswith(
            unreachable(page, "certificate").rsplit("&reason=", 1)[0] + "&reason="))
        self.assertEqual(workspace.requests, [])


class SilentWorkspace(WorkspaceBehindNetworkManager, unittest.TestCase):
    """A class of its own: it waits out the 30 s the app gives a silent workspace while the other
    entries run."""

    def test_a_server_that_never_answers(self):
        """It takes the connection and says nothing: after 30 s the workspace did not answer and
        the app lets the connection go; the retry comes 5 s later. That a silent retry is let go
        after its 30 s too, and the page stays, is shown in virtual time in-process
        (PageLife)."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        self.addCleanup(listener.close)
        held = []  # [accepted, closed] of each connection

        def hold(connection):
            times = [time.monotonic(), None]
            held.append(times)
            while connection.recv(4096):
                pass
            times[1] = time.monotonic()
            connection.close()

        def serve():
            while True:
                try:
                    connection, _ = listener.accept()
                except OSError:
                    return
                threading.Thread(target=hold, args=(connection,), daemon=True).start()
        threading.Thread(target=serve, daemon=True).start()
        page = f"http://127.0.0.1:{listener.getsockname()[1]}/app?source=desktop"
        self.open_workspace(page)
        # The driver answers nothing while the window loads: it is asked once the page is due.
        time.sleep(32)
        self.settle_at(unreachable(page, "no-answer"))
        wait_for(lambda: len(held) == 2, "the first retry", timeout=10)
        accepted, closed = held[0]
        self.assertAlmostEqual(closed - accepted, 30, delta=3)
        self.assertAlmostEqual(held[1][0] - held[0][1], 5, delta=2, msg="the first retry's wait")
        self.assertEqual(self.app.session.url_when_settled(), unreachable(page, "no-answer"))


if __name__ == "__main__":
    unittest.main()
