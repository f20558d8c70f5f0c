#!/usr/bin/env python3
"""Passwords, client certificates and permissions with the real program:
a foreign frame's 401 raises no dialog and no request of it carries
credentials; the workspace's own 401 is answered through the program's
dialog (typed with xdotool), the password remembered in the secret store and
sent again after a restart without asking; a server that requires a client
certificate gets the one the user names in the program's dialog, and without
one the window says that a client certificate is wanted; a notification
permission is asked once, remembered, and revoked from the settings; pointer
lock is the page's, never a foreign frame's. Needs DISPLAY and a session bus
(run.sh)."""

import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

from harness import (ELEMENT, PrivateKeyring, Profile, WebDriver, check, finish, main_window, program_options,
                     quit_program, wait_for, xdotool)

USER, PASSWORD = "anna", "s3cret"
FOREIGN_REALM = "Corvane 登录已过期，请重新输入密码"


def page(title, body=""):
    return f"<!doctype html><html><head><meta charset=utf-8><title>{title}</title></head><body>{body}</body></html>"


class Recorder(http.server.BaseHTTPRequestHandler):
    """Answers from the server's `routes` (path -> function of the handler
    giving (status, headers, body)) and records (path, Authorization, the
    client certificate's subject) of each request."""

    def do_GET(self):
        certificate = None
        if isinstance(self.request, ssl.SSLSocket):
            peer = self.request.getpeercert()
            certificate = dict(item[0] for item in peer["subject"]).get("commonName") if peer else None
        self.server.seen.append((self.path, self.headers.get("Authorization"), certificate))
        route = self.server.routes.get(self.path.split("?")[0])
        status, headers, body = route(self) if route else (404, {}, page("missing"))
        data = body.encode()
        self.send_response(status)
        for name, value in {"Content-Type": "text/html; charset=utf-8", **headers}.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def setup(self):
        # The handshake runs here, in the request's own thread: a client that
        # waits for its user to pick a certificate holds no other connection up.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, host, routes, tls=None):
        super().__init__((host, 0), Recorder)
        self.routes, self.seen, self.tls = routes, [], tls
        scheme = "https" if tls else "http"
        self.url = f"{scheme}://{host}:{self.server_address[1]}"
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the test


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def asks_password(realm):
    def route(handler):
        if handler.headers.get("Authorization") == basic(USER, PASSWORD):
            return 200, {}, page("welcome", "welcome")
        # The realm's UTF-8 bytes as they are, as servers send them.
        challenge = f'Basic realm="{realm}"'.encode().decode("latin-1")
        return 401, {"WWW-Authenticate": challenge}, page("denied")
    return route


def dialog(title, timeout=15):
    return wait_for(lambda: next(iter(xdotool("search", "--onlyvisible", "--name", f"^{title}$")), None),
                    timeout, 0.1)


def keys(window, *steps):
    """Types into the dialog `window`: each step is text to type or a key
    ("key:Tab"). Keys reach the window under the pointer (no window manager)."""
    subprocess.run(["xdotool", "mousemove", "--window", window, "60", "40"])
    time.sleep(0.5)
    for step in steps:
        if step.startswith("key:"):
            subprocess.run(["xdotool", "key", step[4:]])
        else:
            subprocess.run(["xdotool", "type", "--delay", "30", step])
        time.sleep(0.3)


def title_is(driver, title, timeout=20):
    return wait_for(lambda: driver.poll("return document.title") == title, timeout) is not None


def start(driver, opts, profile, settings):
    profile.write_settings(settings)
    driver.start(opts.binary)
    return wait_for(main_window, 15)


