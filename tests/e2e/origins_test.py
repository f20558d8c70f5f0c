#!/usr/bin/env python3
"""End-to-end test of which origins the window shows and trusts, with the
real program, a private unlocked gnome-keyring holding the configured
server's token and a policy listing one sign-in host:
- another local server on a second loopback port, reached by a link, by
  window.open or by a forced load, goes to the (stand-in) default browser,
  and the window stays on the server;
- a script, a form (GET and POST), a meta refresh and a 302 to a foreign
  origin hand the address to the browser and leave the window as it was; a
  302 of the entry page at start-up does too, and the hub is shown;
- the sign-in host, through a redirect, is shown under the origin strip and
  given nothing of the bridge, until the flow returns to the server; through
  a pop-up it gets the sign-in window, posts back to its opener and goes;
- the origin strip is on screen exactly while a sign-in host is shown (the
  testing build records when GTK maps and unmaps it);
- a remote page that tries to load the embedded shell page gets nothing.
Needs DISPLAY and a session bus (run.sh); starts everything else itself."""

import http.server
import os
import sys
import threading
import time

from harness import (PrivateKeyring, Profile, WebDriver, check, finish, install_stand_in_browser, main_window,
                     opened, program_options, quit_program, wait_for)
from desktop_test import add_element

TOKEN = "e2e-origin-token"
SEEDED = ("return [typeof window.__CORVANE_DESKTOP__, localStorage.getItem('qm_token'),"
          " localStorage.getItem('qm_user')];")
REFUSED = "命令调用被拒绝：此页面无权调用 "
SHELL = "corvane://localhost/index.html?shell=1"


class Site:
    """A loopback server answering each path from `pages` ({path: (status,
    headers, body)}; the query is ignored); every request is recorded as
    (method, path)."""

    def __init__(self, host):
        self.requests = []
        self.pages = {}
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                site.requests.append((self.command, self.path))
                status, headers, body = site.pages.get(self.path.split("?", 1)[0],
                                                       (404, {}, "<title>missing</title>"))
                data = body.encode()
                self.send_response(status)
                for name, value in {"Content-Type": "text/html; charset=utf-8", **headers}.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.origin = f"http://{host}:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def page(self, path, title, body=""):
        self.pages[path] = (200, {}, f"<!doctype html><title>{title}</title><body>{title}{body}</body>")

    def redirect(self, path, to):
        self.pages[path] = (302, {"Location": to}, "")

    def close(self):
        self.server.shutdown()


class Strip:
    """What the testing build records of the origin strips: (event, window
    label, host, lock state, issuer) per line."""

    def __init__(self, profile):
        self.path = f"{profile.root}/origin-strip.log"
        profile.env["CORVANE_TEST_ORIGIN_STRIP"] = self.path

    def lines(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path) as f:
            return [tuple(line.rstrip("\n").split("\t")) for line in f]

    def shown(self, label):
        """Whether the last record for `label` says it is on screen."""
        last = [line for line in self.lines() if line[1] == label]
        return bool(last) and last[-1][0] == "shown"


def load(driver, url):
    """Loads `url` as the program's own loads are (WebDriver's navigate waits
    for a load the window may refuse: a script's navigation does not)."""
    driver.script("location.href = arguments[0];", url)


def stays(driver, url, what, log, handed):
    """The browser is handed `handed` and the window still shows `url`."""
    check(wait_for(lambda: handed in opened(log), 10) is not None, f"{what}: the browser is handed {handed}")
    time.sleep(0.5)  # nothing of it arrives late
    check(driver.url() == url, f"{what}: the window stays on {url} (now {driver.url()})")


def test_another_local_server(driver, server, other, log):
    """The page of another local server (same host, another port): links,
    window.open and a forced load hand it to the browser, and the window
    stays on the server, which alone was given the token."""
    entry = server.origin + "/home"
    check(wait_for(lambda: driver.url() == entry, 15) is not None, f"the web application opens ({driver.url()})")
    check(wait_for(lambda: driver.script(SEEDED)[1] == TOKEN, 15) is not None,
          f"the server's own page is seeded with the token: {driver.script(SEEDED)}")

    link = add_element(driver, f'<a id="other-link" href="{other.origin}/other?by=link">other</a>')
    driver.click(link)
    stays(driver, entry, "a link to another loopback port", log, f"{other.origin}/other?by=link")
    popup = add_element(driver, '<button id="other-popup">popup</button>')
    driver.script("document.getElementById('other-popup').addEventListener('click',"
                  " () => { window.__popup = window.open(arguments[0]); });", f"{other.origin}/other?by=open")
    driver.click(popup)
    stays(driver, entry, "window.open of another loopback port", log, f"{other.origin}/other?by=open")
    check(("GET", "/other?by=link") not in other.requests and ("GET", "/other?by=open") not in other.requests,
          f"the window never asked the other server for them: {other.requests}")
    load(driver, f"{other.origin}/other?by=load")
    stays(driver, entry, "a script's load of another loopback port", log, f"{other.origin}/other?by=load")
    check(driver.script(SEEDED)[1] == TOKEN, "the server's page keeps what it was given")


