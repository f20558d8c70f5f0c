#!/usr/bin/env python3
"""End-to-end self-update: a release-layout bundle of this build installed
into a scratch directory, a signed 9.9.9 package of it served with its
manifest from a loopback HTTPS server, and the update run from the page's
command and from the menu. The package is this build too (a version is
compiled in), with a marker file the old tree lacks: the restarted process
must be running the new tree's program, with the old tree gone. A forced
update declined in the menu ends the program with 0.
Needs DISPLAY and a session bus (run.sh)."""

import argparse
import base64
import http.server
import os
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time

from harness import (Profile, WebDriver, check, finish, free_port, main_window, press, stop_process,
                     wait_for, xdotool)

MARKER = "share/corvane-update-marker"


def run(*command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


def make_ca(d):
    with open(f"{d}/server.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2",
        "-subj", "/CN=Corvane test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", *ec, "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=127.0.0.1")
    run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
        "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "2", "-extfile", f"{d}/server.ext")


def serve_https(directory, d, port):
    handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.RequestHandlerClass.log_message = lambda *a: None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{d}/server.pem", f"{d}/server.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def window_pid(window):
    pid = xdotool("getwindowpid", window)
    return int(pid[0]) if pid else None


def restarted_into(pid, bundle, old_inode):
    """The process `pid` runs the new tree's program and shows its window;
    nothing of the old tree or the staging is left beside the bundle."""
    program = f"{bundle}/bin/corvane"
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return False
    window = main_window()
    return (exe == program and os.stat(program).st_ino != old_inode and window is not None
            and window_pid(window) == pid and os.listdir(os.path.dirname(bundle)) == ["corvane"])


def fresh_bundle(root, name, tree):
    bundle = f"{root}/{name}/corvane"
    shutil.copytree(tree, bundle, symlinks=True)
    return bundle, os.stat(f"{bundle}/bin/corvane").st_ino


def dialog(title):
    ids = wait_for(lambda: xdotool("search", "--name", f"^{title}$"), 20)
    return ids[-1] if ids else None


def menu_check_update():
    """"检查更新" sits two above the last entry, under "关于 Corvane" (F10 opens the one submenu).
    Keys sent before the first page has loaded are lost."""
    time.sleep(3)
    press("F10", "Up", "Up", "Up", "Return")


def answer(window, key):
    subprocess.run(["xdotool", "windowfocus", "--sync", window])
    press(key)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--release-script", required=True)
    parser.add_argument("--bundle-id", required=True)
    opts = parser.parse_args()

    profile = Profile(opts.bundle_id)
    root = profile.root
    tree, stage = f"{root}/tree", f"{root}/stage"
    run("cmake", "--install", opts.build_dir, "--prefix", tree)
    shutil.copytree(tree, stage, symlinks=True)
    with open(f"{stage}/{MARKER}", "w") as f:
        f.write("9.9.9\n")

    make_ca(root)
    run("minisign", "-GW", "-p", f"{root}/key.pub", "-s", f"{root}/key.sec")
    port = free_port()
    for name, extra in (("plain", []), ("forced", ["--min-supported", "9.9.9"])):
        run("bash", opts.release_script, "--tree", stage, "--version", "9.9.9",
            "--url", f"https://127.0.0.1:{port}/{name}/corvane-9.9.9-linux-x86_64.tar.gz", "--secret-key", f"{root}/key.sec",
            "--notes", "端到端测试", "--out", f"{root}/site/{name}", *extra)
    server = serve_https(f"{root}/site", root, port)

    with open(f"{root}/key.pub", "rb") as f:
        key = base64.b64encode(f.read()).decode()
    env = dict(profile.env, CORVANE_TEST_UPDATE_PUBKEY=key, CORVANE_TEST_UPDATE_CA=f"{root}/ca.pem")

    def settings(name):
        profile.write_settings({"startup_mode": "hub",
                                "update_url": f"https://127.0.0.1:{port}/{name}/latest.json"})

    # From the page: check_update, then install_update; the command never
    # answers, the program restarts.
    settings("plain")
    bundle, old_inode = fresh_bundle(root, "page", tree)
    driver = WebDriver.launch(env, f"{root}/webdriver.log")
    pid = None
    try:
        driver.start(f"{bundle}/bin/corvane")
        window = wait_for(main_window, 15)
        pid = window_pid(window) if window else None
        checked = driver.invoke("check_update")
        check(checked["ok"] and checked["value"]["status"] == "available"
              and checked["value"]["info"]["version"] == "9.9.9", f"page check finds 9.9.9 ({checked})")
        driver.script("window.__CORVANE__.invoke('install_update', {onEvent: new window.__CORVANE__.Channel()});"
                      "return true;")
        check(pid is not None and wait_for(lambda: restarted_into(pid, bundle, old_inode), 60) is not None,
              "page install: the program restarts as the new tree's program, the old tree gone")
        check(os.path.exists(f"{bundle}/{MARKER}"), "page install: the new tree is in place")
        # The first run of this profile: only the restart can have saved it.
        check(os.path.exists(f"{profile.config_dir}/.window-state.json"),
              "page install: the window state was saved before the restart")
    finally:
        if pid and os.path.exists(f"/proc/{pid}"):
            os.kill(pid, signal.SIGTERM)
        driver.close()
    wait_for(lambda: main_window() is None, 10)

    # From the menu: the offer accepted with "立即更新".
    bundle, old_inode = fresh_bundle(root, "menu", tree)
    proc = subprocess.Popen([f"{bundle}/bin/corvane"], env=env)
    try:
        check(wait_for(main_window, 15) is not None, "menu: window appears")
        menu_check_update()
        offer = dialog("发现新版本")
        check(offer is not None, "menu: the offer dialog '发现新版本' appears")
        if offer:
            answer(offer, "Return")
        check(wait_for(lambda: restarted_into(proc.pid, bundle, old_inode), 60) is not None,
              "menu install: the program restarts as the new tree's program, the old tree gone")
    finally:
        stop_process(proc)
    wait_for(lambda: main_window() is None, 10)

    # A forced update declined by closing the dialog ends the program with 0.
    settings("forced")
    bundle, old_inode = fresh_bundle(root, "forced", tree)
    proc = subprocess.Popen([f"{bundle}/bin/corvane"], env=env)
    try:
        check(wait_for(main_window, 15) is not None, "forced: window appears")
        menu_check_update()
        offer = dialog("需要更新后才能继续使用")
        check(offer is not None, "forced: the dialog '需要更新后才能继续使用' appears")
        if offer:
            answer(offer, "Escape")
        try:
            code = proc.wait(20)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"forced, declined: the program ends with 0 (got {code})")
        check(os.stat(f"{bundle}/bin/corvane").st_ino == old_inode, "forced, declined: the bundle is unchanged")
    finally:
        stop_process(proc)

    server.shutdown()
    profile.remove()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
