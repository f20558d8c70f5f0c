#!/usr/bin/env python3
"""The classic chat under an endless answer at an unlimited rate, in the real
program (WebKitGTK) against the demo server, whose "flood" answers are written
as fast as the program reads them: tiny deltas ("flood", a few characters
each) and deltas of about a kilobyte ("flood-text"). Each streams for
--seconds, then 停止 is pressed. Figures for each:

- the page's event loop: the longest lateness of a 10 ms timer chain (a task
  that held the loop longer shows there, painting included) and how many
  were late by 100 ms or more; the longest frame interval; long tasks as the
  engine reports them, where it does;
- the page's backlog: answer characters handed to the chat's channel less
  characters painted into the answer, sampled with the timer; its largest
  value and its value at the end;
- throughput: answer characters and deltas that reached the page per second;
- resident memory (VmRSS) of the program and of its web process, sampled
  every second; the largest and the last;
- 停止: from the click to the button reading 发送 again, and to the server's
  socket of that stream leaving the established state (the client closed it).

Targets: no lateness of 100 ms or more; a backlog bounded whatever the rate;
memory flat after the first seconds; 停止 well under a second.

Needs a display and a session bus (tests/e2e/run.sh provides both)."""

import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "gui"))
from harness import PrivateKeyring, Profile, WebDriver, main_window, start_devserver, stop_process, wait_for  # noqa: E402
from measure import process_tree  # noqa: E402
from classic_chat import ENTER, PASSWORD, USERNAME, element, sign_in, until  # noqa: E402
from long_session import program_pid, rss_kib  # noqa: E402

LATE_MS = 100

# Installed before the question is sent. The chat's channel is made after
# this, so a setter on the channel class's prototype sees its handler and
# counts the answer text handed to it; painted text is counted as it enters
# the answer's blocks. A timer chain measures how late the loop runs.
PROBE = r"""
const probe = window.__flood = {
  delivered: 0, deltas: 0, painted: 0, backlog: 0, mostBacklog: 0,
  latest: 0, late: 0, mostLate: 0, mostFrame: 0, longTasks: [], longTaskSupport: false,
  clickAt: 0, idleAt: 0, lateAfterClick: 0, frameWork: [],
};
const proto = window.__CORVANE__.Channel.prototype;
Object.defineProperty(proto, "onmessage", {
  configurable: true,
  get() { return this.__probed; },
  set(handler) {
    this.__probed = (message) => {
      const text = message && message.event === "delta" && message.data && message.data.text;
      if (typeof text === "string") { probe.delivered += text.length; probe.deltas += 1; }
      return handler(message);
    };
  },
});
new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeType === Node.TEXT_NODE && node.parentElement && node.parentElement.classList.contains("part")) {
        probe.painted += node.length;
      }
    }
  }
}).observe(document.getElementById("app"), { subtree: true, childList: true });
let expected = performance.now() + 10;
const tick = () => {
  const now = performance.now();
  const late = now - expected;
  probe.mostLate = Math.max(probe.mostLate, late);
  if (late >= 100) probe.late += 1;
  if (probe.clickAt) probe.lateAfterClick = Math.max(probe.lateAfterClick, late);
  probe.backlog = probe.delivered - probe.painted;
  probe.mostBacklog = Math.max(probe.mostBacklog, probe.backlog);
  expected = now + 10;
  setTimeout(tick, 10);
};
setTimeout(tick, 10);
// The page's own frame work (painting a share of the answer and the layout
// that scrolling to its end asks for), timed callback by callback.
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) => raf((now) => {
  const began = performance.now();
  try {
    callback(now);
  } finally {
    const took = performance.now() - began;
    probe.frameWork.push(took);
  }
});
let lastFrame = 0;
const frame = (now) => {
  if (lastFrame) probe.mostFrame = Math.max(probe.mostFrame, now - lastFrame);
  lastFrame = now;
  raf(frame);
};
raf(frame);
if (typeof PerformanceObserver === "function" && (PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
  probe.longTaskSupport = true;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) probe.longTasks.push(Math.round(entry.duration));
  }).observe({ type: "longtask" });
}
const send = document.querySelector(".composer button");
new MutationObserver(() => {
  if (probe.clickAt && !probe.idleAt && send.textContent === "发送") probe.idleAt = performance.now();
}).observe(send, { subtree: true, childList: true, characterData: true });
"""

SNAPSHOT = ("const p = window.__flood; return {delivered: p.delivered, deltas: p.deltas, painted: p.painted, "
            "backlog: p.backlog, now: performance.now()};")

STOP = ("const p = window.__flood; p.clickAt = performance.now(); "
        "document.querySelector('.composer button').click(); return p.clickAt;")


def web_process(root):
    for pid in process_tree(root)[1:]:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            continue
    return None


