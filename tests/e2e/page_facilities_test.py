#!/usr/bin/env python3
"""The page facilities' access rule with the real program: a foreign page is
refused every facility by name and nothing happens; a frame, even inside an
accepted page, has no way to the native side at all. Needs DISPLAY and a
session bus (run.sh)."""

import sys
import time

from harness import ELEMENT, Profile, WebDriver, check, finish, main_window, program_options, serve, wait_for

# One or more of every group; each would show, move, close or reveal
# something if it ran.
FACILITIES = {
    "window.close": {}, "window.minimize": {}, "window.toggle_maximize": {}, "window.focus": {},
    "window.start_dragging": {}, "window.properties": {},
    "webview.list": {}, "webview.toggle_devtools": {},
    "window_state.save": {}, "window_state.filename": {},
    "event.listen": {"event": "window.focus"}, "event.emit": {"event": "x"},
    "resources.close": {"rid": 1},
    "app.info": {}, "app.set_badge_count": {"count": 3},
    "tray.create": {"id": "foreign"},
    "menu.create": {"items": [{"id": "a", "text": "a"}]},
    "dialog.message": {"message": "来自外部页面"}, "dialog.open": {},
    "path.resolve_directory": {"directory": "home"}, "path.join": {"paths": ["a", "b"]},
    "image.from_path": {"path": "/etc/passwd"},
}


def main():
    opts = program_options()
    profile = Profile(opts.bundle_id)
    allowed_server, allowed_url = serve("127.0.0.1")
    foreign_server, foreign_url = serve("127.0.0.2")
    # The accepted page is the configured server's.
    profile.write_settings({"startup_mode": "hub", "server_url": allowed_url.rstrip("/")})
    profile.show_foreign_pages_of("127.0.0.2")
    driver = WebDriver.launch(profile.env, f"{profile.root}/webdriver.log")
    try:
        driver.start(opts.binary)
        window = wait_for(main_window, 15)
        check(window is not None, "the window appears")

        driver.navigate(foreign_url)
        for name, args in FACILITIES.items():
            answer = driver.invoke(name, args)
            check(not answer["ok"] and answer["value"] == f"命令调用被拒绝：此页面无权调用 {name}",
                  f"a foreign page is refused {name}: {answer}")
        time.sleep(0.5)
        check(main_window() == window, "the window is still there, as it was")

        # An accepted page may; a frame inside it, of another origin, has no
        # call object, cannot borrow the top frame's, and a call event of its
        # own reaches nothing.
        driver.navigate(allowed_url)
        answer = driver.invoke("event.emit", {"event": "probe"})
        check(answer["ok"], f"the accepted page may call a facility: {answer}")
        driver.script(
            "const f = document.createElement('iframe'); f.id = 'foreign'; f.src = arguments[0];"
            "document.body.appendChild(f);", foreign_url)
        frame = wait_for(lambda: driver.find("#foreign"), 5)
        check(frame is not None, "the foreign frame is there")
        wait_for(lambda: driver.script(
            "const f = document.getElementById('foreign');"
            "try { return f.contentDocument === null; } catch (e) { return true; }"), 5)
        driver.request("POST", driver.s("/frame"), {"id": {ELEMENT: frame}})
        inside = driver.async_script(
            "const done = arguments[arguments.length - 1];"
            "let borrowed = 'no';"
            "try { borrowed = typeof window.top.__CORVANE__; } catch (e) { borrowed = e.name; }"
            "let answered = false;"
            "document.addEventListener('__corvane_reply', () => { answered = true; });"
            "document.dispatchEvent(new CustomEvent('__corvane_call', {detail: JSON.stringify("
            "  {id: 1, body: JSON.stringify({cmd: 'window.close', args: {}})})}));"
            "setTimeout(() => done({own: typeof window.__CORVANE__, borrowed, answered,"
            "                      origin: location.origin}), 1000);")
        driver.request("POST", driver.s("/frame/parent"), {})
        check(inside["origin"] == foreign_url.rstrip("/"), f"the script ran in the frame: {inside}")
        check(inside["own"] == "undefined", f"a frame has no call object: {inside}")
        check(inside["borrowed"] == "SecurityError", f"nor can it use the top frame's: {inside}")
        check(inside["answered"] is False, f"a call event of its own reaches nothing: {inside}")
        check(main_window() == window, "the window was not closed from the frame")
    finally:
        driver.close()
        allowed_server.shutdown()
        foreign_server.shutdown()
        profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
