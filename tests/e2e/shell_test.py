#!/usr/bin/env python3
"""End-to-end test of the desktop program: the real binary, under a display,
driven through WebKitWebDriver. Needs DISPLAY and a session bus (run.sh)."""

import argparse
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

REFUSED = "命令调用被拒绝：此页面无权调用 get_settings"
PROBE_PAGE = b"<!doctype html><html><head><title>probe</title></head><body>probe</body></html>"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


class ProbeHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PROBE_PAGE)))
        self.end_headers()
        self.wfile.write(PROBE_PAGE)

    def log_message(self, *args):
        pass


def serve(host):
    server = http.server.ThreadingHTTPServer((host, 0), ProbeHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://{host}:{server.server_address[1]}/"


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read()[:300]!r}") from None

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def script(self, source, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.request("POST", self.s("/execute/async"), {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls a command from the current page; {"ok", "value", "type"}."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__CORVANE__.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ok: true, value, type: typeof value}),"
            "  (error) => done({ok: false, value: error, type: typeof error}));",
            cmd, args if args is not None else {})

    def navigate(self, url):
        self.request("POST", self.s("/url"), {"url": url})

    def url(self):
        return self.request("GET", self.s("/url"))

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", self.s(""), timeout=20)
            except Exception:
                pass
            self.session = None


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def main_window():
    ids = xdotool("search", "--name", "^Corvane$")
    return ids[-1] if ids else None


def window_box(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def window_geometry(window):
    return window_box(window)[2:]


def screenshot_colours(window, path):
    xwd = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True)
    subprocess.run(["convert", "xwd:-", path], input=xwd.stdout, check=True)
    out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True)
    return int(out.stdout.strip() or 0)


def press(*keys):
    for key in keys:
        subprocess.run(["xdotool", "key", key])
        time.sleep(0.25)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--version", required=True)
    opts = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="corvane-e2e-")
    env = dict(os.environ, XDG_CONFIG_HOME=f"{scratch}/config", XDG_DATA_HOME=f"{scratch}/data",
               XDG_CACHE_HOME=f"{scratch}/cache", HOME=scratch)
    config_dir = f"{scratch}/config/{opts.bundle_id}"
    os.makedirs(config_dir)
    # The hub keeps the window on the embedded page (the default start-up mode
    # would leave for the configured server).
    with open(f"{config_dir}/settings.json", "w") as f:
        json.dump({"startup_mode": "hub"}, f)
    # A saved state is applied when the window is created.
    state_file = f"{config_dir}/.window-state.json"
    with open(state_file, "w") as f:
        json.dump({"main": {"width": 1000, "height": 700, "x": 40, "y": 30, "prev_x": 0, "prev_y": 0,
                            "maximized": False, "visible": True, "decorated": True,
                            "fullscreen": False}}, f)

    allowed_server, allowed_url = serve("127.0.0.1")
    refused_server, refused_url = serve("127.0.0.2")
    port = free_port()
    driver_log = open(f"{scratch}/webdriver.log", "w")
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                   env=env, stdout=driver_log, stderr=subprocess.STDOUT)
    driver = WebDriver(port)
    try:
        check(wait_for(lambda: _status_ready(driver), 15) is not None, "WebDriver is up")
        driver.start(opts.binary)

        window = wait_for(main_window, 15)
        check(window is not None, "window titled 'Corvane' appears")
        check(wait_for(lambda: driver.url().startswith("corvane://localhost/index.html"), 10) is not None,
              "boot page is corvane://localhost/index.html")
        time.sleep(0.5)  # the first frame is painted after load finished
        check(screenshot_colours(window, f"{scratch}/boot.png") > 8, "boot page paints (screenshot not blank)")
        width, height = window_geometry(window)
        # The X window adds the client-side frame around the saved size.
        check(1000 <= width <= 1000 + 24 and 700 <= height <= 700 + 24,
              f"saved size restored (window {width}x{height})")

        check(driver.script("return document.documentElement.getAttribute('data-corvane-desktop')") == "1",
              "inline theme script admitted by its CSP hash")
        ran = driver.script(
            "const s = document.createElement('script'); s.textContent = 'window.__probe_inline = 1';"
            "document.head.appendChild(s); return window.__probe_inline === 1;")
        check(ran is False, "CSP blocks an inline script on the embedded page")

        answer = driver.invoke("get_settings")
        check(answer["ok"] and answer["value"].get("version") == opts.version,
              f"invoke get_settings from the embedded page: {answer}")
        answer = driver.invoke("no_such_command")
        check(not answer["ok"] and answer["type"] == "string" and answer["value"] == "未知命令：no_such_command",
              f"unknown command rejects with a plain string: {answer}")

        driver.navigate("corvane://localhost/no-such-file.js")
        check(driver.script("return document.body ? document.body.textContent : ''") == "Not Found",
              "a missing embedded file answers 404 Not Found")
        driver.navigate("corvane://localhost/index.html?shell=1")

        order = driver.script(
            "const ch = new window.__CORVANE__.Channel(); const got = []; ch.onmessage = (m) => got.push(m);"
            "const d = window.__CORVANE__.__deliver;"
            "d(ch.id, 2, {n: 'c'}); d(ch.id, 0, {n: 'a'}); d(ch.id, 1, {n: 'b'}); d(ch.id, 1, {n: 'dup'});"
            "return [JSON.parse(JSON.stringify({onEvent: ch})).onEvent.__corvane_channel__ === ch.id,"
            "        got.map((m) => m.n).join('')];")
        check(order == [True, "abc"], f"channel: serialised as its id, messages delivered by index: {order}")

        driver.navigate(refused_url)
        answer = driver.invoke("get_settings")
        check(not answer["ok"] and answer["value"] == REFUSED, f"{refused_url} is refused: {answer}")

        driver.navigate(allowed_url)
        answer = driver.invoke("get_settings")
        check(answer["ok"], f"{allowed_url} may call: {answer}")
        ran = driver.script(
            "const s = document.createElement('script'); s.textContent = 'window.__probe_inline = 1';"
            "document.head.appendChild(s); return window.__probe_inline === 1;")
        check(ran is True, "inline scripts run on a page without the CSP (control)")

        # The menu: F10 opens the one submenu; the third entry is the classic chat.
        driver.navigate("corvane://localhost/index.html?shell=1")
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"])
        time.sleep(0.3)
        press("F10", "Down", "Down", "Down", "Return")
        switched = wait_for(lambda: "mode=classic" in driver.url(), 10)
        check(switched is not None, f"menu switches the page (now {driver.url()})")

        # The page's drag strip moves the window.
        x, y, width, height = window_box(window)
        inner_height = driver.script("return window.innerHeight")
        frame = 5  # the client-side frame drawn around the window without a window manager
        strip_x, strip_y = x + 300, y + height - frame - inner_height + 18
        subprocess.run(["xdotool", "mousemove", str(strip_x), str(strip_y), "mousedown", "1"])
        time.sleep(0.4)
        for step in range(1, 6):
            subprocess.run(["xdotool", "mousemove", str(strip_x + 24 * step), str(strip_y + 16 * step)])
            time.sleep(0.05)
        subprocess.run(["xdotool", "mouseup", "1"])
        time.sleep(0.3)
        moved = window_box(window)[:2]
        check(abs(moved[0] - x - 120) <= 10 and abs(moved[1] - y - 80) <= 10,
              f"drag strip moves the window ({x},{y} -> {moved[0]},{moved[1]})")

        # Resizing below the minimum is refused: the page area keeps 720 x 480.
        subprocess.run(["xdotool", "windowsize", window, "300", "200"])
        time.sleep(0.5)
        inner = driver.script("return [window.innerWidth, window.innerHeight]")
        check(inner[0] >= 720 and inner[1] >= 480, f"minimum size kept (page area {inner})")

        # Quit through the menu's last entry; the window state is saved on the way out.
        os.remove(state_file)
        press("F10", "Up", "Return")
        check(wait_for(lambda: main_window() is None, 10, 0.2) is None or main_window() is None,
              "menu quit closes the window")
        saved = wait_for(lambda: os.path.exists(state_file), 5)
        check(saved is not None, "window-state file written on quit")
        if saved:
            with open(state_file) as f:
                state = json.load(f)["main"]
            check(list(state) == ["width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                  "visible", "decorated", "fullscreen"] and state["width"] >= 720,
                  f"window-state content: {state}")
    finally:
        driver.stop()
        driver_proc.terminate()
        try:
            driver_proc.wait(10)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
        allowed_server.shutdown()
        refused_server.shutdown()
        if failures:
            print(f"kept {scratch} for inspection", flush=True)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


def _status_ready(driver):
    try:
        return driver.request("GET", "/status", timeout=2) is not None
    except Exception:
        return None


if __name__ == "__main__":
    sys.exit(main())
