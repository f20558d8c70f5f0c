#!/usr/bin/env python3
"""End-to-end test of how the real program confines the web processes that
run its pages, read from /proc while it shows a server's page:

- run as an ordinary user (when the test runs as root: uid 1000 in a user
  namespace of the test's own, as bubblewrap makes one), every web process
  has user, mount, network, process and host-name namespaces other than the
  program's, Seccomp 2, NoNewPrivs 1 and no capabilities; none of the
  user's files (a private key, settings.json, the cookie store, the log, the
  keyring's files) and not the session bus's socket are in its view of the
  file system, and the bus it has is a filtering proxy on which the secret
  service does not exist; a page of another site gets a web process of its
  own;
- run as root, the program shows only its own pages (the hub), asks the
  server for nothing and says why in the hub and the log, unless the policy
  allows it;
  then the web process is still filtered and in namespaces of its own, but
  keeps root's user namespace and capabilities;
- where no user namespace can be made (a user namespace that allows no
  more), the same: its own pages only, unless the policy allows it, and then
  an unconfined web process.
The parts that need a user namespace of the test's own are skipped, saying
so, on a machine that cannot make one. Needs DISPLAY and a session bus
(run.sh); starts everything else itself."""

import os
import shutil
import subprocess
import sys
import tempfile

from harness import (PrivateKeyring, Profile, WebDriver, check, command_name, descendants, finish, main_window,
                     press, program_options, serve, stop_process, wait_for, web_processes)

HUB = "corvane://localhost/index.html?shell=1"
NAMESPACES = ("user", "mnt", "net", "pid", "uts")


def status_of(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                values[name] = value.strip()
    except OSError:
        pass
    return values


def namespace(pid, kind):
    try:
        return os.readlink(f"/proc/{pid}/ns/{kind}")
    except OSError:
        return None


def environment_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            pairs = f.read().split(b"\0")
    except OSError:
        return {}
    return dict(p.decode(errors="replace").split("=", 1) for p in pairs if b"=" in p)


def user_namespaces_possible():
    """Whether the test can make a user namespace of its own (and one inside
    it, as the engine's bubblewrap does)."""
    trial = subprocess.run(["bwrap", "--unshare-user", "--uid", "1000", "--gid", "1000", "--dev-bind", "/", "/",
                            "--", "bwrap", "--unshare-pid", "--ro-bind", "/", "/", "--", "/bin/true"],
                           capture_output=True)
    return trial.returncode == 0


def as_ordinary_user(folder, binary, user_namespaces=True):
    """A start script for WebDriver: the program as uid 1000 in a user
    namespace of its own (mapped to the test's user outside, so the display,
    the bus and the profile stay reachable); without `user_namespaces`, a
    namespace in which no further one can be made, as on a machine that
    allows none."""
    path = f"{folder}/as-user{'' if user_namespaces else '-without-userns'}.sh"
    extra = "" if user_namespaces else "--disable-userns "
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nexec bwrap --unshare-user --uid 1000 --gid 1000 {extra}--dev-bind / / -- '
                f'"{binary}" "$@"\n')
    os.chmod(path, 0o755)
    return path


class Run:
    """One start of the program on its own profile, policy and keyring,
    configured to open the server `server_url` first (or the hub)."""

    def __init__(self, opts, server_url, policy, startup_mode="web", binary=None):
        self.profile = Profile(opts.bundle_id, policy=policy)
        self.keyring = PrivateKeyring(self.profile)
        self.profile.write_settings({"server_url": server_url, "startup_mode": startup_mode,
                                     "web_entry_path": "/home"})
        self.driver = WebDriver.launch(self.profile.env, f"{self.profile.root}/webdriver.log")
        self.driver.start(binary or opts.binary)
        check(wait_for(main_window, 20) is not None, "the window appears")

    def program(self):
        found = [p for p in descendants(self.driver.process.pid) if command_name(p) == "corvane"]
        return found[0] if found else None

    def log(self):
        try:
            with open(f"{self.profile.log_dir}/corvane.log") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        self.driver.close()
        self.keyring.close()
        self.profile.remove()


def user_files(run):
    """The files of the user's a page must never reach, made where missing."""
    profile = run.profile
    key = f"{profile.root}/.ssh/id_rsa"
    os.makedirs(os.path.dirname(key), mode=0o700, exist_ok=True)
    with open(key, "w") as f:
        f.write("-----BEGIN OPENSSH PRIVATE KEY-----\n")
    keyrings = f"{profile.root}/keyring/data/keyrings"
    return [key, profile.settings_path, f"{profile.website_data_dir}/cookies.sqlite",
            f"{profile.log_dir}/corvane.log", keyrings]


