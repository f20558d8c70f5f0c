#!/usr/bin/env python3
"""End-to-end test of the shell page's classic chat and settings dialog: the
real program against the demo server (corvane-devserver) on loopback, with a
private unlocked gnome-keyring. From the hub into the emergency chat, sign in,
a streamed answer, a second answer stopped halfway, a sign-in gone from the
keyring, sign-out; from the
hub's settings dialog a new theme that the hub repaints in and settings.json
keeps; and a server whose stream opens with an event nested far too deep to
read, whose answer still arrives whole. Needs DISPLAY and a session bus (run.sh); starts everything else."""

import json
import os
import sys

from harness import (ELEMENT, PrivateKeyring, Profile, WebDriver, check, finish, main_window, near, pixels,
                     program_options, screenshot, start_devserver, stop_process, wait_for, window_geometry)

USERNAME = "demo"
PASSWORD = "e2e-pass-5521"
# Each answer piece comes this long after the one before: long enough to stop
# an answer halfway, short enough to keep the test quick.
DELAY_MS = 150
ANSWER = "你好！这是演示服务器的回答。你的问题是："
ENTER = "\ue007"
DARK = "#121824"


def until(driver, source, timeout=10, *args):
    """The first truthy result of the script, polled; None on time-out."""
    return wait_for(lambda: driver.script(source, *args), timeout, 0.05)


def until_equal(driver, source, want, timeout=10):
    """Polls the script until it gives `want`; the last result."""
    last = [None]

    def probe():
        last[0] = driver.script(source)
        return last[0] == want

    wait_for(probe, timeout, 0.05)
    return last[0]


def button(driver, text):
    """The element reference of the visible button with exactly `text`."""
    found = driver.script("return [...document.querySelectorAll('button')]"
                          ".find((b) => b.textContent === arguments[0] && b.offsetParent) || null", text)
    return found.get(ELEMENT) if found else None


def press(driver, text):
    element = wait_for(lambda: button(driver, text), 5)
    if check(element is not None, f"button {text!r} is there"):
        driver.click(element)


VIEW = "const v = document.getElementById('app').firstElementChild; return v ? v.className : null;"
LAST_ANSWER = ("const b = [...document.querySelectorAll('.msg.assistant')].at(-1);"
               "return b ? [b.textContent, b.className] : null;")
ANSWER_BEGUN = ("const b = [...document.querySelectorAll('.msg.assistant')].at(-1);"
                "return b && b.textContent && b.textContent !== '…' ? b.textContent : null;")
SEND_LABEL = "return document.querySelector('.composer button')?.textContent ?? null;"
SEND_IDLE = "return document.querySelector('.composer button')?.textContent === '发送';"
# The conversation rows as [text, active], once there are arguments[0] of them.
ROWS = ("const r = [...document.querySelectorAll('.conv')].map((n) => [n.textContent, n.classList.contains('active')]);"
        "return r.length === arguments[0] ? r : null;")


def classic_chat(driver, opts, keyring, server_url, tokens):
    driver.start(opts.binary)
    try:
        signed_in_chat(driver, opts, keyring, server_url, tokens)
    finally:
        driver.stop()
    wait_for(lambda: main_window() is None, 10, 0.1)


def sign_in(driver):
    """Fills in the login form; True once the chat view shows."""
    account = driver.find(".login input[type=text]")
    password = driver.find(".login input[type=password]")
    if not check(account and password, "the login form is there"):
        return False
    driver.type_into(account, USERNAME)
    driver.type_into(password, PASSWORD + ENTER)
    return check(until(driver, "return document.querySelector('.layout') ? 1 : 0") == 1,
                 "Enter in the password signs in and shows the chat view")


def signed_in_chat(driver, opts, keyring, server_url, tokens):
    check(until(driver, "return !!document.querySelector('.hub')", 15), "the hub comes up")
    press(driver, "进入应急对话")
    view = until_equal(driver, VIEW, "login")
    check(view == "login", f"进入应急对话 shows the login view (no stored sign-in): {view}")
    if not sign_in(driver):
        return
    check(until(driver, "return document.querySelector('.side-foot .name')?.textContent") == "演示用户",
          "the footer names the user")
    token = keyring.lookup(service=opts.bundle_id, account=server_url)
    check(bool(token), "the token is in the keyring")
    if token:
        tokens.append(token.strip())
    rows = until(driver, ROWS, 10, 1)
    check(rows == [["欢迎使用演示服务器", False]], f"the server's conversations are listed: {rows}")

    # A question, sent with Enter, streams its answer in.
    area = driver.find(".composer textarea")
    driver.type_into(area, "第一问" + ENTER)
    check(until_equal(driver, SEND_LABEL, "停止", 5) == "停止", "while the answer streams the button reads 停止")
    done = until(driver, SEND_IDLE, 20)
    answer = driver.script(LAST_ANSWER)
    check(done and answer == [ANSWER + "第一问", "msg assistant"], f"the streamed answer in full: {answer}")
    rows = until(driver, ROWS, 10, 2)
    check(rows == [["第一问", True], ["欢迎使用演示服务器", False]],
          f"the list is reloaded with the new conversation active: {rows}")

    # A second question in the same conversation, stopped after its first piece.
    question = "第二问：" + "请详细说明" * 8
    driver.type_into(area, question + ENTER)
    first = until(driver, ANSWER_BEGUN, 10)
    check(first is not None, f"the second answer has begun: {first}")
    press(driver, "停止")
    check(until(driver, SEND_IDLE, 10), "stopping ends the answer")
    stopped = driver.script(LAST_ANSWER)
    full = ANSWER + question
    check(stopped and stopped[1] == "msg assistant stopped" and 0 < len(stopped[0]) < len(full)
          and full.startswith(stopped[0]), f"the stopped answer keeps its partial text: {stopped}")
    rows = until(driver, ROWS, 10, 2)
    check(rows == [["第一问", True], ["欢迎使用演示服务器", False]],
          f"the second question continued the first conversation: {rows}")

    # The sign-in gone from the keyring: opening a conversation finds no
    # token and the chat goes back to the login form, saying why.
    keyring.clear(service=opts.bundle_id, account=server_url)
    driver.script("document.querySelectorAll('.conv')[1].click();")
    check(until_equal(driver, VIEW, "login") == "login", "a missing sign-in brings the login view back")
    shown = until(driver, "return document.querySelector('.login .err')?.textContent")
    check(shown == "登录已过期，请重新登录", f"the login form says the sign-in expired: {shown}")
    if not sign_in(driver):
        return

    press(driver, "退出")
    check(until_equal(driver, VIEW, "login") == "login", "退出 shows the login view")
    check(wait_for(lambda: keyring.lookup(service=opts.bundle_id, account=server_url) is None, 5),
          "sign-out removes the token from the keyring")


