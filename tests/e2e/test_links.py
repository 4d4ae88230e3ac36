"""Links to other sites, clicked for real (XTEST) in the main window: they open in a scratch
default browser and the window stays on the workspace. Sign-in still leaves the window for an
identity provider, and the window then names that site's origin in a strip of its own above the
page, with "Open in browser".

The workspace, the identity provider and a look-alike site are HTTPS sites on loopback behind a
certificate of a test CA. The app runs in a mount namespace of its own in which /etc/hosts names
the three sites and the system's CA bundle holds the test CA as well: nothing outside it changes.
"""
import http.server
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from Xlib import X

from harness import PINDREL, scratch_handler, write_png
from update_server import make_pki
from webdriver import DrivenApp

SCREENSHOTS = os.environ.get("PINDREL_SCREENSHOTS", "")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

WORKSPACE_HOST, IDP_HOST, EVIL_HOST = "acme.example", "login.example", "evil.example"
PAGE_COLOUR = (0x20, 0x40, 0x80)
# The page's colour shows down the right half of the window from its very top: where it starts
# tells whether a strip is above it.
STYLE = ("<style>html,body{margin:0;background:#204080;color:#fff;font:16px sans-serif}"
         "a,button{display:block;width:400px;margin:0 0 12px;padding:24px;background:#fff;"
         "color:#000}</style>")


def page(title, body):
    return f"<!doctype html><title>{title}</title>{STYLE}{body}"


class Sites:
    """One HTTPS server on 127.0.0.1 for every site, told apart by the Host header; each request
    is recorded as (method, host, path)."""

    def __init__(self, folder):
        cert, key = make_pki(folder, names=",".join(
            f"DNS:{h}" for h in (WORKSPACE_HOST, IDP_HOST, EVIL_HOST)), subject=WORKSPACE_HOST)
        self.ca = os.path.join(folder, "ca.pem")
        self.requests = []
        self.routes = {}
        sites = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self, method):
                host = self.headers.get("Host", "").rsplit(":", 1)[0]
                path = self.path.split("?")[0]
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else ""
                sites.requests.append((method, host, path))
                route = sites.routes.get((host, path))
                if route is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status, headers, text = route(self, body) if callable(route) else (200, {}, route)
                data = text.encode()
                self.send_response(status)
                for name, value in {"Content-Type": "text/html; charset=utf-8", **headers}.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.answer("GET")

            def do_POST(self):
                self.answer("POST")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def origin(self, host):
        return f"https://{host}:{self.port}"

    def asked(self, host):
        return [r for r in self.requests if r[1] == host]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def namespaced(home, sites):
    """An executable that runs pindrel with /etc/hosts naming the sites and the test CA in the
    system's bundle, in a mount namespace of its own."""
    hosts = os.path.join(home, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost {WORKSPACE_HOST} {IDP_HOST} {EVIL_HOST}\n::1 localhost\n")
    bundle = os.path.join(home, "ca-certificates.crt")
    with open(bundle, "w") as f, open(SYSTEM_BUNDLE) as system, open(sites.ca) as test_ca:
        f.write(system.read() + "\n" + test_ca.read())
    unshare = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    wrapper = os.path.join(home, "pindrel-namespaced")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                f"exec {' '.join(unshare)} sh -c '"
                f'mount --bind "$1" /etc/hosts && mount --bind "$2" {SYSTEM_BUNDLE} && '
                "shift 2 && exec \"$@\"' sh "
                f'"{hosts}" "{bundle}" "{PINDREL}" "$@"\n')
    os.chmod(wrapper, 0o755)
    return wrapper