def bus_socket(address):
    for part in address.split(";")[0].split(":", 1)[-1].split(","):
        if part.startswith("path="):
            return part[len("path="):]
    return None


def gdbus_call(address, *args):
    out = subprocess.run(["gdbus", "call", "--address", address, *args], capture_output=True, text=True, timeout=20)
    return out.returncode, (out.stdout + out.stderr).strip()


def secret_service_visible(address):
    """Whether the secret service's name has an owner, seen over `address`,
    and whether a call to it gets through."""
    _, owner = gdbus_call(address, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets")
    rc, _ = gdbus_call(address, "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
                       "--method", "org.freedesktop.DBus.Peer.Ping")
    return "true" in owner, rc == 0


def describe(pid):
    status = status_of(pid)
    return (f"pid {pid}: Seccomp {status.get('Seccomp')}, NoNewPrivs {status.get('NoNewPrivs')}, "
            f"CapEff {status.get('CapEff')}, " + ", ".join(f"{k} {namespace(pid, k)}" for k in NAMESPACES))


def check_home_hidden(run, web, what):
    files = user_files(run)
    for path in files:
        check(os.path.exists(path) or path.endswith("keyrings"), f"{path} is there for the program")
        check(not os.path.lexists(f"/proc/{web}/root{path}"), f"{what}: the web process does not see {path}")
    shown = []
    for top, dirs, names in os.walk(f"/proc/{web}/root{run.profile.root}"):
        shown += [os.path.join(top, n)[len(f"/proc/{web}/root"):] for n in dirs + names]
    print(f"note {what}: of the profile the web process sees {sorted(shown)[:12]}", flush=True)


def test_ordinary_user(opts, wrapper):
    """Fully confined: no policy needed."""
    served = []
    server, address = serve("127.0.0.1", served=served)
    server_url = address.rstrip("/")
    page = f"{server_url}/home"
    run = Run(opts, server_url, policy={}, binary=wrapper)
    try:
        driver = run.driver
        check(wait_for(lambda: driver.url() == page, 20) is not None, f"{page} is shown")
        ui = wait_for(run.program, 10)
        webs = wait_for(lambda: web_processes(ui) if ui else None, 20) or []
        if not check(bool(webs), f"the page's web process is there: {webs}"):
            return
        web = webs[0]
        print(f"note the program: {describe(ui)}", flush=True)
        print(f"note the web process: {describe(web)}", flush=True)

        status = status_of(web)
        check(status.get("Seccomp") == "2", f"system calls are filtered (Seccomp {status.get('Seccomp')})")
        check(status.get("NoNewPrivs") == "1", "no new privileges")
        check(int(status.get("CapEff", "1"), 16) == 0, f"no capabilities (CapEff {status.get('CapEff')})")
        for kind in NAMESPACES:
            check(namespace(web, kind) is not None and namespace(web, kind) != namespace(ui, kind),
                  f"a {kind} namespace of its own")
        check_home_hidden(run, web, "as an ordinary user")

        # The session bus: only through the engine's filtering proxy.
        real = run.profile.env["DBUS_SESSION_BUS_ADDRESS"]
        given = environment_of(web).get("DBUS_SESSION_BUS_ADDRESS", "")
        check(given != "" and given != real, f"the web process has a bus address of its own ({given})")
        real_socket = bus_socket(real)
        check(real_socket is not None and not os.path.lexists(f"/proc/{web}/root{real_socket}"),
              f"the session bus's socket {real_socket} is not in the web process's view")
        check(secret_service_visible(real) == (True, True), "on the session bus itself the secret service answers")
        proxy = bus_socket(given)
        if check(proxy is not None and os.path.exists(f"/proc/{web}/root{proxy}"), "the proxy's socket is there"):
            via_proxy = f"unix:path=/proc/{web}/root{proxy}"
            check(secret_service_visible(via_proxy) == (False, False),
                  "through the web process's bus the secret service has no owner and takes no call")

    finally:
        run.close()
        server.shutdown()


def test_process_per_site(opts, binary, confined=True):
    """Without WebDriver (the engine keeps one process while an automation
    session is active): the menu takes the window from the server's page to
    the hub, another site, and back."""
    served = []
    server, address = serve("127.0.0.1", served=served)
    profile = Profile(opts.bundle_id)
    keyring = PrivateKeyring(profile)
    profile.write_settings({"server_url": address.rstrip("/"), "startup_mode": "web", "web_entry_path": "/home"})
    program = subprocess.Popen([binary], env=profile.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(wait_for(lambda: "/home" in served, 20) is not None, "the server's page opens")
        first = wait_for(lambda: web_processes(program.pid), 20) or []
        window = wait_for(main_window, 20)
        if not check(bool(first) and window is not None, f"the window and its web process are there: {first}"):
            return
        # The menu answers keys once the window has the pointer.
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300"])
        press("F10", "Down", "Down", "Return")  # 桌面壳（设置）
        swapped = wait_for(lambda: [p for p in web_processes(program.pid) if p not in first], 20) or []
        check(bool(swapped), f"the hub, another site, gets a web process of its own: {first}, then also {swapped}")
        for web in swapped if confined else []:
            check(status_of(web).get("Seccomp") == "2", f"the new web process {web} is filtered too")
        press("F10", "Down", "Return")  # 打开完整应用
        check(wait_for(lambda: served.count("/home") >= 2, 20) is not None, "the menu opens the server's page again")
    finally:
        stop_process(program)
        keyring.close()
        profile.remove()
        server.shutdown()


def test_refused(opts, what, binary, reasons):
    """Without the policy's leave: only the program's own pages."""
    served = []
    server, address = serve("127.0.0.1", served=served)
    run = Run(opts, address.rstrip("/"), policy={}, binary=binary)
    try:
        driver = run.driver
        check(wait_for(lambda: driver.url() == HUB, 20) is not None,
              f"{what}: the hub shows instead of the web application ({driver.url()})")
        log = wait_for(lambda: run.log() if "没有打开" in run.log() else None, 10) or run.log()
        check("只显示本程序自带的页面" in log and any(r in log for r in reasons), f"{what}: the log says why")
        check("没有打开 http://127.0.0.1:" in log, f"{what}: the log names the page not opened")
        notice = wait_for(lambda: driver.poll("const n = document.getElementById('sandbox-notice');"
                                              "return n && n.textContent;"), 10) or ""
        check(notice.startswith("网页进程没有完整的沙箱保护：") and "只显示自带的页面" in notice,
              f"{what}: the hub says why: {notice}")
        # The hub still works: its commands answer.
        check(driver.invoke("get_settings").get("ok") is True, f"{what}: the hub's commands answer")
        check(served == [], f"{what}: the server was asked for nothing: {served}")
    finally:
        run.close()
        server.shutdown()


def test_allowed(opts, what, binary, confined):
    """With the policy's leave: the server's page, and the log says how
    little protects it. Returns the web process's facts."""
    served = []
    server, address = serve("127.0.0.1", served=served)
    page = address.rstrip("/") + "/home"
    run = Run(opts, address.rstrip("/"), policy={"allow_unconfined_web_process": True}, binary=binary)
    try:
        driver = run.driver
        check(wait_for(lambda: driver.url() == page, 20) is not None, f"{what}: the web application opens")
        check("没有完整的沙箱保护" in run.log(), f"{what}: the log says the pages are not fully confined")
        ui = run.program()
        webs = wait_for(lambda: web_processes(ui) if ui else None, 20) or []
        if not check(bool(webs), f"{what}: a web process is there"):
            return
        web = webs[-1]
        print(f"note {what}, the program: {describe(ui)}", flush=True)
        print(f"note {what}, the web process: {describe(web)}", flush=True)
        status = status_of(web)
        if confined:
            check(status.get("Seccomp") == "2" and status.get("NoNewPrivs") == "1",
                  f"{what}: system calls are still filtered")
            for kind in ("mnt", "net", "pid"):
                check(namespace(web, kind) != namespace(ui, kind), f"{what}: a {kind} namespace of its own")
            check_home_hidden(run, web, what)
        else:
            check(status.get("Seccomp") == "0" and namespace(web, "mnt") == namespace(ui, "mnt"),
                  f"{what}: the web process runs unconfined, as the log said")
    finally:
        run.close()
        server.shutdown()


def main():
    opts = program_options()
    root = os.geteuid() == 0
    folder = tempfile.mkdtemp(prefix="corvane-sandbox-")
    try:
        if user_namespaces_possible():
            ordinary = as_ordinary_user(folder, opts.binary)
            test_ordinary_user(opts, ordinary)
            test_process_per_site(opts, ordinary)
            without = as_ordinary_user(folder, opts.binary, user_namespaces=False)
            test_refused(opts, "without user namespaces", without, ("命名空间",))
            test_allowed(opts, "without user namespaces", without, confined=False)
        else:
            print("skip: this machine cannot make a user namespace, so the engine's sandbox cannot confine pages "
                  "of an ordinary user here; what the program does then is checked instead", flush=True)
            if not root:
                test_refused(opts, "on this machine", opts.binary, ("命名空间",))
                test_allowed(opts, "on this machine", opts.binary, confined=False)
            test_process_per_site(opts, opts.binary, confined=root)
        if root:
            # Root makes the engine's namespaces without a user namespace;
            # where even that fails, the refusal names the namespaces.
            test_refused(opts, "as root", opts.binary, ("root", "命名空间"))
            test_allowed(opts, "as root", opts.binary, confined=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
