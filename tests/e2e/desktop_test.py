#!/usr/bin/env python3
"""End-to-end test of the desktop integration, with the real program against
the demo server on loopback: the offline view for a refused port, an
unresolvable host, an untrusted certificate and a 502 entry page, retried by
hand, when the network comes back and by itself once the server is up;
links, target="_blank" and window.open to foreign origins reaching a
stand-in default browser while the window stays on the web application, and
file: or custom-scheme links going nowhere; native page dialogs answering
the page; the link and spelling entries of the context menu; one instance (a second start raises the first window and exits 0);
notifications shown for own pages the user allowed only, a click raising the window; a
download saved under the cleaned proposed name, one named past 255 bytes
under a name shortened to fit, a cancelled one and a
refused overwrite leaving the files as they were, progress shown while one
runs and one broken off reported and leaving nothing; find, back/forward,
reload and print from the keyboard; the zoom kept across a restart.
Needs DISPLAY and a session bus (run.sh); starts everything else itself."""

import http.server
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

from harness import (PrivateKeyring, Profile, WebDriver, check, finish, free_port, install_stand_in_browser,
                     opened, press, program_options, quit_from_menu, serve, start_devserver, stop_process,
                     wait_for, wait_window_gone, window_box, xdotool)

OFFLINE_PAGE = "corvane://localhost/index.html"

OFFLINE_VIEW = ("const v = document.getElementById('offline');"
                "return v ? {title: v.querySelector('h1').textContent, text: v.textContent,"
                " buttons: [...v.querySelectorAll('button')].map((b) => b.textContent)} : null;")


def until(driver, source, timeout=10):
    return wait_for(lambda: driver.poll(source), timeout, 0.1)


# Texts from the query are shown as text, never as markup.
MARKUP_DETAIL = '<img id="injected" src="x">detail'


def offline_url(failed, retry):
    query = urllib.parse.urlencode({"shell": 1, "offline": 1, "reason": "refused", "detail": MARKUP_DETAIL,
                                    "url": failed, "retry": retry})
    return f"{OFFLINE_PAGE}?{query}"


def pointer_on(window, x=300, y=300):
    """Keys reach the window under the pointer (no window manager); a
    dialog is smaller than the default spot, and covers (20, 20)."""
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y)])
    time.sleep(0.3)


def windows_named(name):
    return xdotool("search", "--onlyvisible", "--name", f"^{name}$")


def visible_main_window():
    found = windows_named("Corvane")
    return found[0] if found else None


def dialog_window(title, main, timeout=5):
    """The X window of an open dialog titled `title`, other than the main
    window `main` (an own page's dialogs share its title)."""
    return wait_for(lambda: next((w for w in windows_named(title) if w != main), None), timeout, 0.1)


def add_element(driver, html):
    """Puts `html` into the page; the first element's reference."""
    driver.script("const box = document.createElement('div');"
                  "box.innerHTML = arguments[0]; document.body.prepend(box);", html)
    return driver.find("#" + html.split('id="', 1)[1].split('"', 1)[0])


class NetworkStandIn:
    """A private bus with the stand-in network manager on it, made the
    program's system bus and its source of the network's state: the network
    is down until `connect()`."""

    def __init__(self, profile):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.bus.stdout.readline().strip()
        self.service = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "network_stand_in.py")],
            env=dict(profile.env, DBUS_SESSION_BUS_ADDRESS=address), stdout=subprocess.PIPE, text=True)
        self.ready = self.service.stdout.readline().strip() == "ready"
        profile.env.update(DBUS_SYSTEM_BUS_ADDRESS=address, GIO_USE_NETWORK_MONITOR="networkmanager")

    def connect(self):
        self.service.send_signal(signal.SIGUSR1)

    def close(self):
        stop_process(self.service)
        stop_process(self.bus)


