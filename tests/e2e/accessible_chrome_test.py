#!/usr/bin/env python3
"""End-to-end test of the native controls in the accessibility tree (AT-SPI)
with the real program under Xvfb: the window controls are buttons that Tab
reaches from the page, named "最小化", "最大化" and "关闭", and the download bar's label
and progress bar have names. The program runs with the accessibility bridge
on (the display script turns it off for every other test); the bus's own
launcher starts the accessibility bus on the test's session bus. Needs
DISPLAY, a session bus (run.sh) and Debian's python3-gi with the AT-SPI
typelib (gir1.2-atspi-2.0), so it runs under /usr/bin/python3."""

import subprocess

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from harness import (Profile, WebDriver, check, finish, main_window, press, program_options,  # noqa: E402
                     wait_for)

SHELL_URL = "corvane://localhost/index.html?shell=1"


def program_root():
    """The program's application in the tree: the one with the window
    "Corvane" (the accessibility bus is this test's own)."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        for j in range(app.get_child_count() if app is not None else 0):
            frame = app.get_child_at_index(j)
            if frame is not None and frame.get_name() == "Corvane":
                return app
    return None


def nodes(node, depth=0):
    """Every accessible below `node` (the web view's document excluded: the
    page's own tree is no part of this test)."""
    if node is None or depth > 40:
        return
    yield node
    if node.get_role() in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.EMBEDDED):
        return
    for i in range(node.get_child_count()):
        yield from nodes(node.get_child_at_index(i), depth + 1)


def described(node):
    states = node.get_state_set()
    return {"role": node.get_role_name(), "name": node.get_name(),
            "focusable": states.contains(Atspi.StateType.FOCUSABLE)}


def focused(controls):
    return wait_for(lambda: any(c.get_state_set().contains(Atspi.StateType.FOCUSED) for c in controls), 5)


def reached_with_f6(controls):
    """The page has the keyboard focus at first (Tab cycles through the
    page's own elements, as in a browser); F6 moves it to the window
    controls and back."""
    window = main_window()
    subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"])
    if focused(controls):
        return False
    press("F6")
    if not focused(controls):
        return False
    press("F6")
    return wait_for(lambda: not any(c.get_state_set().contains(Atspi.StateType.FOCUSED) for c in controls), 5)


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    profile.write_settings({"startup_mode": "hub"})
    env = dict(profile.env)
    env.pop("NO_AT_BRIDGE", None)
    driver = WebDriver.launch(env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.binary)
        driver.navigate(SHELL_URL)
        if not check(wait_for(main_window, 15) is not None, "the window is there"):
            return finish()
        root = wait_for(program_root, 20, 0.5)
        if not check(root is not None, "the program is in the accessibility tree"):
            return finish()
        found = [described(node) for node in nodes(root)]
        buttons = {n["name"]: n for n in found if n["role"] == "push button"}
        for name in ("最小化", "最大化", "关闭"):
            button = buttons.get(name)
            check(button is not None and button["focusable"],
                  f"the window control {name} is a focusable button: {button}")
        check(reached_with_f6([node for node in nodes(root) if node.get_role() == Atspi.Role.PUSH_BUTTON
                                and node.get_name() in ("最小化", "最大化", "关闭")]),
              "the page has the focus at first; F6 reaches the window controls and goes back")
        named = {n["name"] for n in found}
        check({"下载", "下载进度"} <= named, "the download bar's label and progress bar have names: "
              f"{sorted(n for n in named if n)[:30]}")
    finally:
        driver.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    raise SystemExit(main())
