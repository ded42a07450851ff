#!/usr/bin/env python3
"""A stand-in Secret Service for faults a real keyring cannot be made to show.

Usage: standin.py MODE LOG

Owns org.freedesktop.secrets on the session bus of DBUS_SESSION_BUS_ADDRESS
and speaks just enough of the protocol for one fault:

  prompt-exit       the one item is locked; its unlock prompt starts, then the
                    service exits without answering
  prompt-silent     the one item is locked; its unlock prompt never sends
                    Completed unless dismissed
  prompt-dismissed  the one item is locked; its prompt at once reports that
                    the user dismissed it
  plain-only        refuses every transfer algorithm but "plain", and accepts
                    (logs) what it is given for the default collection

Every method called is appended to LOG as one line ("Method argument"), before
the reply leaves, so a test can see what reached the service.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION_PATH = SERVICE_PATH + "/collection/login"
ITEM_PATH = COLLECTION_PATH + "/1"
PROMPT_PATH = SERVICE_PATH + "/prompt/1"
ALIAS_PATH = SERVICE_PATH + "/aliases/default"  # where libsecret stores "default" items
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
ENCRYPTED = "dh-ietf1024-sha256-aes128-cbc-pkcs7"

MODE = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)


def log(*words):
    LOG.write(" ".join(str(w) for w in words) + "\n")
    LOG.flush()


class NotSupported(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, SERVICE_PATH)
        self.sessions = 0

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        log("OpenSession", algorithm)
        if algorithm != "plain":
            raise NotSupported("only plain here")
        self.sessions += 1
        return dbus.String("", variant_level=1), dbus.ObjectPath(SERVICE_PATH + "/session/%d" % self.sessions)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        log("SearchItems", ",".join("%s=%s" % kv for kv in sorted(attributes.items())))
        if MODE.startswith("prompt-"):
            return dbus.Array([], signature="o"), dbus.Array([ITEM_PATH], signature="o")
        return dbus.Array([], signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log("Unlock", ",".join(objects))
        return dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        log("ReadAlias", name)
        return dbus.ObjectPath(COLLECTION_PATH)

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SERVICE_IFACE:
            return {"Collections": dbus.Array([COLLECTION_PATH], signature="o")}
        return dbus.Dictionary({}, signature="sv")


class Collection(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        log("CreateItem", bytes(secret[2]).decode("utf-8", "replace"))
        return dbus.ObjectPath(ITEM_PATH), dbus.ObjectPath("/")

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({}, signature="sv")


class Prompt(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PROMPT_PATH)

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass

    def complete_dismissed(self):
        self.Completed(True, dbus.Array([], signature="o", variant_level=1))
        return False

    @dbus.service.method(PROMPT_IFACE, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        log("Prompt")
        if MODE == "prompt-exit":
            # After the reply has left: the keyring goes away mid-prompt.
            GLib.timeout_add(50, lambda: os._exit(0))
        elif MODE == "prompt-dismissed":
            GLib.idle_add(self.complete_dismissed)

    @dbus.service.method(PROMPT_IFACE, in_signature="", out_signature="")
    def Dismiss(self):
        log("Dismiss")
        GLib.idle_add(self.complete_dismissed)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    objects = [Service(bus), Collection(bus, COLLECTION_PATH), Collection(bus, ALIAS_PATH), Prompt(bus)]
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, objects


if __name__ == "__main__":
    main()
