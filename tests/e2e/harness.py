"""Shared pieces of the end-to-end tests: a small WebDriver client for
WebKitWebDriver, a scratch profile (XDG directories) per test, local HTTP
servers, X window lookups and screenshots, and the pass/fail bookkeeping.
Standard library only; the tests need DISPLAY and a session bus (run.sh)."""

import argparse
import ctypes
import ctypes.util
import glob
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

# The W3C WebDriver key of an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def finish():
    """Prints the tally; the process exit status."""
    print(f"{len(failures)} failure(s)", flush=True)
    return 1 if failures else 0


def program_options(*extra):
    """The options ctest gives every suite: the program, its bundle id and
    version, and the `extra` ones this suite needs (all required)."""
    parser = argparse.ArgumentParser()
    for name in ("--binary", "--bundle-id", "--version", *extra):
        parser.add_argument(name, required=True)
    return parser.parse_args()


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


def stop_process(proc, timeout=10):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---------------------------------------------------------------------------
# Scratch profile

def full_confinement():
    """Whether the program's web processes can be fully confined here, and
    if not, why: the engine's sandbox needs user namespaces, and as root its
    web processes keep root's capabilities (the program then shows only its
    own pages unless the policy allows more)."""
    if os.geteuid() == 0:
        return False, "the tests run as root"
    trial = subprocess.run(["bwrap", "--unshare-pid", "--unshare-net", "--ro-bind", "/", "/", "--", "/bin/true"],
                           capture_output=True)
    return trial.returncode == 0, "bubblewrap cannot make its namespaces here"


class Profile:
    """Scratch XDG config/data/cache/state directories and HOME for the
    program, so that a test never sees (or changes) the user's own settings
    or log; the system configuration directories point into it too, so that
    the machine's policy file is not looked for first. Where the web
    processes cannot be fully confined (see full_confinement()), its policy
    lets the program show pages anyway, so that the tests of everything else
    still run; `policy` replaces that policy. The engine's sandbox needs a
    private runtime directory: one in the profile where the environment
    names none."""

    def __init__(self, bundle_id, prefix="corvane-e2e-", policy=None):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.env = dict(os.environ, XDG_CONFIG_HOME=f"{self.root}/config",
                        XDG_DATA_HOME=f"{self.root}/data", XDG_CACHE_HOME=f"{self.root}/cache",
                        XDG_CONFIG_DIRS=f"{self.root}/system", XDG_STATE_HOME=f"{self.root}/state",
                        HOME=self.root, NO_AT_BRIDGE="1")
        if not self.env.get("XDG_RUNTIME_DIR"):
            os.makedirs(f"{self.root}/run", mode=0o700)
            self.env["XDG_RUNTIME_DIR"] = f"{self.root}/run"
        if policy is None and not full_confinement()[0]:
            policy = {"allow_unconfined_web_process": True}
        self.policy_path = f"{self.root}/system/{bundle_id}/policy.json"
        self.base_policy = policy or {}
        if policy is not None:
            self.write_policy({})
        self.config_dir = f"{self.root}/config/{bundle_id}"
        # Website data (local storage) of the program's web views.
        self.website_data_dir = f"{self.root}/data/{bundle_id}"
        self.settings_path = f"{self.config_dir}/settings.json"
        # The program's log and its rotated files.
        self.log_dir = f"{self.root}/state/{bundle_id}"
        os.makedirs(self.config_dir)

    def write_settings(self, values):
        with open(self.settings_path, "w") as f:
            json.dump(values, f)

    def write_policy(self, values):
        """The administrator's policy.json, found first (XDG_CONFIG_DIRS):
        `values` over the profile's own policy (the allowance for pages where
        they cannot be fully confined), which they never take away."""
        self.policy = {**self.base_policy, **values}
        os.makedirs(os.path.dirname(self.policy_path), exist_ok=True)
        with open(self.policy_path, "w") as f:
            json.dump(self.policy, f)

    def show_foreign_pages_of(self, host):
        """Lists `host` as a sign-in host: its pages may then be shown in the
        window (under the origin strip, given nothing), which is how a test
        puts a page that is not the server's in front of the program."""
        self.write_policy({"sign_in_hosts": [host]})

    def remove(self):
        """Removes the profile, or keeps it when something failed."""
        if failures:
            print(f"kept {self.root} for inspection", flush=True)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


STAND_IN_BROWSER = "corvane-test-browser.desktop"


