#!/usr/bin/env python3
"""GUI benchmark of the program against the bare WebKitGTK baseline:
- start-up, timed from the outside (startup_probe): process start to the
  window showing painted content, interleaved runs, medians and ranges, with
  the UI process's memory a second after the paint;
- memory at steady state (with --devserver): both windows on the demo web
  application, signed in with the keyboard, read 60 s later: the UI
  process's RSS and the proportional set size (PSS) of the whole process
  tree (UI, web and network processes);
- the page -> native command round trip (10,000 sequential calls from the
  page; testing builds only, over WebDriver).
Needs a display and a session bus (tests/e2e/run.sh provides both). Start-up
figures are easily skewed by other work on the machine: the table reports
the load average before and after, and the range of the runs beside the
medians."""

import argparse
import contextlib
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import PrivateKeyring, Profile, WebDriver, wait_for  # noqa: E402

TARGETS = {"start_ratio": 1.0, "memory_delta_mib": 5.0, "round_trip_p50_ms": 0.3,
           "round_trip_p99_ms": 2.0}
BASELINE_TITLE = "Baseline"


@contextlib.contextmanager
def scratch_profile(bundle_id, settings=None):
    """A scratch profile, by default staying on the embedded page (the default
    start-up mode leaves for the server), with a private keyring on a bus of
    its own: the boot page's get_settings would otherwise start the user's
    keyring."""
    profile = Profile(bundle_id, prefix="corvane-bench-")
    # Measured as a user runs it: with the accessibility bridge.
    profile.env.pop("NO_AT_BRIDGE", None)
    profile.write_settings(settings or {"startup_mode": "hub"})
    keyring = PrivateKeyring(profile)
    profile.keyring = keyring
    try:
        yield profile
    finally:
        keyring.close()
        shutil.rmtree(profile.root, ignore_errors=True)


ROLLUP_FIELDS = ("Rss", "Pss", "Shared_Clean", "Shared_Dirty", "Private_Clean", "Private_Dirty",
                 "Anonymous")


def memory_kib(pid):
    """The process's resident memory (KiB) by kind, from smaps_rollup, and the
    number of shared libraries and threads it has."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ROLLUP_FIELDS:
                values[key] = int(rest.split()[0])
    libraries = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and ".so" in fields[5]:
                libraries.add(fields[5])
    values["libraries"] = len(libraries)
    values["threads"] = len(os.listdir(f"/proc/{pid}/task"))
    return values


def one_start(probe, title, binary, bundle_id, keep_smaps=None):
    """Seconds from process start to the window showing painted content, as
    startup_probe sees it from outside, and the UI process's memory a second
    later (memory_kib), or None for what could not be had."""
    with scratch_profile(bundle_id) as profile:
        proc = subprocess.Popen([probe, title, binary], env=profile.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        pid = painted = memory = None
        for line in proc.stdout:
            key, _, value = line.partition(" ")
            if key == "pid":
                pid = int(value)
            elif key == "painted":
                painted = float(value) / 1000
                break
        if painted is not None:
            time.sleep(1.0)  # settle after the first frame before reading memory
            memory = memory_kib(pid)
            if keep_smaps:
                shutil.copyfile(f"/proc/{pid}/smaps", keep_smaps)
        proc.stdin.close()
        proc.wait(15)
        return painted, memory


def process_tree(root):
    """The pid and every descendant's."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree = [root]
    for pid in tree:
        tree.extend(children.get(pid, []))
    return tree


def tree_pss_kib(root):
    total = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass  # gone meanwhile
    return total


