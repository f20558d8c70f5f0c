#!/usr/bin/env python3
"""End-to-end test of the signed-in web application: the program against the
demo server (corvane-devserver) on loopback, with a private unlocked
gnome-keyring. The user signs in once inside the web application, the token
goes to the keyring, and after a restart the web application is signed in
again from the keyring alone. A page of a foreign host gets nothing seeded.
Needs DISPLAY and a session bus (run.sh); starts everything else itself."""

import shutil
import sys
import time

from harness import (PrivateKeyring, Profile, WebDriver, check, finish, main_window, program_options, serve,
                     start_devserver, stop_process, wait_for)
from harness import quit_program as quit_program_from_menu

PASSWORD = "e2e-pass-7319"
USERNAME = "demo"

SIGNED_IN = ("const box = document.getElementById('signed-in');"
             "return box && !box.hidden ? document.getElementById('user-login').textContent : null;")
SIGNED_OUT = "const box = document.getElementById('signed-out'); return !!box && !box.hidden;"
BRIDGE_VERSION = ("const b = window.__CORVANE_DESKTOP__;"
                  "return b && b.bridge === true ? b.version : null;")
TOKEN = "return localStorage.getItem('qm_token');"


def until(driver, source, timeout=10):
    return wait_for(lambda: driver.script(source), timeout, 0.1)


def open_web_app(driver, opts, entry):
    driver.start(opts.binary)
    check(wait_for(main_window, 15) is not None, "window appears")
    check(wait_for(lambda: driver.url() == entry, 15) is not None,
          f"the boot page opens the web application at {entry} (now {driver.url()})")
    version = until(driver, BRIDGE_VERSION)
    check(version == opts.version, f"the bridge object is seeded into the web application ({version})")


def sign_in(driver):
    """Fills the web application's form and submits it, like a user."""
    fields = [driver.find('#login-form input[name="username"]'),
              driver.find('#login-form input[name="password"]'),
              driver.find('#login-form button[type="submit"]')]
    if not check(all(fields), "the sign-in form is there"):
        return
    driver.type_into(fields[0], USERNAME)
    driver.type_into(fields[1], PASSWORD)
    driver.click(fields[2])


def quit_program(driver):
    quit_program_from_menu(driver, "the window keeps its title 'Corvane' on the web application")


def main():
    opts = program_options("--devserver")

    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    devserver, server_url = start_devserver(opts.devserver, USERNAME, PASSWORD)
    foreign_server, foreign_url = serve("127.0.0.2")
    entry = server_url + "/home"
    profile.write_settings({"server_url": server_url, "startup_mode": "web"})
    profile.show_foreign_pages_of("127.0.0.2")
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")

        # First start: signed out; sign in inside the web application.
        open_web_app(driver, opts, entry)
        check(until(driver, SIGNED_OUT) is not None, "signed out at first")
        check(keyring.lookup(service=opts.bundle_id, account=server_url) is None, "no token in the keyring yet")
        sign_in(driver)
        check(until(driver, SIGNED_IN) == USERNAME, "signed in inside the web application")
        token = driver.script(TOKEN)
        stored = wait_for(lambda: keyring.lookup(service=opts.bundle_id, account=server_url), 5)
        check(bool(token) and stored == token,
              f"the page handed its token over: the keyring holds it under {server_url}")
        answer = driver.invoke("get_settings")
        check(answer["ok"] and answer["value"]["has_token"] is True, "get_settings reports has_token")
        quit_program(driver)

        # The page's own storage goes, so that only the keyring can sign the
        # next start in.
        shutil.rmtree(profile.website_data_dir, ignore_errors=True)

        open_web_app(driver, opts, entry)
        check(until(driver, SIGNED_IN) == USERNAME,
              "after a restart the web application opens signed in")
        check(driver.script(TOKEN) == token, "qm_token seeded by the bridge from the keyring")

        # A foreign host gets neither the bridge nor the token. Seeding runs
        # after each load; its own pages had it well within this wait.
        driver.navigate(foreign_url)
        time.sleep(2)
        seeded = driver.script("return [document.title, typeof window.__CORVANE_DESKTOP__,"
                               " localStorage.getItem('qm_token'), localStorage.getItem('qm_user')]")
        check(seeded == ["probe", "undefined", None, None],
              f"{foreign_url} gets nothing seeded: {seeded}")
    finally:
        if driver:
            driver.close()
        stop_process(devserver)
        foreign_server.shutdown()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
