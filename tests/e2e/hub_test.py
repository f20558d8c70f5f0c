#!/usr/bin/env python3
"""End-to-end test of the hub and the settings it keeps: the defaults a fresh
installation reports, the start-up mode chosen in the hub (the file written
and the next start), and the remembered dark theme on the boot splash; the
hub's 复制诊断信息 puts this session's description on the clipboard. Also
prints the time from start to the rendered hub. Needs DISPLAY and a session
bus (run.sh); the keyring is a private one."""

import re
import statistics
import subprocess
import sys
import time

from harness import (PrivateKeyring, Profile, WebDriver, check, finish, full_confinement, main_window, near, pixels, press,
                     program_options, screenshot, wait_for, window_geometry)

SHELL_URL = "corvane://localhost/index.html?shell=1"
LEAD = "桌面工作台：默认进入与网页端同一套完整应用。本页仅用于服务器与更新设置。"
LIGHT, DARK = "#f8fafc", "#121824"
# Long enough for a few screenshots of the boot splash, short enough to keep
# the test quick.
HOLD_MS = 4000
TIMING_RUNS = 5

HUB_PRESENT = "return document.querySelector('.hub') !== null"


def hub_rendered(driver, timeout=10):
    return wait_for(lambda: driver.script(HUB_PRESENT), timeout, 0.02) is not None


def expected_settings_file(server_url, startup_mode):
    return ("{\n"
            f'  "server_url": "{server_url}",\n'
            '  "update_url": null,\n'
            '  "update_enabled": null,\n'
            f'  "startup_mode": "{startup_mode}",\n'
            '  "web_entry_path": "/home",\n'
            '  "shell_theme": "system"\n'
            "}").encode()


def fresh_installation(driver, opts, profile):
    """Defaults, then the start-up mode chosen in the hub like a user would."""
    driver.start(opts.binary)
    check(wait_for(main_window, 15) is not None, "window appears")
    # The built-in server of this build is a placeholder: the boot page asks
    # for a server instead of opening its web application.
    entry = opts.server_url + "/home"
    asked = wait_for(lambda: driver.script("return document.querySelector('#connect h1')?.textContent"), 15)
    check(asked == "连接到服务器" and driver.url() == "corvane://localhost/index.html",
          f"a first start asks for a server (now {driver.url()}, {asked!r})")

    driver.navigate(SHELL_URL)
    check(hub_rendered(driver), "hub rendered for ?shell=1")
    answer = driver.invoke("get_settings")
    view = dict(answer["value"]) if answer["ok"] else {}
    # Present only where the web processes cannot be fully confined (as root).
    notice = view.pop("sandbox_notice", None)
    check((notice is None) == full_confinement()[0], f"the hub's sandbox notice where it applies: {notice}")
    expected = {
        "server_url": opts.server_url, "default_server_url": opts.server_url, "server_chosen": False,
        "cleartext": False,
        "deploy_mode": "saas", "has_token": False, "update_override_url": None,
        "update_user_enabled": None, "version": opts.version, "startup_mode": "web",
        "web_entry_path": "/home", "web_app_url": entry, "shell_theme": "system",
        "overlay_title_bar": True, "update_channel": "stable", "run_in_background": False,
        "launch_at_login": False, "locked": [],
    }
    wrong = {k: view.get(k, "<missing>") for k, v in expected.items() if view.get(k, "<missing>") != v}
    check(answer["ok"] and not wrong and len(view) == 23,
          f"get_settings on a fresh installation gives the defaults (differing: {wrong}, "
          f"{len(view)} members)")
    check(not _exists(profile.settings_path), "reading the settings writes no file")

    option = driver.find('#startup-mode option[value="hub"]')
    check(option is not None, "the hub offers the start-up mode 'hub'")
    if option:
        driver.click(option)
    written = wait_for(lambda: _read(profile.settings_path), 5)
    want = expected_settings_file(opts.server_url, "hub")
    check(written == want, f"choosing 'hub' writes settings.json in its exact form: {written!r}")
    check(driver.script("return document.getElementById('startup-mode').value") == "hub",
          "the select shows the choice (the hub is not redrawn)")
    driver.stop()


def hub_starts(driver, opts):
    """Restarts on the same config: the hub comes up without ?shell=1. Each
    start is timed from the session request (which starts the program) to the
    hub's element being present."""
    times = []
    for run in range(TIMING_RUNS):
        started = time.monotonic()
        driver.start(opts.binary)
        rendered = hub_rendered(driver)
        elapsed = time.monotonic() - started
        if run == 0:
            check(rendered, "after a restart the stored start-up mode opens the hub")
            url = driver.url()
            check(url == "corvane://localhost/index.html", f"... on the plain boot page ({url})")
            texts = driver.script("return [document.querySelector('.hub h1').textContent,"
                                  " document.querySelector('.hub .lead').textContent]")
            check(texts == ["Corvane", LEAD], f"hub heading and lead text: {texts}")
        if rendered:
            times.append(elapsed)
        driver.stop()
        wait_for(lambda: main_window() is None, 10, 0.1)
    if times:
        print(f"start to hub rendered (median of {len(times)}): {statistics.median(times) * 1000:.0f} ms "
              f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)} ms; measured from the WebDriver "
              f"session request, which starts the program)", flush=True)


