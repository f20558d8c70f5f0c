#!/usr/bin/env python3
"""End-to-end test of one proxy for the web view and the program's own
requests: the desktop's manual proxy settings (GNOME's, in a private
keyfile) name a recording proxy on loopback; the server is the demo server
under a name only that proxy can reach. The web application loads and signs
in through the proxy, the program's own sign-in check (libcurl, its own user
agent) goes the same way, and a host the settings ignore is reached
directly. Needs DISPLAY and a session bus (run.sh); starts everything else."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_proxy import RecordingProxy, desktop_environment, set_desktop_proxy  # noqa: E402
from harness import (PrivateKeyring, Profile, WebDriver, check, finish, main_window, program_options,  # noqa: E402
                     serve, start_devserver, stop_process, wait_for)

USERNAME = "demo"
PASSWORD = "e2e-pass-4470"
NATIVE_AGENT = "user-agent: corvane-desktop/"
SIGNED_IN = ("const box = document.getElementById('signed-in');"
             "return box && !box.hidden ? document.getElementById('user-login').textContent : null;")
TITLE = "return document.readyState === 'complete' ? document.title : null;"


def until(driver, source, timeout=15):
    return wait_for(lambda: driver.poll(source), timeout, 0.1)


def agents(proxy, line_part):
    """The user agents of the requests through the proxy whose line holds
    `line_part`, lower-cased."""
    return [h.lower() for line, headers in proxy.requests() if line_part in line
            for h in headers if h.lower().startswith("user-agent:")]


def sign_in(driver):
    fields = [driver.find('#login-form input[name="username"]'),
              driver.find('#login-form input[name="password"]'),
              driver.find('#login-form button[type="submit"]')]
    if not check(all(fields), "the sign-in form is there"):
        return
    driver.type_into(fields[0], USERNAME)
    driver.type_into(fields[1], PASSWORD)
    driver.click(fields[2])


def visit(driver, url):
    """Navigates; a page that cannot load is no error here."""
    try:
        driver.navigate(url)
    except RuntimeError as error:
        print(f"note navigating to {url}: {str(error)[:120]}", flush=True)


def main():
    opts = program_options("--devserver")
    profile = Profile(opts.bundle_id)
    profile.env = desktop_environment(profile.env, profile.env["XDG_CONFIG_HOME"])
    proxy = RecordingProxy()
    set_desktop_proxy(profile.env, proxy.port, ["localhost", "127.0.0.0/8", "::1", "*.direct.test"])
    keyring = PrivateKeyring(profile)
    devserver, loopback_url = start_devserver(opts.devserver, USERNAME, PASSWORD)
    port = loopback_url.rsplit(":", 1)[1]
    server_url = f"http://workspace.test:{port}"
    served = []
    probe, probe_url = serve("127.0.0.1", served=served)
    probe_port = probe.server_address[1]
    profile.write_settings({"server_url": server_url, "startup_mode": "web"})
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary)
        check(wait_for(main_window, 15) is not None, "window appears")
        entry = f"{server_url}/home"
        check(wait_for(lambda: driver.url() == entry, 20) is not None,
              f"the web application opens at {entry}, a name only the proxy knows (now {driver.url()})")
        check(f"GET {entry} HTTP/1.1" in proxy.lines(), f"the web view asked the proxy for it: {proxy.lines()}")

        sign_in(driver)
        check(until(driver, SIGNED_IN) == USERNAME, "signed in inside the web application, through the proxy")
        login = [line for line in proxy.lines() if line.startswith(f"POST {server_url}/api/v1/auth/login ")]
        check(bool(login) and not any(NATIVE_AGENT in a for a in agents(proxy, "/auth/login")),
              f"the web view posted the sign-in to the proxy: {login}")
        check(bool(wait_for(lambda: keyring.lookup(service=opts.bundle_id, account=server_url), 5)),
              "the token went to the keyring")

        # Each load of the server's page with a stored token makes the
        # program check the sign-in with the server itself.
        visit(driver, entry)
        native = wait_for(lambda: [a for a in agents(proxy, f"GET {server_url}/api/v1/auth/me ") if NATIVE_AGENT in a],
                          15)
        check(bool(native), f"the program's own sign-in check went through the proxy: {native}")
        check(until(driver, SIGNED_IN) == USERNAME, "the page is signed in after the reload")

        # Other hosts: one the settings leave to the proxy, two they ignore.
        visit(driver, f"http://elsewhere.test:{probe_port}/via-proxy")
        check(until(driver, TITLE) == "probe" and "/via-proxy" in served,
              "a host the settings do not ignore loads through the proxy")
        visit(driver, f"{probe_url}direct")
        check(until(driver, TITLE) == "probe" and "/direct" in served,
              "an ignored address (127.0.0.0/8) loads directly")
        visit(driver, f"http://page.direct.test:{probe_port}/ignored")
        wait_for(lambda: driver.poll(TITLE) not in (None, "probe"), 10)
        seen = proxy.lines()
        check(not any("/direct" in line or "direct.test" in line for line in seen),
              f"the proxy never saw an ignored host: {seen}")
        check("/ignored" not in served, "an ignored name nobody resolves is not reached at all")
    finally:
        if driver:
            driver.close()
        stop_process(devserver)
        probe.shutdown()
        proxy.close()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
