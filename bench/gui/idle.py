#!/usr/bin/env python3
"""What the program costs while it waits: the whole process tree (UI, web
and network processes) of the program shown, minimised and hidden in the
background, against a bare WebKitGTK window (bare_window) and, where
Debian's chromium is installed, its --app window with a throwaway profile,
all on the same loopback workspace page and pinned to the same cores.

The page is a signed-in style workspace of the benchmark's own: a live event
stream (the server sends a heartbeat now and then, as a workspace's push
channel does), a 500 ms interval that looks at the page's state without
changing what is shown, an unread count in the title and a notification per
message (shown by a stand-in notification service on the session bus).
Per program and state: CPU time (utime + stime of every process of
the tree, from /proc/PID/stat) and context switches (voluntary and
nonvoluntary of every task, from /proc/PID/task/TID/status) over an idle
window after a settling time, as % of one core and per second, and the
ratios to the bare window and the browser; the way of a message after the
window: to the page, to the task it leaves for later and to the desktop's
notification service; whether the page counts itself
seen (document.visibilityState) in each state, and on the way back how soon
the window is on screen and the page knows it is seen again. After each idle window a message
goes out on the stream: the time until the page has it (and has raised its
notification) shows that a waiting window still answers.

  --long S   instead: the program hidden for S seconds (an hour by default
             with the bench_idle_long target), sampling CPU, wake-ups and the
             tree's memory (PSS) every --sample seconds.

Minimising needs a window manager: openbox is started on the display when it
is there (scripts/setup.sh installs it). Needs a display and a session bus:
run it under scripts/with-display.sh (the bench_idle target does)."""

import argparse
import contextlib
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from background_test import close_as_user, start_again  # noqa: E402
from harness import PrivateKeyring, Profile, wait_for, xdotool  # noqa: E402
from measure import process_tree, tree_pss_kib  # noqa: E402

