#!/usr/bin/env python3
"""End-to-end test of what happens around the window's page when something
goes wrong or is given up, with the real program against the demo server on
loopback and a private unlocked gnome-keyring: the shell page never holds
the token, and an old copy there goes; signing out in the classic chat takes
the copy seeded into the web application along, so that after quitting no
copy of the token is left in the program's website data; the page's web
process killed, the page comes back by itself (logged on standard error);
killed again and again, the window always comes back to a view that works.
Needs DISPLAY and a session bus (run.sh); starts everything else itself."""

import glob
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile

from harness import (PrivateKeyring, Profile, WebDriver, check, finish, main_window, press, program_options,
                     serve, start_devserver, stop_process, wait_for, web_processes, window_box)
from webapp_test import PASSWORD, SIGNED_IN, SIGNED_OUT, TOKEN, USERNAME, open_web_app, quit_program, sign_in

SHELL_PAGE = "corvane://localhost/index.html?shell=1"
BRIDGE = "return !!window.__CORVANE_DESKTOP__;"
SHELL_COPY = "return [localStorage.getItem('qm_token'), localStorage.getItem('qm_user')];"


def until(driver, source, timeout=10):
    return wait_for(lambda: driver.script(source), timeout, 0.1)



def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def started(pid):
    """Whether a web process is past its launch: it has its threads."""
    return threads(pid) >= 8


def test_killed_web_process(driver, opts, entry, webdriver_log):
    """SIGKILL to the page's web process: the same page is loaded again by
    itself. The WebDriver session ends with the web process, so what the
    window does from then on is seen from the page's server and the
    processes."""
    served = []
    server, page = serve("127.0.0.2", served=served)
    try:
        driver.start(opts.binary)
        check(wait_for(lambda: driver.url() == entry, 15) is not None, "the web application opens")
        page += "shown-when-killed"
        driver.navigate(page)
        check(wait_for(lambda: driver.url() == page, 15) is not None, f"{page} is shown")
        victims = web_processes(driver.process.pid)
        if not check(len(victims) >= 1, f"the program has a web process ({victims})"):
            return
        before = len(served)
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        check(wait_for(lambda: served[before:].count("/shown-when-killed") >= 1, 60, 0.2) is not None,
              f"the page that was shown is loaded again by itself ({served[before:]})")
        new = wait_for(lambda: [p for p in web_processes(driver.process.pid) if p not in victims], 30)
        check(bool(new), f"a new web process draws it ({victims} -> {new})")
        with open(webdriver_log, errors="replace") as f:
            lines = [line for line in f if "网页进程意外结束" in line]
        check(len(lines) == 1 and "127.0.0.2" not in lines[0],
              f"one line on standard error, without the address: {lines}")
        quit_program(driver)
    finally:
        server.shutdown()


def test_crash_loop(driver, opts, profile, webdriver_log):
    """Web processes killed one after another, a few seconds apart, as a
    page that keeps crashing would: the page is loaded again twice, then the
    crash view takes its place; that view's own process killed again and
    again, it comes back each time in a fresh one (once given up, it stayed
    a dead picture that neither its button nor F5 brought back). Its
    "重新加载" then brings the page back, and so does F5."""
    served = []
    # The page's server is the configured one: the crash view's "重新加载"
    # goes back to a page of the configured server.
    server, base = serve("127.0.0.1", served=served)
    profile.write_settings({"server_url": base.rstrip("/"), "startup_mode": "web"})
    page = base + "keeps-crashing"

    def crash_lines():
        with open(webdriver_log, errors="replace") as f:
            return [line for line in f if "网页进程意外结束" in line]
    earlier = len(crash_lines())
    try:
        driver.start(opts.binary)
        check(wait_for(lambda: driver.url().startswith(base), 15) is not None, "the web application opens")
        driver.navigate(page)
        check(wait_for(lambda: driver.url() == page, 15) is not None, f"{page} is shown")
        gone = []
        for kill in range(1, 7):
            live = wait_for(lambda: [p for p in web_processes(driver.process.pid) if p not in gone], 60, 0.2)
            if not check(bool(live), f"a web process draws the window before crash {kill}"):
                return
            # A crash comes to a process that has started, as a user's does:
            # one killed while the engine is still launching it takes the
            # whole program down inside the engine.
            check(wait_for(lambda: all(started(p) for p in live), 30, 0.2) is not None,
                  f"the web process starts up before crash {kill} ({[threads(p) for p in live]} threads)")
            if kill <= 3:
                check(wait_for(lambda: served.count("/keeps-crashing") >= kill, 30, 0.2) is not None,
                      f"the page is loaded again by itself before crash {kill} ({served})")
            for pid in live:
                os.kill(pid, signal.SIGKILL)
            gone += live
        check(served.count("/keeps-crashing") == 3, f"from the third crash on, the page is not reloaded ({served})")
        live = wait_for(lambda: [p for p in web_processes(driver.process.pid) if p not in gone], 60, 0.2)
        check(bool(live), "the crash view comes back in a fresh web process after its own crashes")
        lines = crash_lines()[earlier:]
        check(len(lines) == 6 and not any("不再" in line for line in lines),
              f"each crash is one line, none gives up: {lines}")

        window = main_window()
        if not check(window is not None, "the window is there"):
            return
        # The view answers keys: its first button is "重新加载".
        before = served.count("/keeps-crashing")
        # A click on the view's empty lower left gives it the keyboard; made
        # again before each try, since a view shown anew in a fresh process
        # may not have it yet.
        height = window_box(window)[3]

        def keys(*names):
            subprocess.run(["xdotool", "mousemove", "--window", window, "20", str(max(height - 20, 100)),
                            "click", "1"])
            press(*names)

        check(wait_for(lambda: (keys("Tab", "Return"), served.count("/keeps-crashing") > before)[1], 30, 1)
              is not None, f"the crash view's 重新加载 brings the page back ({served})")
        before = served.count("/keeps-crashing")
        check(wait_for(lambda: (keys("F5"), served.count("/keeps-crashing") > before)[1], 30, 1) is not None,
              f"F5 reloads the page ({served})")
        quit_program(driver)
    finally:
        server.shutdown()


