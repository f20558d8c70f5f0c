#!/usr/bin/env python3
"""End-to-end test of which origins the window shows and trusts, with the
real program and a private unlocked gnome-keyring holding the configured
server's token: another local server on a second loopback port, reached by a
link or by window.open, goes to the (stand-in) default browser, and even
loaded into the window it gets no token, no user and no command.
Needs DISPLAY and a session bus (run.sh); starts everything else itself."""

import http.server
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


class Site:
    """A loopback server answering each path from `pages` ({path: (status,
    headers, body)}; the query is ignored); every request is recorded as
    (method, path)."""

    def __init__(self, host, pages):
        self.requests = []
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
        self.pages = pages
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def page(self, title):
        return (200, {}, f"<!doctype html><title>{title}</title><body>{title}</body>")

    def close(self):
        self.server.shutdown()


def test_another_local_server(driver, opts, server, other, log):
    """The page of another local server (same host, another port): links and
    window.open hand it to the browser, the window stays on the server; put
    into the window anyway, it is given nothing and may call nothing."""
    entry = server.origin + "/home"
    check(wait_for(lambda: driver.url() == entry, 15) is not None, f"the web application opens ({driver.url()})")
    check(wait_for(lambda: driver.script(SEEDED)[1] == TOKEN, 15) is not None,
          f"the server's own page is seeded with the token: {driver.script(SEEDED)}")

    link = add_element(driver, f'<a id="other-link" href="{other.origin}/other?by=link">other</a>')
    driver.click(link)
    check(wait_for(lambda: f"{other.origin}/other?by=link" in opened(log), 5) is not None,
          f"a link to another loopback port reaches the default browser: {opened(log)}")
    popup = add_element(driver, '<button id="other-popup">popup</button>')
    driver.script("document.getElementById('other-popup').addEventListener('click',"
                  " () => { window.__popup = window.open(arguments[0]); });", f"{other.origin}/other?by=open")
    driver.click(popup)
    check(wait_for(lambda: f"{other.origin}/other?by=open" in opened(log), 5) is not None,
          f"window.open of another loopback port reaches the default browser: {opened(log)}")
    check(driver.url() == entry, f"the window stays on the server: {driver.url()}")
    check(("GET", "/other?by=link") not in other.requests and ("GET", "/other?by=open") not in other.requests,
          f"the window never asked the other server for them: {other.requests}")

    driver.navigate(other.origin + "/other")
    check(wait_for(lambda: driver.script("return document.title") == "other", 10) is not None,
          "the other server's page is shown when loaded by force")
    # Seeding runs after each load; the server's own page had it well within this wait.
    time.sleep(2)
    check(driver.script(SEEDED) == ["undefined", None, None],
          f"it gets no bridge, no qm_token and no qm_user: {driver.script(SEEDED)}")
    for name in ("get_settings", "session", "app.info"):
        answer = driver.invoke(name)
        check(not answer["ok"] and answer["value"] == REFUSED + name, f"it is refused {name}: {answer}")


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    log = install_stand_in_browser(profile)
    server = Site("127.0.0.1", {})
    server.pages["/home"] = server.page("workspace")
    other = Site("127.0.0.1", {})
    other.pages["/other"] = other.page("other")
    keyring.store(TOKEN, {"xdg:schema": f"{opts.bundle_id}.SessionToken", "service": opts.bundle_id,
                          "account": server.origin})
    profile.write_settings({"server_url": server.origin, "startup_mode": "web"})
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary)
        check(wait_for(main_window, 15) is not None, "the window appears")
        test_another_local_server(driver, opts, server, other, log)
        quit_program(driver)
    finally:
        if driver:
            driver.close()
        server.close()
        other.close()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