def install_stand_in_browser(profile):
    """A desktop entry that records each address it is given, made the
    profile's default for http, https and mailto; the log's path."""
    log = f"{profile.root}/browser.log"
    record = f"{profile.root}/stand-in-browser"
    with open(record, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {log}\n')
    os.chmod(record, 0o755)
    apps = f"{profile.root}/data/applications"
    os.makedirs(apps, exist_ok=True)
    with open(f"{apps}/{STAND_IN_BROWSER}", "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
                f"Exec={record} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
    os.makedirs(f"{profile.root}/config", exist_ok=True)
    with open(f"{profile.root}/config/mimeapps.list", "w") as f:
        f.write("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{scheme}={STAND_IN_BROWSER}\n" for scheme in ("http", "https", "mailto")))
    return log


def opened(log):
    try:
        with open(log) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


# ---------------------------------------------------------------------------
# WebDriver

class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        self.process = None

    @classmethod
    def launch(cls, env, log_path):
        """Starts WebKitWebDriver on a free loopback port; the program it
        starts for each session inherits `env`."""
        driver = cls(free_port())
        log = open(log_path, "w")
        driver.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={driver.base.rsplit(':', 1)[1]}", "--host=127.0.0.1"],
            env=env, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        if wait_for(driver.ready, 15) is None:
            driver.close()
            raise RuntimeError("WebKitWebDriver did not come up")
        return driver

    def ready(self):
        try:
            return self.request("GET", "/status", timeout=2) is not None
        except Exception:
            return None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read()[:300]!r}") from None

    def program_running(self):
        """Whether a program this driver started is still alive, its window
        gone or not."""
        return bool(children(self.process.pid))

    def start(self, binary, capabilities=None, args=()):
        """A new session: WebKitWebDriver starts the program with --automation
        and `args`. `capabilities` adds standard ones (e.g. unhandledPromptBehavior).
        The program of an earlier session may still be ending after its window
        closed; a start then would only raise it (one instance) and exit,
        and the session would never come up."""
        if wait_for(lambda: not self.program_running(), 20) is None:
            print("note the program of the last session is still running", flush=True)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]},
            **(capabilities or {})}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def script(self, source, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": source, "args": list(args)})

    def poll(self, source, *args):
        """Like script(), for a condition polled while the window may be
        navigating: a page that unloads under the script gives None (not
        yet) instead of an error; the next poll asks the new page."""
        try:
            return self.script(source, *args)
        except RuntimeError as error:
            if "unload event" in str(error):
                return None
            raise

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

    def find(self, css):
        """The element reference of the first match, or None."""
        try:
            found = self.request("POST", self.s("/element"), {"using": "css selector", "value": css})
        except RuntimeError:
            return None
        return found.get(ELEMENT) if found else None

    def click(self, element):
        self.request("POST", self.s(f"/element/{element}/click"), {})

    def type_into(self, element, text):
        self.request("POST", self.s(f"/element/{element}/value"), {"text": text})

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", self.s(""), timeout=20)
            except Exception:
                pass
            self.session = None

    def close(self):
        """Ends the session and stops WebKitWebDriver, then waits until the
        program it started has ended: the next driver is another process,
        and a start while this program still holds the bus name would only
        hand over to it."""
        self.stop()
        if self.process:
            programs = children(self.process.pid)
            stop_process(self.process)
            self.process = None
            wait_for(lambda: not any(alive(pid) for pid in programs), 20)


# ---------------------------------------------------------------------------
# Local HTTP servers (loopback only)

PROBE_PAGE = b"<!doctype html><html><head><title>probe</title></head><body>probe</body></html>"


class ProbeHandler(http.server.BaseHTTPRequestHandler):
    status = 200

    def do_GET(self):
        self.send_response(self.status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PROBE_PAGE)))
        self.end_headers()
        self.wfile.write(PROBE_PAGE)

    def log_message(self, *args):
        pass


