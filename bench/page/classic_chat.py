#!/usr/bin/env python3
"""Classic chat benchmark in the real program (WebKitGTK) against the demo
server (corvane-devserver) on loopback:

1. Enter to first answer text painted: the time from the Enter key in the
   composer (a real key press through WebDriver) to the first frame painted
   after the first answer text entered the bubble, median over 20 sends. The
   demo server sends its pieces without delay (--delay-ms 0), so the figure is
   the page, the command, the HTTP request and the event delivery.
2. A 5 MB answer: frame intervals while 5 MB of answer text is appended to the
   streaming bubble as fast as messages can be delivered, in pieces of 4 KB
   and of 256 bytes. The server holds its stream open after the first event;
   the pieces go in through the framework's page-side delivery function, one
   message per task, in the channel's index order, as the native side hands
   them over. Target: every frame under 50 ms.

Needs a display and a session bus (tests/e2e/run.sh provides both)."""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import (ELEMENT, PrivateKeyring, Profile, WebDriver, main_window, start_devserver,  # noqa: E402
                     stop_process, wait_for)

USERNAME = "bench"
PASSWORD = "bench-pass-4410"
ENTER = "\ue007"
SENDS = 20
FRAME_LIMIT_MS = 50
ANSWER_BYTES = 5 * 1024 * 1024

# Marks the Enter key (capture phase, before the page's own handler) and the
# first answer text in the newest assistant bubble; the paint time is taken in
# a task queued right after the frame that inserted the text.
PROBE = r"""
window.__probe = { enter: 0, text: 0, painted: 0 };
const probe = window.__probe;
document.addEventListener("keydown", (e) => {
  if (e.key === "Enter" && !e.shiftKey) Object.assign(probe, { enter: performance.now(), text: 0, painted: 0 });
}, true);
new MutationObserver(() => {
  if (!probe.enter || probe.text) return;
  const bubble = [...document.querySelectorAll(".msg.assistant")].at(-1);
  if (!bubble || !bubble.textContent || bubble.textContent === "…") return;
  probe.text = performance.now();
  setTimeout(() => (probe.painted = performance.now()), 0);
}).observe(document.getElementById("app"), { subtree: true, childList: true, characterData: true });
"""

# Pumps `total` bytes in pieces of `piece` characters into channel `id` from
# index `first`, one message per task, while a frame loop records intervals.
PUMP = r"""
const [id, first, total, piece, done] = arguments;
const deliver = window.__CORVANE__.__deliver;
const line = ("回答内容 lorem ipsum dolor sit amet ".repeat(8) + "\n");
const frames = [];
let last = performance.now();
let running = true;
const tick = (now) => { frames.push(now - last); last = now; if (running) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
const channel = new MessageChannel();
let sent = 0, chars = 0, index = first, pending = "", delivered = 0;
const started = performance.now();
const bubble = [...document.querySelectorAll(".msg.assistant")].at(-1);
// Frames go on until every character is in the bubble and painted (looked
// at now and then: reading the bubble's text is work of its own).
const finished = () => {
  if (bubble.textContent.length < chars) return setTimeout(finished, 250);
  running = false;
  requestAnimationFrame(() => requestAnimationFrame(() => done({
    frames, delivered, ms: performance.now() - started, chars: bubble.textContent.length,
    blocks: bubble.querySelectorAll(".part").length })));
};
channel.port1.onmessage = () => {
  if (sent >= total) {
    delivered = performance.now() - started;
    return finished();
  }
  while (pending.length < piece) pending += line;
  const text = pending.slice(0, piece);
  pending = pending.slice(piece);
  deliver(id, index++, { event: "delta", data: { text } });
  sent += new TextEncoder().encode(text).length;
  chars += text.length;
  channel.port2.postMessage(0);
};
channel.port2.postMessage(0);
"""


# Frame intervals of the idle page for `ms`: the floor the machine allows.
IDLE_FRAMES = r"""
const [ms, done] = arguments;
const frames = [];
let last = performance.now();
const end = last + ms;
const tick = (now) => {
  frames.push(now - last);
  last = now;
  if (now < end) requestAnimationFrame(tick);
  else done({ frames });
};
requestAnimationFrame(tick);
"""


def frame_summary(frames):
    frames = sorted(frames[1:])
    over = sum(1 for f in frames if f >= FRAME_LIMIT_MS)
    return (f"{len(frames)} frames: p50 {statistics.median(frames):.1f} ms, "
            f"p99 {frames[max(0, int(len(frames) * 0.99) - 1)]:.1f} ms, max {frames[-1]:.1f} ms; "
            f"{over} frame(s) at or over {FRAME_LIMIT_MS} ms")


