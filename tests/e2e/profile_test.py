#!/usr/bin/env python3
"""End-to-end test of the web view's profile on disk, with the real program
against a loopback server that records each request's Cookie header:

- cookies with Max-Age set by the server (Set-Cookie, HttpOnly too) and by
  the page (document.cookie) survive quitting and starting again and go out
  with the first request of the new start; session cookies do not;
- under a umask of 022, an old profile of 0755/0644 files is tightened at
  start and everything under the website data and cache directories and the
  cookie store ends 0700/0600, files written during the session included,
  while settings.json and the window-state file keep the modes the umask
  gives them.
Needs DISPLAY and a session bus (run.sh); starts everything else itself."""

import http.server
import os
import stat
import sys
import threading

from harness import (PrivateKeyring, Profile, WebDriver, check, children, finish, program_options, quit_program,
                     stop_process, wait_for)

PAGE = b"<!doctype html><html><head><title>cookies</title></head><body>cookies</body></html>"
SERVER_COOKIES = ["server_keep=s1; Max-Age=86400; Path=/", "server_hidden=s2; Max-Age=86400; Path=/; HttpOnly",
                  "server_session=s3; Path=/"]
PAGE_COOKIES = ["page_keep=p1; max-age=86400; path=/", "page_session=p2; path=/"]
KEPT = {"server_keep": "s1", "server_hidden": "s2", "page_keep": "p1"}
SESSION = ("server_session", "page_session")


class CookieServer:
    """Answers every GET with a small page; the entry page also sets the
    server's cookies. Records (path, Cookie header) in arrival order."""

    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append((self.path, self.headers.get("Cookie", "")))
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(PAGE)))
                if self.path == "/home":
                    for cookie in SERVER_COOKIES:
                        self.send_header("Set-Cookie", cookie)
                self.end_headers()
                self.wfile.write(PAGE)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def cookies_of(header):
    pairs = (part.strip().split("=", 1) for part in header.split(";") if "=" in part)
    return {name: value for name, value in pairs}


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def plant_old_profile(profile, data_dir, cache_dir):
    """Files as an earlier release left them: 0755 directories, 0644 files."""
    planted = []
    for root, rel in ((data_dir, "WebsiteData/LocalStorage/http_127.0.0.1_1.localstorage"),
                      (cache_dir, "WebKitCache/Version 17/Records/old-record")):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
        with open(path, "w") as f:
            f.write("old")
        os.chmod(path, 0o644)
        planted.append(path)
    for root in (data_dir, cache_dir):
        for dirpath, _, _ in os.walk(root):
            os.chmod(dirpath, 0o755)
    return planted


def open_modes(*roots):
    """Everything under the roots whose mode is not 0700 (directory) or
    0600 (other files), links aside: [(path, mode)]."""
    found = []
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            if mode(dirpath) != 0o700:
                found.append((dirpath, oct(mode(dirpath))))
            for name in filenames:
                path = os.path.join(dirpath, name)
                if not os.path.islink(path) and mode(path) != 0o600:
                    found.append((path, oct(mode(path))))
    return found


def network_process_umask(driver):
    """The file-creation mask of the program's network process, or None."""
    for pid in [child for program in children(driver.process.pid) for child in children(program)]:
        try:
            with open(f"/proc/{pid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        if status.get("Name", "").strip().startswith("WebKitNetwork"):
            return status.get("Umask", "").strip()
    return None


def main():
    opts = program_options()
    os.umask(0o022)
    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    server = CookieServer()
    entry = server.url + "/home"
    profile.write_settings({"server_url": server.url, "startup_mode": "web"})
    settings_mode = mode(profile.settings_path)
    data_dir = profile.website_data_dir
    cache_dir = f"{profile.root}/cache/{opts.bundle_id}"
    cookie_store = f"{data_dir}/cookies.sqlite"
    planted = plant_old_profile(profile, data_dir, cache_dir)
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")

        # First start: the server and the page set their cookies.
        driver.start(opts.binary)
        check(wait_for(lambda: driver.url() == entry, 20) is not None, f"the workspace opens at {entry}")
        for cookie in PAGE_COOKIES:
            driver.script("document.cookie = arguments[0];", cookie)
        seen = cookies_of(driver.script("return document.cookie;"))
        check(all(name in seen for name in ("server_keep", "server_session", "page_keep", "page_session")),
              f"the page sees its own and the server's cookies ({seen})")
        check(network_process_umask(driver) == "0077",
              f"the network process writes under umask 077 ({network_process_umask(driver)})")
        check(all(mode(path) == 0o600 for path in planted), "the old profile's files are tightened at start")
        quit_program(driver)

        # Second start: the first request carries the kept cookies only.
        server.requests.clear()
        driver.start(opts.binary)
        check(wait_for(lambda: driver.url() == entry, 20) is not None, "the restart opens the workspace")
        check(bool(server.requests), "the server got a request")
        if server.requests:
            path, header = server.requests[0]
            sent = cookies_of(header)
            check(path == "/home" and all(sent.get(k) == v for k, v in KEPT.items()),
                  f"the first request ({path}) carries the page's and the server's lasting cookies ({header!r})")
            check(not any(name in sent for name in SESSION), f"session cookies ended with the process ({header!r})")
        driver.script("document.cookie = 'late=1; max-age=600; path=/';")
        quit_program(driver)

        check(os.path.exists(cookie_store), "the cookie store is in the profile's data directory")
        left_open = open_modes(data_dir, cache_dir)
        check(not left_open, f"website data, cache and cookie store are the user's alone ({left_open[:5]})")
        log_open = open_modes(profile.log_dir)
        check(os.path.exists(f"{profile.log_dir}/corvane.log") and not log_open,
              f"the log is there and the user's alone ({log_open[:5]})")
        window_state = f"{profile.config_dir}/.window-state.json"
        check(mode(profile.settings_path) == settings_mode, "settings.json keeps its mode")
        check(os.path.exists(window_state) and mode(window_state) == 0o644,
              "the window-state file is created as the umask says (0644 under 022)")
    finally:
        if driver:
            driver.close()
        server.server.shutdown()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
