#!/usr/bin/env python3
"""GUI benchmark: start-up to first paint and UI-process memory of the program
against the bare WebKitGTK baseline (median of several runs), and the page ->
native command round trip (10,000 sequential calls from the page). Needs a
display and a session bus (tests/e2e/run.sh provides both)."""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from shell_test import WebDriver, free_port, wait_for, _status_ready  # noqa: E402

TARGETS = {"start_ratio": 1.05, "memory_delta_mib": 5.0, "round_trip_p50_ms": 0.3,
           "round_trip_p99_ms": 2.0}


def scratch_env(bundle_id):
    scratch = tempfile.mkdtemp(prefix="corvane-bench-")
    env = dict(os.environ, XDG_CONFIG_HOME=f"{scratch}/config", XDG_DATA_HOME=f"{scratch}/data",
               XDG_CACHE_HOME=f"{scratch}/cache", HOME=scratch, CORVANE_BENCH_FIRST_PAINT="1")
    os.makedirs(f"{scratch}/config/{bundle_id}")
    # Stay on the embedded page: the default start-up mode leaves for the server.
    with open(f"{scratch}/config/{bundle_id}/settings.json", "w") as f:
        json.dump({"startup_mode": "hub"}, f)
    return scratch, env


def rss_kib(pid):
    """Resident set (KiB): all of it, and its anonymous (private) part."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                values[key] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("RssAnon", 0)


def one_start(binary, bundle_id):
    """Seconds from process start to the first painted frame, and RSS (KiB)."""
    scratch, env = scratch_env(bundle_id)
    try:
        started = time.monotonic()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline().split()
        painted = int(line[1]) / 1e6 if len(line) == 2 and line[0] == "first-paint" else None
        time.sleep(1.0)  # settle after the first frame before reading memory
        rss = rss_kib(proc.pid)
        proc.terminate()
        proc.wait(10)
        return (painted - started if painted else None), rss
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


class IsolatedPage(http.server.BaseHTTPRequestHandler):
    """A blank page on 127.0.0.1 (an origin that may call commands), isolated
    across origins so that performance.now() is not coarsened to 1 ms."""

    def do_GET(self):
        body = b"<!doctype html><title>bench</title>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def round_trip(binary, bundle_id, calls):
    scratch, env = scratch_env(bundle_id)
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = WebDriver(port)
    try:
        wait_for(lambda: _status_ready(driver), 15)
        driver.start(binary)
        wait_for(lambda: driver.url().startswith("corvane://localhost/"), 10)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), IsolatedPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        driver.navigate(f"http://127.0.0.1:{server.server_address[1]}/")
        time.sleep(0.3)
        isolated = driver.script("return self.crossOriginIsolated === true")
        # Each call is timed on the page; the batch total gives the mean
        # independently of the timer's resolution.
        result = driver.async_script(
            "const done = arguments[arguments.length - 1]; const n = arguments[0];"
            "(async () => {"
            "  const api = window.__CORVANE__; const times = new Array(n);"
            "  for (let i = 0; i < 200; i++) await api.invoke('get_desktop_bridge_info');"
            "  const begin = performance.now();"
            "  for (let i = 0; i < n; i++) {"
            "    const t = performance.now(); await api.invoke('get_desktop_bridge_info');"
            "    times[i] = performance.now() - t; }"
            "  const total = performance.now() - begin;"
            "  times.sort((a, b) => a - b);"
            "  const at = (q) => times[Math.min(n - 1, Math.floor(q * n))];"
            "  const steps = new Set(times.map((t) => t.toFixed(4))).size;"
            "  done({p50: at(0.5), p99: at(0.99), max: times[n - 1], mean: total / n, distinct: steps});"
            "})().catch((e) => done({error: String(e)}));", calls)
        server.shutdown()
        result["isolated"] = isolated
        return result
    finally:
        driver.stop()
        driver_proc.terminate()
        driver_proc.wait(10)
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--calls", type=int, default=10000)
    opts = parser.parse_args()

    results = {"corvane": [], "baseline": []}
    for _ in range(opts.runs):  # interleaved, so drift hits both alike
        for name, binary in (("baseline", opts.baseline), ("corvane", opts.corvane)):
            results[name].append(one_start(binary, opts.bundle_id))

    def medians(name):
        starts = [s for s, _ in results[name] if s is not None]
        return (statistics.median(starts), statistics.median(r[0] for _, r in results[name]),
                statistics.median(r[1] for _, r in results[name]))

    base_start, base_rss, base_anon = medians("baseline")
    ours_start, ours_rss, ours_anon = medians("corvane")
    trip = round_trip(opts.corvane, opts.bundle_id, opts.calls)

    ratio = ours_start / base_start
    delta_mib = (ours_rss - base_rss) / 1024
    print(f"start to first paint (median of {opts.runs}): corvane {ours_start * 1000:.0f} ms, "
          f"baseline {base_start * 1000:.0f} ms, ratio {ratio:.3f} (target <= {TARGETS['start_ratio']})")
    print(f"UI process RSS (median): corvane {ours_rss / 1024:.1f} MiB, baseline {base_rss / 1024:.1f} MiB, "
          f"delta {delta_mib:+.1f} MiB (target <= +{TARGETS['memory_delta_mib']}); anonymous part: "
          f"corvane {ours_anon / 1024:.1f} MiB, baseline {base_anon / 1024:.1f} MiB, "
          f"delta {(ours_anon - base_anon) / 1024:+.1f} MiB")
    print(f"round trip over {opts.calls} calls: p50 {trip.get('p50', float('nan')):.3f} ms, "
          f"p99 {trip.get('p99', float('nan')):.3f} ms, max {trip.get('max', float('nan')):.3f} ms, "
          f"mean {trip.get('mean', float('nan')):.3f} ms, distinct timings {trip.get('distinct')}, "
          f"fine timer {trip.get('isolated')} "
          f"(targets p50 <= {TARGETS['round_trip_p50_ms']}, p99 <= {TARGETS['round_trip_p99_ms']})")
    if "error" in trip:
        print("round trip failed:", trip["error"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