class Links(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pindrel-links-")
        cls.sites = Sites(os.path.join(cls.folder, "pki"))
        home = tempfile.mkdtemp(prefix="pindrel-e2e-")
        cls.opened_file = scratch_handler(home)
        cls.app = DrivenApp({}, namespaced(cls.folder, cls.sites), home=home)
        cls.session = cls.app.session
        cls.xvfb = cls.app.xvfb
        cls.workspace = cls.sites.origin(WORKSPACE_HOST)
        cls.idp = cls.sites.origin(IDP_HOST)
        cls.evil = cls.sites.origin(EVIL_HOST)
        # The chooser grants the workspace before it opens it.
        assert cls.session.invoke("allow_workspace", {"origin": cls.workspace}) == {"ok": None}
        cls.window = cls.xvfb.wait_for_window("Pindrel")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.sites.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def route(self, origin, path, answer):
        self.sites.routes[(urllib.parse.urlsplit(origin).hostname, path)] = answer

    def open_workspace(self, path, body):
        self.route(self.workspace, path, page("Workspace", body))
        url = self.workspace + path
        self.session.navigate(url)
        self.session.settle_at(url)
        self.wait_for_page_at_top()
        return url

    def opened(self):
        if not os.path.exists(self.opened_file):
            return []
        with open(self.opened_file) as f:
            return f.read().splitlines()

    def wait_opened(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.opened()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.opened()

    def click(self, css, button=1, frame=None):
        """A real click (XTEST) in the middle of the element (in the page, or in the page's
        frame `frame`, of its own site), as the pointer makes it."""
        x, y = self.session.execute(
            "const frame = arguments[1] && document.querySelector(arguments[1]);"
            "const inner = frame ? frame.contentDocument : document;"
            "const r = inner.querySelector(arguments[0]).getBoundingClientRect();"
            "const o = frame ? frame.getBoundingClientRect() : {left: 0, top: 0};"
            "const edge = frame ? frame.clientLeft : 0;"
            "return [o.left + edge + r.left + r.width / 2, o.top + edge + r.top + r.height / 2];",
            css, frame)
        self.xvfb.click(self.window, int(x), int(y) + self.strip_height(), button)

    def strip_height(self):
        """How far down the window the page starts: 0 while no strip shows above it."""
        height = self.window.get_geometry().height
        for y in range(0, min(height, 200)):
            if self.xvfb.pixel(self.window, 900, y) == PAGE_COLOUR:
                return y
        return None

    def wait_for_page_at_top(self, timeout=10):
        deadline = time.monotonic() + timeout
        while self.strip_height() != 0:
            if time.monotonic() > deadline:
                self.fail(f"the page starts {self.strip_height()} px down, under a strip")
            time.sleep(0.05)

    def wait_for_strip(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not (height := self.strip_height()):
            if time.monotonic() > deadline:
                self.fail("no strip above the page")
            time.sleep(0.05)
        return height

    def save_window(self, name):
        geometry = self.window.get_geometry()
        data = self.window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap,
                                     0xFFFFFFFF).data
        rgb = bytearray(geometry.width * geometry.height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        folder = SCREENSHOTS or self.folder
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, name + ".png"), geometry.width, geometry.height,
                  bytes(rgb), alpha=False)

    def test_the_users_links_to_other_sites_open_in_the_browser(self):
        s = self.session
        login = self.evil + "/login"
        self.route(self.evil, "/login", page("Sign in", "look-alike"))
        self.route(self.workspace, "/app/inbox", page("Inbox", "inbox"))
        self.route(self.workspace, "/app/embedded", page("Embedded", (
            f'<a id="in-frame" href="{self.evil}/framed">in the frame</a>'
            f'<a id="to-top" target="_top" href="{self.evil}/top">over the page</a>')))
        start = self.open_workspace("/app/chat", (
            f'<a id="message" href="{login}">{login}</a>'
            f'<form id="search" method="post" action="{self.evil}/search">'
            '<input type="hidden" name="q" value="x"><button id="send">Send</button></form>'
            f'<a id="own" href="{self.workspace}/app/inbox">Inbox</a>'
            '<iframe id="frame" src="/app/embedded" width="420" height="170"></iframe>'))
        before = len(self.opened())
        asked = len(self.sites.asked(EVIL_HOST))

        # A link in a message, clicked, and clicked with the middle button; a form the user
        # sends; links in a frame of the page, for the frame and for the whole window.
        for element, button, frame, expected in (
                ("#message", 1, None, login), ("#message", 2, None, login),
                ("#send", 1, None, self.evil + "/search"),
                ("#in-frame", 1, "#frame", self.evil + "/framed"),
                ("#to-top", 1, "#frame", self.evil + "/top")):
            with self.subTest(element=element, button=button):
                time.sleep(1.1)  # one address a second at most
                self.click(element, button, frame)
                self.assertEqual(self.wait_opened(before + 1)[before:], [expected])
                before += 1
                time.sleep(0.5)
                self.assertEqual(s.url_when_settled(), start, "the window stays on the workspace")
        # The keyboard's way: Enter on the focused link.
        s.execute("document.getElementById('message').focus(); return true;")
        time.sleep(1.1)
        self.xvfb.press(self.window, "Return")
        self.assertEqual(self.wait_opened(before + 1)[before:], [login])
        before += 1
        time.sleep(0.5)
        self.assertEqual(s.url_when_settled(), start)
        self.assertEqual(len(self.sites.asked(EVIL_HOST)), asked,
                         "the look-alike site was never asked")
        self.assertEqual(s.execute("return frames[0].location.href"),
                         self.workspace + "/app/embedded", "the frame stays too")
        self.assertEqual(self.strip_height(), 0, "no strip over the workspace")

        # A link to the workspace's own pages stays in the window.
        self.click("#own")
        s.settle_at(self.workspace + "/app/inbox")
        self.assertEqual(len(self.opened()), before)
        self.assertEqual(self.strip_height(), 0)

    def test_sign_in_leaves_the_window_and_the_window_names_the_site(self):
        s = self.session
        authorize = self.idp + "/authorize?client=acme"
        # The workspace sends the user on to the identity provider by a redirect; the provider's
        # form, sent by the user, stays on its own site, and its answer posts itself back.
        self.route(self.workspace, "/sso",
                   lambda handler, body: (302, {"Location": authorize}, ""))
        self.route(self.idp, "/authorize", page("Sign in", (
            '<form method="post" action="/login"><input type="hidden" name="user" value="u">'
            '<button id="sign-in">Sign in</button></form>')))
        self.route(self.idp, "/login", lambda handler, body: (200, {}, page("Signed in", (
            f'<form id="back" method="post" action="{self.workspace}/callback">'
            '<input type="hidden" name="code" value="c"></form>'
            '<script>setTimeout(() => document.getElementById("back").submit(), 1500)</script>'))))
        self.route(self.workspace, "/callback",
                   lambda handler, body: (303, {"Location": "/app/signed-in?" + body}, ""))
        self.route(self.workspace, "/app/signed-in", page("Workspace", "signed in"))
        self.open_workspace("/app/start", '<a id="sso" href="/sso">Sign in with SSO</a>')
        before = len(self.opened())

        self.click("#sso")
        s.settle_at(authorize)
        height = self.wait_for_strip()
        time.sleep(0.3)
        self.save_window("site-strip")
        self.assertEqual(len(self.opened()), before, "sign-in stayed in the window")

        # "Open in browser" hands the page the window shows to the browser, and the window stays.
        width = self.window.get_geometry().width
        self.xvfb.click(self.window, width - 70, height // 2)
        self.assertEqual(self.wait_opened(before + 1)[before:], [authorize])
        self.assertEqual(s.url_when_settled(), authorize)

        # The user signs in on the provider's page; its answer takes the window back home, where
        # the strip goes.
        self.click("#sign-in")
        s.settle_at(self.idp + "/login")
        self.assertEqual(self.strip_height(), height, "the strip names the provider still")
        s.settle_at(self.workspace + "/app/signed-in?code=c")
        self.wait_for_page_at_top()
        self.assertIn(("POST", IDP_HOST, "/login"), self.sites.requests)
        self.assertIn(("POST", WORKSPACE_HOST, "/callback"), self.sites.requests)
        self.assertEqual(len(self.opened()), before + 1)

    def test_a_pages_own_ways_to_another_site_are_named(self):
        """What a page does by itself is not the user's doing: a script's click() on a link,
        a frame the page adds, history; the window follows, and names the site."""
        s = self.session
        self.route(self.evil, "/login", page("Sign in", "look-alike"))
        start = self.open_workspace("/app/scripted", (
            f'<a id="fake" href="{self.evil}/login">x</a>'
            f'<iframe src="{self.evil}/login" width="300" height="100"></iframe>'))
        before = len(self.opened())
        self.assertEqual(self.strip_height(), 0, "a frame of another site is the page's own")
        s.execute("document.getElementById('fake').click(); return true;")
        s.settle_at(self.evil + "/login")
        self.wait_for_strip()
        # Back on the workspace the strip goes, and comes back with a step forward.
        s.execute("history.back(); return true;")
        s.settle_at(start)
        self.wait_for_page_at_top()
        s.execute("history.forward(); return true;")
        s.settle_at(self.evil + "/login")
        self.wait_for_strip()
        self.assertEqual(len(self.opened()), before)


if __name__ == "__main__":
    unittest.main()