BARE_TITLE = "Idle bench"
PAGE_TITLE = "工作台"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# A workspace page: a list the stream fills, an unread count in the title, a
# notification per message, and a 500 ms interval that checks the session and
# renders the status line again as web applications do: the same text, so
# nothing changes on screen while nothing happens.
PAGE = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>%(title)s</title>
<style>
body { margin: 0; font: 15px/1.6 system-ui, sans-serif; background: #f4f6fb; color: #1e293b; }
header { padding: 12px 20px; background: #1f3a6b; color: #fff; }
main { padding: 20px; } li { padding: 6px 0; border-bottom: 1px solid #dde3ee; }
</style></head>
<body><header>工作台 · 已登录：演示用户</header>
<main><h1>消息</h1><p id="status"></p><ul id="list"><li>欢迎回来</li></ul></main>
<script>
(function () {
  var unread = 0, session = "signed-in", checks = 0;
  function mark(what, extra) {
    fetch("/mark", { method: "POST", body: JSON.stringify(Object.assign({ what: what, at: Date.now() }, extra || {})) });
  }
  // The engine asks for permission only on a user's gesture: the benchmark
  // clicks into the page once it is there.
  document.addEventListener("click", function () {
    if (window.Notification && Notification.permission === "default") {
      Notification.requestPermission().then(function (answer) { mark("permission", { answer: answer }); });
    }
  });
  var stream = new EventSource("/events");
  stream.onopen = function () { mark("ready"); };
  // Whether the engine counts the page as seen, in each state.
  document.addEventListener("visibilitychange", function () {
    mark("visibility", { state: document.visibilityState });
  });
  stream.addEventListener("message", function (event) {
    var item = JSON.parse(event.data);
    var li = document.createElement("li");
    li.textContent = item.text;
    document.getElementById("list").appendChild(li);
    unread += 1;
    document.title = "(" + unread + ") %(title)s";
    var notified = false;
    if (window.Notification && Notification.permission === "granted") {
      new Notification("新消息", { body: item.text }); notified = true;
    }
    mark("got", { id: item.id, notified: notified, permission: window.Notification ? Notification.permission : "none" });
    // What a framework leaves for its next task.
    setTimeout(function () { mark("later", { id: item.id }); }, 0);
  });
  setInterval(function () {
    checks += 1;
    if (localStorage.getItem("session") !== session) localStorage.setItem("session", session);
    document.getElementById("status").textContent = "在线 · 未读 " + unread;
  }, 500);
})();
</script></body></html>
"""


class Workspace:
    """The loopback server: the page, the event stream, and the page's marks."""

    def __init__(self, heartbeat_s):
        self.heartbeat_s = heartbeat_s
        self.marks = queue.Queue()
        self.streams = []
        self.lock = threading.Lock()
        self.next_id = 0
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()

    def reset(self):
        with self.lock:
            self.streams = []
        self.reset_marks()

    def reset_marks(self):
        while not self.marks.empty():
            self.marks.get_nowait()

    def wait_mark(self, what, timeout, match=None):
        """The first mark of that kind (and id) within timeout, with the wall
        clock it arrived at, or None."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            try:
                mark = self.marks.get(timeout=left)
            except queue.Empty:
                return None
            if mark["what"] == what and (match is None or mark.get("id") == match):
                return mark
        return None

    def push(self):
        """One message to every open stream: its id and when it went out."""
        with self.lock:
            self.next_id += 1
            message, streams = self.next_id, list(self.streams)
        data = json.dumps({"id": message, "text": f"新消息 {message}"}, ensure_ascii=False)
        sent = time.time()
        for stream in streams:
            stream.put(f"data: {data}\n\n")
        return message, sent

    def _handler(self):
        workspace = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                if path == "/workspace/":
                    body = (PAGE % {"title": PAGE_TITLE}).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Cache-Control", "no-cache")
                    self.end_headers()
                    self.wfile.write(body)
                elif path == "/events":
                    self.stream()
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

            def stream(self):
                outbox = queue.Queue()
                with workspace.lock:
                    workspace.streams.append(outbox)
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                try:
                    self.wfile.write(b"retry: 3000\n\n")
                    self.wfile.flush()
                    while True:
                        try:
                            chunk = outbox.get(timeout=workspace.heartbeat_s)
                        except queue.Empty:
                            chunk = ": heartbeat\n\n"
                        self.wfile.write(chunk.encode())
                        self.wfile.flush()
                except OSError:
                    pass
                finally:
                    with workspace.lock:
                        if outbox in workspace.streams:
                            workspace.streams.remove(outbox)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                try:
                    mark = json.loads(body)
                    mark["arrived"] = time.time()
                    workspace.marks.put(mark)
                except ValueError:
                    pass
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        return Handler


class Notifications:
    """The desktop's notification service, a stand-in on the profile's
    session bus that writes each notification as a line into a file."""

    def __init__(self, env):
        self.root = tempfile.mkdtemp(prefix="corvane-bench-notify-")
        self.log = os.path.join(self.root, "shown.log")
        stand_in = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "notification_stand_in.py")
        self.proc = subprocess.Popen(["/usr/bin/python3", stand_in, self.log], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.ready = self.proc.stdout.readline().strip() == "ready"

    def shown(self, text):
        try:
            with open(self.log, encoding="utf-8") as f:
                return any(text in line for line in f)
        except OSError:
            return False

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)


def task_switches(pid):
    """Context switches of each task of the process, by (tid, name)."""
    counts = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue  # ended meanwhile
        total = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
        counts[(int(tid), f"{fields['Name'].strip()}[{pid}]")] = total
    return counts


def tree_counters(root):
    """CPU seconds of the whole tree and the context switches of its tasks."""
    cpu = 0.0
    switches = {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        cpu += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        switches.update(task_switches(pid))
    return cpu, switches


def idle_window(root, seconds):
    """% of one core and context switches per second of the tree over the
    window, and the busiest tasks (switches per second)."""
    cpu0, switches0, t0 = *tree_counters(root), time.monotonic()
    time.sleep(seconds)
    cpu1, switches1, t1 = *tree_counters(root), time.monotonic()
    span = t1 - t0
    per_task = {key: (count - switches0.get(key, 0)) / span for key, count in switches1.items()}
    busiest = sorted(((rate, key[1]) for key, rate in per_task.items() if rate > 0), reverse=True)
    return {"cpu": 100 * (cpu1 - cpu0) / span, "wakeups": sum(per_task.values()), "busiest": busiest[:10]}


def window_of(title, timeout=30):
    """The X window showing that title, as a window manager lists it."""
    def find():
        found = xdotool("search", "--onlyvisible", "--name", title)
        return found[-1] if found else None
    return wait_for(find, timeout, 0.2)


def visible(title):
    return bool(xdotool("search", "--onlyvisible", "--name", title))


class Program:
    """One side of the comparison: how to start it in a fresh profile, the
    title its window shows, and whether it can hide in the background."""

    def __init__(self, name, title, hides):
        self.name, self.title, self.hides = name, title, hides

    def start(self, opts, workspace, profile):
        raise NotImplementedError

    def show_again(self, opts, profile):
        raise NotImplementedError


class Corvane(Program):
    def __init__(self, opts):
        super().__init__("program", f"^{opts.title}$", True)

    def start(self, opts, workspace, profile):
        profile.write_settings({"server_url": workspace.url, "startup_mode": "web",
                                "web_entry_path": "/workspace/"})
        with open(os.path.join(profile.config_dir, "preferences.json"), "w") as f:
            json.dump({"run_in_background": True}, f)
        return [opts.corvane]

    def hide(self):
        return close_as_user()

    def show_again(self, opts, profile):
        start_again(opts.corvane, profile.env)


class Bare(Program):
    def __init__(self, opts):
        super().__init__("bare", f"^{BARE_TITLE}$", False)

    def start(self, opts, workspace, profile):
        return [opts.bare, BARE_TITLE, workspace.url + "/workspace/"]


class Chromium(Program):
    def __init__(self, opts):
        super().__init__("browser", PAGE_TITLE, False)

    def start(self, opts, workspace, profile):
        command = [opts.chromium, f"--app={workspace.url}/workspace/",
                   f"--user-data-dir={profile.root}/chromium", "--no-first-run",
                   "--no-default-browser-check", "--password-store=basic"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # it refuses to run as root otherwise
        return command


def allow_notifications(workspace, window):
    """A click into the page, which asks for permission to notify on it;
    again while the page is not yet listening."""
    for _ in range(5):
        xdotool("mousemove", "--window", window, "400", "300", "click", "1")
        if workspace.wait_mark("permission", 2):
            return


def run_program(opts, workspace, program):
    """Start, the workspace loaded; then each state in turn: its settling
    time, its idle window, a message's way to the page."""
    profile = Profile(opts.bundle_id, prefix="corvane-bench-idle-")
    profile.env.pop("NO_AT_BRIDGE", None)  # measured as users run it
    keyring = PrivateKeyring(profile)
    notifications = Notifications(profile.env)
    workspace.reset()
    results = {}
    command = ["taskset", "-c", opts.cores, *program.start(opts, workspace, profile)]
    proc = subprocess.Popen(command, env=profile.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not workspace.wait_mark("ready", 60):
            print(f"{program.name}: the workspace never connected its stream", flush=True)
            return results
        window = window_of(program.title)
        if window:
            allow_notifications(workspace, window)
        states = [("shown", None)]
        if opts.window_manager:
            states.append(("minimised", lambda: xdotool("windowminimize", window)))
        if program.hides:
            states.append(("hidden", program.hide))
        for state, enter in states:
            page_state = "visible"
            if enter:
                enter()
                if not wait_for(lambda: not visible(program.title), 10):
                    print(f"{program.name}: the window did not go for {state}", flush=True)
                    continue
                seen = workspace.wait_mark("visibility", 3)
                page_state = seen["state"] if seen else "visible"
            time.sleep(opts.settle)
            result = idle_window(proc.pid, opts.idle)
            result["delivery"] = delivery(workspace, notifications)
            result["page"] = page_state
            results[state] = result
            if enter:
                result["show_ms"], result["seen_ms"] = show_again(opts, workspace, program, profile, window, state)
            if opts.verbose:
                print(f"  {program.name} {state}: {result}", flush=True)
        results["pss_mib"] = tree_pss_kib(proc.pid) / 1024
        results["processes"] = len(process_tree(proc.pid))
        return results
    finally:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        notifications.close()
        keyring.close()
        shutil.rmtree(profile.root, ignore_errors=True)


def delivery(workspace, notifications):
    """Milliseconds from a message going out to the page having it, to the
    task the page left for later, and to its notification on the desktop
    (None where the page had no permission to notify)."""
    message, sent = workspace.push()
    got = workspace.wait_mark("got", 10, message)
    later = workspace.wait_mark("later", 10, message) if got else None
    shown = None
    if got and got.get("notified") and notifications.ready:
        if wait_for(lambda: notifications.shown(f"新消息 {message}"), 10, 0.005):
            shown = (time.time() - sent) * 1000
    return {"got_ms": (got["at"] - sent * 1000) if got else None,
            "later_ms": (later["at"] - sent * 1000) if later else None,
            "notified_ms": shown}


def show_again(opts, workspace, program, profile, window, state):
    """Milliseconds until the window is back on screen, and until the page
    knows it is seen again (None where it never knew it was not)."""
    workspace.reset_marks()
    begin, begin_wall = time.monotonic(), time.time()
    if state == "minimised":
        xdotool("windowactivate", window)
    else:
        program.show_again(opts, profile)
    back = wait_for(lambda: visible(program.title), 10, 0.02)
    shown_ms = (time.monotonic() - begin) * 1000 if back else None
    seen = workspace.wait_mark("visibility", 2)
    return shown_ms, (seen["arrived"] - begin_wall) * 1000 if seen else None


def long_hidden(opts, workspace):
    """The program hidden for opts.long seconds: a line per sample."""
    program = Corvane(opts)
    profile = Profile(opts.bundle_id, prefix="corvane-bench-idle-")
    profile.env.pop("NO_AT_BRIDGE", None)
    keyring = PrivateKeyring(profile)
    notifications = Notifications(profile.env)
    command = ["taskset", "-c", opts.cores, *program.start(opts, workspace, profile)]
    proc = subprocess.Popen(command, env=profile.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        window = workspace.wait_mark("ready", 60) and window_of(program.title)
        if not window:
            print("the program never showed the workspace")
            return 1
        allow_notifications(workspace, window)
        program.hide()
        wait_for(lambda: not visible(program.title), 10)
        print(f"{'minute':>7} {'CPU % of a core':>16} {'wake-ups/s':>11} {'tree PSS MiB':>13} "
              f"{'message ms':>11} {'note ms':>8}", flush=True)
        begin = time.monotonic()
        sample = 0
        while time.monotonic() - begin < opts.long:
            sample += 1
            result = idle_window(proc.pid, opts.sample)
            pss = tree_pss_kib(proc.pid) / 1024
            message = delivery(workspace, notifications) if sample % 10 == 0 else {}
            got, note = message.get("got_ms"), message.get("notified_ms")
            print(f"{sample * opts.sample / 60:>7.1f} {result['cpu']:>16.3f} {result['wakeups']:>11.2f} "
                  f"{pss:>13.1f} {'' if got is None else f'{got:.0f}':>11} "
                  f"{'' if note is None else f'{note:.0f}':>8}", flush=True)
            if opts.verbose:
                print(f"        busiest: {result['busiest']}", flush=True)
        return 0
    finally:
        proc.terminate()
        proc.wait(15)
        notifications.close()
        keyring.close()
        shutil.rmtree(profile.root, ignore_errors=True)


@contextlib.contextmanager
def window_manager():
    """openbox on the display, when there is one to start."""
    binary = shutil.which("openbox")
    if not binary:
        yield False
        return
    home = tempfile.mkdtemp(prefix="corvane-bench-wm-")
    proc = subprocess.Popen([binary, "--sm-disable"], env=dict(os.environ, HOME=home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        yield proc.poll() is None
    finally:
        proc.terminate()
        proc.wait(10)
        shutil.rmtree(home, ignore_errors=True)


def ratio(a, b):
    return a / b if b else float("nan")


def report(results, opts):
    names = [name for name in ("program", "bare", "browser") if name in results]
    print(f"idle {opts.idle:g} s per state after {opts.settle:g} s settling, cores {opts.cores}; "
          f"load average {opts.loads[0]} before, {opts.loads[1]} after")
    header = f"{'state':<10} {'side':<8} {'CPU %':>7} {'wake/s':>8} {'msg ms':>7} {'later ms':>8} " \
             f"{'note ms':>8} {'page':>8} {'show ms':>8} {'seen ms':>8}"
    print(header)
    for state in ("shown", "minimised", "hidden"):
        for name in names:
            r = results[name].get(state)
            if not r:
                continue
            d = r["delivery"]
            fmt = lambda v: "-" if v is None else f"{v:.0f}"
            print(f"{state:<10} {name:<8} {r['cpu']:>7.3f} {r['wakeups']:>8.2f} {fmt(d['got_ms']):>7} "
                  f"{fmt(d['later_ms']):>8} {fmt(d['notified_ms']):>8} {r['page']:>8} {fmt(r.get('show_ms')):>8} "
                  f"{fmt(r.get('seen_ms')):>8}")
        ours = results.get("program", {}).get(state)
        for other in ("bare", "browser"):
            # The program hidden against the others' minimised window, the
            # nearest they come to waiting in the background.
            theirs = results.get(other, {}).get(state if state != "hidden" else "minimised")
            if ours and theirs:
                print(f"{'':<10} ratio to {other}: CPU {ratio(ours['cpu'], theirs['cpu']):.2f}, "
                      f"wake-ups {ratio(ours['wakeups'], theirs['wakeups']):.2f}")
    for name in names:
        if "pss_mib" in results[name]:
            print(f"{name}: tree PSS {results[name]['pss_mib']:.1f} MiB, "
                  f"{results[name]['processes']} processes")
    if opts.verbose:
        for name in names:
            for state in ("shown", "minimised", "hidden"):
                if state in results[name]:
                    busiest = ", ".join(f"{task} {rate:.1f}" for rate, task in results[name][state]["busiest"])
                    print(f"busiest, {name} {state}: {busiest}")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--bare", required=True, help="bare_window")
    parser.add_argument("--chromium", default=shutil.which("chromium"), help="compare with its --app window")
    parser.add_argument("--title", required=True, help="the program's window title")
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--idle", type=float, default=20, help="seconds measured per state (60 for figures to quote)")
    parser.add_argument("--settle", type=float, default=30,
                        help="seconds in a state before measuring (the engine throttles a hidden page more the longer it is hidden)")
    parser.add_argument("--cores", default="0-3", help="taskset's CPU list for every side")
    parser.add_argument("--heartbeat", type=float, default=25, help="seconds between the stream's heartbeats")
    parser.add_argument("--long", type=float, help="keep the program hidden this long instead, sampling")
    parser.add_argument("--sample", type=float, default=60, help="seconds per sample of --long")
    parser.add_argument("--only", choices=("program", "bare", "browser"), action="append")
    parser.add_argument("--verbose", action="store_true", help="also print each state and the busiest tasks")
    opts = parser.parse_args()

    workspace = Workspace(opts.heartbeat)
    try:
        with window_manager() as managed:
            opts.window_manager = managed
            if not managed:
                print("no window manager (openbox): minimised states left out", flush=True)
            if opts.long:
                return long_hidden(opts, workspace)
            sides = [Corvane(opts), Bare(opts)]
            if opts.chromium:
                sides.append(Chromium(opts))
            opts.loads = [load_average()]
            results = {}
            for program in sides:
                if opts.only and program.name not in opts.only:
                    continue
                results[program.name] = run_program(opts, workspace, program)
            opts.loads.append(load_average())
            report(results, opts)
    finally:
        workspace.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