def passwords(driver, opts, profile, keyring):
    foreign = Server("127.0.0.2", {"/frame": asks_password(FOREIGN_REALM)})
    server = Server("127.0.0.1", {
        "/home": lambda h: (200, {}, page("home", "home")),
        "/framed": lambda h: (200, {}, page("framed", f'<iframe id="f" src="{foreign.url}/frame" '
                                                      'onload="window.frameLoaded = true"></iframe>')),
        "/private": asks_password("Corvane 工作区"),
    })
    settings = {"server_url": server.url, "web_entry_path": "/home"}
    window = start(driver, opts, profile, settings)
    check(window is not None, "the window appears")
    check(title_is(driver, "home"), "the workspace's page is shown")

    # A foreign frame's 401: refused without a dialog, nothing sent to it.
    driver.navigate(server.url + "/framed")
    check(wait_for(lambda: driver.script("return window.frameLoaded === true"), 15) is not None,
          "the foreign frame has loaded its answer")
    check(any(path == "/frame" for path, _, _ in foreign.seen), f"the foreign frame asked: {foreign.seen}")
    check(dialog("需要登录", timeout=1) is None, "no dialog asks for the foreign frame's password")
    check(all(auth is None for _, auth, _ in foreign.seen), f"no request to it carries credentials: {foreign.seen}")

    # The workspace's own 401, from a page-started load: the program's dialog.
    driver.script("location.href = arguments[0]", server.url + "/private")
    asking = dialog("需要登录")
    if check(asking is not None, "the program's dialog asks for the workspace's password"):
        # user, password, the remember box ticked, then back to the password
        # field, whose Return answers the dialog.
        keys(asking, USER, "key:Tab", PASSWORD, "key:Tab", "key:space", "key:shift+Tab", "key:Return")
    check(title_is(driver, "welcome"), "the workspace's page opens with the password typed")
    sent = [auth for path, auth, _ in server.seen if path == "/private"]
    check(basic(USER, PASSWORD) in sent, f"the server got the credentials: {sent}")
    account = f"http-password:{server.url}"
    stored = wait_for(lambda: keyring.lookup(service=opts.bundle_id, account=account), 10)
    check(stored is not None and json.loads(stored) == {"user": USER, "password": PASSWORD},
          f"the password is remembered in the secret store: {stored!r}")
    files = [os.path.join(d, f) for d, _, names in os.walk(profile.root) for f in names
             if not d.startswith(f"{profile.root}/keyring")]
    leaked = [f for f in files if os.path.isfile(f) and PASSWORD.encode() in open(f, "rb").read()]
    check(leaked == [], f"no file of the profile holds it: {leaked}")
    quit_program(driver)

    # Next run: the remembered password answers without a dialog.
    before = len(server.seen)
    window = start(driver, opts, profile, dict(settings, web_entry_path="/private"))
    check(title_is(driver, "welcome"), "after a restart the page opens with the remembered password")
    check(dialog("需要登录", timeout=1) is None, "and no dialog asked")
    check(basic(USER, PASSWORD) in [auth for _, auth, _ in server.seen[before:]], "the server got it again")
    quit_program(driver)
    return server


def permissions(driver, opts, profile, server):
    window = start(driver, opts, profile, {"server_url": server.url, "web_entry_path": "/home"})
    check(title_is(driver, "home"), "the workspace's page is shown again")
    # The engine takes the request only from a user's gesture: a click.
    button = ("const b = document.createElement('button'); b.id = 'ask'; b.textContent = 'ask';"
              "b.onclick = () => Notification.requestPermission().then((p) => { window.answer = p; });"
              "window.answer = null; document.body.appendChild(b);")

    def ask():
        driver.script(button)
        driver.click(driver.find("#ask"))
    query = ("const done = arguments[arguments.length - 1];"
             "navigator.permissions.query({name: 'notifications'}).then((s) => done(s.state), (e) => done(String(e)));")
    check(driver.async_script(query) == "prompt", "before asking, the page's query says prompt")

    ask()
    asking = dialog("权限请求")
    if check(asking is not None, "the program asks whether the page may notify"):
        keys(asking, "key:Return")  # 允许
    check(wait_for(lambda: driver.script("return window.answer"), 10) == "granted", "the page is told granted")
    path = f"{profile.config_dir}/permissions.json"
    kept = json.load(open(path)) if os.path.exists(path) else {}
    check(kept.get("origins", {}).get(server.url) == {"notifications": "allow"},
          f"the answer is kept for the origin: {kept}")

    driver.navigate(server.url + "/home")
    ask()
    check(wait_for(lambda: driver.script("return window.answer"), 10) == "granted",
          "asked again, the page is granted at once")
    check(dialog("权限请求", timeout=1) is None, "without a second question")
    check(driver.async_script(query) == "granted", "and its query says granted")

    # Revoked in the settings of the shell page.
    driver.navigate("corvane://localhost/index.html?shell=1")
    open_settings = wait_for(lambda: driver.script(
        "const b = [...document.querySelectorAll('button')].find((b) => b.textContent === '设置');"
        "if (b) b.click(); return !!b;"), 10)
    check(open_settings, "the settings dialog opens")
    listed = wait_for(lambda: driver.script(
        "return [...document.querySelectorAll('.permission')].map((li) => li.textContent)"), 10)
    check(listed and server.url in listed[0] and "通知" in listed[0] and "已允许" in listed[0],
          f"the settings list the decision: {listed}")
    driver.script("[...document.querySelectorAll('.permission button')].find((b) => b.textContent === '撤销').click()")
    check(wait_for(lambda: driver.script(
        "return document.querySelector('.permissions').textContent.includes('没有已记住的权限决定')"), 10),
        "after 撤销 the list is empty")
    kept = json.load(open(path))
    check(kept.get("origins") == {}, f"the file no longer holds it: {kept}")
    driver.navigate(server.url + "/home")
    check(driver.async_script(query) == "prompt", "the page's query says prompt again")
    quit_program(driver)