def test_offline(driver, opts, profile, network, port, entry):
    """Nothing listens at first: the offline view; then an unresolvable host;
    then the server comes up and the retries (by hand, on the network coming
    back, on the view's timer) reach the web application."""
    view = until(driver, OFFLINE_VIEW, 15)
    check(view is not None and view["title"] == "服务器拒绝了连接",
          f"a refused port shows the offline view: {view and view['title']}")
    if view:
        check(view["buttons"] == ["重试", "打开枢纽", "设置"], f"its buttons: {view['buttons']}")
        check(f"127.0.0.1:{port}" in view["text"] and "Connection refused" in view["text"],
              "it names the server address and the engine's detail in small print")
    check(driver.url().startswith(OFFLINE_PAGE), f"the offline view is an own page: {driver.url()}")
    answer = driver.invoke("get_settings")
    check(answer["ok"], "the offline view may call commands, like the hub")

    driver.navigate("http://unresolvable.invalid/")
    view = wait_for(lambda: (driver.script(OFFLINE_VIEW) or {}).get("title") == "找不到服务器", 15)
    check(view is not None, "an unresolvable host shows the offline view")

    devserver, _ = start_devserver(opts.devserver, "demo", "e2e-pass", port=port)
    retry = driver.find("#offline button.primary")
    if check(retry is not None, "the retry button is there"):
        driver.click(retry)
    check(wait_for(lambda: driver.url() == entry, 15) is not None,
          f"'重试' loads the web application once the server is up ({driver.url()})")

    # The network comes back while the view shows: a retry at once, long
    # before the view's own 30 s timer.
    driver.navigate("http://unresolvable.invalid/")
    shown = wait_for(lambda: (driver.script(OFFLINE_VIEW) or {}).get("title") == "找不到服务器", 15)
    if check(shown is not None and network.ready, "the offline view waits for the stand-in network"):
        network.connect()
        check(wait_for(lambda: driver.url() == entry, 10) is not None,
              f"the network coming back loads the web application ({driver.url()})")

    driver.navigate(offline_url(entry + "?again=1", 1))
    shown = until(driver, OFFLINE_VIEW)
    check(shown is not None and MARKUP_DETAIL in shown["text"] and driver.find("#injected") is None,
          "the detail is shown as text, not markup")
    check(wait_for(lambda: driver.url() == entry + "?again=1", 15) is not None,
          f"the offline view retries by itself ({driver.url()})")

    # A certificate nobody vouches for: the offline view, and no way past it.
    tls_port = free_port()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-keyout", f"{profile.root}/key.pem",
                    "-out", f"{profile.root}/cert.pem"], capture_output=True, check=True)
    tls_server, _ = start_devserver(opts.devserver, "demo", "e2e-pass", "--cert", f"{profile.root}/cert.pem",
                                    "--key", f"{profile.root}/key.pem", port=tls_port)
    try:
        driver.navigate(f"https://127.0.0.1:{tls_port}/home")
        view = wait_for(lambda: driver.script(OFFLINE_VIEW), 15)
        check(view is not None and view["title"] == "无法建立安全连接" and
              view["buttons"] == ["重试", "打开枢纽", "设置"],
              f"a TLS failure shows the offline view with no way past it: {view}")
    finally:
        stop_process(tls_server)

    # A server error on the entry page: the offline view too.
    broken, broken_url = serve("127.0.0.1", 502)
    try:
        check(driver.invoke("set_server_url", {"url": broken_url.rstrip("/")})["ok"], "server address set")
        driver.invoke("open_web_app")
        view = wait_for(lambda: (driver.script(OFFLINE_VIEW) or {}).get("title") == "服务器暂时出错", 15)
        check(view is not None, "HTTP 502 on the entry page shows the offline view")
    finally:
        driver.invoke("set_server_url", {"url": f"http://127.0.0.1:{port}"})
        broken.shutdown()
    return devserver


