#!/usr/bin/env python3
"""End-to-end test of the window facilities with the real program under
Xvfb (no window manager): window.properties against what X says of the
window; resizing and moving the window from outside reach listeners made
with __CORVANE__.listen as window.resized and window.moved, a burst of
resizes coalesced; window.focus gives the window the keyboard focus and the
page hears window.focus; the web view's list, place and size; the web
inspector opens and closes (a testing build); window_state.save and
window_state.restore through the file; window.close hides the window when
running in the background (the page hears window.close_requested) and quits
otherwise. Minimizing and maximizing need a window manager, which Xvfb does
not have: those facilities are only seen to answer. Needs DISPLAY and a
session bus (run.sh)."""

import json
import os
import subprocess
import sys
import time

from harness import (Profile, WebDriver, check, finish, main_window, program_options, wait_for,
                     window_box, xdotool)
from tray_test import Tray

SHELL_URL = "corvane://localhost/index.html?shell=1"

# Collects every window event the page hears into window.__heard.
LISTEN = """
const done = arguments[arguments.length - 1];
window.__heard = [];
const names = ["window.resized", "window.moved", "window.focus", "window.blur", "window.close_requested"];
Promise.all(names.map((name) => window.__CORVANE__.listen(name, (message) => {
  window.__heard.push({event: message.event, payload: message.payload});
}))).then(() => done(true), (error) => done(String(error)));
"""


def invoke(driver, cmd, args=None):
    answer = driver.invoke(cmd, args)
    return answer["value"] if answer["ok"] else {"error": answer["value"]}


def heard(driver, event):
    return [m["payload"] for m in (driver.poll("return window.__heard || []") or []) if m["event"] == event]


def shown():
    return bool(xdotool("search", "--onlyvisible", "--name", "^Corvane$"))


def inspector_open():
    return bool(xdotool("search", "--onlyvisible", "--name", "Web Inspector"))


