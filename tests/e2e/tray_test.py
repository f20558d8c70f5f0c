#!/usr/bin/env python3
"""End-to-end test of the tray icon and the unread badge, with the real
program on a private session bus: without a tray the program runs as ever;
a stand-in tray that appears later gets the item registered with its menu;
clicking the icon and "显示/隐藏" hide and show the window, a page item
brings it back; a page title "(3) ..." reaches the launcher-entry signal
and the icon, and so does a count the page sets itself; a page's own tray
icon is an item of its own beside the program's, with its picture, texts
and menu, and its clicks reach the page's listener; a call of 100,000
clicks is refused; a page's 16 icons open no file and a 17th is refused;
a tray that goes away
while the window is hidden gives the window back; "退出" in the tray ends
the program. Needs DISPLAY and a
session bus (run.sh); starts everything else itself."""

import base64
import json
import os
import queue
import subprocess
import sys
import threading

from harness import (PrivateKeyring, Profile, WebDriver, check, children, finish, main_window, program_options,
                     stop_process, wait_for, wait_window_gone, xdotool)

STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_stand_in.py")
MENU = ["显示/隐藏", "-", "打开完整应用", "桌面壳（设置）", "经典对话（应急）", "-", "退出"]


class Tray:
    """The stand-in tray and launcher listener; its reports as dicts."""

    def __init__(self, env):
        self.process = subprocess.Popen(["/usr/bin/python3", STAND_IN], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def next(self, event, timeout=10, where=lambda report: True):
        """The next report of kind `event` that `where` accepts, or None;
        the reports passed over are dropped."""
        try:
            while True:
                report = self.events.get(timeout=timeout)
                if report["event"] == event and where(report):
                    return report
        except queue.Empty:
            return None

    def send(self, command):
        """Whether the item answered `command` without an error."""
        return self.answer(command) == {"error": None}

    def answer(self, command):
        """{"error": the item's D-Bus error or None}, or None without an answer."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        done = self.next("done")
        return done and {"error": done["error"]}

    def close(self):
        stop_process(self.process)


# A 2 x 2 picture, red, blue at half, green, clear white; as the tray
# protocol carries it: ARGB, one byte each, in that order.
PICTURE = bytes([255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 255, 255, 255, 255, 0])
PICTURE_ARGB = "ffff0000" "800000ff" "ff00ff00" "00ffffff"


def page_tray_icon(driver, tray, bundle_id):
    """A page makes a tray icon of its own (with a picture and a menu when
    the image and menu facilities are there); the stand-in sees it beside
    the program's, and its clicks reach the page's listener."""
    driver.async_script(
        "const done = arguments[arguments.length - 1]; window.__trayActions = [];"
        "window.__CORVANE__.listen('tray.action', (m) => window.__trayActions.push(m.payload)).then(() => done());")
    picture = driver.invoke("image.from_rgba", {"rgba": base64.b64encode(PICTURE).decode(), "width": 2, "height": 2})
    menu = driver.invoke("menu.create", {"items": [{"id": "open", "text": "打开收件箱"}, {"separator": True},
                                                   {"id": "mute", "text": "免打扰", "checked": True}]})
    resources = picture["ok"] and menu["ok"]
    if not resources:
        # This branch lacks the facilities that make pictures and menus:
        # the icon is shown with the program's picture and no menu.
        print(f"NOTE: no image.from_rgba/menu.create here ({picture['value']}; {menu['value']}): "
              "the page's icon is checked without its picture and menu", flush=True)
    args = {"id": "inbox", "title": "收件箱", "tooltip": "3 条新消息"}
    if resources:
        args.update(icon=picture["value"]["rid"], menu=menu["value"]["rid"])
    made = driver.invoke("tray.create", args)
    check(made["ok"] and made["value"]["id"] == "inbox" and made["value"]["available"] is True,
          f"a page makes a tray icon while a tray is there: {made}")
    registered = tray.next("registered")
    service = registered and registered["service"]
    check(service is not None and service.startswith("/StatusNotifierItem/"),
          f"it is an item of its own beside the program's, at a path of its own: {registered}")
    mine = lambda report: report.get("service") == service  # noqa: E731
    item = tray.next("item", where=mine)
    check(item is not None and item["Title"] == "收件箱" and item["ToolTip"][2] == "3 条新消息"
          and item["Id"] == f"{bundle_id}-inbox" and item["ItemIsMenu"] is False,
          f"with the page's title and tooltip: {item}")
    listed = tray.next("menu", where=mine)
    if resources:
        check(item["IconName"] == "" and item["IconPixmap"] == [[2, 2, PICTURE_ARGB]],
              f"and its picture as ARGB pixels: {item}")
        check(listed is not None and listed["items"] == ["打开收件箱", "-", "免打扰"]
              and listed["entries"][2].get("toggle-type") == "checkmark" and listed["entries"][2].get("toggle-state") == 1,
              f"and its menu, the check item ticked: {listed}")
        check(tray.send(f"@{service} click 打开收件箱"), "its menu item can be clicked")
        actions = wait_for(lambda: driver.script("return window.__trayActions.length >= 1 && window.__trayActions"), 5)
        check(actions == [{"tray": "inbox", "kind": "menu", "item": "open"}],
              f"a menu click reaches the page's listener: {actions}")
        driver.script("window.__trayActions = []")
        changed = driver.invoke("menu.set_item", {"rid": menu["value"]["rid"], "id": "open", "text": "打开全部"})
        listed = tray.next("menu", where=mine)
        check(changed["ok"] and listed is not None and listed["items"][0] == "打开全部",
              f"a change of the menu reaches the tray: {changed} {listed}")
    else:
        check(item["IconName"] == bundle_id and item["IconPixmap"] == [], f"the program's picture: {item}")
    check(tray.send(f"@{service} activate"), "the page's icon can be clicked")
    actions = wait_for(lambda: driver.script("return window.__trayActions.length >= 1 && window.__trayActions"), 5)
    check(actions == [{"tray": "inbox", "kind": "click"}], f"a click on it reaches the page's listener: {actions}")
    check(visible(), "and leaves the window alone")

    rid = made["value"]["rid"]
    driver.invoke("tray.set_title", {"rid": rid, "title": "新标题"})
    item = tray.next("item", where=lambda report: mine(report) and report["Title"] == "新标题")
    check(item is not None, "a new title reaches the tray")
    driver.script("window.__trayActions = []")
    answer = tray.answer(f"@{service} clicks 100000")
    check(answer is not None and "at most 256" in (answer["error"] or ""),
          f"a call of 100,000 clicks is refused whole: {answer}")
    check(driver.invoke("get_settings")["ok"] and driver.script("return window.__trayActions.length") == 0,
          "and neither holds the program nor reaches the page")
    many_icons(driver, tray)
    check(driver.invoke("tray.remove", {"id": "inbox"})["ok"], "the page removes its icon")
    gone = tray.next("unregistered", where=mine)
    check(gone is not None, f"and it leaves the tray: {gone}")


def many_icons(driver, tray):
    """A page's icons share the program's bus connection: as many as a page
    may make (16) open no file, and one more is refused."""
    program = children(driver.process.pid)[0]
    def open_files():
        found = {}
        for fd in os.listdir(f"/proc/{program}/fd"):
            try:
                found[fd] = os.readlink(f"/proc/{program}/fd/{fd}")
            except OSError:
                pass
        return found
    before = open_files()
    made = [driver.invoke("tray.create", {"id": f"many-{n}"}) for n in range(15)]  # beside "inbox"
    check(all(answer["ok"] for answer in made), f"a page makes 16 icons: {[a for a in made if not a['ok']]}")
    services = set()
    while len(services) < 15:
        registered = tray.next("registered")
        if registered is None:
            break
        services.add(registered["service"])
    check(len(services) == 15, f"each registered at a path of its own: {sorted(services)}")
    after = open_files()
    added = sorted(target for fd, target in after.items() if before.get(fd) != target)
    # A connection each would be 15 more; a few may open meanwhile for
    # other reasons (the web process settling).
    check(len(after) <= len(before) + 5,
          f"and the program holds no more files for them: {len(before)} before, {len(after)} after: {added}")
    refused = driver.invoke("tray.create", {"id": "one-too-many"})
    check(not refused["ok"] and refused["value"] == "一个页面最多 16 个托盘图标", f"a 17th is refused: {refused}")
    for n in range(15):
        driver.invoke("tray.remove", {"id": f"many-{n}"})
    gone = [tray.next("unregistered", where=lambda report: report.get("service") in services) for _ in range(15)]
    check(all(gone), f"removed, they leave the tray: {gone}")


def visible():
    return bool(xdotool("search", "--onlyvisible", "--name", "^Corvane$"))


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    profile.write_settings({"startup_mode": "hub"})
    keyring = PrivateKeyring(profile)
    driver = None
    tray = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary)
        if not check(wait_for(main_window, 15) is not None, "window appears with no tray on the desktop"):
            return finish()
        answer = driver.invoke("get_settings")
        check(answer["ok"], f"without a tray the page works as ever: {answer}")

        tray = Tray(profile.env)
        check(tray.next("ready") is not None, "the stand-in tray runs")
        registered = tray.next("registered")
        check(registered is not None and registered["service"].startswith("org.kde.StatusNotifierItem-"),
              f"a tray that appears later gets the item registered: {registered}")
        item = tray.next("item")
        check(item is not None and item["Id"] == opts.bundle_id and item["IconName"] == opts.bundle_id
              and item["Title"] == "Corvane" and item["Status"] == "Active",
              f"the item names the program and its icon: {item}")
        menu = tray.next("menu")
        check(menu is not None and menu["items"] == MENU, f"its menu: {menu}")

        for bad in ("click-id 99", "click-id -1"):
            answer = tray.answer(bad)
            check(answer is not None and "no menu item" in (answer["error"] or ""),
                  f"an event for a menu item that does not exist is refused: {answer}")
        check(visible() and driver.invoke("get_settings")["ok"], "and changes nothing")

        check(tray.send("activate") and wait_for(lambda: not visible(), 5) is not None,
              "clicking the icon hides the window")
        check(tray.send("click 显示/隐藏") and wait_for(visible, 5) is not None, "显示/隐藏 shows it again")
        check(tray.send("click 显示/隐藏") and wait_for(lambda: not visible(), 5) is not None,
              "and hides it again")
        check(tray.send("click 经典对话（应急）") and wait_for(visible, 5) is not None,
              "a page item brings the window back")
        check(wait_for(lambda: "mode=classic" in driver.url(), 10) is not None,
              "with the page chosen in it")

        driver.script("document.title = '(3) 收件箱'")
        update = tray.next("launcher")
        check(update == {"event": "launcher", "app_uri": f"application://{opts.bundle_id}.desktop",
                         "count": 3, "count_visible": True},
              f"a title '(3) ...' gives the launcher a count of 3: {update}")
        item = tray.next("item", where=lambda report: report["Status"] == "NeedsAttention")
        check(item is not None and "3" in item["ToolTip"][3], f"and the icon shows it: {item}")
        driver.script("document.title = '收件箱'")
        update = tray.next("launcher")
        check(update is not None and update["count_visible"] is False and update["count"] == 0,
              f"a title without a count takes it back: {update}")

        check(driver.invoke("app.set_badge_count", {"count": 7})["ok"], "a page sets its own unread count")
        update = tray.next("launcher")
        check(update is not None and update["count"] == 7 and update["count_visible"] is True,
              f"it reaches the launcher: {update}")
        item = tray.next("item", where=lambda report: report["Id"] == opts.bundle_id and "7" in report["ToolTip"][3])
        check(item is not None and item["Status"] == "NeedsAttention", f"and the program's icon: {item}")
        driver.invoke("app.set_badge_count", {"count": None})
        update = tray.next("launcher")
        check(update is not None and update["count"] == 0, f"null gives the title back its say: {update}")

        page_tray_icon(driver, tray, opts.bundle_id)

        check(tray.send("click 显示/隐藏") and wait_for(lambda: not visible(), 5) is not None,
              "hidden once more")
        tray.close()
        check(wait_for(visible, 5) is not None, "a tray that goes away gives the hidden window back")

        tray = Tray(profile.env)
        check(tray.next("registered") is not None and tray.next("menu") is not None,
              "a tray that comes back gets the item again")
        check(tray.send("click 退出") and wait_window_gone(), "退出 in the tray ends the program")
        check(wait_for(lambda: not driver.program_running(), 15) is not None, "and the process with it")
    finally:
        if tray:
            tray.close()
        if driver:
            driver.close()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