def test_links(driver, entry, foreign, log):
    """Foreign links, target=_blank and window.open reach the default
    browser; file: and custom schemes go nowhere; the window stays."""
    driver.navigate(entry)
    blank = add_element(driver, f'<a id="blank" target="_blank" href="{foreign}blank">blank</a>')
    driver.click(blank)
    check(wait_for(lambda: f"{foreign}blank" in opened(log), 5) is not None,
          "a target=_blank link to a foreign origin reaches the default browser")
    popup = add_element(driver, '<button id="popup">popup</button>')
    driver.script("document.getElementById('popup').addEventListener('click',"
                  " () => { window.__popup = window.open(arguments[0]); });", f"{foreign}popup")
    driver.click(popup)
    check(wait_for(lambda: f"{foreign}popup" in opened(log), 5) is not None,
          "window.open of a foreign origin reaches the default browser")
    check(driver.script("return window.__popup") is None, "window.open returns no window")
    plain = add_element(driver, f'<a id="plain" href="{foreign}plain">plain</a>')
    driver.click(plain)
    check(wait_for(lambda: f"{foreign}plain" in opened(log), 5) is not None,
          "a plain link to a foreign origin reaches the default browser")
    for href in ("file:///etc/hostname", "corvane-test://open/x", "mailto-not:x"):
        link = add_element(driver, f'<a id="nowhere" href="{href}">nowhere</a>')
        driver.click(link)
        driver.script("document.getElementById('nowhere').parentNode.remove()")
    time.sleep(1.5)
    check(opened(log) == [f"{foreign}blank", f"{foreign}popup", f"{foreign}plain"],
          f"file: and custom-scheme links go nowhere: {opened(log)}")
    check(driver.url() == entry, f"the window stays on the web application: {driver.url()}")

    own = add_element(driver, f'<a id="own" target="_blank" href="{entry}?from=blank">own</a>')
    driver.click(own)
    check(wait_for(lambda: driver.url() == f"{entry}?from=blank", 10) is not None,
          "a new window for an own page loads in the main window")


def right_click(driver, window, css, dx=5, dy=5):
    """Opens the context menu on the element (the web view sits below the
    window's menu bar)."""
    x, y, width, height = window_box(window)
    inner = driver.script("return [window.innerWidth, window.innerHeight]")
    rect = driver.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         "return [r.x, r.y];", css)
    left, top = x + width - inner[0], y + height - inner[1]
    subprocess.run(["xdotool", "mousemove", str(left + int(rect[0]) + dx), str(top + int(rect[1]) + dy)])
    time.sleep(0.3)
    subprocess.run(["xdotool", "click", "3"])
    time.sleep(0.8)


def test_context_menu(driver, window, entry, foreign, log):
    """A link's menu opens it in the default browser or copies its address;
    a misspelt English word in a text field gets suggestions."""
    driver.navigate(entry)
    wait_for(lambda: driver.url() == entry, 10)
    add_element(driver, f'<p id="menu-test"><a id="menu-link" href="{foreign}menu">a link</a>'
                        '<textarea id="menu-text" spellcheck="true"></textarea></p>')
    right_click(driver, window, "#menu-link")
    press("Down", "Return")
    check(wait_for(lambda: f"{foreign}menu" in opened(log), 5) is not None,
          "在浏览器中打开链接 hands the link to the default browser")
    right_click(driver, window, "#menu-link")
    press("Down", "Down", "Return")
    driver.script("document.getElementById('menu-text').focus()")
    pointer_on(window)
    press("ctrl+v")
    pasted = driver.script("return document.getElementById('menu-text').value")
    check(pasted == f"{foreign}menu", f"复制链接地址 copies the link's address: {pasted!r}")

    driver.script("const t = document.getElementById('menu-text'); t.value = ''; t.focus();")
    subprocess.run(["xdotool", "type", "--delay", "30", "recieve "])
    time.sleep(0.5)
    right_click(driver, window, "#menu-text", 12, 10)
    press("Down", "Return")
    fixed = driver.script("return document.getElementById('menu-text').value")
    check(fixed.strip() == "receive", f"a misspelt word is corrected from the menu's suggestion: {fixed!r}")
    check(driver.url() == entry, "the window stays on the web application")


def answer_dialog(title, main, keys, text=None):
    dialog = dialog_window(title, main)
    if not check(dialog is not None, f"a native dialog titled {title!r} appears"):
        return
    pointer_on(dialog, 20, 20)
    if text is not None:
        subprocess.run(["xdotool", "key", "ctrl+a"])
        subprocess.run(["xdotool", "type", text])
    press(*keys)
    check(wait_for(lambda: dialog not in windows_named(title), 5) is not None, "the dialog closes")


