#!/usr/bin/env python3
"""End-to-end test of the native chrome's colours with the real program
under Xvfb: with the shell theme dark, and with the light one under a dark
GTK theme forced by GTK_THEME, the menu bar's label and the window controls'
glyphs (measured in a screenshot) stand out from what lies behind them by the
WCAG ratios (4.5:1 for text, 3:1 for controls); with "跟随系统" the window
and the page follow a stand-in settings portal on the test's session bus
that switches from light to dark while the program runs, and where no
portal runs, GNOME's color-scheme setting and its change. Needs DISPLAY and
a session bus (run.sh), and Debian's python3-gi for the stand-in."""

import os
import signal
import subprocess

from harness import (Profile, WebDriver, check, finish, glyph_contrast, icon_contrast, main_window, near, pixels,
                     program_options, screenshot, stop_process, wait_for)

SHELL_URL = "corvane://localhost/index.html?shell=1"
LIGHT, DARK = "#F8FAFC", "#121824"
PAGE_DARK = "return [document.documentElement.getAttribute('data-theme'), " \
            "matchMedia('(prefers-color-scheme: dark)').matches]"


def invoke(driver, cmd):
    answer = driver.invoke(cmd)
    return answer["value"] if answer["ok"] else {}


def chrome_boxes(driver):
    """Where, in a screenshot of the X window, the menu bar's first label and
    the close button are: the content's offset in the frame, the web view's
    place below the menu bar; the controls float over the web view's top
    right corner, close the rightmost of the three."""
    props = invoke(driver, "window.properties")
    place, size = invoke(driver, "webview.position"), invoke(driver, "webview.size")
    left = props["inner_position"]["x"] - props["position"]["x"]
    top = props["inner_position"]["y"] - props["position"]["y"]
    menu = (left + 2, top + 2, 120, max(place["y"] - 4, 1))
    right = left + place["x"] + size["width"]
    # Short of the page's own right edge, where a scroll bar may stand.
    close = (right - 40, top + place["y"] + 2, 30, 28)
    return menu, close


def shot(driver, profile, name):
    path = f"{profile.root}/{name}.png"
    window = main_window()
    return path if window and screenshot(window, path) else None


def readable_chrome(opts, profile, settings, env, what):
    profile.write_settings(dict(settings, startup_mode="hub"))
    driver = WebDriver.launch(dict(profile.env, **env), f"{profile.root}/webdriver-{settings['shell_theme']}.log")
    try:
        driver.start(opts.binary)
        driver.navigate(SHELL_URL)
        if not check(wait_for(main_window, 15) is not None, f"{what}: the window is there"):
            return
        # The hub's own strip is painted in the page's colours once it runs.
        wait_for(lambda: driver.script("return !!document.querySelector('.hub')"), 15)
        menu, close = chrome_boxes(driver)
        path = shot(driver, profile, settings["shell_theme"])
        if not check(path is not None, f"{what}: a screenshot of the window"):
            return
        background, glyph, ratio = glyph_contrast(path, menu)
        check(ratio >= 4.5, f"{what}: the menu bar's label {glyph} on {background}: {ratio:.2f}:1 (4.5:1 needed)")
        background, glyph, ratio = icon_contrast(path, close)
        check(ratio >= 3, f"{what}: the close button's glyph {glyph} on {background}: {ratio:.2f}:1 (3:1 needed)")
    finally:
        driver.close()


class PortalStandIn:
    """The stand-in settings portal on the test's session bus, answering
    `scheme` (1 dark, 2 light) until `switch()`."""

    def __init__(self, profile, scheme):
        self.service = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "portal_stand_in.py"), str(scheme)],
            env=profile.env, stdout=subprocess.PIPE, text=True)
        self.ready = self.service.stdout.readline().strip() == "ready"

    def switch(self):
        self.service.send_signal(signal.SIGUSR1)

    def close(self):
        stop_process(self.service)


