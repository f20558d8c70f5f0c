#!/usr/bin/env python3
"""A stand-in NetworkManager (org.freedesktop.NetworkManager) for the
end-to-end tests, on whatever bus DBUS_SESSION_BUS_ADDRESS names: the
program is pointed at it as its system bus and told to ask it for the
network's state (GIO_USE_NETWORK_MONITOR=networkmanager). It starts
disconnected and reports full connectivity on SIGUSR1. Prints "ready" once
it owns its name. Needs Debian's python3-gi, so it runs under /usr/bin/python3."""

import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
INTERFACE = f"""
<node>
  <interface name="{NAME}">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <signal name="PropertiesChanged"><arg type="a{{sv}}"/></signal>
  </interface>
</node>
"""
DISCONNECTED = {"State": 20, "Connectivity": 1}
CONNECTED = {"State": 70, "Connectivity": 4}

state = {"values": dict(DISCONNECTED), "connection": None}


def get_property(_connection, _sender, _path, _interface, name):
    return GLib.Variant("u", state["values"][name])


def connect():
    state["values"] = dict(CONNECTED)
    changed = {name: GLib.Variant("u", value) for name, value in CONNECTED.items()}
    connection = state["connection"]
    if connection:
        # The standard signal refreshes a client's copy of the values; the
        # monitor reads them again on the manager's own signal.
        connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                               GLib.Variant("(sa{sv}as)", (NAME, changed, [])))
        connection.emit_signal(None, PATH, NAME, "PropertiesChanged", GLib.Variant("(a{sv})", (changed,)))
    return GLib.SOURCE_CONTINUE


def on_bus(connection, _name):
    state["connection"] = connection
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object(PATH, info, None, get_property, None)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: print("ready", flush=True), lambda *_: sys.exit(1))
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, connect)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
loop = GLib.MainLoop()
loop.run()
