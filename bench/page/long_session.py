#!/usr/bin/env python3
"""Long-session memory benchmark of the real program (WebKitGTK, under Xvfb,
driven over WebDriver) against the demo server (corvane-devserver) on
loopback. It samples the UI process's resident set (VmRSS and its anonymous
part, RssAnon) while the program

1. opens and closes 200 chat streams (chat_send from the classic chat, each
   with its own answer channel, run to the end of the answer),
2. makes 100,000 commands (get_settings from the page, 16 in flight), and
3. switches 50 times between the workspace, the hub and the classic chat
   (open_shell, the hub's "进入应急对话" button, open_web_app).

A short round of each comes first (warm-up: caches, worker threads, the
allocator's arenas); the baseline is the settled RSS after it. Growth is the
settled RSS at the end minus that baseline. Target: growth <= 2 MiB.
"Settled" is the median of the last samples once, after at least 20 s of rest
(--rest), six in a row half a second apart lie within 256 KiB of each other
(at most 60 s). The rest matters: some ten seconds after the last page call
the UI process gives back what the engine kept for reading the calls (about
2 MiB after 20,000 calls, measured here), so a shorter wait reports that as
growth.

Needs a display and a session bus (tests/e2e/run.sh provides both)."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import (ELEMENT, PrivateKeyring, Profile, WebDriver, start_devserver, stop_process,  # noqa: E402
                     wait_for)

USERNAME = "bench"
PASSWORD = "bench-pass-5528"
ENTER = "\ue007"
STREAMS = 200
COMMANDS = 100_000
SWITCHES = 50
TARGET_MIB = 2.0

# Runs `count` chat streams one after the other, each on a channel of its own.
STREAMS_SCRIPT = r"""
const [count, done] = arguments;
(async () => {
  let events = 0;
  for (let i = 0; i < count; i++) {
    const ch = new window.__CORVANE__.Channel();
    ch.onmessage = () => { events += 1; };
    await window.__CORVANE__.invoke("chat_send", { req: { message: "第 " + i + " 问" }, onEvent: ch });
  }
  return events;
})().then((events) => done({ events }), (failure) => done({ failure: String(failure) }));
"""

# Makes `count` get_settings calls, `parallel` at a time.
COMMANDS_SCRIPT = r"""
const [count, parallel, done] = arguments;
let started = 0, failed = 0;
const one = async () => {
  while (started < count) {
    started += 1;
    try { await window.__CORVANE__.invoke("get_settings", {}); } catch (_) { failed += 1; }
  }
};
Promise.all(Array.from({ length: parallel }, one)).then(() => done({ failed }));
"""


def program_pid(driver):
    """The program the driver started (its child), or None."""
    parent = str(driver.process.pid)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    state, ppid = f.read().rsplit(")", 1)[1].split()[:2]
            except (OSError, ValueError):
                continue
            if ppid == parent and state != "Z":
                return int(entry)
    return None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        values = dict(line.split(":", 1) for line in f if ":" in line)
    return int(values["VmRSS"].split()[0]), int(values["RssAnon"].split()[0])


def settled(pid, rest, timeout=60):
    """(VmRSS, RssAnon) in KiB once the process has come to rest, at least
    `rest` seconds after the work."""
    samples = []
    start = time.monotonic()
    while time.monotonic() < start + timeout:
        samples.append(rss_kib(pid))
        last = samples[-6:]
        if (time.monotonic() >= start + rest and len(last) == 6
                and max(s[0] for s in last) - min(s[0] for s in last) <= 256):
            break
        time.sleep(0.5)
    if os.environ.get("CORVANE_BENCH_TRACE"):
        print("  samples (VmRSS MiB):", " ".join(f"{s[0] / 1024:.1f}" for s in samples), flush=True)
    last = samples[-6:]
    return statistics.median(s[0] for s in last), statistics.median(s[1] for s in last)


def until(driver, source, timeout=30):
    return wait_for(lambda: driver.script(source), timeout, 0.05)


def run_async(driver, script, *args):
    result = driver.request("POST", driver.s("/execute/async"), {"script": script, "args": list(args)},
                            timeout=1800)
    if result.get("failure") or result.get("failed"):
        raise RuntimeError(f"the page's calls failed: {result}")
    return result


READY = "return document.readyState === 'complete' && !!window.__CORVANE__"
IN_CLASSIC = "return !!document.querySelector('.layout')"


def classic_button(driver):
    return driver.script(
        "return [...document.querySelectorAll('button')].find((b) => b.textContent === '进入应急对话') || null")


def switch_round(driver, server_url, switches):
    """Classic -> workspace -> hub -> classic, `switches` switches in all."""
    done = 0
    while done < switches:
        driver.script("window.__CORVANE__.invoke('open_web_app'); return 1;")
        if not wait_for(lambda: driver.url().startswith(server_url), 30) or not until(driver, READY):
            raise RuntimeError("the workspace did not open")
        done += 1
        if done == switches:
            break
        driver.script("window.__CORVANE__.invoke('open_shell'); return 1;")
        if not wait_for(lambda: driver.url().startswith("corvane://"), 30) or not until(driver, READY):
            raise RuntimeError("the hub did not open")
        button = wait_for(lambda: classic_button(driver), 30)
        if not button:
            raise RuntimeError("the hub shows no way to the classic chat")
        done += 1
        if done == switches:
            break
        driver.click(button[ELEMENT])
        if not until(driver, IN_CLASSIC):
            raise RuntimeError("the classic chat did not open")
        done += 1
    # Back in the classic chat for the next round.
    if not until(driver, IN_CLASSIC, 1):
        driver.navigate("corvane://localhost/index.html?mode=classic")
        if not until(driver, IN_CLASSIC):
            raise RuntimeError("the classic chat did not open")


def sign_in(driver, binary):
    driver.start(binary)
    view = until(driver, "return document.querySelector('.login, .layout')?.className", 30)
    if view == "layout":
        return
    driver.find(".login input[type=text]")
    driver.type_into(driver.find(".login input[type=text]"), USERNAME)
    driver.type_into(driver.find(".login input[type=password]"), PASSWORD + ENTER)
    if not until(driver, IN_CLASSIC):
        raise RuntimeError("the chat view did not come up")


def mib(kib):
    return kib / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--rest", type=float, default=20, help="seconds of rest before a sample counts")
    parser.add_argument("--scale", type=float, default=1.0, help="fraction of the full session (quick runs)")
    opts = parser.parse_args()
    streams, commands, switches = (max(1, round(n * opts.scale)) for n in (STREAMS, COMMANDS, SWITCHES))

    profile = Profile(opts.bundle_id, prefix="corvane-bench-")
    keyring = PrivateKeyring(profile)
    server, server_url = start_devserver(opts.devserver, USERNAME, PASSWORD, "--delay-ms", "0")
    profile.write_settings({"server_url": server_url, "startup_mode": "classic"})
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    rows = []
    try:
        print(f"load average before: {os.getloadavg()[0]:.2f} ({os.cpu_count()} cores)", flush=True)
        sign_in(driver, opts.corvane)
        driver.request("POST", driver.s("/timeouts"), {"script": 1_800_000})
        pid = program_pid(driver)

        def sample(what, seconds):
            rss, anon = settled(pid, opts.rest)
            rows.append((what, seconds, rss, anon))
            print(f"{what:<34} {seconds:7.1f} s   VmRSS {mib(rss):8.1f} MiB   RssAnon {mib(anon):7.1f} MiB",
                  flush=True)
            return rss, anon

        sample("after sign-in", 0)
        started = time.monotonic()
        events = run_async(driver, STREAMS_SCRIPT, 10)["events"]
        if events < 10:
            raise RuntimeError(f"the chat streams brought {events} events")
        run_async(driver, COMMANDS_SCRIPT, 2000, 16)
        switch_round(driver, server_url, 3)
        base_rss, base_anon = sample("warm-up (10 / 2,000 / 3)", time.monotonic() - started)

        phases = [
            (f"{streams} chat streams", lambda: run_async(driver, STREAMS_SCRIPT, streams)),
            (f"{commands:,} commands", lambda: run_async(driver, COMMANDS_SCRIPT, commands, 16)),
            (f"{switches} switches", lambda: switch_round(driver, server_url, switches)),
        ]
        for what, work in phases:
            started = time.monotonic()
            work()
            sample(what, time.monotonic() - started)

        rss, anon = rows[-1][2], rows[-1][3]
        growth = mib(rss - base_rss)
        print(f"growth after settling: VmRSS {growth:+.2f} MiB, RssAnon {mib(anon - base_anon):+.2f} MiB "
              f"(target <= {TARGET_MIB} MiB): {'met' if growth <= TARGET_MIB else 'NOT met'}", flush=True)
        print(f"load average after: {os.getloadavg()[0]:.2f}", flush=True)
    finally:
        driver.close()
        stop_process(server)
        keyring.close()
        profile.remove()


if __name__ == "__main__":
    main()