def follows_the_desktop(opts, profile):
    portal = PortalStandIn(profile, 2)
    if not check(portal.ready, "the stand-in settings portal is on the bus"):
        portal.close()
        return
    profile.write_settings({"startup_mode": "hub", "shell_theme": "system"})
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver-system.log")
    try:
        driver.start(opts.binary)
        driver.navigate(SHELL_URL)
        if not check(wait_for(main_window, 15) is not None, "system: the window is there"):
            return
        wait_for(lambda: driver.script("return !!document.querySelector('.hub')"), 15)
        menu, _ = chrome_boxes(driver)
        corner = [(menu[0] + menu[2] + 40, menu[1] + 1)]  # the menu bar, right of its label

        def menu_bar_colour():
            path = shot(driver, profile, "system")
            return pixels(path, corner)[0] if path else None
        colour = menu_bar_colour()
        check(colour is not None and near(colour, LIGHT), f"a desktop preferring light: a light menu bar ({colour})")
        check(driver.script(PAGE_DARK) == ["default", False], f"and a light page: {driver.script(PAGE_DARK)}")

        portal.switch()
        colour = wait_for(lambda: (c := menu_bar_colour()) and near(c, DARK) and c, 10)
        check(bool(colour), f"the desktop switches to dark while the program runs: the menu bar follows "
                            f"({menu_bar_colour()})")
        page = wait_for(lambda: driver.script(PAGE_DARK) == ["dark", True], 10)
        check(bool(page), f"and the page, through prefers-color-scheme: {driver.script(PAGE_DARK)}")
        path = shot(driver, profile, "system-dark")
        if path:
            background, glyph, ratio = glyph_contrast(path, menu)
            check(ratio >= 4.5, f"the menu bar's label after the switch: {glyph} on {background}: {ratio:.2f}:1")
    finally:
        driver.close()
        portal.close()


def follows_gnome(opts, profile):
    """No portal on the bus: GNOME's own setting (read here from GSettings'
    key file, which GIO watches) says dark, then light while running."""
    keyfile = f"{profile.root}/config/glib-2.0/settings/keyfile"
    os.makedirs(os.path.dirname(keyfile), exist_ok=True)

    def desktop_says(scheme):
        with open(keyfile + ".new", "w") as f:
            f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")
        os.replace(keyfile + ".new", keyfile)
    desktop_says("prefer-dark")
    profile.write_settings({"startup_mode": "hub", "shell_theme": "system"})
    driver = WebDriver.launch(dict(profile.env, GSETTINGS_BACKEND="keyfile"), f"{profile.root}/webdriver-gnome.log")
    try:
        driver.start(opts.binary)
        driver.navigate(SHELL_URL)
        if not check(wait_for(main_window, 15) is not None, "GNOME: the window is there"):
            return
        menu, _ = chrome_boxes(driver)
        corner = [(menu[0] + menu[2] + 40, menu[1] + 1)]

        def menu_bar_colour():
            path = shot(driver, profile, "gnome")
            return pixels(path, corner)[0] if path else None
        colour = menu_bar_colour()
        check(colour is not None and near(colour, DARK), f"GNOME's setting prefer-dark: a dark menu bar ({colour})")
        desktop_says("prefer-light")
        check(bool(wait_for(lambda: (c := menu_bar_colour()) and near(c, LIGHT), 10)),
              f"GNOME's setting changed to prefer-light while running: the menu bar follows ({menu_bar_colour()})")
    finally:
        driver.close()


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    try:
        readable_chrome(opts, profile, {"shell_theme": "dark"}, {}, "shell theme dark")
        # The light chrome under a dark GTK theme: the theme's light label
        # must not end up on the window's light background.
        readable_chrome(opts, profile, {"shell_theme": "default"}, {"GTK_THEME": "Adwaita:dark"},
                        "shell theme light under GTK_THEME=Adwaita:dark")
        follows_the_desktop(opts, profile)
        follows_gnome(opts, profile)
    finally:
        profile.remove()
    return finish()


if __name__ == "__main__":
    raise SystemExit(main())
