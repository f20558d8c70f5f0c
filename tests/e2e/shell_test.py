#!/usr/bin/env python3
"""End-to-end test of the desktop program: the real binary, under a display,
driven through WebKitWebDriver. Needs DISPLAY and a session bus (run.sh)."""

import json
import os
import subprocess
import sys
import time

from harness import (Profile, WebDriver, check, finish, main_window, press, program_options, quit_from_menu,
                     screenshot_colours, serve, wait_for, wait_window_gone, window_box, window_geometry)

REFUSED = "命令调用被拒绝：此页面无权调用 get_settings"


def main():
    opts = program_options()

    profile = Profile(opts.bundle_id)
    scratch = profile.root
    # The hub keeps the window on the embedded page (the default start-up mode
    # would leave for the configured server).
    # The server is the loopback page the calls are tried from: only its
    # origin may call.
    allowed_server, allowed_url = serve("127.0.0.1")
    refused_server, refused_url = serve("127.0.0.2")
    profile.write_settings({"startup_mode": "hub", "server_url": allowed_url.rstrip("/")})
    profile.show_foreign_pages_of("127.0.0.2")
    # A saved state is applied when the window is created.
    state_file = f"{profile.config_dir}/.window-state.json"
    with open(state_file, "w") as f:
        json.dump({"main": {"width": 1000, "height": 700, "x": 40, "y": 30, "prev_x": 0, "prev_y": 0,
                            "maximized": False, "visible": True, "decorated": True,
                            "fullscreen": False}}, f)

    driver = WebDriver.launch(profile.env, f"{scratch}/webdriver.log")
    try:
        driver.start(opts.binary)

        window = wait_for(main_window, 15)
        check(window is not None, "window titled 'Corvane' appears")
        check(wait_for(lambda: driver.url().startswith("corvane://localhost/index.html"), 10) is not None,
              "boot page is corvane://localhost/index.html")
        time.sleep(0.5)  # the first frame is painted after load finished
        check(screenshot_colours(window, f"{scratch}/boot.png") > 8, "boot page paints (screenshot not blank)")
        width, height = window_geometry(window)
        # The X window adds the client-side frame around the saved size.
        check(1000 <= width <= 1000 + 24 and 700 <= height <= 700 + 24,
              f"saved size restored (window {width}x{height})")

        check(driver.script("return document.documentElement.getAttribute('data-corvane-desktop')") == "1",
              "inline theme script admitted by its CSP hash")
        ran = driver.script(
            "const s = document.createElement('script'); s.textContent = 'window.__probe_inline = 1';"
            "document.head.appendChild(s); return window.__probe_inline === 1;")
        check(ran is False, "CSP blocks an inline script on the embedded page")

        answer = driver.invoke("get_settings")
        check(answer["ok"] and answer["value"].get("version") == opts.version,
              f"invoke get_settings from the embedded page: {answer}")
        answer = driver.invoke("no_such_command")
        check(not answer["ok"] and answer["type"] == "string" and answer["value"] == "未知命令：no_such_command",
              f"unknown command rejects with a plain string: {answer}")
        answer = driver.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__CORVANE__.call('no_such_command', {}).then(() => done(null), (failure) => done(failure));")
        check(answer == {"code": "unknown_command", "text": "未知命令：no_such_command"},
              f"the coded call rejects with the code beside the same text: {answer}")

        driver.navigate("corvane://localhost/no-such-file.js")
        check(driver.script("return document.body ? document.body.textContent : ''") == "Not Found",
              "a missing embedded file answers 404 Not Found")
        driver.navigate("corvane://localhost/index.html?shell=1")

        order = driver.script(
            "const ch = new window.__CORVANE__.Channel(); const got = []; ch.onmessage = (m) => got.push(m);"
            "const d = window.__CORVANE__.__deliver;"
            "d(ch.id, 2, {n: 'c'}); d(ch.id, 0, {n: 'a'}); d(ch.id, 1, {n: 'b'}); d(ch.id, 1, {n: 'dup'});"
            "return [JSON.parse(JSON.stringify({onEvent: ch})).onEvent.__corvane_channel__ === ch.id,"
            "        got.map((m) => m.n).join('')];")
        check(order == [True, "abc"], f"channel: serialised as its id, messages delivered by index: {order}")

        driver.navigate(refused_url)
        answer = driver.invoke("get_settings")
        check(not answer["ok"] and answer["value"] == REFUSED, f"{refused_url} is refused: {answer}")

        driver.navigate(allowed_url)
        answer = driver.invoke("get_settings")
        check(answer["ok"], f"{allowed_url} may call: {answer}")
        ran = driver.script(
            "const s = document.createElement('script'); s.textContent = 'window.__probe_inline = 1';"
            "document.head.appendChild(s); return window.__probe_inline === 1;")
        check(ran is True, "inline scripts run on a page without the CSP (control)")

        # The menu: F10 opens the one submenu; the third entry is the classic chat.
        driver.navigate("corvane://localhost/index.html?shell=1")
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"])
        time.sleep(0.3)
        press("F10", "Down", "Down", "Down", "Return")
        switched = wait_for(lambda: "mode=classic" in driver.url(), 10)
        check(switched is not None, f"menu switches the page (now {driver.url()})")

        # The page's drag strip moves the window.
        x, y, width, height = window_box(window)
        inner_height = driver.script("return window.innerHeight")
        frame = 5  # the client-side frame drawn around the window without a window manager
        strip_x, strip_y = x + 300, y + height - frame - inner_height + 18
        subprocess.run(["xdotool", "mousemove", str(strip_x), str(strip_y), "mousedown", "1"])
        time.sleep(0.4)
        for step in range(1, 6):
            subprocess.run(["xdotool", "mousemove", str(strip_x + 24 * step), str(strip_y + 16 * step)])
            time.sleep(0.05)
        subprocess.run(["xdotool", "mouseup", "1"])
        time.sleep(0.3)
        moved = window_box(window)[:2]
        check(abs(moved[0] - x - 120) <= 10 and abs(moved[1] - y - 80) <= 10,
              f"drag strip moves the window ({x},{y} -> {moved[0]},{moved[1]})")

        # Resizing below the minimum is refused: the page area keeps 720 x 480.
        subprocess.run(["xdotool", "windowsize", window, "300", "200"])
        time.sleep(0.5)
        inner = driver.script("return [window.innerWidth, window.innerHeight]")
        check(inner[0] >= 720 and inner[1] >= 480, f"minimum size kept (page area {inner})")

        # Quit through the menu's last entry; the window state is saved on the way out.
        os.remove(state_file)
        quit_from_menu()
        check(wait_window_gone(), "menu quit closes the window")
        saved = wait_for(lambda: os.path.exists(state_file), 5)
        check(saved is not None, "window-state file written on quit")
        if saved:
            with open(state_file) as f:
                state = json.load(f)["main"]
            check(list(state) == ["width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                  "visible", "decorated", "fullscreen"] and state["width"] >= 720,
                  f"window-state content: {state}")
    finally:
        driver.close()
        allowed_server.shutdown()
        refused_server.shutdown()
        profile.remove()
    return finish()

if __name__ == "__main__":
    sys.exit(main())