def serve(host, status=200, served=None):
    """A plain page on `host`, answered with `status`, in a thread; (server,
    its address). The path of each request is appended to `served` if given."""
    def do_get(self):
        if served is not None:
            served.append(self.path)
        ProbeHandler.do_GET(self)
    handler = type("StatusProbeHandler", (ProbeHandler,), {"status": status, "do_GET": do_get})
    server = http.server.ThreadingHTTPServer((host, 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://{host}:{server.server_address[1]}/"


def start_devserver(binary, username, password, *extra, port=0):
    """The demo server (corvane-devserver) on loopback, on `port` or a free
    one; (process, base address)."""
    proc = subprocess.Popen([binary, "--port", str(port), "--username", username, "--password", password,
                             *extra], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = proc.stdout.readline().split()
    if not first or not first[-1].startswith(("http://127.0.0.1:", "https://127.0.0.1:")):
        stop_process(proc)
        raise RuntimeError(f"corvane-devserver did not start: {first}")
    return proc, first[-1]


# ---------------------------------------------------------------------------
# X windows: lookup by title, geometry, keys, screenshots

def alive(pid):
    """Whether process `pid` runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children(pid):
    """Process ids whose parent is `pid` (zombies left out)."""
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                state, ppid = f.read().rsplit(")", 1)[1].split()[:2]
        except (OSError, ValueError):
            continue
        if ppid == str(pid) and state != "Z":
            found.append(int(stat.split("/")[2]))
    return found


def descendants(pid):
    """Every live process below `pid`, children first."""
    found, todo = [], [pid]
    while todo:
        for child in children(todo.pop(0)):
            found.append(child)
            todo.append(child)
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def web_processes(pid):
    """The engine's web processes below `pid`; under the engine's sandbox
    they run inside bubblewrap, so not as children of the program."""
    return [p for p in descendants(pid) if command_name(p) == "WebKitWebProces"]


def quit_program(driver, what="the window is there to quit"):
    """Quits the program from its menu, as a user does, and ends the driver."""
    window = main_window()
    if check(window is not None, what):
        # The menu answers keys once the window has the pointer (no window manager).
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"])
        time.sleep(0.3)
        quit_from_menu()
        check(wait_window_gone(), "menu quit closes the program")
    driver.stop()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def main_window():
    ids = xdotool("search", "--name", "^Corvane$")
    return ids[-1] if ids else None


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_as_user(window=None):
    """Asks the window (by default the program's) to close as a desktop's
    close button does (the WM_DELETE_WINDOW message; there is no window
    manager to click)."""
    window = window or main_window()
    if not window:
        return False
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    event = _Event()
    event.message.type = 33  # ClientMessage
    event.message.window = int(window)
    event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.format = 32
    event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return True


def wait_window_gone(timeout=10):
    return wait_for(lambda: main_window() is None, timeout, 0.2) is not None


def window_box(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def window_geometry(window):
    return window_box(window)[2:]


def press(*keys):
    for key in keys:
        subprocess.run(["xdotool", "key", key])
        time.sleep(0.25)


def quit_from_menu():
    """The menu's last entry quits (F10 opens the one submenu)."""
    press("F10", "Up", "Return")


def screenshot(window, path):
    """Saves the window's content as PNG; False when the window is gone."""
    xwd = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True)
    if xwd.returncode != 0 or not xwd.stdout:
        return False
    return subprocess.run(["convert", "xwd:-", path], input=xwd.stdout).returncode == 0


def screenshot_colours(window, path):
    """Saves a screenshot; the number of distinct colours in it."""
    if not screenshot(window, path):
        return 0
    out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True)
    return int(out.stdout.strip() or 0)


def pixels(path, points):
    """(r, g, b) of the screenshot at each (x, y)."""
    expr = "".join(f"%[pixel:p{{{x},{y}}}] " for x, y in points)
    out = subprocess.run(["convert", path, "-depth", "8", "-format", expr, "info:"],
                         capture_output=True, text=True).stdout
    return [_rgb(text) for text in out.split()]


def _rgb(text):
    # srgb(18,24,36) or srgba(...), or a colour name for exact matches.
    if "(" in text:
        parts = text[text.index("(") + 1:text.rindex(")")].split(",")
        return tuple(round(float(p.rstrip("%")) * (2.55 if p.endswith("%") else 1)) for p in parts[:3])
    named = {"white": (255, 255, 255), "black": (0, 0, 0)}
    return named.get(text, (-1, -1, -1))


def near(rgb, hex_colour, tolerance=10):
    want = tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


# ---------------------------------------------------------------------------
# A private session bus with an unlocked gnome-keyring

class PrivateKeyring:
    """A session bus of the test's own with an unlocked gnome-keyring on it
    (state under the profile). The profile's environment is pointed at that
    bus, so the program and the secret-tool calls here use this keyring and
    never the user's."""

    def __init__(self, profile):
        home = f"{profile.root}/keyring"
        os.makedirs(f"{home}/run", mode=0o700)
        env = dict(profile.env, XDG_DATA_HOME=f"{home}/data", XDG_RUNTIME_DIR=f"{home}/run")
        env.pop("DISPLAY", None)  # nothing may ever raise an unlock prompt
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.env = env
        self.daemon = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.daemon.stdin.write(b"test-pass")
        self.daemon.stdin.close()
        waited = subprocess.run(["gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"],
                                env=env)
        if waited.returncode != 0:
            self.close()
            raise RuntimeError("gnome-keyring did not come up on the private bus")
        profile.env["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]

    def lookup(self, **attributes):
        """The secret stored under the attributes, or None."""
        args = [item for pair in attributes.items() for item in pair]
        out = subprocess.run(["secret-tool", "lookup", *args], env=self.env, capture_output=True, text=True)
        return out.stdout if out.returncode == 0 else None

    def store(self, secret, attributes):
        """Stores `secret` under `attributes` (a dict: names such as
        "xdg:schema" are no Python names)."""
        args = [item for pair in attributes.items() for item in pair]
        subprocess.run(["secret-tool", "store", "--label=e2e", *args], env=self.env, input=secret,
                       text=True, check=True)

    def clear(self, **attributes):
        """Deletes the secrets stored under the attributes."""
        args = [item for pair in attributes.items() for item in pair]
        subprocess.run(["secret-tool", "clear", *args], env=self.env, check=True)

    def close(self):
        stop_process(self.daemon)
        stop_process(self.bus)


# ---------------------------------------------------------------------------
# Wayland (scripts/with-wayland.sh): the compositor's whole output

def output_screenshot(path):
    """Saves what the compositor shows (weston-screenshooter, which writes a
    time-stamped file into its working folder) as `path`; False on failure."""
    folder = tempfile.mkdtemp(prefix="corvane-shot-")
    try:
        subprocess.run(["weston-screenshooter"], cwd=folder, capture_output=True, timeout=20)
        shots = glob.glob(f"{folder}/*.png")
        if not shots:
            return False
        shutil.move(shots[0], path)
        return True
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def image_size(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True).stdout
    return tuple(int(n) for n in out.split()) if out else (0, 0)


def colour_box(path, hex_colour):
    """(x, y, width, height) of the smallest box around every pixel of
    exactly `hex_colour`, or None when there is none."""
    out = subprocess.run(["convert", path, "-alpha", "off", "-fill", "black", "+opaque", hex_colour,
                          "-fill", "white", "-opaque", hex_colour, "-format", "%@ %[fx:maxima.r]", "info:"],
                         capture_output=True, text=True).stdout.split()
    if len(out) != 2 or float(out[1]) == 0:
        return None
    size, x, y = out[0].split("+")
    width, height = size.split("x")
    return int(x), int(y), int(width), int(height)


def grey_pixels(path, box):
    """The grey levels (0-255) of the screenshot inside `box` (x, y, width,
    height), row by row."""
    x, y, width, height = box
    raw = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-colorspace",
                          "Gray", "-depth", "8", "gray:-"], capture_output=True).stdout
    return [list(raw[row * width:(row + 1) * width]) for row in range(height)] if len(raw) == width * height else []


def rgb_pixels(path, box):
    """The (r, g, b) of every pixel of the screenshot inside `box` (x, y,
    width, height), row after row."""
    x, y, width, height = box
    raw = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-alpha", "off",
                          "-depth", "8", "rgb:-"], capture_output=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def relative_luminance(rgb):
    def channel(value):
        c = value / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """The WCAG contrast ratio of two colours (1 to 21)."""
    la, lb = sorted((relative_luminance(a), relative_luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def glyph_contrast(path, box):
    """(background, glyph, ratio) inside `box`: the background is its most
    common colour, the glyph its pixel farthest from it in contrast (the
    solid middle of a stroke, not its anti-aliased edge)."""
    colours = rgb_pixels(path, box)
    if not colours:
        return None, None, 0.0
    background = max(set(colours), key=colours.count)
    glyph = max(colours, key=lambda colour: contrast(colour, background))
    return background, glyph, contrast(glyph, background)


def icon_contrast(path, box):
    """(background, glyph, ratio) of a symbolic icon inside `box`: the glyph
    is the colour at the middle of everything that differs from the most
    common colour. Themes draw a light shadow under dark icons, and the
    pixel farthest from the background would then be the shadow."""
    x, y, width, height = box
    colours = rgb_pixels(path, box)
    if len(colours) != width * height:
        return None, None, 0.0
    background = max(set(colours), key=colours.count)
    ink = [(i % width, i // width) for i, colour in enumerate(colours) if contrast(colour, background) > 1.1]
    if not ink:
        return background, background, 1.0
    xs, ys = [p[0] for p in ink], [p[1] for p in ink]
    middle = ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
    glyph = colours[middle[1] * width + middle[0]]
    return background, glyph, contrast(glyph, background)