def splash_shots(profile, until):
    """Screenshots of the window from its appearance while the page's module
    is held back: (bottom-centre colour, splash mark painted) each, until
    `until` of them show the painted splash."""
    shots = []
    painted = 0
    deadline = time.monotonic() + HOLD_MS / 1000
    while time.monotonic() < deadline and painted < until:
        window = main_window()
        path = f"{profile.root}/splash-{len(shots)}.png"
        if window and screenshot(window, path):
            width, height = window_geometry(window)
            # The splash mark (navy) sits just above the middle; the bottom
            # shows the page's background.
            mark, bottom = pixels(path, [(width // 2, height // 2 - 38), (width // 2, height - 40)])
            has_mark = mark[2] > 90 and mark[0] < 70
            painted += has_mark
            shots.append((bottom, has_mark))
    return shots


def remembered_theme(opts, profile):
    """The boot splash takes its colours from the theme the page remembered,
    before the page has asked for the settings.

    To see the splash "before get_settings answers" the test build holds the
    page's script module back (CORVANE_TEST_HOLD_MODULE_MS): the module is
    what calls get_settings, so while it is held the page shows exactly what
    the head script made of local storage. A first start with the stored
    setting dark but nothing remembered by the page yet shows that the
    screenshots see the page's colour and not the (already dark) native
    window background; that start leaves "dark" in local storage, and the
    next start must show a dark splash from the first frame on."""
    env = dict(profile.env, CORVANE_TEST_HOLD_MODULE_MS=str(HOLD_MS))
    driver = WebDriver.launch(env, f"{profile.root}/webdriver-hold.log")
    try:
        driver.start(opts.binary)
        shots = splash_shots(profile, until=1)
        # Nothing remembered yet: the page's "跟随系统" follows the window's
        # own dark preference, which the stored setting gave it.
        painted = [bottom for bottom, has_mark in shots if has_mark]
        check(bool(painted) and near(painted[0], DARK),
              f"nothing remembered yet, the held splash follows the window's dark theme ({shots})")
        check(hub_rendered(driver, HOLD_MS / 1000 + 10), "the hub follows once the module runs")
        stored = driver.script("return localStorage.getItem('corvane-shell-theme')")
        check(stored == "dark", f"the page remembers the stored theme 'dark' ({stored!r})")
        driver.stop()
        wait_for(lambda: main_window() is None, 10, 0.1)

        driver.start(opts.binary)
        shots = splash_shots(profile, until=2)
        check(any(has_mark for _, has_mark in shots) and all(near(bottom, DARK) for bottom, _ in shots),
              f"remembered dark theme: every screenshot from the window's appearance on is dark, and "
              f"the splash is painted dark before get_settings answers ({shots})")
        check(hub_rendered(driver, HOLD_MS / 1000 + 10), "the hub follows")
    finally:
        driver.close()


def check_processes(text):
    """The diagnostics list the program's own processes, each with a memory
    and CPU figure a live process has: the UI process first, its web and
    network processes, and the sum."""
    lines = text.split("[进程]", 1)[-1].split("\n\n", 1)[0].split("\n")[1:]
    figures = {}
    for line in lines:
        match = re.match(r"(\S+) (\S+)（PID (\d+)）：内存 ([\d.]+) MiB，CPU ([\d.]+) 秒", line)
        if match:
            figures.setdefault(match.group(1), []).append((float(match.group(4)), float(match.group(5))))
    check(lines and lines[0].startswith("界面进程 corvane（PID "), f"the UI process comes first: {lines!r}")
    for role, low, high in (("界面进程", 10, 2048), ("网页进程", 10, 4096), ("网络进程", 2, 2048)):
        check(any(low <= mib <= high and cpu >= 0 for mib, cpu in figures.get(role, [])),
              f"{role} with plausible memory and CPU time: {lines!r}")
    check(any(re.match(r"合计 \d+ 个进程：内存 [\d.]+ MiB，CPU [\d.]+ 秒$", line) for line in lines),
          f"and their sum: {lines!r}")


def diagnostics_copied(driver):
    """复制诊断信息 in the real program: the hub says it copied, the text
    names the X11 session and the running engine, and pasting gives it back."""
    driver.script("document.querySelector('.hub .support button').click();")
    status = wait_for(lambda: driver.script(
        "return document.querySelector('.hub .support [role=status]').textContent"), 10)
    check(status == "诊断信息已复制，可粘贴给技术支持", f"the hub says the diagnostics were copied: {status!r}")
    answer = driver.invoke("copy_diagnostics")
    text = answer["value"]["text"] if answer["ok"] else ""
    check("会话类型：X11\n" in text and "网页引擎：WebKitGTK 2." in text,
          f"the diagnostics name the session and the engine: {text[-300:]!r}")
    check_processes(text)
    driver.script("const t = document.createElement('textarea'); t.id = 'paste'; document.body.append(t); t.focus();")
    subprocess.run(["xdotool", "mousemove", "--window", main_window(), "300", "300"])
    press("ctrl+v")
    pasted = wait_for(lambda: driver.script("return document.getElementById('paste').value"), 5)
    check(pasted == text, f"the clipboard holds the same text ({len(pasted or '')} of {len(text)} characters)")


def main():
    opts = program_options("--server-url")

    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        fresh_installation(driver, opts, profile)
        hub_starts(driver, opts)
        # The theme is changed here, behind the hub's back: the page keeps
        # what it last applied until its next start.
        driver.start(opts.binary)
        check(hub_rendered(driver), "hub rendered")
        diagnostics_copied(driver)
        answer = driver.invoke("set_shell_theme", {"theme": "dark"})
        check(answer == {"ok": True, "value": {"shell_theme": "dark"}, "type": "object"},
              f"set_shell_theme dark: {answer}")
        driver.stop()
        driver.close()
        driver = None
        wait_for(lambda: main_window() is None, 10, 0.1)
        remembered_theme(opts, profile)
    finally:
        if driver:
            driver.close()
        keyring.close()
        profile.remove()
    return finish()


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def _exists(path):
    return _read(path) is not None


if __name__ == "__main__":
    sys.exit(main())