def element(driver, css):
    return wait_for(lambda: driver.find(css), 10)


def button(driver, text):
    found = wait_for(lambda: driver.script(
        "return [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]) || null",
        text), 10)
    return found[ELEMENT]


def until(driver, source, timeout=20):
    return wait_for(lambda: driver.script(source), timeout, 0.02)


def sign_in(driver, binary):
    """Starts the program in the classic chat, signed in (the keyring may
    still hold the token of an earlier start)."""
    driver.start(binary)
    view = until(driver, "return document.querySelector('.login, .layout')?.className", 15)
    if view == "layout":
        return
    driver.type_into(element(driver, ".login input[type=text]"), USERNAME)
    driver.type_into(element(driver, ".login input[type=password]"), PASSWORD + ENTER)
    if not until(driver, "return !!document.querySelector('.layout')"):
        raise RuntimeError("the chat view did not come up")


IDLE = "return document.querySelector('.composer button').textContent === '发送' && !!window.__idle;"


def enter_to_first_text(driver, binary):
    sign_in(driver, binary)
    driver.script(PROBE)
    area = element(driver, ".composer textarea")
    times = []
    for i in range(SENDS):
        driver.type_into(area, f"第 {i + 1} 问" + ENTER)
        probe = wait_for(lambda: (lambda p: p if p["painted"] else None)(driver.script("return window.__probe")),
                         20, 0.01)
        if probe:
            times.append(probe["painted"] - probe["enter"])
        until(driver, "return document.querySelector('.composer button').textContent === '发送'")
        time.sleep(0.3)  # let the list reload settle
    driver.stop()
    wait_for(lambda: main_window() is None, 10, 0.1)
    return times


def five_megabytes(driver, binary, piece):
    sign_in(driver, binary)
    driver.type_into(element(driver, ".composer textarea"), "长回答" + ENTER)
    # The server sent its first event and holds the stream: the channel is the
    # newest one, and its next index is 1.
    until(driver, "return document.querySelector('.composer button').textContent === '停止'")
    time.sleep(0.5)
    driver.request("POST", driver.s("/timeouts"), {"script": 600_000})
    idle = driver.request("POST", driver.s("/execute/async"), {"script": IDLE_FRAMES, "args": [3000]})
    print(f"idle chat view, 3 s: {frame_summary(idle['frames'])}", flush=True)
    channel = driver.script("return new window.__CORVANE__.Channel().id - 1")
    result = driver.request("POST", driver.s("/execute/async"),
                            {"script": PUMP, "args": [channel, 1, ANSWER_BYTES, piece]}, timeout=600)
    driver.click(button(driver, "停止"))
    until(driver, "return document.querySelector('.composer button').textContent === '发送'")
    driver.stop()
    wait_for(lambda: main_window() is None, 10, 0.1)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--bundle-id", required=True)
    opts = parser.parse_args()

    profile = Profile(opts.bundle_id, prefix="corvane-bench-")
    keyring = PrivateKeyring(profile)
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    servers = []
    try:
        fast, fast_url = start_devserver(opts.devserver, USERNAME, PASSWORD, "--delay-ms", "0")
        servers.append(fast)
        profile.write_settings({"server_url": fast_url, "startup_mode": "classic"})
        print(f"load average before: {os.getloadavg()[0]:.2f} ({os.cpu_count()} cores)", flush=True)
        times = enter_to_first_text(driver, opts.corvane)
        print(f"Enter -> first answer text painted, {len(times)} sends against the demo server: "
              f"p50 {statistics.median(times):.1f} ms, min {min(times):.1f}, max {max(times):.1f} "
              f"(runs: {', '.join(f'{t:.0f}' for t in times)} ms)", flush=True)

        held, held_url = start_devserver(opts.devserver, USERNAME, PASSWORD, "--delay-ms", "600000")
        servers.append(held)
        profile.write_settings({"server_url": held_url, "startup_mode": "classic"})
        for piece in (4096, 256):
            r = five_megabytes(driver, opts.corvane, piece)
            print(f"5 MB answer in {piece}-character pieces: {r['chars']:,} characters in {r['blocks']} blocks, "
                  f"delivered in {r['delivered']:.0f} ms, painted in {r['ms']:.0f} ms, "
                  f"{frame_summary(r['frames'])}", flush=True)
        print(f"load average after: {os.getloadavg()[0]:.2f}", flush=True)
    finally:
        driver.close()
        for server in servers:
            stop_process(server)
        keyring.close()
        profile.remove()


if __name__ == "__main__":
    main()
