#!/usr/bin/env python3
"""Time to the workspace: the program against a bare WebKitGTK window
(bare_window: default web context, one window, nothing else) that loads the
same server page directly.

A loopback server of the benchmark's own serves the workspace page. The page
reports its DOMContentLoaded (Date.now() in a beacon) and the server notes
when the page's HTML was asked for; startup_probe starts each program, gives
its start on the same wall clock, and sees the first painted frame of the
window from outside. Each pair of runs uses a new private profile (HOME and
XDG directories, a private keyring on a bus of its own): a first start, then
a restart in the same profile. Twice over: a page without a service worker,
and a page that registers one (a pass-through fetch handler, as a workspace
that works offline has), so that the restart's page comes through it. The
programs alternate which goes first.

Prints, per case, the medians of program and bare window, their ratio, the
median of the per-pair ratios and the range of the runs. Needs a display and
a session bus: run it under scripts/with-display.sh (the bench_workspace
target does). Figures on a busy machine spread widely: the load average is
printed before and after."""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import PrivateKeyring, Profile, wait_for  # noqa: E402
from measure import process_tree  # noqa: E402

BARE_TITLE = "Workspace bench"
RUN_TIMEOUT_S = 30

# The workspace page: some markup, style and script as a web application's
# entry page has, with colour in the middle of the window so that the probe
# sees it painted. {sw} is true for the page that keeps a service worker.
PAGE = """<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>工作台</title>
<style>
body {{ margin: 0; font: 15px/1.6 system-ui, sans-serif; background: #f4f6fb; color: #1e293b; }}
main {{ min-height: 100vh; display: grid; place-content: center; gap: 18px; text-align: center; }}
h1 {{ margin: 0; font-size: 40px; color: #1f3a6b; }}
.row {{ display: flex; gap: 12px; justify-content: center; }}
.row i {{ display: block; width: 90px; height: 60px; border-radius: 10px; }}
</style>
<script>
(function () {{
  var sw = {sw};
  function report(what, extra) {{
    var body = Object.assign({{ what: what, at: Date.now() }}, extra || {{}});
    fetch("/mark", {{ method: "POST", body: JSON.stringify(body), keepalive: true }});
  }}
  document.addEventListener("DOMContentLoaded", function () {{
    report("dcl", {{ controlled: !!(navigator.serviceWorker && navigator.serviceWorker.controller) }});
  }});
  try {{
    new PerformanceObserver(function (list) {{
      list.getEntries().forEach(function (entry) {{
        if (entry.name === "first-contentful-paint") {{
          report("fcp", {{ fcp: performance.timeOrigin + entry.startTime }});
        }}
      }});
    }}).observe({{ type: "paint", buffered: true }});
  }} catch (e) {{}}
  window.addEventListener("load", function () {{
    report("load");
    if (sw && navigator.serviceWorker) {{
      navigator.serviceWorker.register("sw.js").then(function () {{
        return navigator.serviceWorker.ready;
      }}).then(function () {{ report("sw"); }});
    }}
  }});
}})();
</script></head>
<body><main>
<h1>工作台 Workspace</h1>
<p>案件 · 检索 · 撰写 · 知识库 · 技能</p>
<div class="row"><i style="background:#1f3a6b"></i><i style="background:#2d8f5f"></i>
<i style="background:#b45309"></i><i style="background:#b91c1c"></i><i style="background:#6d28d9"></i></div>
</main></body></html>
"""

SERVICE_WORKER = """
self.addEventListener("install", (event) => self.skipWaiting());
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (event) => event.respondWith(fetch(event.request)));
"""

# The two cases: the entry path of each; the page under /sw/ keeps a
# service worker with that scope.
CASES = (("no service worker", "/plain/"), ("service worker", "/sw/"))


class Marks:
    """What the server saw of the current run: when the page's HTML was asked
    for (wall clock, ms) and the page's own reports."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.html = None
            self.reports = {}

    def get(self, what):
        with self.lock:
            return self.reports.get(what)


def make_handler(marks):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path in ("/plain/", "/sw/"):
                with marks.lock:
                    if marks.html is None:
                        marks.html = time.time() * 1000
                self.send(PAGE.format(sw="true" if path == "/sw/" else "false"),
                          "text/html; charset=utf-8")
            elif path == "/sw/sw.js":
                self.send(SERVICE_WORKER, "text/javascript")
            elif path == "/favicon.ico":
                self.send("", "image/x-icon", 404)
            else:
                self.send("not found", "text/plain", 404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            try:
                report = json.loads(body)
                with marks.lock:
                    marks.reports.setdefault(report["what"], report)
            except (ValueError, KeyError, TypeError):
                pass
            self.send("", "text/plain", 204)

        def send(self, text, mime, status=200):
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", mime)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            if data:
                self.wfile.write(data)

        def log_message(self, *args):
            pass

    return Handler


def web_processes(root):
    """How many of the engine's web processes run under `root`."""
    count = 0
    for pid in process_tree(root)[1:]:
        try:
            with open(f"/proc/{pid}/comm") as f:
                count += f.read().startswith("WebKitWebProces")
        except OSError:
            continue
    return count


