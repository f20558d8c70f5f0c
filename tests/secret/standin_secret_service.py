#!/usr/bin/python3
"""A stand-in secret service on the session bus, for the vault's tests.

It serves just the part of the freedesktop Secret Service that libsecret uses
for the program's calls: plain sessions, searching, reading, writing and
deleting items of one default collection, unlocking through a prompt, and
creating the default collection through a prompt where there is none.

    standin_secret_service.py --mode MODE --items FILE --log FILE
                              [--delay S] [--prompt-answer S]

MODE
  open     the collection is unlocked
  locked   the collection is locked; an unlock prompt unlocks it
  dismiss  the collection is locked; the user dismisses every unlock prompt
  slow     unlocked, but every method answers only after --delay seconds
  no-default          no collection at all (the items are not kept); a
                      prompt to create one creates it, unlocked and default
  no-default-dismiss  no collection; the user dismisses every create prompt

FILE (--items) holds the items to start with, as JSON:
  [{"attributes": {"service": "...", "account": "..."}, "secret": "..."}]
An unlock prompt is answered --prompt-answer seconds after it is shown.
Every method call is appended to the --log file, one name a line, so a test
can tell whether a prompt was ever shown.
"""

import argparse
import json
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
ALIAS = ROOT + "/aliases/default"
SESSION = ROOT + "/session/plain"
NO_PROMPT = "/"
ERROR_LOCKED = "org.freedesktop.Secret.Error.IsLocked"
ERROR_NO_OBJECT = "org.freedesktop.Secret.Error.NoSuchObject"

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="CreateCollection">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="alias" type="s" direction="in"/>
      <arg name="collection" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/>
      <arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret">
      <arg name="session" type="o" direction="in"/><arg name="secret" type="(oayays)" direction="out"/>
    </method>
    <method name="SetSecret"><arg name="secret" type="(oayays)" direction="in"/></method>
    <method name="Delete"><arg name="prompt" type="o" direction="out"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window_id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed">
      <arg name="dismissed" type="b"/><arg name="result" type="v"/>
    </signal>
  </interface>
