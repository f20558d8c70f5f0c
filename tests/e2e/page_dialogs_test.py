#!/usr/bin/env python3
"""End-to-end test of a page's dialogs with the real program: a page that
opens alert after alert (a foreign page, and the program's own shell page)
never locks the user out: Ctrl+Q on the window or on the dialog, the
window's close button (quitting, or hiding with the dialog when running in
the background, after which a second start shows both again and the menu
quits), and SIGTERM each end the program (Ctrl+Q also with a file chooser
open); the third alert in a row offers
to stop the page, after which no dialog shows and the program still quits.
A thousand dialog.message calls show one dialog at a time, the rest are
refused, and a reload takes the shown one away; a ten-megabyte text is cut
and costs the program little memory. Needs DISPLAY and a session bus
(run.sh)."""

import json
import os
import signal
import subprocess
import sys
import time

from desktop_test import dialog_window, pointer_on as pointer_at, windows_named
from tray_test import Tray
from harness import (Profile, WebDriver, check, children, close_as_user, finish, press, program_options,
                     quit_from_menu, serve, wait_for, xdotool)

SHELL_PAGE = "corvane://localhost/index.html?shell=1"
STOP = "禁止此页面再显示对话框"
ALERT_LOOP = "setTimeout(() => { for (;;) alert('又一个对话框'); }, 100); return true;"
PROMPTS = {"unhandledPromptBehavior": "ignore"}


def program_pid(driver):
    found = children(driver.process.pid)
    return found[0] if found else None


def main_window():
    """The program's window: the one with the menu bar, the widest of those
    titled "Corvane" (the own page's dialogs share the title)."""
    found = windows_named("Corvane")
    sizes = {w: window_width(w) for w in found}
    return max(found, key=sizes.get) if found else None


def window_width(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values.get("WIDTH", 0))


def pointer_on(window):
    """The pointer just inside the window's top-left corner, which covers a
    dialog too."""
    pointer_at(window, 20, 20)


def gone(driver, timeout=15):
    return wait_for(lambda: not driver.program_running(), timeout, 0.2) is not None


def start(driver, opts, page):
    driver.start(opts.binary, PROMPTS)
    driver.navigate(page)
    window = wait_for(main_window, 15)
    check(window is not None and wait_for(lambda: driver.url() == page, 15) is not None, f"{page} is shown")
    return window


def alert_loop(driver, title, window):
    """Starts the page's endless alerts; the first dialog's window."""
    driver.script(ALERT_LOOP)
    dialog = dialog_window(title, window, 10)
    check(dialog is not None, f"the page's alert shows, titled {title!r}")
    return dialog


def ways_out(opts, profile, foreign, foreign_title):
    """Each way out, a fresh program each time, the page alerting in a loop."""
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        for where in ("window", "dialog"):
            window = start(driver, opts, foreign)
            dialog = alert_loop(driver, foreign_title, window)
            pointer_on(window if where == "window" else dialog)
            press("ctrl+q")
            check(gone(driver), f"Ctrl+Q on the {where} quits while the page keeps alerting")
            driver.stop()

        window = start(driver, opts, SHELL_PAGE)
        alert_loop(driver, "Corvane", window)
        check(close_as_user(window), "the window is there to close")
        check(gone(driver), "the close button quits (running in the background is off)")
        driver.stop()

        # The window hides only where a tray can bring it back.
        tray = Tray(profile.env)
        window = start(driver, opts, SHELL_PAGE)
        check(tray.next("registered") is not None, "the stand-in tray shows the program's icon")
        answer = driver.invoke("set_preferences", {"run_in_background": True})
        check(answer["ok"], f"running in the background turns on: {answer}")
        dialog = alert_loop(driver, "Corvane", window)
        check(close_as_user(window), "the window is there to close")
        check(wait_for(lambda: windows_named("Corvane") == [], 10) is not None,
              "closing hides the window and the page's dialog with it")
        check(driver.program_running(), "the program runs on in the background")
        second = subprocess.run([opts.binary], env=profile.env, capture_output=True, timeout=30)
        check(second.returncode == 0, f"a second start hands over and ends with 0 ({second.returncode})")
        check(wait_for(lambda: window in windows_named("Corvane") and dialog in windows_named("Corvane"), 10)
              is not None, "the second start shows the window and the page's dialog again")
        pointer_on(window)
        quit_from_menu()
        check(gone(driver), "the menu's 退出 quits while the page keeps alerting")
        driver.stop()
        tray.close()

        # A file chooser is no more modal than the page's other dialogs.
        window = start(driver, opts, SHELL_PAGE)
        driver.script("window.__CORVANE__.invoke('dialog.open', {}); return true;")
        check(dialog_window("打开文件", window, 10) is not None, "the page's file chooser shows")
        pointer_on(window)
        press("ctrl+q")
        check(gone(driver), "Ctrl+Q on the window quits while the file chooser is open")
        driver.stop()

        window = start(driver, opts, foreign)
        alert_loop(driver, foreign_title, window)
        pid = program_pid(driver)
        os.kill(pid, signal.SIGTERM)
        check(gone(driver), "SIGTERM ends the program while the page keeps alerting")
        driver.stop()
    finally:
        driver.close()


