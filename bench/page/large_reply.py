#!/usr/bin/env python3
"""Large-reply memory benchmark of the real program (WebKitGTK, under Xvfb,
driven over WebDriver) against the demo server (corvane-devserver) on
loopback: list_conversations, called from the hub page, is answered with a
valid list of about 30 MiB (the demo server's "large-list" fault, just under
the 32 MiB bound for a reply read whole). Twelve calls one after another;
for each, the UI process's resident set before, at its peak (VmHWM, reset
before the call) and once the call has been answered, then once it has
settled after the last one.

Needs a display and a session bus (tests/e2e/run.sh provides both)."""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))
from harness import PrivateKeyring, Profile, WebDriver, start_devserver, stop_process, wait_for  # noqa: E402
from long_session import PASSWORD, USERNAME, mib, program_pid, rss_kib, settled  # noqa: E402

CALLS = 12
LIST = ("const done = arguments[arguments.length - 1];"
        "window.__CORVANE__.invoke('list_conversations', {}).then("
        "  (list) => done({ok: true, length: list.length}), (e) => done({ok: false, error: String(e)}));")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        values = dict(line.split(":", 1) for line in f if ":" in line)
    return int(values["VmHWM"].split()[0])


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--rest", type=float, default=10, help="seconds of rest before the last sample")
    opts = parser.parse_args()

    profile = Profile(opts.bundle_id, prefix="corvane-bench-")
    keyring = PrivateKeyring(profile)
    server, server_url = start_devserver(opts.devserver, USERNAME, PASSWORD, "--faults")
    large = server_url + "/faults/large-list"
    # The fault answers without looking at the token; the command only needs one stored.
    subprocess.run(["secret-tool", "store", "--label", "bench", "xdg:schema", f"{opts.bundle_id}.SessionToken",
                    "service", opts.bundle_id, "account", large], input="bench-token", text=True,
                   env=keyring.env, check=True)
    profile.write_settings({"server_url": large, "startup_mode": "hub"})
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.corvane)
        if not wait_for(lambda: driver.script("return !!window.__CORVANE__"), 30, 0.1):
            raise RuntimeError("the hub did not come up")
        driver.request("POST", driver.s("/timeouts"), {"script": 600_000})
        pid = program_pid(driver)
        base, _ = settled(pid, 2)
        print(f"load average: {os.getloadavg()[0]:.2f} ({os.cpu_count()} cores); "
              f"UI process before the first call: {mib(base):.1f} MiB", flush=True)
        for call in range(1, CALLS + 1):
            before, _ = rss_kib(pid)
            reset_peak(pid)
            started = time.monotonic()
            result = driver.request("POST", driver.s("/execute/async"), {"script": LIST, "args": []}, timeout=600)
            seconds = time.monotonic() - started
            after, _ = rss_kib(pid)
            if not result.get("ok"):
                raise RuntimeError(f"list_conversations failed: {result}")
            print(f"call {call:2}: {result['length']:,} conversations in {seconds:5.2f} s   before "
                  f"{mib(before):7.1f} MiB   peak {mib(peak_kib(pid)):7.1f} MiB   answered {mib(after):7.1f} MiB",
                  flush=True)
        rested, _ = settled(pid, opts.rest)
        print(f"settled {opts.rest:.0f} s after the last call: {mib(rested):.1f} MiB "
              f"({mib(rested - base):+.1f} MiB against the start)", flush=True)
    finally:
        driver.close()
        stop_process(server)
        keyring.close()
        profile.remove()


if __name__ == "__main__":
    main()