def stream_peers(port):
    """Peer addresses of the server's established connections on `port`."""
    out = subprocess.run(["ss", "-tnH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


class Sampler(threading.Thread):
    """VmRSS of the program and of its web process, every second."""

    def __init__(self, program, web):
        super().__init__(daemon=True)
        self.pids = {"program": program, "web": web}
        self.samples = {"program": [], "web": []}
        self.running = True

    def run(self):
        while self.running:
            for name, pid in self.pids.items():
                try:
                    self.samples[name].append(rss_kib(pid)[0])
                except (OSError, KeyError, TypeError):
                    pass
            time.sleep(1)


def mib(kib):
    return f"{kib / 1024:.0f} MiB"


def flood(driver, opts, profile, server_url, fault):
    port = server_url.rsplit(":", 1)[1].split("/")[0]
    profile.write_settings({"server_url": f"{server_url}/faults/{fault}", "startup_mode": "classic"})
    sign_in(driver, opts.corvane)
    program = program_pid(driver)
    web = web_process(program)
    driver.script(PROBE)
    before = stream_peers(port)
    sampler = Sampler(program, web)
    sampler.start()
    driver.type_into(element(driver, ".composer textarea"), "洪水" + ENTER)
    until(driver, "return document.querySelector('.composer button').textContent === '停止'")
    first = driver.script(SNAPSHOT)
    snapshots = []
    end = time.monotonic() + opts.seconds
    slowest_script = 0.0
    while time.monotonic() < end:
        time.sleep(1)
        asked = time.monotonic()
        snapshots.append(driver.script(SNAPSHOT))
        slowest_script = max(slowest_script, time.monotonic() - asked)
    last = snapshots[-1]
    peers = stream_peers(port) - before

    clicked = time.monotonic()
    driver.script(STOP)
    gone = wait_for(lambda: not (stream_peers(port) & peers) or None, 30, 0.005)
    closed_ms = (time.monotonic() - clicked) * 1000 if gone else None
    until(driver, "return document.querySelector('.composer button').textContent === '发送'", 60)
    time.sleep(1)
    sampler.running = False
    sampler.join()
    result = driver.script("return window.__flood")
    driver.stop()
    wait_for(lambda: main_window() is None, 10, 0.1)

    seconds = (last["now"] - first["now"]) / 1000
    print(f"\n{fault}: {opts.seconds} s at an unlimited rate, then 停止", flush=True)
    print(f"  reached the page: {(last['delivered'] - first['delivered']) / seconds / 1000:,.0f} k characters/s, "
          f"{(last['deltas'] - first['deltas']) / seconds:,.0f} deltas/s "
          f"({last['delivered']:,} characters, {last['deltas']:,} deltas)")
    print(f"  backlog (handed over, not painted): largest {result['mostBacklog']:,} characters; "
          f"per second: {', '.join(str(s['backlog'] // 1000) + 'k' for s in snapshots)}")
    long_tasks = (f"{len(result['longTasks'])} long tasks, longest {max(result['longTasks'], default=0)} ms"
                  if result["longTaskSupport"] else "the engine reports no long tasks")
    print(f"  event loop: latest timer {result['mostLate']:.0f} ms late, {result['late']} time(s) "
          f"{LATE_MS} ms or more; longest frame interval {result['mostFrame']:.0f} ms; {long_tasks}; "
          f"slowest WebDriver script round trip {slowest_script * 1000:.0f} ms")
    work = sorted(result["frameWork"])
    if work:
        print(f"  the page's frame work ({len(work)} frames): median {work[len(work) // 2]:.1f} ms, "
              f"p99 {work[int(len(work) * 0.99)]:.1f} ms, longest {work[-1]:.0f} ms, "
              f"{sum(1 for w in work if w >= LATE_MS)} of {LATE_MS} ms or more")
    for name, samples in sampler.samples.items():
        if samples:
            print(f"  VmRSS {name}: largest {mib(max(samples))}, last {mib(samples[-1])}; "
                  f"per second: {' '.join(str(s // 1024) for s in samples)} MiB")
    idle_ms = result["idleAt"] - result["clickAt"] if result["idleAt"] else None
    print(f"  停止: button back to 发送 after {idle_ms:.0f} ms" if idle_ms is not None else
          "  停止: the button never came back", end="")
    print(f"; the server's socket closed after {closed_ms:.0f} ms" if closed_ms is not None else
          "; the server's socket stayed open", end="")
    print(f"; timer lateness after the click at most {result['lateAfterClick']:.0f} ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--fault", action="append", choices=("flood-text", "flood"),
                        help="only this answer (repeatable); both by default")
    opts = parser.parse_args()

    profile = Profile(opts.bundle_id, prefix="corvane-bench-")
    keyring = PrivateKeyring(profile)
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    server = None
    try:
        server, server_url = start_devserver(opts.devserver, USERNAME, PASSWORD, "--faults")
        print(f"load average before: {os.getloadavg()[0]:.2f} ({os.cpu_count()} cores)", flush=True)
        for fault in opts.fault or ("flood-text", "flood"):
            flood(driver, opts, profile, server_url, fault)
        print(f"\nload average after: {os.getloadavg()[0]:.2f}", flush=True)
    finally:
        driver.close()
        if server:
            stop_process(server)
        keyring.close()
        profile.remove()


if __name__ == "__main__":
    main()