def properties(driver, window):
    props = invoke(driver, "window.properties")
    x, y, width, height = window_box(window)
    check(props.get("label") == "main" and props.get("title") == "Corvane",
          f"window.properties names the window: {props.get('label')}, {props.get('title')}")
    size, inner = props.get("size", {}), props.get("inner_position", {})
    check(props.get("outer_size") == {"width": width, "height": height} and props.get("position") == {"x": x, "y": y},
          f"the outer frame is the X window ({x}, {y}, {width}x{height}): {props.get('position')}, "
          f"{props.get('outer_size')}")
    # GTK draws the frame's border itself (client-side decorations).
    check(x <= inner.get("x", -1) and inner["x"] + size.get("width", 0) <= x + width
          and y <= inner.get("y", -1) and inner["y"] + size.get("height", 0) <= y + height,
          f"the content lies inside the frame: {inner}, {size}")
    check(props.get("scale_factor") == 1 and props.get("theme") == "light",
          f"scale 1 and the default light theme: {props.get('scale_factor')}, {props.get('theme')}")
    check(props.get("visible") is True and props.get("minimized") is False and props.get("maximized") is False
          and props.get("decorated") is True and props.get("closable") is True,
          f"the flags of a plain shown window: {props}")
    screen = {"name": props.get("monitor", {}).get("name"), "position": {"x": 0, "y": 0},
              "size": {"width": 1600, "height": 1000}, "scale_factor": 1,
              "work_area": {"x": 0, "y": 0, "width": 1600, "height": 1000}}
    check(props.get("monitor") == screen and props.get("monitors") == [screen],
          f"the one monitor is Xvfb's screen: {props.get('monitor')}, {props.get('monitors')}")
    cursor = props.get("cursor_position")
    check(isinstance(cursor, dict) and set(cursor) == {"x", "y"}, f"the pointer's place is known on X11: {cursor}")
    return props


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    profile.write_settings({"startup_mode": "hub"})
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    tray = None
    try:
        driver.start(opts.binary)
        driver.navigate(SHELL_URL)
        window = wait_for(main_window, 15)
        if not check(window is not None and wait_for(shown, 10), "the window is shown"):
            return finish()
        props = properties(driver, window)
        # The content is the X window less the frame's border.
        border = (props["outer_size"]["width"] - props["size"]["width"],
                  props["outer_size"]["height"] - props["size"]["height"])

        def content(width, height):
            return {"width": width - border[0], "height": height - border[1]}
        check(driver.async_script(LISTEN) is True, "the page listens to the window's events")

        subprocess.run(["xdotool", "windowsize", window, "900", "650"], check=True)
        check(wait_for(lambda: content(900, 650) in heard(driver, "window.resized"), 10),
              f"resizing the window reaches the page: {heard(driver, 'window.resized')}")
        # Above the window's minimum size, which GTK would enforce with a
        # resize of its own.
        sizes = [(800 + 20 * i, 600 + 10 * i) for i in range(10)]
        for width, height in sizes:
            subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], check=True)
        last = content(*sizes[-1])
        check(wait_for(lambda: heard(driver, "window.resized")[-1:] == [last], 10),
              f"after a burst of resizes the last event has the last size: {heard(driver, 'window.resized')[-3:]}")
        resized = heard(driver, "window.resized")
        check(len(resized) <= 1 + len(sizes) and all(a != b for a, b in zip(resized, resized[1:])),
              f"no more events than resizes, and none repeating a size: {resized}")
        check(invoke(driver, "window.properties").get("size") == last, "window.properties has the new size")

        subprocess.run(["xdotool", "windowmove", window, "120", "90"], check=True)
        check(wait_for(lambda: {"x": 120, "y": 90} in heard(driver, "window.moved"), 10),
              f"moving the window reaches the page: {heard(driver, 'window.moved')}")

        check(invoke(driver, "window.focus") is None, "window.focus answers")
        check(wait_for(lambda: invoke(driver, "window.properties").get("focused") is True, 10),
              "and the window has the keyboard focus")
        check(wait_for(lambda: heard(driver, "window.focus"), 10), "the page hears window.focus")
        check(invoke(driver, "webview.focus") is None, "webview.focus answers")

        # No window manager: nobody acts on a request to minimize or maximize.
        for facility in ("window.minimize", "window.toggle_maximize", "window.toggle_maximize"):
            check(invoke(driver, facility) is None, f"{facility} answers")
        check(invoke(driver, "window.focus") is None and shown(), "and the window is still there")

        check(invoke(driver, "webview.list") == [{"label": "main", "window": "main"}], "webview.list")
        place, view = invoke(driver, "webview.position"), invoke(driver, "webview.size")
        check(place.get("x") == 0 and view.get("width") == last["width"]
              and place.get("y", -1) + view.get("height", 0) == last["height"],
              f"the web view fills the window below the menu bar: {place}, {view}")

        # The inspector docks below the page, or opens a window of its own.
        page_height = driver.script("return window.innerHeight")
        check(invoke(driver, "webview.toggle_devtools") is None
              and wait_for(lambda: inspector_open() or driver.script("return window.innerHeight") < page_height, 20),
              "webview.toggle_devtools opens the inspector in a testing build")
        check(invoke(driver, "webview.toggle_devtools") is None
              and wait_for(lambda: not inspector_open() and driver.script("return window.innerHeight") == page_height,
                           10),
              "and closes it again")

        state_file = f"{profile.config_dir}/{invoke(driver, 'window_state.filename')}"
        inner = invoke(driver, "window.properties")["inner_position"]
        check(invoke(driver, "window_state.save") is None, "window_state.save answers")
        with open(state_file) as f:
            saved = json.load(f).get("main", {})
        check({"width": saved.get("width"), "height": saved.get("height")} == last
              and (saved.get("x"), saved.get("y")) == (inner["x"], inner["y"]),
              f"and the file holds the window as it is: {saved}")
        subprocess.run(["xdotool", "windowsize", window, "1000", "700"], check=True)
        subprocess.run(["xdotool", "windowmove", window, "10", "10"], check=True)
        check(wait_for(lambda: invoke(driver, "window.properties").get("size") == content(1000, 700), 10),
              "the window is changed from outside")
        check(invoke(driver, "window_state.restore") is None, "window_state.restore answers")
        check(wait_for(lambda: window_box(window) == (120, 90, *sizes[-1]), 10),
              f"and the window is as saved again: {window_box(window)}")

        # A window hides only where a tray can bring it back.
        tray = Tray(profile.env)
        check(tray.next("registered") is not None, "the stand-in tray shows the program's icon")
        check(invoke(driver, "set_preferences", {"run_in_background": True}).get("run_in_background") is True,
              "running in the background is on")
        check(invoke(driver, "window.close") is None, "window.close answers")
        check(wait_for(lambda: not shown(), 10), "and hides the window as the user's close does")
        check(wait_for(lambda: heard(driver, "window.close_requested") == [{}], 10),
              f"the page heard window.close_requested: {heard(driver, 'window.close_requested')}")
        check(driver.program_running(), "the program runs on")
        check(invoke(driver, "window.focus") is None and wait_for(shown, 10), "window.focus shows the window again")

        invoke(driver, "set_preferences", {"run_in_background": False})
        # The program ends right after answering: the call is made after this
        # script has returned, which WebDriver could not hear otherwise.
        driver.script("setTimeout(() => window.__CORVANE__.invoke('window.close'), 300); return true")
        check(wait_for(lambda: not driver.program_running(), 15), "with it off, window.close quits the program")
    finally:
        if tray:
            tray.close()
        driver.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
