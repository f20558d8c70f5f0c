#!/usr/bin/env python3
"""Connects to HOST:PORT over TLS with GIO's default settings (the system
trust store through glib-networking, as the web view's network process does)
and exits 0 when the handshake accepts the server's certificate."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

host, port = sys.argv[1], int(sys.argv[2])
client = Gio.SocketClient.new()
client.set_tls(True)
try:
    client.connect_to_host(f"{host}:{port}", port, None).close(None)
except GLib.Error as error:
    print(error.message, file=sys.stderr)
    sys.exit(1)
