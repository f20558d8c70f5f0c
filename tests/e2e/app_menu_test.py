#!/usr/bin/env python3
"""End-to-end test of the browser items of the program's own menu with the
real program, chosen with the keyboard: 查找 opens the find bar (typing in it
finds in the page), 缩放's items zoom the page in, out and back to its own
size, 打印 opens the native print dialog and 关于 Corvane the about box.
Needs DISPLAY and a session bus (run.sh)."""

import subprocess
import sys
import time

from harness import (Profile, WebDriver, check, finish, main_window, press, program_options,
                     quit_program, wait_for, xdotool)

SHELL_URL = "corvane://localhost/index.html?shell=1"

# After F10 opens the one submenu, the first Down picks its first entry.
FIND = ["Down"] * 4
ZOOM = ["Down"] * 5 + ["Right"]  # the submenu opens on its first item
PRINT = ["Down"] * 6
ABOUT = ["Up", "Up"]  # just above 退出, the last entry


def pointer_on(window):
    """Keys reach the window under the pointer (no window manager)."""
    subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"])
    time.sleep(0.3)


def choose(window, *keys):
    pointer_on(window)
    press("F10", *keys, "Return")


def shown_named(*names):
    return next((w for name in names for w in xdotool("search", "--onlyvisible", "--name", f"^{name}$")), None)


def inner_width(driver):
    return driver.script("return window.innerWidth")


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    profile.write_settings({"startup_mode": "hub"})
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.binary)
        window = wait_for(main_window, 15)
        if not check(window is not None, "window appears"):
            return finish()
        driver.navigate(SHELL_URL)
        time.sleep(1)  # keys sent before the page has loaded are lost

        driver.script("const p = document.createElement('p'); p.id = 'find-me';"
                      "p.textContent = 'zebracorn'; document.body.prepend(p);")
        choose(window, *FIND)
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "30", "zebracorn"])
        press("Return")
        found = wait_for(lambda: driver.script("return window.getSelection().toString()") or None, 5)
        check(found == "zebracorn", f"查找 opens the find bar, which finds in the page: {found}")
        press("Escape")

        width = inner_width(driver)
        choose(window, *ZOOM)
        zoomed = wait_for(lambda: abs(width / inner_width(driver) - 1.1) < 0.02 or None, 5)
        check(zoomed, f"放大 zooms the page to 110% ({width} / {inner_width(driver)})")
        choose(window, *ZOOM, "Down", "Down")
        back = wait_for(lambda: inner_width(driver) == width or None, 5)
        check(back, f"实际大小 takes it back to 100% ({inner_width(driver)})")
        choose(window, *ZOOM, "Down")
        smaller = wait_for(lambda: abs(width / inner_width(driver) - 0.9) < 0.02 or None, 5)
        check(smaller, f"缩小 zooms it out to 90% ({inner_width(driver)})")
        pointer_on(window)
        press("ctrl+0")
        check(wait_for(lambda: inner_width(driver) == width or None, 5), "Ctrl+0 still resets it")

        choose(window, *PRINT)
        printing = wait_for(lambda: shown_named("打印", "Print"), 10)
        if check(printing is not None, "打印 opens the native print dialog"):
            pointer_on(printing)
            press("Escape")
            check(wait_for(lambda: shown_named("打印", "Print") is None or None, 5), "the print dialog closes")

        choose(window, *ABOUT)
        about = wait_for(lambda: shown_named("关于 Corvane", "About Corvane"), 10)
        if check(about is not None, "关于 Corvane opens the about box"):
            pointer_on(about)
            press("Escape")
            check(wait_for(lambda: shown_named("关于 Corvane", "About Corvane") is None or None, 5),
                  "the about box closes")

        quit_program(driver, "the window is there to quit from the program's menu")
    finally:
        driver.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
