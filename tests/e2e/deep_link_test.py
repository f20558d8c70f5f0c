#!/usr/bin/env python3
"""End-to-end test of the program's own links (corvane://open?path=P), with
the real program and its desktop entry: a link the desktop opens (gio open,
through the entry's scheme handler) reaches the running instance, which
loads P on the server; a refused link loads nothing and says why in a
dialog, one dialog for twenty refused links; a first start given a link
opens its place. Needs DISPLAY and a
session bus (run.sh); starts everything else itself."""

import os
import shutil
import subprocess
import sys
import time

from harness import Profile, WebDriver, check, finish, program_options, serve, wait_for, xdotool

REFUSED_TITLE = "无法打开链接"


def install_entry(profile, binary, entry):
    """The program's desktop entry in the profile, its Exec found on PATH:
    the desktop's handler of corvane: links."""
    apps = f"{profile.root}/data/applications"
    os.makedirs(apps, exist_ok=True)
    shutil.copy(entry, apps)
    # What the package's trigger does on a real system: GIO finds scheme
    # handlers through this index.
    subprocess.run(["update-desktop-database", apps], check=True)
    bin_dir = f"{profile.root}/bin"
    os.makedirs(bin_dir)
    os.symlink(binary, f"{bin_dir}/corvane")
    profile.env["PATH"] = f"{bin_dir}:{profile.env['PATH']}"


def refusal_dialog():
    found = xdotool("search", "--onlyvisible", "--name", f"^{REFUSED_TITLE}$")
    return found[0] if found else None


def close_dialog(dialog):
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog])
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Return"])
    return wait_for(lambda: refusal_dialog() is None, 5) is not None


def main():
    opts = program_options("--desktop-entry")
    profile = Profile(opts.bundle_id)
    served = []
    server, server_url = serve("127.0.0.1", served=served)
    origin = server_url.rstrip("/")
    profile.write_settings({"server_url": origin, "startup_mode": "web"})
    install_entry(profile, opts.binary, opts.desktop_entry)
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.binary)
        check(wait_for(lambda: driver.url() == f"{origin}/home", 15) is not None,
              f"the window opens the web application: {driver.url()}")

        # The desktop hands the link to the program its entry names; that
        # start hands it over to the running one and ends.
        opened = subprocess.run(["gio", "open", "corvane://open?path=/conversations/42"], env=profile.env,
                                capture_output=True, text=True, timeout=30)
        check(opened.returncode == 0, f"gio finds the program for corvane: links {opened.stderr.strip()}")
        check(wait_for(lambda: driver.url() == f"{origin}/conversations/42", 15) is not None,
              f"the running instance opens the link's place on the server: {driver.url()}")
        check("/conversations/42" in served, f"the server was asked for it: {served}")

        # Refused: no load, a dialog that says why.
        before, asked = driver.url(), len(served)
        second = subprocess.run([opts.binary, "corvane://open?path=/a&path=https://evil.test/"],
                                env=profile.env, capture_output=True, timeout=30)
        check(second.returncode == 0, f"the start that brought a refused link ends with 0 ({second.returncode})")
        dialog = wait_for(refusal_dialog, 10)
        if check(dialog is not None, f"a dialog titled {REFUSED_TITLE!r} says why"):
            check(close_dialog(dialog), "the dialog closes")
        check(driver.url() == before and len(served) == asked, f"nothing loads: {driver.url()} {served[asked:]}")

        # Any program of the session may send refused links by the score:
        # they share one dialog.
        starts = [subprocess.Popen([opts.binary, f"corvane://nothing{i}"], env=profile.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for i in range(20)]
        for start in starts:
            start.wait(timeout=60)
        dialog = wait_for(refusal_dialog, 10)
        shown = xdotool("search", "--onlyvisible", "--name", f"^{REFUSED_TITLE}$")
        check(len(shown) == 1, f"twenty refused links show one dialog ({shown})")
        if dialog:
            check(close_dialog(dialog), "the dialog closes")
        driver.stop()
        check(wait_for(lambda: not driver.program_running(), 15) is not None, "the program ends with its session")

        # A first start with a link opens its place instead of the entry page.
        driver.start(opts.binary, args=["corvane://open?path=conversations/7%3Ftab%3Dfiles"])
        check(wait_for(lambda: driver.url() == f"{origin}/conversations/7?tab=files", 15) is not None,
              f"a first start opens the link's place: {driver.url()}")
        check(refusal_dialog() is None, "and says nothing")
    finally:
        driver.close()
        server.shutdown()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
