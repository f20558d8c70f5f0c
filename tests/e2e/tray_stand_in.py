#!/usr/bin/env python3
"""A stand-in tray for the end-to-end tests, on the session bus: a
StatusNotifierWatcher that also plays the tray host, and a listener for the
launcher-entry signal. Each thing it learns is one JSON line on standard
output: "registered" (an item's service), "unregistered" (its service left
the bus), "item" (its properties), "menu" (the labels of its menu, and each
entry's properties), "launcher" (a launcher-entry update); item and menu
reports name the item's service. Commands on standard input, one a line:
"activate" clicks the icon, "click LABEL" the menu item with that label,
"click-id N" the menu item with dbusmenu id N; each goes to the first item
registered, or to another one as "@SERVICE COMMAND", and answers
{"event": "done"}, with the item's D-Bus error if it gave one. Needs Debian's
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

state = {"bus": None, "items": []}


def say(event, **fields):
    print(json.dumps({"event": event, **fields}, ensure_ascii=False), flush=True)


def call(bus_name, path, interface, method, args, reply):
    return state["bus"].call_sync(bus_name, path, interface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()


def find_item(service=None, sender=None, path=None, menu_path=None):
    for item in state["items"]:
        if ((service is None or item["service"] == service) and (sender is None or item["owner"] == sender)
                and (path is None or item["path"] == path) and (menu_path is None or item["menu_path"] == menu_path)):
            return item
    return None


def pixmaps(value):
    return [[width, height, bytes(data).hex()] for width, height, data in value or []]


def report_item(item):
    (props,) = call(item["bus_name"], item["path"], "org.freedesktop.DBus.Properties", "GetAll",
                    GLib.Variant("(s)", (ITEM,)), "(a{sv})")
    item["menu_path"] = props.get("Menu")
    tooltip = props.get("ToolTip")
    if tooltip:
        tooltip = [tooltip[0], pixmaps(tooltip[1]), tooltip[2], tooltip[3]]
    say("item", service=item["service"], IconPixmap=pixmaps(props.get("IconPixmap")), ToolTip=tooltip,
        **{key: props.get(key) for key in ("Id", "Title", "Status", "IconName", "Menu", "ItemIsMenu")})


def report_menu(item):
    _revision, (_root, root_props, children) = call(
        item["bus_name"], item["menu_path"], MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
        "(u(ia{sv}av))")
    items = []
    item["labels"] = {}
    for child_id, props, _grandchildren in children:
        if props.get("type") == "separator":
            items.append("-")
        else:
            items.append(props.get("label"))
            item["labels"][props.get("label")] = child_id
    say("menu", service=item["service"], items=items, root=root_props, entries=[props for _, props, _ in children])


def read_back(item, *reports):
    """Runs the reports of `item`; as a host does, an item that no longer
    answers (it went between its registration, or a signal, and the read)
    leaves the tray."""
    try:
        for report in reports:
            report(item)
    except GLib.Error:
        if item in state["items"]:
            state["items"].remove(item)
            say("unregistered", service=item["service"])


def on_vanished(_connection, name):
    for item in [item for item in state["items"] if name in (item["service"], item["bus_name"])]:
        state["items"].remove(item)
        say("unregistered", service=item["service"])


def on_watcher_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        bus_name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        (owner,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                        GLib.Variant("(s)", (bus_name,)), "(s)")
        old = find_item(service=service)
        if old:
            state["items"].remove(old)
        item = {"service": service, "bus_name": bus_name, "path": item_path, "owner": owner,
                "menu_path": None, "labels": {}}
        state["items"].append(item)
        invocation.return_value(None)
        say("registered", service=service, sender=sender)
        Gio.bus_watch_name_on_connection(connection, bus_name, Gio.BusNameWatcherFlags.NONE, None, on_vanished)
        # Read back as a tray host would, once the call has been answered.
        GLib.idle_add(lambda: (read_back(item, report_item, report_menu), False)[-1])
    else:
        invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [item["service"] for item in state["items"]])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_item_signal(connection, sender, path, interface, signal, params):
    # Icons registered by their path share one connection: told apart by it.
    item = find_item(sender=sender, path=path) or find_item(sender=sender, menu_path=path)
    if not item or item["menu_path"] is None:
        return
    if interface == ITEM and signal in ("NewToolTip", "NewStatus", "NewTitle", "NewIcon"):
        read_back(item, report_item)
    elif interface == MENU and signal == "LayoutUpdated":
        read_back(item, report_menu)


def on_launcher(connection, sender, path, interface, signal, params):
    app_uri, props = params.unpack()
    say("launcher", app_uri=app_uri, count=props.get("count"), count_visible=props.get("count-visible"))


def on_command(channel, _condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    command = line.strip()
    item = state["items"][0] if state["items"] else None
    if command.startswith("@"):
        service, _, command = command[1:].partition(" ")
        item = find_item(service=service)
    bus_name, path, menu_path = (item["bus_name"], item["path"], item["menu_path"]) if item else (None, None, None)
    error = None
    try:
        if command == "activate":
            call(bus_name, path, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)), "()")
        elif command.startswith("click "):
            item_id = item["labels"].get(command[len("click "):], -1)
            call(bus_name, menu_path, MENU, "Event",
                 GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")
        elif command.startswith("clicks "):
            # One call clicking the first item `n` times, as no host would.
            events = [(1, "clicked", GLib.Variant("i", 0), 0)] * int(command.split()[1])
            call(bus_name, menu_path, MENU, "EventGroup", GLib.Variant("(a(isvu))", (events,)), "(ai)")
        elif command.startswith("click-id "):
            call(bus_name, menu_path, MENU, "Event",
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
    connection.signal_subscribe(None, MENU, "LayoutUpdated", None, None, Gio.DBusSignalFlags.NONE, on_item_signal)


def on_name(_connection, _name):
    say("ready")


def on_lost(_connection, _name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
loop = GLib.MainLoop()
loop.run()
