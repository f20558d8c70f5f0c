#!/usr/bin/env python3
"""End-to-end test of one proxy for the web view and the program's own
requests: the desktop's manual proxy settings (GNOME's, in a private
keyfile) name a recording proxy on loopback; the server is the demo server
under a name only that proxy can reach. The classic chat signs in through
the proxy (the program's own requests, with its own user agent); the web
application loads through it and is signed in after the program's own
sign-in check, through it too; hosts the settings ignore are reached
directly. Needs DISPLAY and a session bus (run.sh); starts everything else."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_proxy import RecordingProxy, desktop_environment, set_desktop_proxy  # noqa: E402
from harness import (PrivateKeyring, Profile, WebDriver, check, finish, main_window, program_options,  # noqa: E402
                     serve, start_devserver, stop_process, wait_for)

USERNAME = "demo"
PASSWORD = "e2e-pass-4470"
ENTER = "\ue007"
NATIVE_AGENT = "user-agent: corvane-desktop/"
SIGNED_IN = ("const box = document.getElementById('signed-in');"
             "return box && !box.hidden ? document.getElementById('user-login').textContent : null;")
CLICK_BUTTON = ("const b = [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]);"
                "if (b) b.click(); return !!b;")
TITLE = "return document.readyState === 'complete' ? document.title : null;"


def until(driver, source, timeout=15, *args):
    return wait_for(lambda: driver.poll(source, *args), timeout, 0.1)


def agents(proxy, line_start):
    """The user agents, lower-cased, of the requests through the proxy whose
    line starts with `line_start`."""
    return [h.lower() for line, headers in proxy.requests() if line.startswith(line_start)
            for h in headers if h.lower().startswith("user-agent:")]


def native_through(proxy, line_start, timeout=15):
    """Whether the program itself (libcurl, its own user agent) sent such a
    request through the proxy."""
    return wait_for(lambda: any(NATIVE_AGENT in a for a in agents(proxy, line_start)), timeout) is not None


def classic_sign_in(driver):
    """From the hub into the classic chat and its login form, like a user."""
    if not check(until(driver, CLICK_BUTTON, 15, "进入应急对话"), "the hub offers the classic chat"):
        return
    until(driver, "return !!document.querySelector('.login input[type=password]');")
    account = driver.find(".login input[type=text]")
    password = driver.find(".login input[type=password]")
    if not check(account and password, "the login form is there"):
        return
    driver.type_into(account, USERNAME)
    driver.type_into(password, PASSWORD + ENTER)
    check(until(driver, "return !!document.querySelector('.layout');"), "signed in: the chat view shows")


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
    profile.write_settings({"server_url": server_url, "startup_mode": "hub"})
    # The other hosts' pages are shown in the window as sign-in hosts' are.
    profile.write_policy({"sign_in_hosts": ["elsewhere.test", "127.0.0.1", "page.direct.test"]})
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary)
        check(wait_for(main_window, 15) is not None, "window appears")

        # The program's own requests: the classic chat's sign-in and list.
        classic_sign_in(driver)
        check(native_through(proxy, f"POST {server_url}/api/v1/auth/login "),
              f"the program's sign-in went through the proxy: {proxy.lines()}")
        check(native_through(proxy, f"GET {server_url}/api/v1/conversations "),
              "so did its list of conversations")
        check(bool(wait_for(lambda: keyring.lookup(service=opts.bundle_id, account=server_url), 5)),
              "the token went to the keyring")

        # The web view: the web application, under a name only the proxy
        # knows, signed in from the keyring after the program has checked
        # the sign-in with the server itself.
        entry = f"{server_url}/home"
        opened = driver.invoke("open_web_app")
        check(opened["ok"], f"open_web_app: {opened}")
        check(wait_for(lambda: driver.url() == entry, 20) is not None,
              f"the web application opens at {entry} (now {driver.url()})")
        web = [a for a in agents(proxy, f"GET {entry} ") if NATIVE_AGENT not in a]
        check(bool(web), f"the web view asked the proxy for it: {proxy.lines()}")
        check(native_through(proxy, f"GET {server_url}/api/v1/auth/me "),
              "the program's sign-in check for the page went through the proxy")
        check(until(driver, SIGNED_IN) == USERNAME, "the web application is signed in from the keyring")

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
