#!/usr/bin/env python3
"""A stand-in tray for the end-to-end tests, on the session bus: a
StatusNotifierWatcher that also plays the tray host, and a listener for the
launcher-entry signal. Each thing it learns is one JSON line on standard
output: "registered" (the item's service), "item" (its properties), "menu"
(the labels of its menu), "launcher" (a launcher-entry update). Commands on
standard input, one a line: "activate" clicks the icon, "click LABEL" the
menu item with that label, "click-id N" the menu item with dbusmenu id N;
each answers {"event": "done"}, with the item's D-Bus error if it gave one. Needs Debian's
python3-gi, so it runs under /usr/bin/python3."""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""
NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

state = {"bus": None, "item": None, "menu_path": None, "labels": {}}


def say(event, **fields):
    print(json.dumps({"event": event, **fields}, ensure_ascii=False), flush=True)


def call(bus_name, path, interface, method, args, reply):
    return state["bus"].call_sync(bus_name, path, interface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()


def report_item():
    bus_name, path = state["item"]
    (props,) = call(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)),
                    "(a{sv})")
    state["menu_path"] = props.get("Menu")
    say("item", **{key: props.get(key) for key in ("Id", "Title", "Status", "IconName", "Menu", "ToolTip")})


def report_menu():
    bus_name, _ = state["item"]
    _revision, (_root, root_props, children) = call(
        bus_name, state["menu_path"], MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    items = []
    for child_id, props, _grandchildren in children:
        if props.get("type") == "separator":
            items.append("-")
        else:
            items.append(props.get("label"))
            state["labels"][props.get("label")] = child_id
    say("menu", items=items, root=root_props)


def on_watcher_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        if service.startswith("/"):
            state["item"] = (sender, service)
        else:
            state["item"] = (service, "/StatusNotifierItem")
        invocation.return_value(None)
        say("registered", service=service, sender=sender)
        # Read back as a tray host would, once the call has been answered.
        GLib.idle_add(lambda: (report_item(), report_menu(), False)[-1])
    else:
        invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [state["item"][0]] if state["item"] else [])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_item_signal(connection, sender, path, interface, signal, params):
    if state["item"] and signal in ("NewToolTip", "NewStatus", "NewTitle"):
        report_item()


def on_launcher(connection, sender, path, interface, signal, params):
    app_uri, props = params.unpack()
    say("launcher", app_uri=app_uri, count=props.get("count"), count_visible=props.get("count-visible"))


def on_command(channel, _condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    command = line.strip()
    bus_name, path = state["item"] or (None, None)
    error = None
    try:
        if command == "activate":
            call(bus_name, path, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)), "()")
        elif command.startswith("click "):
            item_id = state["labels"].get(command[len("click "):], -1)
            call(bus_name, state["menu_path"], MENU, "Event",
                 GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")
        elif command.startswith("click-id "):
            call(bus_name, state["menu_path"], MENU, "Event",
                 GLib.Variant("(isvu)", (int(command.split()[1]), "clicked", GLib.Variant("i", 0), 0)), "()")
    except GLib.Error as failure:
        error = failure.message
    say("done", command=command, error=error)
    return True


def on_bus(connection, _name):
    state["bus"] = connection
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
    connection.register_object(PATH, info, on_watcher_call, on_watcher_property, None)
    connection.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                Gio.DBusSignalFlags.NONE, on_launcher)
    connection.signal_subscribe(None, ITEM, None, None, None, Gio.DBusSignalFlags.NONE, on_item_signal)


def on_name(_connection, _name):
    say("ready")


def on_lost(_connection, _name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
loop = GLib.MainLoop()
loop.run()
