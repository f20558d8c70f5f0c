#!/usr/bin/env python3
"""End-to-end test of the program's files when what bears their names is
not what it seems, with the real program:

- the cookie store as a FIFO: the window appears, the FIFO is set aside
  beside it (still a FIFO), standard error and the log say so, and SIGTERM
  ends the program;
- the log file as a FIFO: the window appears and SIGTERM ends the program
  promptly, with the reason on standard error;
- a cookie store that is no database: set aside with its bytes, and the
  hub shows the notice until the user closes it.
Needs DISPLAY and a session bus (run.sh); starts everything else itself."""

import glob
import os
import stat
import subprocess
import sys
import time

from harness import (PrivateKeyring, Profile, WebDriver, check, finish, main_window, program_options,
                     quit_program, stop_process, wait_for, wait_window_gone)

# Generous bounds for a loaded machine; each wait ends as soon as its
# condition holds.
WINDOW_WAIT = 60
EXIT_WAIT = 15


def cookie_store(profile):
    return f"{profile.website_data_dir}/cookies.sqlite"


def set_aside(profile):
    return glob.glob(f"{cookie_store(profile)}.broken-*")


def start_plain(opts, profile):
    """The program as a user starts it; standard error to a file."""
    err = open(f"{profile.root}/stderr.txt", "w")
    proc = subprocess.Popen([opts.binary], env=profile.env, stdout=subprocess.DEVNULL, stderr=err)
    err.close()
    return proc


def stderr_of(profile):
    with open(f"{profile.root}/stderr.txt", encoding="utf-8", errors="replace") as f:
        return f.read()


def terminate_within(proc, seconds):
    """SIGTERM, then whether the program ended within `seconds`."""
    started = time.monotonic()
    proc.terminate()
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        stop_process(proc, 1)
        return None
    return time.monotonic() - started


def fifo_case(opts, name, make_fifo, after):
    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    profile.write_settings({"startup_mode": "hub"})
    path = make_fifo(profile)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.mkfifo(path, 0o600)
    proc = start_plain(opts, profile)
    try:
        check(wait_for(main_window, WINDOW_WAIT, 0.2) is not None, f"{name}: the window appears")
        after(profile)
        took = terminate_within(proc, EXIT_WAIT)
        check(took is not None, f"{name}: SIGTERM ends the program ({took and round(took, 1)} s)")
        check(wait_window_gone(), f"{name}: the window is gone")
    finally:
        stop_process(proc, 1)
        keyring.close()
        profile.remove()


def cookie_fifo_set_aside(profile):
    kept = set_aside(profile)
    check(len(kept) == 1 and stat.S_ISFIFO(os.lstat(kept[0]).st_mode),
          f"the FIFO is set aside as it was ({kept})")
    check(wait_for(lambda: "Cookie 存储无法使用" in stderr_of(profile), 10) is not None,
          "standard error says the cookie store was set aside")
    with open(f"{profile.log_dir}/corvane.log", encoding="utf-8") as f:
        check("Cookie 存储无法使用" in f.read(), "so does the log")


def log_fifo_reported(profile):
    check(wait_for(lambda: "无法写入日志" in stderr_of(profile), 10) is not None,
          f"standard error says why there is no log ({stderr_of(profile)[-300:]!r})")


def broken_store_told(opts):
    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    profile.write_settings({"startup_mode": "hub"})
    os.makedirs(profile.website_data_dir)
    junk = b"not a database " * 100
    with open(cookie_store(profile), "wb") as f:
        f.write(junk)
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary)
        shown = wait_for(lambda: driver.poll(
            "const n = document.querySelector('#cookie-store-notice'); return n && n.textContent;"), 30)
        check(bool(shown) and "Cookie 存储已损坏" in shown, f"the hub shows the notice ({shown!r})")
        kept = set_aside(profile)
        if check(len(kept) == 1, f"the broken store is set aside ({kept})"):
            with open(kept[0], "rb") as f:
                check(f.read() == junk, "with its bytes")
            check(bool(shown) and kept[0] in shown, "the notice says where it went")
        driver.script("document.querySelector('#cookie-store-notice button').click();")
        gone = wait_for(lambda: driver.poll("return !document.querySelector('#cookie-store-notice');"), 10)
        check(bool(gone), "the notice closes when the user says so")
        quit_program(driver)
    finally:
        if driver:
            driver.close()
        keyring.close()
        profile.remove()


def main():
    opts = program_options()
    fifo_case(opts, "cookie store as a FIFO", cookie_store, cookie_fifo_set_aside)
    fifo_case(opts, "log as a FIFO", lambda p: f"{p.log_dir}/corvane.log", log_fifo_reported)
    broken_store_told(opts)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