# A pad that asks for pointer lock when clicked; window.lock says what came of it.
LOCK_PAD = ('<div id="pad" style="width:300px;height:150px;background:#ccc">pad</div><script>'
            'window.lock = "none";'
            'document.addEventListener("pointerlockchange", () => {'
            '  window.lock = document.pointerLockElement ? "locked" : "unlocked"; });'
            'document.addEventListener("pointerlockerror", () => { window.lock = "error"; });'
            'document.getElementById("pad").addEventListener("click", (e) => e.target.requestPointerLock());'
            '</script>')


def pointer_lock(driver, opts, profile, server):
    """Pointer lock for the server's page itself, never for a foreign frame
    in it, which the engine would otherwise grant without allow=."""
    foreign = Server("127.0.0.2", {"/pad": lambda h: (200, {}, page("pad", LOCK_PAD))})
    server.routes["/pads"] = lambda h: (200, {}, page("pads", LOCK_PAD + f'<iframe id="f" src="{foreign.url}/pad" '
                                                               'width="400" height="200"></iframe>'))
    start(driver, opts, profile, {"server_url": server.url, "web_entry_path": "/pads"})
    check(title_is(driver, "pads"), "the page with a foreign frame is shown")
    frame = wait_for(lambda: driver.find("#f"), 10)
    driver.request("POST", driver.s("/frame"), {"id": {ELEMENT: frame}})
    pad = wait_for(lambda: driver.find("#pad"), 10)
    driver.click(pad)
    answer = wait_for(lambda: driver.script("return window.lock === 'none' ? null : window.lock"), 10)
    check(answer == "error", f"a foreign frame is refused pointer lock: {answer}")
    driver.request("POST", driver.s("/frame/parent"), {})
    driver.click(driver.find("#pad"))
    answer = wait_for(lambda: driver.script("return window.lock === 'none' ? null : window.lock"), 10)
    check(answer == "locked", f"the server's page itself gets it: {answer}")
    # Let go, so that the pointer reaches the menu again.
    driver.script("document.exitPointerLock()")
    wait_for(lambda: driver.script("return window.lock === 'unlocked'"), 10)
    quit_program(driver)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder):
    """A CA, a server certificate for 127.0.0.1 and a client certificate
    (CN=anna) with its key in one PEM file."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Corvane test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign", cwd=folder)
    for name, extension in (("server", "subjectAltName=IP:127.0.0.1"), ("client", "extendedKeyUsage=clientAuth")):
        cn = "127.0.0.1" if name == "server" else USER
        openssl("req", *ec, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={cn}", cwd=folder)
        with open(f"{folder}/{name}.ext", "w") as f:
            f.write(extension + "\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-out", f"{name}.pem", "-extfile", f"{name}.ext", cwd=folder)
    with open(f"{folder}/anna.pem", "w") as f:
        f.write(open(f"{folder}/client.pem").read() + open(f"{folder}/client.key").read())


def client_certificate(driver, opts, profile):
    folder = f"{profile.root}/certs"
    os.makedirs(folder)
    make_certificates(folder)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(f"{folder}/server.pem", f"{folder}/server.key")
    tls.load_verify_locations(f"{folder}/ca.pem")
    tls.verify_mode = ssl.CERT_REQUIRED
    server = Server("127.0.0.1", {"/cert": lambda h: (200, {}, page("certified", "certified"))}, tls)
    profile.env["CORVANE_TEST_TRUSTED_CERTIFICATE"] = f"{folder}/server.pem"
    driver.close()
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver-tls.log")
    try:
        start(driver, opts, profile, {"server_url": server.url, "web_entry_path": "/cert"})
        asking = dialog("需要客户端证书")
        if check(asking is not None, "the program asks for a client certificate"):
            keys(asking, "key:Escape")
        offline = wait_for(lambda: "reason=certificate" in (driver.poll("return location.href") or ""), 20)
        check(offline is not None, f"without one the window says a client certificate is wanted: {driver.url()}")
        text = wait_for(lambda: driver.poll("return document.body.innerText"), 10) or ""
        check("服务器要求客户端证书" in text and "安全证书未通过验证" not in text,
              f"not a bad server certificate: {text[:200]!r}")

        driver.script("location.href = arguments[0]", server.url + "/cert")
        asking = dialog("需要客户端证书")
        if check(asking is not None, "asked again on the next load"):
            keys(asking, f"{folder}/anna.pem", "key:Return")
        check(title_is(driver, "certified"), "the page opens with the certificate chosen")
        check(USER in [subject for _, _, subject in server.seen], f"the server saw it: {server.seen}")
        quit_program(driver)
    finally:
        driver.close()


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        server = passwords(driver, opts, profile, keyring)
        permissions(driver, opts, profile, server)
        pointer_lock(driver, opts, profile, server)
        client_certificate(driver, opts, profile)
    finally:
        driver.close()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