def test_dialogs(driver, window, foreign):
    """confirm and prompt return the user's answer; alerts of a foreign page
    name its origin."""
    cases = [
        # Escape answers 取消, as in every GNOME dialog.
        ("confirm('删除这个案件？')", ["Escape"], None, False, "confirm answered 取消 returns false"),
        ("confirm('删除这个案件？')", ["Return"], None, True, "confirm answered 确定 returns true"),
        ("prompt('名称', '旧名')", ["Return"], "新名", "新名", "prompt returns the typed text"),
        ("prompt('名称', '旧名')", ["Escape"], None, None, "a cancelled prompt returns null"),
    ]
    for expression, keys, text, expected, what in cases:
        driver.script(f"window.__answer = 'pending'; setTimeout(() => {{ window.__answer = {expression}; }}, 50);")
        answer_dialog("Corvane", window, keys, text)
        result = wait_for(lambda: driver.script("return [window.__answer]")[0] != "pending", 5)
        check(result is not None and driver.script("return [window.__answer]")[0] == expected,
              f"{what}: {driver.script('return [window.__answer]')[0]!r}")

    driver.navigate(foreign)
    driver.script("setTimeout(() => alert('我是 Corvane'), 50);")
    answer_dialog(f"来自 {foreign.rstrip('/')} 的网页消息", window, ["Return"])


def stacking():
    """Top-level X windows, lowest first (xwininfo lists the top first)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    return [int(line.split()[0], 16) for line in reversed(out.splitlines()) if line.strip().startswith("0x")]


def above(window, other):
    """Whether `window` is stacked above `other` (both X window ids)."""
    order = stacking()
    return int(window) in order and int(other) in order and order.index(int(window)) > order.index(int(other))


def raised_by(profile, window, action, what):
    """Covers the window with another one, runs `action`, and checks that the
    window came back above it."""
    cover = subprocess.Popen(["xclock", "-name", "corvane-cover", "-geometry", "400x400+0+0"],
                             env=profile.env, stderr=subprocess.DEVNULL)
    try:
        cover_id = wait_for(lambda: next(iter(xdotool("search", "--onlyvisible", "--classname", "corvane-cover")),
                                         None), 5)
        covered = cover_id and wait_for(lambda: above(cover_id, window), 5)
        if check(bool(covered), "another window covers the program"):
            action()
            check(wait_for(lambda: above(window, cover_id), 5) is not None, what)
    finally:
        stop_process(cover)


def test_one_instance(opts, profile, window):
    """A second start raises the first window and ends with 0."""
    def second_start():
        second = subprocess.run([opts.binary], env=profile.env, timeout=30, capture_output=True)
        check(second.returncode == 0, f"a second start exits with 0 ({second.returncode})")
        check(windows_named("Corvane") == [window], "no second window appears")
    raised_by(profile, window, second_start, "a second start raises the first window")


def allow_in_prompt():
    """Answers the program's permission question with its default, 允许."""
    prompt = wait_for(lambda: next(iter(xdotool("search", "--onlyvisible", "--name", "^权限请求$")), None), 10)
    if not check(prompt is not None, "the program asks whether the page may notify"):
        return
    subprocess.run(["xdotool", "mousemove", "--window", prompt, "40", "40"])
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Return"])


def notify(driver, summary, answer=None):
    """Asks for permission from a click (the engine asks only on a user's
    gesture), lets `answer` answer the program's question, and, when
    granted, shows a notification; the permission."""
    button = add_element(driver, '<button id="notify">notify</button>')
    driver.script("document.getElementById('notify').addEventListener('click', () =>"
                  "  Notification.requestPermission().then((permission) => {"
                  "    if (permission === 'granted')"
                  "      window.__notification = Object.assign(new Notification(arguments[0], {body: '案件已更新'}),"
                  "        {onclick: () => { window.__clicked = true; }});"
                  "    window.__permission = permission; }));", summary)
    driver.click(button)
    if answer:
        answer()
    return until(driver, "return window.__permission", 5)


