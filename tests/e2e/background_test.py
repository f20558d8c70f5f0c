#!/usr/bin/env python3
"""End-to-end test of running in the background and starting at login, with
the real program: with the preference on and a tray to bring the window back
(the stand-in tray), closing the window hides it and the program keeps
running, and another start shows the window again; with the preference on
but no tray on the desktop, and with it off, closing quits. Turning on the start at login writes a valid autostart
entry that starts the program with --background, which keeps the window
hidden. Needs DISPLAY and a session bus (run.sh)."""

import json
import os
import subprocess
import sys
import time

from harness import (Profile, WebDriver, check, close_as_user, finish, main_window, program_options,
                     stop_process, wait_for, xdotool)
from tray_test import Tray

SHELL_URL = "corvane://localhost/index.html?shell=1"


def shown():
    return bool(xdotool("search", "--onlyvisible", "--name", "^Corvane$"))


def start_again(binary, env, *args):
    """Another start of the program: it hands over to the running one and ends."""
    return subprocess.run([binary, *args], env=env, capture_output=True, timeout=30).returncode


def invoke(driver, cmd, args):
    answer = driver.invoke(cmd, args)
    return answer["value"] if answer["ok"] else {"error": answer["value"]}


def closing_with_and_without_background(opts, profile):
    entry = f"{profile.root}/config/autostart/{opts.bundle_id}.desktop"
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.binary)
        driver.navigate(SHELL_URL)
        check(wait_for(shown, 15), "the window is shown")
        answer = invoke(driver, "set_preferences", {"run_in_background": True, "launch_at_login": True})
        check(answer.get("run_in_background") is True and answer.get("launch_at_login") is True,
              f"both switches turn on: {answer}")
        check(os.path.exists(entry), f"the autostart entry is written at {entry}")
        if os.path.exists(entry):
            with open(entry) as f:
                text = f.read()
            check(f"\nExec={opts.binary} --background\n" in text, f"it starts this program in the background: {text}")
            valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            check(valid.returncode == 0 and not valid.stdout.strip(), f"desktop-file-validate takes it: {valid.stdout}")

        # No tray on this desktop: a hidden window could not be brought
        # back, so closing quits.
        check(close_as_user(), "the window is there to close")
        check(wait_for(lambda: not driver.program_running(), 15),
              "with background running on but no tray, closing quits")
        driver.stop()
    finally:
        driver.close()

    tray = Tray(profile.env)
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        check(tray.next("ready") is not None, "the stand-in tray runs")
        driver.start(opts.binary)
        driver.navigate(SHELL_URL)
        check(wait_for(shown, 15), "the window is shown again")
        check(tray.next("registered") is not None, "the program's icon is in the tray")
        check(close_as_user(), "the window is there to close")
        check(wait_for(lambda: not shown(), 10), "with a tray, closing hides the window")
        time.sleep(1)
        check(driver.program_running() and main_window() is not None, "the program keeps running")
        check(os.path.exists(f"{profile.config_dir}/.window-state.json"), "the window state was saved as it hid")

        check(start_again(opts.binary, profile.env) == 0, "a second start ends with 0")
        check(wait_for(shown, 10), "a second start shows the window again")

        answer = invoke(driver, "set_preferences", {"run_in_background": False, "launch_at_login": False})
        check(answer.get("run_in_background") is False and answer.get("launch_at_login") is False,
              f"both switches turn off: {answer}")
        check(not os.path.exists(entry), "the autostart entry is removed")
        check(close_as_user(), "the window is there to close again")
        check(wait_for(lambda: not driver.program_running(), 15), "with background running off, closing quits")
    finally:
        driver.close()
        tray.close()


def starting_in_the_background(opts, profile):
    with open(f"{profile.config_dir}/preferences.json", "w") as f:
        json.dump({"run_in_background": True}, f)
    program = subprocess.Popen([opts.binary, "--background"], env=profile.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(wait_for(main_window, 15) is not None, "a start with --background makes its window")
        time.sleep(1)
        check(not shown() and program.poll() is None, "and keeps it hidden while running")
        check(start_again(opts.binary, profile.env, "--background") == 0, "another start in the background ends")
        time.sleep(1)
        check(not shown(), "and leaves the window hidden")
        check(start_again(opts.binary, profile.env) == 0, "a plain start ends")
        check(wait_for(shown, 10), "and shows the window")
    finally:
        stop_process(program)
    check(program.returncode == 0, f"the program ends with 0 on SIGTERM ({program.returncode})")


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    profile.write_settings({"startup_mode": "hub"})
    try:
        closing_with_and_without_background(opts, profile)
        starting_in_the_background(opts, profile)
    finally:
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
