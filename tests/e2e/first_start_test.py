#!/usr/bin/env python3
"""End-to-end test of a first start with no server chosen: the program opens
its connect step instead of a failing page, refuses an address that speaks no
TLS with a sentence that says so, and keeps the address that answers, then
opens the web application there (the demo server on loopback). Needs DISPLAY
and a session bus (run.sh); starts everything else itself."""

import json
import sys

from harness import Profile, WebDriver, check, finish, main_window, program_options, start_devserver, stop_process
from harness import wait_for

CONNECT = "const h = document.querySelector('#connect h1'); return h ? h.textContent : null;"
ERROR = "const e = document.getElementById('connect-error'); return e && e.textContent ? e.textContent : null;"


def until(driver, source, timeout=10):
    return wait_for(lambda: driver.script(source), timeout, 0.1)


def main():
    opts = program_options("--devserver")
    profile = Profile(opts.bundle_id)
    devserver, server_url = start_devserver(opts.devserver, "demo", "e2e-pass-4411")
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary)
        check(wait_for(main_window, 15) is not None, "window appears")
        check(until(driver, CONNECT) == "连接到服务器", "a first start asks for a server")

        # Given without a scheme, a plain-http server is tried over https.
        driver.type_into(driver.find("#connect-url"), server_url.removeprefix("http://"))
        driver.click(driver.find("#connect button[type=submit]"))
        error = until(driver, ERROR, 20)
        check(error is not None and "不支持加密连接" in error, f"no TLS is said as such: {error}")
        check(wait_for(lambda: not profile_has_server(profile), 1) is not None, "nothing saved for it")

        driver.script("document.getElementById('connect-url').value = '';")
        driver.type_into(driver.find("#connect-url"), server_url)
        driver.click(driver.find("#connect button[type=submit]"))
        entry = server_url + "/home"
        check(wait_for(lambda: driver.url() == entry, 20) is not None,
              f"the web application opens at {entry} (now {driver.url()})")
        check(profile_has_server(profile) == server_url, "the answering address is kept in settings.json")
    finally:
        if driver:
            driver.close()
        stop_process(devserver)
        profile.remove()
    return finish()


def profile_has_server(profile):
    try:
        with open(profile.settings_path) as f:
            return json.load(f).get("server_url")
    except (FileNotFoundError, ValueError):
        return None


if __name__ == "__main__":
    sys.exit(main())