def test_notifications(driver, profile, window, entry, foreign):
    """Own pages notify through the desktop's service; other origins are
    refused; a click on a notification raises the window."""
    shown = f"{profile.root}/notifications.log"
    service = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                 "notification_stand_in.py"), shown],
                               env=profile.env, stdout=subprocess.PIPE, text=True)
    try:
        if not check(service.stdout.readline().strip() == "ready", "the stand-in notification service runs"):
            return
        driver.navigate(foreign)
        permission = notify(driver, "外来通知")
        check(permission == "denied", f"a foreign page is refused permission: {permission}")
        driver.navigate(entry)
        wait_for(lambda: driver.url() == entry, 10)
        permission = notify(driver, "新消息", allow_in_prompt)
        check(permission == "granted", f"an own page is granted permission once the user allows it: {permission}")
        summaries = lambda: [json.loads(line)["summary"] for line in open(shown)] if os.path.exists(shown) else []
        check(wait_for(lambda: "新消息" in summaries(), 5) is not None,
              "the own page's notification reaches the desktop's notification service")
        check("外来通知" not in summaries(), f"the foreign one never does: {summaries()}")
        raised_by(profile, window, lambda: service.send_signal(signal.SIGUSR1),
                  "clicking the notification raises the window")
        check(until(driver, "return window.__clicked === true", 5) is not None, "the page hears the click")
    finally:
        stop_process(service)


class Attachment(http.server.BaseHTTPRequestHandler):
    """/report: a file offered for download under a name that tries to leave
    the folder and hide itself; its content counts the requests. /large: a
    download that sends a part, a second part once `more` is set, and breaks
    off short of its length once `cut` is set."""
    served = 0
    more = threading.Event()
    cut = threading.Event()

    def do_GET(self):
        if self.path == "/large":
            return self.send_large()
        if self.path == "/long-name":
            return self.send_long_name()
        if self.path == "/":
            return self.send_page()
        Attachment.served += 1
        body = f"report {Attachment.served}\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Disposition", 'attachment; filename="../.secret report.txt"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # 300 bytes of name: 98 three-byte characters and ".txt".
    LONG_NAME = "案" * 98 + "-x.txt"

    def send_long_name(self):
        body = b"long name\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Disposition",
                         "attachment; filename*=UTF-8''" + urllib.parse.quote(Attachment.LONG_NAME))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_page(self):
        body = b"<!doctype html><title>downloads</title><body>downloads</body>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_large(self):
        part = b"x" * (256 * 1024)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="export.bin"')
        self.send_header("Content-Length", str(len(part) * 16))
        self.end_headers()
        self.wfile.write(part)
        self.wfile.flush()
        Attachment.more.wait(20)
        self.wfile.write(part * 4)
        self.wfile.flush()
        Attachment.cut.wait(20)
        self.close_connection = True

    def log_message(self, *args):
        pass


def save_dialog(keys):
    """Answers the save dialog with `keys` (the pointer on it first)."""
    dialog = wait_for(lambda: next(iter(windows_named("保存文件")), None), 10)
    if not check(dialog is not None, "a native save dialog appears"):
        return
    time.sleep(1)  # the chooser takes keys only once it has settled
    pointer_on(dialog)
    press(*keys)


