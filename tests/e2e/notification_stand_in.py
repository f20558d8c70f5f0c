#!/usr/bin/env python3
"""A stand-in desktop notification service (org.freedesktop.Notifications)
on the session bus, for the end-to-end tests: it appends each notification
shown to it as a JSON line to the file given as its argument, and on SIGUSR1
reports the last one as clicked (its "default" action). Needs Debian's
python3-gi, so it runs under /usr/bin/python3."""

import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

log_path = sys.argv[1]
state = {"last": 0, "connection": None}


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "corvane-tests", "1", "1.2")))
    elif method == "Notify":
        app, _replaces, _icon, summary, body, actions, _hints, _timeout = params.unpack()
        state["last"] += 1
        with open(log_path, "a") as f:
            f.write(json.dumps({"app": app, "summary": summary, "body": body, "actions": actions},
                               ensure_ascii=False) + "\n")
        invocation.return_value(GLib.Variant("(u)", (state["last"],)))
    else:
        invocation.return_value(None)


def click_last():
    if state["connection"] and state["last"]:
        state["connection"].emit_signal(None, PATH, NAME, "ActionInvoked",
                                        GLib.Variant("(us)", (state["last"], "default")))
    return GLib.SOURCE_CONTINUE


def on_bus(connection, _name):
    state["connection"] = connection
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object(PATH, info, on_call, None, None)


def on_name(_connection, _name):
    print("ready", flush=True)


def on_lost(_connection, _name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, click_last)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
loop = GLib.MainLoop()
loop.run()
