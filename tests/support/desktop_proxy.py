"""A desktop's proxy set-up for tests: a recording HTTP proxy on loopback
(plain requests in absolute form and CONNECT tunnels), the desktop's proxy
settings written with gsettings into a private keyfile, and a test CA with
server certificates for names that resolve nowhere. Standard library only;
gsettings (libglib2.0-bin) and openssl must be installed.

The proxy sends every request to 127.0.0.1 on the port asked for: test
servers listen there under names such as "workspace.test" that nothing else
can resolve, so a request that arrives at all came through the proxy."""

import os
import select
import socket
import socketserver
import subprocess
import threading


class _ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            header = self.rfile.readline(65536).decode("latin-1")
            if header in ("\r\n", "\n", ""):
                break
            headers.append(header.rstrip("\r\n"))
        if not line:
            return
        method, target = line.split(" ")[:2]
        self.server.recorder.record(line, headers)
        if method == "CONNECT":
            self.tunnel(target)
        else:
            self.forward(method, target, headers)

    def upstream(self, host_port):
        port = int(host_port.rsplit(":", 1)[1])
        return socket.create_connection(("127.0.0.1", port), timeout=30)

    def tunnel(self, target):
        try:
            upstream = self.upstream(target)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        # Bytes the reader already holds would be lost to select(); a client
        # waits for the answer above before it sends any.
        with upstream:
            pipe(self.connection, upstream)

    def forward(self, method, target, headers):
        # "http://host:port/path": the request goes on in origin form.
        rest = target.split("://", 1)[1]
        authority, _, path = rest.partition("/")
        if ":" not in authority:
            authority += ":80"
        kept = [h for h in headers if not h.lower().startswith(("proxy-", "connection:"))]
        length = next((int(h.split(":", 1)[1]) for h in headers if h.lower().startswith("content-length:")), 0)
        body = self.rfile.read(length) if length else b""
        try:
            upstream = self.upstream(authority)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        head = f"{method} /{path} HTTP/1.1\r\n" + "".join(h + "\r\n" for h in kept) + "Connection: close\r\n\r\n"
        with upstream:
            upstream.sendall(head.encode("latin-1") + body)
            # The answer as it comes, to the end of the server's connection.
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                self.wfile.write(data)
                self.wfile.flush()


def pipe(a, b):
    while True:
        ready, _, _ = select.select([a, b], [], [], 60)
        if not ready:
            return
        for source in ready:
            data = source.recv(65536)
            if not data:
                return
            (b if source is a else a).sendall(data)


class RecordingProxy:
    """The proxy on 127.0.0.1, in threads. `lines()` are the request lines
    it received ("GET http://workspace.test:8000/ HTTP/1.1", "CONNECT
    updates.test:8443 HTTP/1.1"), `requests()` them with their header lines;
    `headers(line_part)` the header lines of the first request whose line
    holds `line_part`."""

    def __init__(self):
        self._lock = threading.Lock()
        self._seen = []
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), _ProxyHandler)
        server.daemon_threads = True
        server.recorder = self
        self.server = server
        self.port = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def record(self, line, headers):
        with self._lock:
            self._seen.append((line, headers))

    def lines(self):
        with self._lock:
            return [line for line, _ in self._seen]

    def requests(self):
        """(request line, header lines) of every request, in order."""
        with self._lock:
            return list(self._seen)

    def headers(self, line_part):
        with self._lock:
            return next((h for line, h in self._seen if line_part in line), None)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# Environment variables that would give a proxy besides the desktop's.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")


def desktop_environment(base_env, config_home):
    """`base_env` as a GNOME session whose settings live in a keyfile under
    `config_home`, with no proxy environment variables."""
    env = {k: v for k, v in base_env.items() if k.lower() not in PROXY_VARIABLES}
    env.update(XDG_CONFIG_HOME=config_home, GSETTINGS_BACKEND="keyfile", XDG_CURRENT_DESKTOP="GNOME")
    return env


def set_desktop_proxy(env, proxy_port, ignore_hosts, user=None, password=None):
    """Manual proxy settings as a desktop keeps them: the recording proxy as
    the HTTP proxy, which https addresses use too while no HTTPS proxy of
    their own is set (and with it the credentials, when `user` is given);
    `ignore_hosts` going direct."""
    settings = [
        ("org.gnome.system.proxy", "mode", "manual"),
        ("org.gnome.system.proxy", "ignore-hosts", "[" + ", ".join(f"'{h}'" for h in ignore_hosts) + "]"),
        ("org.gnome.system.proxy.http", "host", "127.0.0.1"),
        ("org.gnome.system.proxy.http", "port", str(proxy_port)),
    ]
    if user is not None:
        settings += [("org.gnome.system.proxy.http", "use-authentication", "true"),
                     ("org.gnome.system.proxy.http", "authentication-user", user),
                     ("org.gnome.system.proxy.http", "authentication-password", password)]
    for schema, key, value in settings:
        subprocess.run(["gsettings", "set", schema, key, value], env=env, check=True)


def make_test_ca(directory, names):
    """A CA (ca.pem) and a server certificate (server.pem, server.key) for
    the DNS `names`, made with openssl in `directory`."""
    def run(*command):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = directory
    with open(f"{d}/server.ext", "w") as f:
        f.write("subjectAltName=" + ",".join(f"DNS:{n}" for n in names) +
                "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2",
        "-subj", "/CN=Proxy test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", *ec, "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", f"/CN={names[0]}")
    run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
        "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "2", "-extfile", f"{d}/server.ext")
    return os.path.join(d, "ca.pem")
