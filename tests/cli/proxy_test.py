#!/usr/bin/env python3
"""corvane-cli's requests under a desktop's proxy settings: a recording proxy
on loopback, GNOME's manual proxy settings with credentials and an ignored
domain (in a private keyfile), then the environment variables alone. The
update check goes through the proxy's tunnel with the server's certificate
checked as without one; an ignored name and loopback go direct; the proxy's
password is never printed. Usage: proxy_test.py PATH_TO_CORVANE_CLI"""

import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_proxy import RecordingProxy, desktop_environment, make_test_ca, set_desktop_proxy  # noqa: E402

# Any well-formed public key file, as base64: the check reads the manifest,
# it verifies nothing.
KEY = base64.b64encode(b"untrusted comment: minisign public key\n"
                       b"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n").decode()
PASSWORD = "pr0xy-s3cret"
failures = []
outputs = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def cli(env, *args):
    """corvane-cli's output lines as JSON values; its output is kept."""
    run = subprocess.run([sys.argv[1], *args], env=env, capture_output=True, text=True, timeout=60)
    outputs.append(run.stdout + run.stderr)
    return [json.loads(line) for line in run.stdout.splitlines()]


def serve_manifest(work):
    """The update manifest over https on 127.0.0.1; the server and the paths
    it was asked for."""
    asked = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked.append(self.path)
            body = json.dumps({"version": "1.0.0", "url": "https://updates.test/p", "signature": "s"}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{work}/server.pem", f"{work}/server.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, asked


def main():
    work = tempfile.mkdtemp(prefix="corvane-proxy-")
    proxy = RecordingProxy()
    try:
        ca = make_test_ca(work, ["updates.test", "api.direct.test"])
        server, asked = serve_manifest(work)
        port = server.server_address[1]
        manifest = f"https://updates.test:{port}/latest.json"
        ignored = f"https://api.direct.test:{port}/latest.json"
        proxy_shown = f"http://127.0.0.1:{proxy.port}"

        env = desktop_environment(os.environ, f"{work}/config")
        # Loopback is left out of ignore-hosts: it goes direct all the same.
        set_desktop_proxy(env, proxy.port, ["*.direct.test"], user="corvane", password=PASSWORD)

        routes = cli(env, "proxy", "http://workspace.test/", manifest, ignored, "http://127.0.0.1:9/",
                     "http://localhost:9/")
        check(routes == [{"url": "http://workspace.test/", "proxy": proxy_shown},
                         {"url": manifest, "proxy": proxy_shown},
                         {"url": ignored, "proxy": "direct"},
                         {"url": "http://127.0.0.1:9/", "proxy": "direct"},
                         {"url": "http://localhost:9/", "proxy": "direct"}],
              f"proxy: the desktop's proxy, ignore-hosts and loopback direct: {routes}")

        through = cli(env, "update-check", manifest, "1.0.0", "--key", KEY, "--ca", ca,
                      "--id-file", f"{work}/id")
        check(through and through[0].get("status") == "none", f"the update check through the proxy: {through}")
        check(f"CONNECT updates.test:{port} HTTP/1.1" in proxy.lines() and asked == ["/latest.json"],
              f"it went through the proxy's tunnel to the server: {proxy.lines()} {asked}")
        connect = proxy.headers("CONNECT updates.test") or []
        check(any(h.lower().startswith("proxy-authorization: basic ") for h in connect),
              f"with the desktop's proxy credentials: {connect}")

        untrusted = cli(env, "update-check", manifest, "1.0.0", "--key", KEY, "--id-file", f"{work}/id")
        text = untrusted[0].get("error", "") if untrusted else ""
        check(text.startswith("检查更新失败：服务器证书未通过验证：签发者未知") and f"经由代理 {proxy_shown}" in text,
              f"through the tunnel the certificate is checked as ever: {text}")
        check(asked == ["/latest.json"], "the untrusted server got no request")

        lines_before = proxy.lines()
        direct = cli(env, "update-check", ignored, "1.0.0", "--key", KEY, "--ca", ca, "--id-file", f"{work}/id")
        text = direct[0].get("error", "") if direct else ""
        check(text.startswith("检查更新失败：找不到服务器的域名") and "经由代理" not in text,
              f"an ignored name goes direct (and resolves nowhere here): {text}")
        check(proxy.lines() == lines_before, "the proxy never saw the ignored name")

        # No desktop settings: the proxy environment variables, as GIO reads them.
        plain = {k: v for k, v in env.items() if k not in ("XDG_CURRENT_DESKTOP", "GSETTINGS_BACKEND")}
        plain.update(https_proxy=proxy_shown, no_proxy=".direct.test")
        routes = cli(plain, "proxy", manifest, ignored)
        check(routes == [{"url": manifest, "proxy": proxy_shown}, {"url": ignored, "proxy": "direct"}],
              f"proxy: the environment variables without desktop settings: {routes}")
        through = cli(plain, "update-check", manifest, "1.0.0", "--key", KEY, "--ca", ca, "--id-file", f"{work}/id")
        check(through and through[0].get("status") == "none" and len(asked) == 2,
              f"the update check through the environment's proxy: {through}")

        check(not any(PASSWORD in out for out in outputs), "the proxy's password is never printed")
        server.shutdown()
    finally:
        proxy.close()
        if failures:
            print(f"kept {work} for inspection")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
