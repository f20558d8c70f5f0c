#!/usr/bin/env python3
"""End-to-end test of the real program on GDK's Wayland backend, under a
headless weston at the output scale given (scripts/with-wayland.sh): the
window opens at its saved size in logical pixels and paints at the output's
scale, the overlay controls sit where they sit at scale 1 and are drawn at
the output's resolution, links go out to the default browser, a second
start hands over and exits, and the window state (size and maximized; never
a position, which Wayland does not give) is saved and restored. Needs
WAYLAND_DISPLAY and a session bus; starts everything else itself."""

import json
import os
import signal
import subprocess
import sys
import time

from harness import (Profile, WebDriver, check, children, colour_box, finish, grey_pixels, image_size,
                     install_stand_in_browser, opened, output_screenshot, program_options, serve, stop_process,
                     wait_for)

# The output's size in logical pixels (with-wayland.sh's default) and the
# height of weston's panel along its top.
OUTPUT = (1280, 800)
PANEL = 32
SAVED = {"width": 960, "height": 640, "x": 40, "y": 30, "prev_x": 7, "prev_y": 8,
         "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
# The overlay controls' icons (minimize, maximize, close), in logical pixels
# from the web view's top-right corner: left, top, right, bottom of the
# smallest box around their dark pixels, as GTK draws them at scale 1.
CONTROLS = (97, 13, 17, 21)
# Corner marks the page draws, so the web view can be found on the output.
MARKS = ("const marks = [['corvane-mark-top', '#ff00ff', 'top:0;left:0'],"
         "               ['corvane-mark-bottom', '#00ffff', 'bottom:0;left:0']];"
         "for (const [id, colour, place] of marks) {"
         "  const mark = document.createElement('div'); mark.id = id;"
         "  mark.style.cssText = `position:fixed;${place};width:20px;height:20px;background:${colour};"
         "z-index:2147483647`;"
         "  document.body.append(mark); }")


def program(driver):
    """The pid of the program the driver started, or None."""
    found = children(driver.process.pid)
    return found[0] if found else None


def terminate(driver):
    """Ends the program as the session's end does (SIGTERM), which saves
    the window state; True once it is gone."""
    pid = program(driver)
    if pid:
        os.kill(pid, signal.SIGTERM)
    gone = wait_for(lambda: not driver.program_running(), 15) is not None
    driver.stop()  # the session died with the program; the driver forgets it
    return gone


def read_state(profile):
    path = f"{profile.config_dir}/.window-state.json"
    return json.load(open(path))["main"] if os.path.exists(path) else None


def controls_box(pixels, scale):
    """The box (logical pixels, from the right edge of the region) around
    the controls' dark pixels, and those pixels of the rightmost icon."""
    width = len(pixels[0]) if pixels else 0
    dark = [(x, y) for y, row in enumerate(pixels) for x, v in enumerate(row) if v < 180]
    if not dark:
        return None, []
    xs, ys = [x for x, _ in dark], [y for _, y in dark]
    box = ((width - min(xs)) / scale, min(ys) / scale, (width - max(xs) - 1) / scale, (max(ys) + 1) / scale)
    return box, [(x, y) for x, y in dark if x > max(xs) - 12 * scale]


def drawn_at_scale(pixels, icon, scale):
    """Whether the icon was drawn at the output's resolution: not a scale-1
    drawing with every pixel doubled (all aligned blocks one colour), nor
    one smoothed up (no step between neighbours as sharp as the icon's)."""
    x0, x1 = min(x for x, _ in icon) - 2, max(x for x, _ in icon) + 3
    y0, y1 = min(y for _, y in icon) - 2, max(y for _, y in icon) + 3
    region = [row[x0:x1] for row in pixels[y0:y1]]
    contrast = max(map(max, region)) - min(map(min, region))
    sharpest = max(abs(row[i + 1] - row[i]) for row in region for i in range(len(row) - 1))
    if scale == 1:
        return sharpest >= 0.75 * contrast
    mixed = sum(len({region[j][i], region[j][i + 1], region[j + 1][i], region[j + 1][i + 1]}) > 1
                for j in range(y0 % 2, len(region) - 1, 2) for i in range(x0 % 2, len(region[0]) - 1, 2))
    return sharpest >= 0.75 * contrast and mixed > 0


def test_window(driver, profile, scale):
    """Saved size restored in logical pixels; painted at the output's scale;
    the overlay controls placed and drawn right."""
    inner = driver.script("return [innerWidth, outerWidth, outerHeight, devicePixelRatio]")
    check(inner[1:3] == [SAVED["width"], SAVED["height"]] and inner[0] == SAVED["width"],
          f"the saved size is restored in logical pixels: {inner[1]}x{inner[2]}")
    check(inner[3] == scale, f"the page is drawn at the output's scale: devicePixelRatio {inner[3]}")

    driver.script(MARKS)
    time.sleep(0.8)  # the frame with the marks reaches the compositor
    shot = f"{profile.root}/output.png"
    if not check(output_screenshot(shot), "the compositor's output is captured"):
        return
    check(image_size(shot) == (OUTPUT[0] * scale, OUTPUT[1] * scale), f"output of {image_size(shot)} pixels")
    top, bottom = colour_box(shot, "#ff00ff"), colour_box(shot, "#00ffff")
    if not check(top is not None and bottom is not None, f"the window paints the page: marks at {top}, {bottom}"):
        return
    check(top[2:] == (20 * scale, 20 * scale), f"a 20 px mark covers {top[2]}x{top[3]} output pixels")
    view_height = (bottom[1] + bottom[3] - top[1]) / scale
    check(view_height == driver.script("return innerHeight"),
          f"the web view is as tall on the output as the page says: {view_height}")

    view_right = top[0] + inner[0] * scale
    region = (view_right - 120 * scale, top[1], 120 * scale, 40 * scale)
    pixels = grey_pixels(shot, region)
    box, icon = controls_box(pixels, scale)
    check(box is not None and all(abs(a - b) <= 1 for a, b in zip(box, CONTROLS)),
          f"the overlay controls sit in the top-right corner as at scale 1: {box}")
    if icon:
        check(drawn_at_scale(pixels, icon, scale), f"the close icon is drawn at scale {scale}, not blurred")
    colours = subprocess.run(["convert", shot, "-crop", f"{inner[0] * scale}x{int(view_height * scale)}"
                              f"+{top[0]}+{top[1]}", "-format", "%k", "info:"],
                             capture_output=True, text=True).stdout
    check(int(colours or 0) > 16, f"the page is painted, not blank ({colours} colours)")


def test_links(driver, profile, log):
    foreign_server, foreign = serve("127.0.0.2")
    try:
        driver.script("const a = document.createElement('a'); a.id = 'out'; a.href = arguments[0];"
                      "a.textContent = 'out'; a.style.cssText = 'position:fixed;top:200px;left:200px';"
                      "document.body.append(a);", f"{foreign}wayland")
        before = driver.url()
        driver.click(driver.find("#out"))
        check(wait_for(lambda: f"{foreign}wayland" in opened(log), 10) is not None,
              f"a foreign link goes out to the default browser: {opened(log)}")
        check(driver.url() == before, "the window stays where it was")
    finally:
        foreign_server.shutdown()


def test_one_instance(opts, driver, profile):
    first = program(driver)
    second = subprocess.run([opts.binary], env=profile.env, timeout=30, capture_output=True)
    check(second.returncode == 0, f"a second start hands over and exits with 0 ({second.returncode})")
    check(program(driver) == first and driver.url().startswith("corvane://"),
          "the first instance still runs its window")


def test_app_id(opts, profile):
    """The window's app id names the desktop entry (ID.desktop), so that
    docks show its icon and name: read from the program's own record of
    what it tells the compositor."""
    log_path = f"{profile.root}/wayland-debug.log"
    with open(log_path, "w") as log:
        proc = subprocess.Popen([opts.binary], env=dict(profile.env, WAYLAND_DEBUG="client"),
                                stdout=subprocess.DEVNULL, stderr=log)
    want = f'set_app_id("{opts.bundle_id}")'
    try:
        told = wait_for(lambda: want in open(log_path, errors="replace").read(), 15)
        check(told is not None, f"the window's app id is the bundle identifier: {want}")
    finally:
        stop_process(proc)
        os.remove(log_path)


def main():
    opts = program_options("--scale")
    scale = int(opts.scale)
    profile = Profile(opts.bundle_id)
    # The hub keeps the window on an own page with no server.
    profile.write_settings({"startup_mode": "hub"})
    with open(f"{profile.config_dir}/.window-state.json", "w") as f:
        json.dump({"main": SAVED}, f)
    log = install_stand_in_browser(profile)
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.binary)
        if not check(wait_for(lambda: driver.url().startswith("corvane://localhost/index.html"), 15),
                     "the window opens on the boot page"):
            return finish()
        time.sleep(0.5)  # the first frame is painted after the load finished
        test_window(driver, profile, scale)
        test_links(driver, profile, log)
        test_one_instance(opts, driver, profile)

        driver.request("POST", driver.s("/window/maximize"), {})
        maximized = (OUTPUT[0], OUTPUT[1] - PANEL)
        check(wait_for(lambda: driver.script("return [outerWidth, outerHeight]") == list(maximized), 10),
              f"maximized to the output's logical size: {driver.script('return [outerWidth, outerHeight]')}")
        check(terminate(driver), "the program ends on SIGTERM")
        expected = dict(SAVED, maximized=True)
        check(read_state(profile) == expected,
              f"saved: the size it returns to, maximized, the positions as they were read: {read_state(profile)}")

        driver.start(opts.binary)
        restored = wait_for(lambda: driver.script("return [outerWidth, outerHeight]") == list(maximized), 15)
        check(restored is not None, "a restart opens the window maximized")
        check(terminate(driver), "the program ends on SIGTERM again")
        check(read_state(profile) == expected, f"the state survives the round trip: {read_state(profile)}")
        test_app_id(opts, profile)
    finally:
        driver.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