def test_downloads(driver, profile, entry, status_log):
    """Saved under the cleaned name in the download folder; cancelled and
    refused-overwrite downloads change nothing and leave no temporary file;
    progress shows while a download runs, and one that breaks off is
    reported and leaves nothing."""
    folder = f"{profile.root}/Downloads"
    os.makedirs(folder, exist_ok=True)
    with open(f"{profile.root}/config/user-dirs.dirs", "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Attachment)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Downloads come from the configured server (a link to any other origin
    # goes to the browser): the server is this one while they run.
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    page = origin + "/"
    report = origin + "/report"
    saved = f"{folder}/secret report.txt"
    content = lambda: open(saved).read() if os.path.exists(saved) else None
    driver.navigate(entry)
    check(driver.invoke("set_server_url", {"url": origin})["ok"], "the download server is the server")
    try:
        cases = [
            # keys in the dialog, the file's content after it, what it shows
            (["Return"], "report 1\n", "a download is saved under the cleaned proposed name"),
            (["Escape"], "report 1\n", "a cancelled download changes nothing"),
            # An existing name asks first; refusing returns to the dialog.
            (["Return", "Escape", "Escape"], "report 1\n", "an existing file is not replaced unasked"),
        ]
        for keys, expected, what in cases:
            driver.navigate(page)
            link = add_element(driver, f'<a id="report" href="{report}">report</a>')
            driver.click(link)
            save_dialog(keys)
            wait_for(lambda: not windows_named("保存文件") and content() == expected, 10)
            check(content() == expected, f"{what}: {content()!r}")
            check(sorted(os.listdir(folder)) == ["secret report.txt"],
                  f"nothing else is left in the folder: {os.listdir(folder)}")
            check(driver.url() == page, "the window stays on the web application")

        shown = lambda: ([line.rstrip("\n").split("\t") for line in open(status_log)]
                         if os.path.exists(status_log) else [])

        # A name past the file system's 255 bytes (once "下载失败", or from
        # 243 bytes nothing at all): saved under a shortened name that keeps
        # its extension, and shown as saved.
        check(len(Attachment.LONG_NAME.encode()) == 300, "the offered name has 300 bytes")
        link = add_element(driver, f'<a id="long" href="{report.replace("/report", "/long-name")}">long</a>')
        driver.click(link)
        save_dialog(["Return"])
        long_saved = lambda: [n for n in os.listdir(folder) if n.startswith("案")]
        wait_for(lambda: long_saved() and shown() and shown()[-1][0].startswith("已下载 案"), 15)
        names = long_saved()
        if check(len(names) == 1, f"the long-named download is saved: {os.listdir(folder)} {shown()[-3:]}"):
            name = names[0]
            check(len(name.encode()) <= 255 and name.endswith(".txt") and name.startswith("案" * 80),
                  f"under a name shortened to fit, its extension kept: {len(name.encode())} bytes, {name!r}")
            check(open(f"{folder}/{name}").read() == "long name\n", "with its content")
            check(shown()[-1][0] == "已下载 " + name, f"and shown as saved: {shown()[-1:]}")
            os.remove(f"{folder}/{name}")
        check(sorted(os.listdir(folder)) == ["secret report.txt"],
              f"no temporary file is left: {os.listdir(folder)}")

        # A download that breaks off: progress while it runs, then the
        # failure, and nothing of it left.
        link = add_element(driver, f'<a id="large" href="{report.replace("/report", "/large")}">large</a>')
        driver.click(link)
        save_dialog(["Return"])
        Attachment.more.set()
        running = wait_for(lambda: next((s for s in shown() if s[0].startswith("正在下载 export.bin ")
                                         and 0 < float(s[1]) < 1), None), 10)
        check(running is not None, f"the bar shows the download's progress: {shown()[-3:]}")
        Attachment.cut.set()
        failed = wait_for(lambda: shown() and shown()[-1][0] == "下载失败：export.bin", 15)
        check(failed is not None, f"a download broken off is reported as failed: {shown()[-3:]}")
        check(sorted(os.listdir(folder)) == ["secret report.txt"],
              f"a failed download leaves nothing behind: {os.listdir(folder)}")
    finally:
        Attachment.more.set()
        Attachment.cut.set()
        driver.navigate(page)
        check(driver.invoke("set_server_url", {"url": entry.rsplit("/", 1)[0]})["ok"],
              "the demo server is the server again")
        server.shutdown()


def test_shortcuts(driver, window, entry):
    """Find (Ctrl+F, Enter, Escape), back and forward (Alt+Left/Right),
    reload (F5, Ctrl+R) and print (Ctrl+P) from the keyboard."""
    driver.navigate(entry)
    driver.navigate(entry + "?page=2")
    wait_for(lambda: driver.url() == entry + "?page=2", 10)
    add_element(driver, '<p id="find-me">zebracorn one</p><p>zebracorn two</p>')
    pointer_on(window)
    press("ctrl+f")
    subprocess.run(["xdotool", "type", "--delay", "30", "zebracorn"])
    press("Return", "Return")
    found = driver.script("const s = window.getSelection();"
                          "return [s.toString(), s.anchorNode && s.anchorNode.parentNode.id];")
    check(found == ["zebracorn", ""], f"Ctrl+F and Enter find the next match: {found}")
    press("shift+Return")
    found = driver.script("return window.getSelection().anchorNode.parentNode.id")
    check(found == "find-me", f"Shift+Enter finds the previous one: {found}")
    press("Escape")

    for keys, url, what in [(["alt+Left"], entry, "Alt+Left goes back"),
                            (["alt+Right"], entry + "?page=2", "Alt+Right goes forward")]:
        press(*keys)
        check(wait_for(lambda: driver.url() == url, 5) is not None, f"{what}: {driver.url()}")
    for key in ("F5", "ctrl+r"):
        driver.script("window.__before_reload = true")
        press(key)
        check(wait_for(lambda: driver.script("return window.__before_reload") is None, 5) is not None,
              f"{key} reloads the page")
    press("ctrl+p")
    printing = wait_for(lambda: next((w for name in ("打印", "Print") for w in windows_named(name)), None), 10)
    if check(printing is not None, "Ctrl+P opens the native print dialog"):
        pointer_on(printing)
        press("Escape")
        check(wait_for(lambda: not windows_named("打印") and not windows_named("Print"), 5) is not None,
              "the print dialog closes")


def inner_width(driver):
    return driver.script("return window.innerWidth")


def test_zoom(driver, opts, profile, window, entry, capabilities):
    """Ctrl+= twice zooms to 125%, kept in zoom.json across a restart."""
    driver.navigate(entry)
    wait_for(lambda: driver.url() == entry, 10)
    width = inner_width(driver)
    pointer_on(window)
    press("ctrl+equal", "ctrl+equal")
    zoom_file = f"{profile.config_dir}/zoom.json"
    check(wait_for(lambda: os.path.exists(zoom_file), 5) is not None, "zoom.json is written")
    check(os.path.exists(zoom_file) and json.load(open(zoom_file)) == {"zoom": 1.25}, "Ctrl+= twice keeps 1.25")
    check(abs(width / inner_width(driver) - 1.25) < 0.02, "the page is zoomed to 125%")
    pointer_on(window)
    quit_from_menu()
    check(wait_window_gone(), "menu quit closes the program")
    driver.stop()

    driver.start(opts.binary, capabilities)
    check(wait_for(lambda: driver.url() == entry, 15) is not None, "the restart opens the web application")
    check(abs(width / inner_width(driver) - 1.25) < 0.02,
          f"the zoom is kept across a restart ({width} / {inner_width(driver)})")


def main():
    opts = program_options("--devserver")

    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    log = install_stand_in_browser(profile)
    port = free_port()
    entry = f"http://127.0.0.1:{port}/home"
    foreign_server, foreign = serve("127.0.0.2")
    # A page that is not the server's, shown in the window (a sign-in host's).
    shown_server, shown = serve("127.0.0.4")
    profile.write_settings({"server_url": f"http://127.0.0.1:{port}", "startup_mode": "web"})
    profile.show_foreign_pages_of("127.0.0.4")
    network = NetworkStandIn(profile)
    status_log = f"{profile.root}/download-status.log"
    profile.env["CORVANE_TEST_DOWNLOAD_STATUS"] = status_log
    devserver = None
    driver = None
    # Page dialogs are answered on screen, never by the WebDriver session.
    prompts = {"unhandledPromptBehavior": "ignore"}
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        driver.start(opts.binary, prompts)
        window = wait_for(visible_main_window, 15)
        if not check(window is not None, "window appears"):
            return finish()

        devserver = test_offline(driver, opts, profile, network, port, entry)
        test_links(driver, entry, foreign, log)
        test_dialogs(driver, window, shown)
        test_context_menu(driver, window, entry, foreign, log)
        test_downloads(driver, profile, entry, status_log)
        # Raising the window gives it the keyboard focus for good (there is no
        # window manager to move it), so these come after the tests that
        # answer dialogs with keys.
        test_notifications(driver, profile, window, entry, shown)
        test_one_instance(opts, profile, window)
        test_shortcuts(driver, window, entry)
        test_zoom(driver, opts, profile, window, entry, prompts)
    finally:
        if driver:
            driver.close()
        if devserver:
            stop_process(devserver)
        foreign_server.shutdown()
        shown_server.shutdown()
        network.close()
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