def test_copies_after_sign_out(driver, server_url, entry, token):
    """The shell page gets no token; logging out in the classic chat takes
    the web application's seeded copy along."""
    driver.navigate(SHELL_PAGE)
    check(until(driver, BRIDGE) is not None, "the shell page gets the bridge")
    check(driver.script(SHELL_COPY) == [None, None], "the shell page holds no token")
    # An older version seeded it there: it goes on the next load.
    driver.script("localStorage.setItem('qm_token', arguments[0]);"
                  "localStorage.setItem('qm_user', '{\"username\":\"demo\"}');", token)
    driver.navigate(SHELL_PAGE)
    check(until(driver, BRIDGE) is not None, "the shell page is back")
    check(wait_for(lambda: driver.script(SHELL_COPY) == [None, None], 10) is not None,
          f"an old copy in the shell page goes: {driver.script(SHELL_COPY)}")

    answer = driver.invoke("logout")
    check(answer["ok"], f"logout from the classic chat: {answer}")
    check(driver.invoke("get_settings")["value"]["has_token"] is False, "the keyring has no token")

    driver.navigate(entry)
    check(wait_for(lambda: driver.url() == entry, 15) is not None, "back on the web application")
    check(wait_for(lambda: driver.script(TOKEN) is None, 15) is not None,
          "the web application's seeded copy is gone on its next load")
    check(until(driver, SIGNED_OUT) is not None, "the web application shows itself signed out")


def stored_copies(profile, token):
    """The local-storage items of the program's website data that hold the
    token: (file, key). Read from a copy, so the engine's files stay as they
    are. (Bytes of a removed item may stay in the database's journal and free
    pages until the engine reuses them; what a page can read is what counts.)"""
    found = []
    with tempfile.TemporaryDirectory() as scratch:
        for path in glob.glob(f"{profile.website_data_dir}/localstorage/*.localstorage"):
            for part in glob.glob(path + "*"):
                shutil.copy(part, scratch)
            db = sqlite3.connect(os.path.join(scratch, os.path.basename(path)))
            try:
                for key, value in db.execute("SELECT key, value FROM ItemTable"):
                    if token in bytes(value).decode("utf-16-le", errors="replace"):
                        found.append((os.path.basename(path), key))
            finally:
                db.close()
    return found


def main():
    opts = program_options("--devserver")

    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    devserver, server_url = start_devserver(opts.devserver, USERNAME, PASSWORD)
    entry = server_url + "/home"
    profile.write_settings({"server_url": server_url, "startup_mode": "web"})
    # The page whose process is killed is not the server's.
    profile.show_foreign_pages_of("127.0.0.2")
    webdriver_log = f"{profile.root}/webdriver.log"
    driver = None
    try:
        driver = WebDriver.launch(profile.env, webdriver_log)
        open_web_app(driver, opts, entry)
        sign_in(driver)
        check(until(driver, SIGNED_IN) == USERNAME, "signed in inside the web application")
        token = driver.script(TOKEN)
        check(bool(token) and wait_for(lambda: keyring.lookup(service=opts.bundle_id, account=server_url), 5)
              == token, "the keyring holds the token")

        test_copies_after_sign_out(driver, server_url, entry, token)
        quit_program(driver)
        left = stored_copies(profile, token)
        check(left == [], f"no copy of the token left in the website data: {left}")

        test_killed_web_process(driver, opts, entry, webdriver_log)
        test_crash_loop(driver, opts, profile, webdriver_log)
    finally:
        if driver:
            driver.close()
        stop_process(devserver)
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