def one_run(opts, marks, profile, command, title, wait_sw):
    """One start under startup_probe: a dict of milliseconds since the spawn
    (html, dcl, fcp, paint) and whether a service worker served the page, or
    None when the page never reported."""
    marks.reset()
    probe = subprocess.Popen([opts.probe, title, *command], env=profile.env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pid = epoch = paint = None
    processes = None
    try:
        for line in probe.stdout:
            key, _, value = line.partition(" ")
            if key == "pid":
                pid = int(value)
            elif key == "epoch":
                epoch = float(value)
            elif key == "painted":
                paint = float(value)
                break
        loaded = wait_for(lambda: marks.get("load"), RUN_TIMEOUT_S, 0.02)
        dcl = marks.get("dcl")
        if pid and loaded:
            processes = web_processes(pid)
        # Paint timing arrives after the load, if the engine reports it.
        fcp = wait_for(lambda: marks.get("fcp"), 2 if loaded else 0, 0.02)
        if wait_sw and loaded:
            # The registration must be on disk before the program ends, or
            # the restart starts without it.
            if wait_for(lambda: marks.get("sw"), RUN_TIMEOUT_S, 0.05):
                time.sleep(1.5)
        else:
            time.sleep(0.3)
    finally:
        probe.stdin.close()
        try:
            probe.wait(20)
        except subprocess.TimeoutExpired:
            probe.kill()
            probe.wait()
    if epoch is None or dcl is None:
        return None
    return {
        "html": marks.html - epoch if marks.html else None,
        "dcl": dcl["at"] - epoch,
        "fcp": fcp["fcp"] - epoch if fcp else None,
        "paint": paint,
        "controlled": bool(dcl.get("controlled")),
        "processes": processes,
    }


def pair(opts, marks, name, server_url, entry):
    """A first start and a restart in one new profile."""
    profile = Profile(opts.bundle_id, prefix="corvane-bench-ws-")
    keyring = PrivateKeyring(profile)
    try:
        if name == "program":
            profile.write_settings({"server_url": server_url, "startup_mode": "web",
                                    "web_entry_path": entry})
            command, title = [opts.corvane], opts.title
        else:
            command, title = [opts.bare, BARE_TITLE, server_url + entry], BARE_TITLE
        wait_sw = entry == "/sw/"
        first = one_run(opts, marks, profile, command, title, wait_sw)
        again = one_run(opts, marks, profile, command, title, False)
        return first, again
    finally:
        keyring.close()
        shutil.rmtree(profile.root, ignore_errors=True)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


MEASURES = (("dcl", "spawn -> DOMContentLoaded"), ("paint", "spawn -> first paint (X)"),
            ("fcp", "spawn -> first contentful paint"), ("html", "spawn -> page HTML asked"),
            ("processes", "web processes at the load"))


def report(results, runs):
    print(f"{'case':<34} {'measure':<32} {'program':>8} {'bare':>8} {'ratio':>6} {'pair':>6} "
          f"{'n':>3}   {'program range':>13} {'bare range':>13}")
    verdict = []
    for case, start, key in results:
        for measure, label in MEASURES:
            ours = [r[measure] for r in key["program"] if r and r[measure] is not None]
            base = [r[measure] for r in key["bare"] if r and r[measure] is not None]
            pairs = [o[measure] / b[measure] for o, b in zip(key["program"], key["bare"])
                     if o and b and o[measure] and b[measure]]
            if not ours or not base:
                print(f"{case + ', ' + start:<34} {label:<32} (no data)")
                continue
            o, b = statistics.median(ours), statistics.median(base)
            f = ".1f" if measure == "processes" else ".0f"
            span = lambda v: f"{min(v):{f}}-{max(v):{f}}"
            print(f"{case + ', ' + start:<34} {label:<32} {o:>8{f}} {b:>8{f}} {o / b:>6.2f} "
                  f"{statistics.median(pairs) if pairs else float('nan'):>6.2f} "
                  f"{min(len(ours), len(base)):>3}   "
                  f"{span(ours):>13} {span(base):>13}")
            if measure in ("dcl", "paint"):
                verdict.append(o / b)
        if case == "service worker" and start == "restart":
            for name in ("program", "bare"):
                served = sum(1 for r in key[name] if r and r["controlled"])
                print(f"{'':<34} restarts served by the service worker, {name}: {served}/{runs}")
    worst = max(verdict) if verdict else float("nan")
    print(f"worst ratio of medians (DOMContentLoaded, first paint): {worst:.2f} (target <= 1.00)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--bare", required=True, help="bare_window")
    parser.add_argument("--probe", required=True, help="startup_probe")
    parser.add_argument("--title", required=True, help="the program's window title")
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--runs", type=int, default=10, help="pairs of starts per program and case")
    parser.add_argument("--verbose", action="store_true", help="also print every run")
    opts = parser.parse_args()

    marks = Marks()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(marks))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server_url = f"http://127.0.0.1:{server.server_address[1]}"

    loads = [load_average()]
    # One pair each, not counted: the first start of anything on this display
    # and bus pays for caches (fonts, shaders, the dynamic loader's) that the
    # other runs then find.
    for name in ("program", "bare"):
        pair(opts, marks, name, server_url, "/plain/")
    results = []
    for case, entry in CASES:
        first = {"program": [], "bare": []}
        again = {"program": [], "bare": []}
        for run in range(opts.runs):
            order = ("program", "bare") if run % 2 == 0 else ("bare", "program")
            for name in order:
                a, b = pair(opts, marks, name, server_url, entry)
                first[name].append(a)
                again[name].append(b)
                if opts.verbose:
                    print(f"  {case}, run {run}, {name}: first {a}, restart {b}", flush=True)
        results.append((case, "first start", first))
        results.append((case, "restart", again))
    loads.append(load_average())
    server.shutdown()

    print(f"load average: before {loads[0]}, after {loads[1]}; {opts.runs} pairs of starts per "
          f"program and case, alternating; times in ms since the spawn (medians)")
    report(results, opts.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