</node>""")
SERVICE_IFACE, COLLECTION_IFACE, ITEM_IFACE, PROMPT_IFACE = INTERFACES.interfaces


class Error(Exception):
    def __init__(self, name, message):
        super().__init__(message)
        self.name = name


class StandIn:
    def __init__(self, mode, items, log, delay, prompt_answer):
        self.mode = mode
        self.delay = delay
        self.prompt_answer = prompt_answer
        self.log = log
        self.locked = mode in ("locked", "dismiss")
        self.has_collection = not mode.startswith("no-default")
        self.items = {}  # path -> {"attributes", "label", "secret" (bytes)}
        self.next_item = 1
        self.next_prompt = 1
        self.prompts = {}  # path -> what it asks: "unlock" or "create"
        self.connection = None
        for item in items if self.has_collection else []:
            self.add_item(item["attributes"], item.get("label", ""), item["secret"].encode())

    # --- objects -------------------------------------------------------------

    def register(self, path, interface):
        self.connection.register_object(path, interface, self.on_call, self.on_property, None)

    def add_item(self, attributes, label, secret):
        path = "%s/%d" % (COLLECTION, self.next_item)
        self.next_item += 1
        self.items[path] = {"attributes": dict(attributes), "label": label, "secret": secret}
        if self.connection:
            self.register(path, ITEM_IFACE)
        return path

    def publish(self, connection):
        self.connection = connection
        self.register(ROOT, SERVICE_IFACE)
        if self.has_collection:
            self.publish_collection()
        for path in self.items:
            self.register(path, ITEM_IFACE)

    def publish_collection(self):
        self.register(COLLECTION, COLLECTION_IFACE)
        self.register(ALIAS, COLLECTION_IFACE)

    def new_prompt(self, purpose):
        prompt = "%s/prompt/%d" % (ROOT, self.next_prompt)
        self.next_prompt += 1
        self.register(prompt, PROMPT_IFACE)
        self.prompts[prompt] = purpose
        return prompt

    def item(self, path):
        if path not in self.items:
            raise Error(ERROR_NO_OBJECT, "No such item")
        return self.items[path]

    def require_unlocked(self):
        if self.locked:
            raise Error(ERROR_LOCKED, "The collection is locked")

    @staticmethod
    def secret(value):
        return (SESSION, b"", value, "text/plain")

    # --- D-Bus ---------------------------------------------------------------

    def on_property(self, connection, sender, path, interface, name):
        if interface == SERVICE_IFACE.name:
            return GLib.Variant("ao", [COLLECTION] if self.has_collection else [])
        if name in ("Created", "Modified"):
            return GLib.Variant("t", 0)
        if name == "Locked":
            return GLib.Variant("b", self.locked)
        if interface == COLLECTION_IFACE.name:
            if name == "Items":
                return GLib.Variant("ao", list(self.items))
            return GLib.Variant("s", "Login")
        item = self.items.get(path, {"attributes": {}, "label": ""})
        if name == "Attributes":
            return GLib.Variant("a{ss}", item["attributes"])
        return GLib.Variant("s", item["label"])

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        with open(self.log, "a") as log:
            log.write(method + "\n")
        if self.mode == "slow":
            GLib.timeout_add(int(self.delay * 1000), self.answer, path, method, parameters, invocation)
        else:
            self.answer(path, method, parameters, invocation)

    def answer(self, path, method, parameters, invocation):
        try:
            result = getattr(self, "do_" + method)(path, *parameters.unpack())
            invocation.return_value(result)
        except Error as e:
            invocation.return_dbus_error(e.name, str(e))
        return GLib.SOURCE_REMOVE

    def do_OpenSession(self, path, algorithm, _input):
        if algorithm != "plain":
            raise Error("org.freedesktop.DBus.Error.NotSupported", "Only plain sessions")
        return GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION))

    def do_SearchItems(self, path, attributes):
        wanted = {k: v for k, v in attributes.items() if k != "xdg:schema"}
        found = [p for p, item in self.items.items()
                 if all(item["attributes"].get(k) == v for k, v in wanted.items())]
        unlocked, locked = ([], found) if self.locked else (found, [])
        return GLib.Variant("(aoao)", (unlocked, locked))

    def do_GetSecrets(self, path, items, session):
        secrets = {p: self.secret(self.items[p]["secret"])
                   for p in items if p in self.items and not self.locked}
        return GLib.Variant("(a{o(oayays)})", (secrets,))

    def do_ReadAlias(self, path, name):
        found = name == "default" and self.has_collection
        return GLib.Variant("(o)", (COLLECTION if found else "/",))

    def do_CreateCollection(self, path, properties, alias):
        return GLib.Variant("(oo)", ("/", self.new_prompt("create")))

    def do_Unlock(self, path, objects):
        if not self.locked:
            return GLib.Variant("(aoo)", (objects, NO_PROMPT))
        self.pending_unlock = objects
        return GLib.Variant("(aoo)", ([], self.new_prompt("unlock")))

    # The desktop would show its password dialog here; the answer comes a
    # moment later, as the user's would.
    def do_Prompt(self, path, window_id):
        GLib.timeout_add(int(self.prompt_answer * 1000), self.complete_prompt, path)
        return None

    def do_Dismiss(self, path):
        self.emit_completed(path, True, GLib.Variant("ao", []))
        return None

    def complete_prompt(self, path):
        if self.prompts.get(path) == "create":
            if self.mode == "no-default-dismiss":
                self.emit_completed(path, True, GLib.Variant("o", "/"))
            else:
                self.has_collection = True
                self.publish_collection()
                self.emit_completed(path, False, GLib.Variant("o", COLLECTION))
        elif self.mode == "dismiss":
            self.emit_completed(path, True, GLib.Variant("ao", []))
        else:
            self.locked = False
            self.emit_completed(path, False, GLib.Variant("ao", self.pending_unlock))
        return GLib.SOURCE_REMOVE

    def emit_completed(self, path, dismissed, result):
        self.connection.emit_signal(None, path, PROMPT_IFACE.name, "Completed",
                                    GLib.Variant("(bv)", (dismissed, result)))

    def do_CreateItem(self, path, properties, secret, replace):
        self.require_unlocked()
        if not self.has_collection:
            raise Error(ERROR_NO_OBJECT, "No such collection")
        attributes = properties.get("org.freedesktop.Secret.Item.Attributes", {})
        label = properties.get("org.freedesktop.Secret.Item.Label", "")
        value = bytes(secret[2])
        if replace:
            for existing, item in self.items.items():
                if item["attributes"] == attributes:
                    item["secret"] = value
                    return GLib.Variant("(oo)", (existing, NO_PROMPT))
        return GLib.Variant("(oo)", (self.add_item(attributes, label, value), NO_PROMPT))

    def do_GetSecret(self, path, session):
        self.require_unlocked()
        return GLib.Variant("((oayays))", (self.secret(self.item(path)["secret"]),))

    def do_SetSecret(self, path, secret):
        self.require_unlocked()
        self.item(path)["secret"] = bytes(secret[2])
        return None

    def do_Delete(self, path):
        self.require_unlocked()
        self.item(path)
        del self.items[path]
        return GLib.Variant("(o)", (NO_PROMPT,))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True,
                        choices=["open", "locked", "dismiss", "slow", "no-default", "no-default-dismiss"])
    parser.add_argument("--items", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay", type=float, default=30.0)
    parser.add_argument("--prompt-answer", type=float, default=0.2)
    args = parser.parse_args()
    with open(args.items) as f:
        standin = StandIn(args.mode, json.load(f), args.log, args.delay, args.prompt_answer)

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
                     lambda connection, name: standin.publish(connection),
                     None, lambda connection, name: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