def theme_from_settings(driver, opts, profile):
    driver.start(opts.binary)
    try:
        dark_theme_saved(driver, profile)
    finally:
        driver.stop()


def dark_theme_saved(driver, profile):
    check(until(driver, "return !!document.querySelector('.hub')", 15), "the hub comes up")
    check(driver.script("return document.documentElement.hasAttribute('data-dark')") is False,
          "the hub starts light")
    press(driver, "设置")
    select = until(driver, "return document.querySelector('dialog[open] select')")
    theme = driver.find("dialog[open] select option[value=dark]")
    if not check(bool(select) and theme is not None, "the settings dialog offers the dark theme"):
        return
    driver.click(theme)
    press(driver, "保存")
    check(until(driver, "return document.querySelector('dialog') ? 0 : 1") == 1, "saving closes the dialog")
    check(until(driver, "return document.documentElement.getAttribute('data-dark')") == "1",
          "the page is dark after saving")
    window = main_window()
    shot = f"{profile.root}/hub-dark.png"
    # A painted frame after the change (load-finished style timing does not apply).
    painted = window and wait_for(lambda: screenshot(window, shot) and near(
        pixels(shot, [(window_geometry(window)[0] // 2, window_geometry(window)[1] - 20)])[0], DARK), 5, 0.2)
    check(bool(painted), "the hub repaints in the dark theme")
    check(until(driver, "return document.querySelector('.hub') ? 1 : 0") == 1, "the hub is shown again")
    with open(profile.settings_path) as f:
        stored = json.load(f)
    check(stored.get("shell_theme") == "dark", f"settings.json holds the theme: {stored}")


def deep_event_answer(driver, opts, profile, server_url):
    """The demo server's "deep-event" fault sends, before the answer, one
    event whose data is an array nested 200,000 levels deep: the program
    drops that event and shows the answer as usual."""
    profile.write_settings({"server_url": server_url + "/faults/deep-event", "startup_mode": "classic"})
    driver.start(opts.binary)
    try:
        check(until_equal(driver, VIEW, "login", 15) == "login", "the classic start-up shows the login view")
        driver.type_into(driver.find(".login input[type=text]"), USERNAME)
        driver.type_into(driver.find(".login input[type=password]"), PASSWORD + ENTER)
        check(until(driver, "return document.querySelector('.layout') ? 1 : 0") == 1, "signed in")
        driver.type_into(driver.find(".composer textarea"), "深" + ENTER)
        done = until(driver, SEND_IDLE, 30)
        answer = driver.script(LAST_ANSWER)
        check(done and answer == [ANSWER + "深", "msg assistant"],
              f"the over-deep event is dropped and the answer arrives whole: {answer}")
    finally:
        driver.stop()
    wait_for(lambda: main_window() is None, 10, 0.1)


def secrets_stay_out(opts, profile, tokens):
    """After signing in and chatting, the program's log and everything it
    wrote on standard output and error hold no token, password or
    authorization header, though the log tells of the sign-in."""
    texts = {}
    for name in sorted(os.listdir(profile.log_dir)) if os.path.isdir(profile.log_dir) else []:
        with open(f"{profile.log_dir}/{name}", errors="replace") as f:
            texts[name] = f.read()
    check("已登录" in texts.get("corvane.log", ""), f"the log tells of the sign-in: {sorted(texts)}")
    with open(f"{profile.root}/webdriver.log", errors="replace") as f:
        texts["standard output and error"] = f.read()
    for secret in [PASSWORD, "Bearer", "Authorization", *tokens]:
        found = [name for name, text in texts.items() if secret in text]
        check(not found, f"no {'token' if secret in tokens else secret!r} in {found or 'the log or the output'}")
    # No GPU here (Xvfb): software rendering is the program's choice, not news.
    check("Disabled hardware acceleration" not in texts["standard output and error"],
          "no warning that the engine renders in software")


def main():
    opts = program_options("--devserver")

    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    devserver, server_url = start_devserver(opts.devserver, USERNAME, PASSWORD, "--delay-ms", str(DELAY_MS),
                                            "--faults")
    profile.write_settings({"server_url": server_url, "startup_mode": "hub"})
    driver = None
    try:
        driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
        tokens = []
        classic_chat(driver, opts, keyring, server_url, tokens)
        theme_from_settings(driver, opts, profile)
        deep_event_answer(driver, opts, profile, server_url)
        secrets_stay_out(opts, profile, tokens)
    finally:
        if driver:
            driver.close()
        stop_process(devserver)
        keyring.close()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