def test_foreign_navigations(driver, server, foreign, log):
    """Every kind of navigation to a foreign origin ends in the browser, the
    window where it was."""
    home = server.origin + "/home"
    cases = [
        ("a script's location", "/go/script", "/by-script"),
        ("a form sent with GET", "/go/form-get", "/by-form-get?q=1"),
        ("a form sent with POST", "/go/form-post", "/by-form-post"),
        ("a meta refresh", "/go/refresh", "/by-refresh"),
    ]
    for what, path, target in cases:
        load(driver, home)
        wait_for(lambda: driver.poll("return document.title") == "workspace", 10)
        load(driver, server.origin + path)
        stays(driver, server.origin + path, what, log, foreign.origin + target)
    load(driver, home)
    wait_for(lambda: driver.poll("return document.title") == "workspace", 10)
    load(driver, server.origin + "/go/redirect")
    stays(driver, home, "a 302 to a foreign origin", log, foreign.origin + "/by-302")


def test_sign_in_redirect(driver, server, idp, strip):
    """A sign-in host through a redirect: shown under the strip, given no
    bridge and no command, until the flow is back on the server."""
    home = server.origin + "/home"
    load(driver, home)
    wait_for(lambda: driver.poll("return document.title") == "workspace", 10)
    check(not strip.shown("main"), f"no strip on the server's page: {strip.lines()}")
    load(driver, server.origin + "/sign-in")
    login = idp.origin + "/login"
    check(wait_for(lambda: driver.url() == login, 10) is not None,
          f"the redirect to the sign-in host stays in the window ({driver.url()})")
    check(wait_for(lambda: strip.shown("main"), 10) is not None, f"the origin strip is on screen: {strip.lines()}")
    host = idp.origin.split("//", 1)[1]
    last = strip.lines()[-1]
    check(last[2:] == (host, "未加密连接（http）", "无证书"),
          f"it names the host in full, the lock state and the certificate: {last}")
    time.sleep(2)  # seeding runs after each load; the server's page had it well within this wait
    check(driver.script(SEEDED) == ["undefined", None, None],
          f"the sign-in host gets no bridge, no qm_token and no qm_user: {driver.script(SEEDED)}")
    for name in ("get_settings", "session", "app.info"):
        answer = driver.invoke(name)
        check(not answer["ok"] and answer["value"] == REFUSED + name, f"it is refused {name}: {answer}")
    back = home + "?signed=redirect"
    load(driver, back)
    check(wait_for(lambda: driver.url() == back, 10) is not None, "the flow returns to the server")
    check(wait_for(lambda: not strip.shown("main"), 10) is not None,
          f"the strip goes with the sign-in host: {strip.lines()}")
    check(wait_for(lambda: driver.script(SEEDED)[1] == TOKEN, 10) is not None,
          "the server's page has the bridge again")


def test_sign_in_popup(driver, server, idp, strip):
    """A sign-in host through window.open: the sign-in window, related to the
    opener, with the strip; it posts back and goes when its page closes it
    and when the flow returns to the server."""
    opener = server.origin + "/opener"
    for then in ("close", "return"):
        load(driver, opener)
        wait_for(lambda: driver.poll("return document.title") == "opener", 10)
        before = len(strip.lines())
        driver.script("window.__got = null; window.addEventListener('message', (e) => {"
                      " window.__got = {data: e.data, origin: e.origin}; });")
        button = add_element(driver, '<button id="sign-in">sign in</button>')
        driver.script("document.getElementById('sign-in').addEventListener('click',"
                      " () => { window.__popup = window.open(arguments[0], 'sso', 'width=480,height=600'); });",
                      f"{idp.origin}/popup?then={then}")
        driver.click(button)
        got = wait_for(lambda: driver.script("return window.__got"), 15)
        check(got == {"data": {"signed": "yes", "bridge": "undefined", "token": None}, "origin": idp.origin},
              f"the pop-up ({then}) posts back to its opener, with nothing of the bridge: {got}")
        shown = wait_for(lambda: any(line[:2] == ("shown", "sign-in") for line in strip.lines()[before:]), 10)
        check(shown is not None, f"the sign-in window shows the strip: {strip.lines()[before:]}")
        gone = wait_for(lambda: strip.lines()[-1][:2] == ("hidden", "sign-in"), 15)
        how = "its page closes it" if then == "close" else "its page returns to the server"
        check(gone is not None, f"the sign-in window goes when {how}: {strip.lines()[before:]}")
        check(driver.url() == opener, f"the main window stays on the opener: {driver.url()}")
        check(not strip.shown("main"), "the main window has no strip meanwhile")