@contextlib.contextmanager
def demo_server(binary):
    """The demo server on loopback with a generated password: its address,
    user name and password."""
    env = dict(os.environ)
    env.pop("CORVANE_DEVSERVER_PASSWORD", None)
    proc = subprocess.Popen([binary, "--port", "0"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    url = user = password = None
    try:
        for line in proc.stdout:
            if line.startswith("corvane-devserver listening on "):
                url = line.split()[-1]
            elif line.strip().startswith("account: "):
                account = line.strip()[len("account: "):]
                user, _, password = account.partition(" / password: ")
                break
        threading.Thread(target=proc.stdout.read, daemon=True).start()
        yield url, user, password
    finally:
        proc.terminate()
        proc.wait(10)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def sign_in(window, user, password):
    """As a user does: click into the page, Tab to the user name field."""
    xdotool("mousemove", "--window", window, "600", "650", "click", "1")
    time.sleep(0.3)
    xdotool("key", "Tab", "type", user)
    xdotool("key", "Tab", "type", password)
    xdotool("key", "Return")


def steady_memory(command, title, bundle_id, server, wait_s):
    """UI RSS and process-tree PSS (KiB) wait_s seconds after signing in to
    the demo web application, the number of processes, and whether the
    profile's keyring got the token (only the program puts it there)."""
    url, user, password = server
    with scratch_profile(bundle_id, {"server_url": url, "startup_mode": "web"}) as profile:
        proc = subprocess.Popen(command, env=profile.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            window = ""
            for _ in range(100):
                window = xdotool("search", "--onlyvisible", "--name", f"^{title}$").split("\n")[-1]
                if window:
                    break
                time.sleep(0.1)
            time.sleep(3)  # the web application's sign-in page
            if window:
                sign_in(window, user, password)
            time.sleep(wait_s)
            rss = memory_kib(proc.pid)["Rss"]
            pss = tree_pss_kib(proc.pid)
            processes = len(process_tree(proc.pid))
            token = profile.keyring.lookup(service=bundle_id, account=url)
            return rss, pss, processes, token is not None
        finally:
            proc.terminate()
            proc.wait(10)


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
    with scratch_profile(bundle_id) as profile:
        return _round_trip(profile, binary, calls)


def _round_trip(profile, binary, calls):
    driver = WebDriver.launch(profile.env, os.path.join(profile.root, "webdriver.log"))
    try:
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
        driver.close()


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--probe", required=True, help="startup_probe")
    parser.add_argument("--title", required=True, help="the program's window title")
    parser.add_argument("--devserver", help="corvane-devserver: also measure steady-state memory")
    parser.add_argument("--memory-wait", type=int, default=60, help="seconds after signing in")
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--no-round-trip", action="store_true")
    parser.add_argument("--verbose", action="store_true", help="also print every run")
    parser.add_argument("--smaps-dir", help="keep each program's /proc/PID/smaps of its last run here")
    opts = parser.parse_args()

    programs = (("baseline", BASELINE_TITLE, opts.baseline), ("corvane", opts.title, opts.corvane))
    results = {name: [] for name, _, _ in programs}
    loads = [load_average()]
    # One warm-up start each (the session bus starts its accessibility
    # services for the first client), not counted.
    for name, title, binary in programs:
        one_start(opts.probe, title, binary, opts.bundle_id)
    for run in range(opts.runs):
        # Interleaved, alternating which goes first, so drift and the order
        # hit both alike.
        order = programs if run % 2 == 0 else programs[::-1]
        for name, title, binary in order:
            smaps = (os.path.join(opts.smaps_dir, f"{name}.smaps")
                     if opts.smaps_dir and run == opts.runs - 1 else None)
            results[name].append(one_start(opts.probe, title, binary, opts.bundle_id, smaps))
    loads.append(load_average())

    def column(name, pick):
        return [pick(r) for r in results[name] if r[0] is not None and pick(r) is not None]

    def row(label, pick, unit_scale, fmt, delta_fmt):
        base = column("baseline", pick)
        ours = column("corvane", pick)
        if not base or not ours:
            print(f"{label:<24} (no data)")
            return None, None
        b, o = statistics.median(base) * unit_scale, statistics.median(ours) * unit_scale
        spread = lambda v: f"{min(v) * unit_scale:{fmt}}-{max(v) * unit_scale:{fmt}}"
        print(f"{label:<24} {b:>10{fmt}} {o:>10{fmt}} {o - b:>+10{delta_fmt}}   "
              f"{spread(base):>17} {spread(ours):>17}")
        return b, o

    print(f"load average: before {loads[0]}, after {loads[1]}; {opts.runs} interleaved runs each")
    print(f"{'median':<24} {'baseline':>10} {'corvane':>10} {'delta':>10}   "
          f"{'baseline range':>17} {'corvane range':>17}")
    base_start, ours_start = row("start to painted ms", lambda r: r[0], 1000, ".0f", ".0f")
    kib = 1 / 1024
    base_rss, ours_rss = row("RSS MiB", lambda r: r[1]["Rss"], kib, ".1f", ".1f")
    for field in ROLLUP_FIELDS[1:]:
        row(f"  {field} MiB", lambda r, field=field: r[1][field], kib, ".1f", ".1f")
    row("shared libraries", lambda r: r[1]["libraries"], 1, ".0f", ".0f")
    row("threads", lambda r: r[1]["threads"], 1, ".0f", ".0f")

    if opts.verbose:
        for name, _, _ in programs:
            print(f"{name} runs (start ms / RSS MiB / Shared_Dirty MiB): " + ", ".join(
                f"{s * 1000:.0f}/{m['Rss'] / 1024:.1f}/{m['Shared_Dirty'] / 1024:.1f}"
                if s is not None else "none" for s, m in results[name]))

    ratio = ours_start / base_start if base_start and ours_start else float("nan")
    delta_mib = ours_rss - base_rss if base_rss and ours_rss else float("nan")
    print(f"start ratio {ratio:.3f} (target <= {TARGETS['start_ratio']}); "
          f"RSS delta {delta_mib:+.1f} MiB (target <= +{TARGETS['memory_delta_mib']})")

    if opts.devserver:
        with demo_server(opts.devserver) as server:
            web_app = server[0] + "/home"
            steady = {
                "baseline": steady_memory([opts.baseline, web_app], BASELINE_TITLE, opts.bundle_id,
                                          server, opts.memory_wait),
                "corvane": steady_memory([opts.corvane], opts.title, opts.bundle_id, server,
                                         opts.memory_wait),
            }
        print(f"steady state, demo web application signed in, {opts.memory_wait} s later "
              f"(corvane token in the keyring: {steady['corvane'][3]}):")
        print(f"{'':<24} {'baseline':>10} {'corvane':>10} {'delta':>10}")
        for label, index, scale in (("UI process RSS MiB", 0, 1 / 1024),
                                    ("process tree PSS MiB", 1, 1 / 1024),
                                    ("processes", 2, 1)):
            b, o = steady["baseline"][index] * scale, steady["corvane"][index] * scale
            print(f"{label:<24} {b:>10.1f} {o:>10.1f} {o - b:>+10.1f}")

    if opts.no_round_trip:
        return 0
    trip = round_trip(opts.corvane, opts.bundle_id, opts.calls)
    print(f"round trip over {opts.calls} calls: p50 {trip.get('p50', float('nan')):.3f} ms, "
          f"p99 {trip.get('p99', float('nan')):.3f} ms, max {trip.get('max', float('nan')):.3f} ms, "
          f"mean {trip.get('mean', float('nan')):.3f} ms, distinct timings {trip.get('distinct')}, "
          f"fine timer {trip.get('isolated')} "
          f"(targets p50 <= {TARGETS['round_trip_p50_ms']}, p99 <= {TARGETS['round_trip_p99_ms']}); "
          f"load average {load_average()}")
    if "error" in trip:
        print("round trip failed:", trip["error"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
