#!/usr/bin/env python3
"""End-to-end test of the file dialog a page opens, with the real program:
the page's dialog.open shows GTK's file chooser in the folder it names, the
user (xdotool) types a PNG's name and presses Return, the page gets the path and image.from_path
reads that picture's size; a cancelled dialog gives null; a folder the user
did not choose stays hidden from path.resolve_directory. Needs DISPLAY and a
session bus (run.sh)."""

import os
import struct
import subprocess
import sys
import time
import zlib

from harness import (Profile, WebDriver, check, finish, main_window, program_options, quit_program,
                     wait_for, xdotool)

REFUSED = "页面只能使用用户本次在对话框中选择的文件或文件夹"

# Starts dialog.open without waiting for it: its answer lands in
# window.__dialog_answer once the user has answered the dialog.
OPEN = ("window.__dialog_answer = null;"
        "window.__CORVANE__.invoke('dialog.open', arguments[0]).then("
        "  (value) => { window.__dialog_answer = {ok: true, value}; },"
        "  (error) => { window.__dialog_answer = {ok: false, value: error}; });")


def write_png(path, width, height):
    """An opaque grey RGBA PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80\x80\x80\xff" * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def dialog_window(title, main, timeout=10):
    found = lambda: next((w for w in xdotool("search", "--onlyvisible", "--name", f"^{title}$") if w != main),
                         None)
    return wait_for(found, timeout, 0.1)


def answer(driver, title, main, keys, text=None):
    """Answers the file chooser titled `title`: `text` typed into its
    location field, then `keys`. The page's answer, or None."""
    dialog = dialog_window(title, main)
    if not check(dialog is not None, f"a file chooser titled {title!r} appears"):
        return None
    # Keys reach the window under the pointer (no window manager); the
    # folder is listed before anything is typed.
    subprocess.run(["xdotool", "mousemove", "--window", dialog, "200", "200"])
    time.sleep(1.5)
    if text is not None:
        subprocess.run(["xdotool", "key", "ctrl+l"])
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "50", text])
        time.sleep(0.8)
    for key in keys:
        subprocess.run(["xdotool", "key", key])
        time.sleep(0.3)
    return wait_for(lambda: driver.script("return window.__dialog_answer"), 10)


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    profile.write_settings({"startup_mode": "hub"})
    pictures = os.path.join(profile.root, "pictures")
    os.makedirs(pictures)
    png = os.path.join(pictures, "chosen.png")
    write_png(png, 5, 3)

    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.binary)
        window = wait_for(main_window, 15)
        check(window is not None, "window titled 'Corvane' appears")
        check(wait_for(lambda: driver.url().startswith("corvane://localhost/index.html"), 10) is not None,
              "the hub page is shown")

        refused = driver.invoke("image.from_path", {"path": png})
        check(refused == {"ok": False, "value": REFUSED, "type": "string"},
              f"a file the user has not chosen is refused: {refused}")

        # The dialog opens in the folder default_path names: the name alone
        # finds the file there.
        driver.script(OPEN, {"title": "选择图片", "default_path": pictures + "/",
                             "filters": [{"name": "PNG 图片", "extensions": ["png"]}]})
        chosen = answer(driver, "选择图片", window, ["Return"], text="chosen.png")
        check(chosen == {"ok": True, "value": png}, f"dialog.open answers the chosen file's path: {chosen}")
        if chosen is None:
            subprocess.run(["xdotool", "key", "Escape"])

        image = driver.invoke("image.from_path", {"path": png})
        check(image["ok"] and image["value"].get("width") == 5 and image["value"].get("height") == 3,
              f"image.from_path reads the chosen picture's size: {image}")

        driver.script(OPEN, {})
        cancelled = answer(driver, "打开文件", window, ["Escape"])
        check(cancelled == {"ok": True, "value": None}, f"a cancelled dialog answers null: {cancelled}")

        for args in ({"directory": "home"}, {"directory": "config"}):
            hidden = driver.invoke("path.resolve_directory", args)
            check(hidden == {"ok": False, "value": REFUSED, "type": "string"},
                  f"path.resolve_directory {args} of a folder not chosen is refused: {hidden}")

        quit_program(driver)
    finally:
        driver.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