def test_shell_page_from_remote(driver, server, other):
    """A remote document gets nothing of the embedded pages: no frame, no
    fetch, no navigation, no new window."""
    home = server.origin + "/home"
    load(driver, home)
    wait_for(lambda: driver.poll("return document.title") == "workspace", 10)
    result = driver.async_script(
        "const done = arguments[arguments.length - 1]; const shell = arguments[0];"
        "const out = {};"
        "fetch(shell).then((r) => r.text()).then((t) => { out.fetched = t.length; },"
        "  (e) => { out.fetched = 'refused'; }).finally(() => {"
        "  const f = document.createElement('iframe'); f.id = 'shell'; f.src = shell;"
        "  document.body.appendChild(f); setTimeout(() => done(out), 2000); });", SHELL)
    check(result == {"fetched": "refused"}, f"a fetch of the shell page is refused: {result}")
    # The engine makes no frame at all for it; a frame of another web
    # origin beside it is made (and counted) as usual.
    check(driver.script("return window.frames.length") == 0, "no frame is made for the shell page")
    driver.script("const f = document.createElement('iframe'); f.src = arguments[0];"
                  "document.body.appendChild(f);", other.origin + "/other")
    check(wait_for(lambda: driver.script("return window.frames.length") == 1, 10) is not None,
          "a frame of another web origin is made beside it")
    load(driver, SHELL + "&spoofed=1")
    time.sleep(1.5)
    check(driver.url() == home, f"a script's navigation to the shell page goes nowhere: {driver.url()}")
    button = add_element(driver, '<button id="shell-open">open</button>')
    driver.script("document.getElementById('shell-open').addEventListener('click',"
                  " () => { window.open(arguments[0]); });", SHELL + "&spoofed=2")
    driver.click(button)
    time.sleep(1.5)
    check(driver.url() == home, f"window.open of the shell page goes nowhere: {driver.url()}")


def serve_pages(server, other, foreign, idp):
    server.page("/home", "workspace")
    server.page("/go/script", "go", f"<script>location.href = '{foreign.origin}/by-script';</script>")
    server.page("/go/form-get", "go", f'<form id="f" method="get" action="{foreign.origin}/by-form-get">'
                '<input name="q" value="1"></form><script>document.getElementById("f").submit();</script>')
    server.page("/go/form-post", "go", f'<form id="f" method="post" action="{foreign.origin}/by-form-post">'
                '<input name="q" value="1"></form><script>document.getElementById("f").submit();</script>')
    server.pages["/go/refresh"] = (200, {}, '<!doctype html><meta http-equiv="refresh" content="0; url='
                                   f'{foreign.origin}/by-refresh"><title>go</title><body>go</body>')
    server.redirect("/go/redirect", foreign.origin + "/by-302")
    server.redirect("/entry-redirect", foreign.origin + "/by-entry-302")
    server.redirect("/sign-in", idp.origin + "/login")
    server.page("/opener", "opener")
    other.page("/other", "other")
    for path in ("/by-script", "/by-form-get", "/by-form-post", "/by-refresh", "/by-302", "/by-entry-302"):
        foreign.page(path, "foreign")
    idp.page("/login", "idp-login")
    # Posts what it was given of the bridge back to its opener, then closes
    # itself or returns to the server, as a sign-in flow ends.
    idp.page("/popup", "idp-popup",
             "<script>setTimeout(() => {"
             " window.opener.postMessage({signed: 'yes', bridge: typeof window.__CORVANE_DESKTOP__,"
             "  token: localStorage.getItem('qm_token')}, '*');"
             " setTimeout(() => { if (location.search.includes('then=close')) window.close();"
             f"  else location.href = '{server.origin}/home?from=popup'; }}, 1500); }}, 500);</script>")


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    log = install_stand_in_browser(profile)
    strip = Strip(profile)
    server, other, foreign, idp = Site("127.0.0.1"), Site("127.0.0.1"), Site("127.0.0.2"), Site("127.0.0.3")
    serve_pages(server, other, foreign, idp)
    keyring.store(TOKEN, {"xdg:schema": f"{opts.bundle_id}.SessionToken", "service": opts.bundle_id,
                          "account": server.origin})
    profile.write_policy({"sign_in_hosts": ["127.0.0.3"]})
    profile.write_settings({"server_url": server.origin, "startup_mode": "web"})
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary)
        check(wait_for(main_window, 15) is not None, "the window appears")
        test_another_local_server(driver, server, other, log)
        test_foreign_navigations(driver, server, foreign, log)
        test_sign_in_redirect(driver, server, idp, strip)
        test_sign_in_popup(driver, server, idp, strip)
        test_shell_page_from_remote(driver, server, other)
        check(not any(path.startswith("/by-") for _, path in idp.requests), "the sign-in host saw only its own")
        quit_program(driver)

        # The entry page itself redirected away: the browser gets it and the
        # window shows the hub instead of an empty page.
        profile.write_settings({"server_url": server.origin, "startup_mode": "web",
                                "web_entry_path": "/entry-redirect"})
        driver.start(opts.binary)
        check(wait_for(lambda: foreign.origin + "/by-entry-302" in opened(log), 15) is not None,
              f"a 302 of the entry page hands its target to the browser: {opened(log)}")
        check(wait_for(lambda: driver.poll("return location.href") == SHELL, 15) is not None,
              f"the window shows the hub: {driver.url()}")
        quit_program(driver)
    finally:
        if driver:
            driver.close()
        for site in (server, other, foreign, idp):
            site.close()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