def stopping_the_page(opts, profile, foreign, foreign_title):
    """The third alert in a row offers the stop button; pressed, the page's
    alerts return at once without a dialog."""
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        window = start(driver, opts, foreign)
        driver.script(ALERT_LOOP)
        for n in (1, 2):
            dialog = dialog_window(foreign_title, window, 10)
            if not check(dialog is not None, f"alert {n} shows"):
                return
            pointer_on(dialog)
            press("Return")
            check(wait_for(lambda: dialog not in windows_named(foreign_title), 5) is not None,
                  f"Return answers alert {n}")
        dialog = dialog_window(foreign_title, window, 10)
        check(dialog is not None and window_width(dialog) > 0, "the third alert shows")
        pointer_on(dialog)
        # The stop button is first in the row; the focus starts on 确定.
        press("Left", "Return")
        check(wait_for(lambda: windows_named(foreign_title) == [], 5) is not None,
              "the stop button closes the dialog")
        time.sleep(2)
        check(windows_named(foreign_title) == [], "and the page's alerts return without showing")
        pointer_on(window)
        press("ctrl+q")
        check(gone(driver), "the program still quits")
        driver.stop()
    finally:
        driver.close()


def reload_with_an_alert_open(opts, profile, served, foreign, foreign_title):
    """F5 while the page waits in an alert: the alert goes and the page
    loads again (the engine holds a load back until the alert is answered)."""
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        window = start(driver, opts, foreign)
        driver.script("setTimeout(() => alert('只有一个'), 100); return true;")
        check(dialog_window(foreign_title, window, 10) is not None, "the alert shows")
        before = len(served)
        pointer_on(window)
        press("F5")
        check(wait_for(lambda: windows_named(foreign_title) == [], 10) is not None, "F5 takes the alert away")
        check(wait_for(lambda: len(served) > before, 10) is not None, "and loads the page again")
        pointer_on(window)
        press("ctrl+q")
        check(gone(driver), "the program quits")
        driver.stop()
    finally:
        driver.close()


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def message_flood(opts, profile):
    """A thousand dialog.message calls: one dialog, the rest refused; a
    reload takes it along; then a ten-megabyte text."""
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    flood = ("window.__answers = [];"
             "for (let i = 0; i < 1000; i++) window.__CORVANE__.invoke('dialog.message',"
             "  {title: '页面的对话框', message: '第 ' + i + ' 个'}).then("
             "  (v) => window.__answers.push(String(v)), (e) => window.__answers.push('rejected: ' + e));"
             "return true;")
    count = "return window.__answers.length;"
    try:
        window = start(driver, opts, SHELL_PAGE)
        for run in ("first", "after a reload"):
            driver.script(flood)
            check(wait_for(lambda: driver.script(count) >= 1000 - 17, 30) is not None,
                  f"{run}: all but the shown and the waiting ones are answered at once")
            answers = driver.script("return window.__answers;")
            refused = [a for a in answers if a.startswith("rejected: 此页面等待显示的对话框过多")]
            check(len(refused) == 1000 - 17, f"{run}: {len(refused)} of {len(answers)} refused as too many")
            shown = wait_for(lambda: windows_named("页面的对话框") or None, 10)
            time.sleep(1)
            check(shown is not None and len(windows_named("页面的对话框")) == 1,
                  f"{run}: one dialog is shown ({windows_named('页面的对话框')})")
            driver.navigate(SHELL_PAGE + "&again")
            check(wait_for(lambda: windows_named("页面的对话框") == [], 10) is not None,
                  f"{run}: the next document takes the dialog away")

        pid = program_pid(driver)
        before = peak_memory_kib(pid)
        driver.script("window.__CORVANE__.invoke('dialog.message', {title: '长文本', message: 'x'.repeat(10000000)});"
                      "return true;")
        dialog = dialog_window("长文本", window, 30)
        check(dialog is not None, "a ten-megabyte text shows a dialog")
        if dialog:
            width = window_width(dialog)
            check(0 < width < 2000, f"of a bounded width ({width})")
        grown = (peak_memory_kib(pid) - before) // 1024
        check(grown < 400, f"the program's peak memory grew by {grown} MiB (< 400)")
        pointer_on(dialog or window)
        press("Return")
        check(wait_for(lambda: windows_named("长文本") == [], 5) is not None, "Return answers it")
        pointer_on(window)
        press("ctrl+q")
        check(gone(driver), "the program quits")
        driver.stop()
    finally:
        driver.close()


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    profile.write_settings({"startup_mode": "hub"})
    # A page of another origin in the window, as a sign-in host's page is.
    profile.show_foreign_pages_of("127.0.0.2")
    served = []
    server, foreign = serve("127.0.0.2", served=served)
    foreign_title = f"来自 {foreign.rstrip('/')} 的网页消息"
    try:
        ways_out(opts, profile, foreign, foreign_title)
        stopping_the_page(opts, profile, foreign, foreign_title)
        reload_with_an_alert_open(opts, profile, served, foreign, foreign_title)
        message_flood(opts, profile)
    finally:
        server.shutdown()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
