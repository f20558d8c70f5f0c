#!/usr/bin/env python3
"""End-to-end test of a page's menus with the real program: a menu the page
sets as its application menu joins the menu bar after the program's own,
and choosing its items with the keyboard reaches the page's listener
(a check item with its new state); a pop-up over the web view answers at
once and its choice arrives the same way; the program's menu, still
first, quits. Needs DISPLAY and a session bus (run.sh)."""

import subprocess
import sys
import time

from harness import (Profile, WebDriver, check, finish, main_window, press, program_options,
                     quit_program, wait_for)

SHELL_URL = "corvane://localhost/index.html?shell=1"


def actions(driver):
    return driver.poll("return window.__menu_actions || null")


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
        listening = driver.async_script(
            "const done = arguments[arguments.length - 1]; window.__menu_actions = [];"
            "window.__CORVANE__.listen('menu.action', (m) => window.__menu_actions.push(m.payload))"
            "  .then(() => done(true), (e) => done(String(e)));")
        check(listening is True, f"the page listens to menu.action: {listening}")

        made = driver.invoke("menu.create", {"title": "页面", "items": [
            {"id": "hello", "text": "你好"}, {"id": "mark", "text": "标记", "checked": False}]})
        if not check(made["ok"], f"menu.create: {made}"):
            return finish()
        rid = made["value"]["rid"]
        answer = driver.invoke("menu.set_as_app_menu", {"rid": rid})
        check(answer["ok"], f"menu.set_as_app_menu: {answer}")

        # The menu answers keys once the window has the pointer (no window
        # manager). F10 opens the program's menu; Right moves to the page's,
        # Down picks out its first item.
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"])
        time.sleep(0.3)
        press("F10", "Right", "Down", "Return")
        heard = wait_for(lambda: (actions(driver) or None), 5)
        check(heard == [{"menu": rid, "item": "hello"}], f"the page's submenu follows the program's: {heard}")

        press("F10", "Right", "Down", "Down", "Return")
        heard = wait_for(lambda: (a := actions(driver)) and len(a) > 1 and a, 5)
        check(heard and heard[1] == {"menu": rid, "item": "mark", "checked": True},
              f"a check item reports its new state: {heard}")
        items = driver.invoke("menu.items", {"rid": rid})
        check(items["ok"] and items["value"]["items"][1].get("checked") is True,
              f"and keeps it in the menu: {items}")

        answer = driver.invoke("menu.popup", {"rid": rid, "x": 40, "y": 40})
        check(answer["ok"] and answer["value"] is None, f"menu.popup answers while the menu is open: {answer}")
        time.sleep(0.5)  # the pop-up takes the keyboard once it shows
        press("Down", "Return")
        heard = wait_for(lambda: (a := actions(driver)) and len(a) > 2 and a, 5)
        check(heard and heard[2] == {"menu": rid, "item": "hello"}, f"a pop-up's choice is heard too: {heard}")

        # A new document takes the page's submenu away; the program's menu
        # (its last item quits) stays first.
        driver.navigate(SHELL_URL + "&again=1")
        quit_program(driver, "the window is there to quit from the program's menu")
    finally:
        driver.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
