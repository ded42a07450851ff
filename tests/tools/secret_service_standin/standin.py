#!/usr/bin/env python3
"""A stand-in Secret Service for faults a real keyring cannot be made to show.

Usage: standin.py MODE LOG [SECRET]

Owns org.freedesktop.secrets on the session bus of DBUS_SESSION_BUS_ADDRESS
and speaks just enough of the protocol for one fault. It holds one collection
(also reachable as the "default" alias) with one item that matches any search.
Secrets travel in the encrypted session as a real keyring's do: what is stored
is decrypted and kept, and GetSecret hands it out encrypted again.

MODE is WHERE-ANSWER, refuse-COUNT, race-COUNT, or plain-only.

WHERE says which call needs the user through a prompt:
  prompt   the collection and its item are locked: a search finds the item
           locked, creating or deleting an item fails with IsLocked, and
           Unlock hands out a prompt
  confirm  nothing is locked, but creating and deleting an item each hand
           out a prompt and only take effect when it completes (as keyrings
           that ask the user to confirm a change do)

ANSWER says how the prompt ends:
  exit       it starts, then the service exits without answering
  silent     it never sends Completed unless dismissed
  dismissed  it at once reports that the user dismissed it
  answered   it at once completes, and what it guarded takes effect
  late       the first prompt waits; when the caller dismisses it, the
             user's answer crosses the dismissal: it completes as answered and
             what it guarded takes effect. Later prompts complete at once.

refuse-COUNT answers the first COUNT requests of every caller (every
connection) with UnknownMethod, as gnome-keyring does now and then to a
caller it has not recorded yet; COUNT "all" refuses every request. Nothing is
locked and nothing prompts; the item exists from the start when SECRET is
given and holds it. A refused request is logged as "Refused Method".

race-COUNT handles the first COUNT requests of every caller as gnome-keyring
handles the requests of a caller it has not recorded yet when they win the
race with that record: OpenSession opens a session but cannot hand it to the
caller, so the path it answers with names no session (a CreateItem with it
fails with NoSession); Unlock answers with the path of a prompt it never
published; every other request answers UnknownMethod as above. Such a request
is logged as "Unrecorded Method". Otherwise as refuse-COUNT.

plain-only refuses every transfer algorithm but "plain", and accepts (logs)
what it is given for the default collection.

Every method called is appended to LOG as one line ("Method argument"),
before the reply leaves, so a test can see what reached the service. A change
of the stored item is logged as "Stored" or "Deleted" when it happens.
"""
import hashlib
import hmac
import os
import secrets
import sys

import dbus
import dbus.service
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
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
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
SESSION_IFACE = "org.freedesktop.Secret.Session"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
ENCRYPTED = "dh-ietf1024-sha256-aes128-cbc-pkcs7"
# RFC 2409, second Oakley group, generator 2.
DH_PRIME = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)

MODE = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)
WHERE, _, ANSWER = MODE.partition("-")
INITIAL_SECRET = sys.argv[3] if len(sys.argv) > 3 else None


def log(*words):
    LOG.write(" ".join(str(w) for w in words) + "\n")
    LOG.flush()


class NotSupported(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class IsLocked(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class UnknownMethod(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownMethod"


class NoSession(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSession"


class State:
    locked = WHERE == "prompt"
    item = WHERE in ("prompt", "confirm") or INITIAL_SECRET is not None  # the one item exists
    secret = (INITIAL_SECRET or "").encode()  # what the item holds
    pending = None  # what the open prompt guards
    late_answered = False  # whether the late answer was given
    requests = {}  # by caller: how many it has made
    session_keys = {}  # by session path: the AES key, none for "plain"


def unrecorded(sender):
    """Whether this request of `sender` comes before the keyring has recorded it."""
    if WHERE not in ("refuse", "race"):
        return False
    State.requests[sender] = State.requests.get(sender, 0) + 1
    return ANSWER == "all" or State.requests[sender] <= int(ANSWER)


def refuse_early(sender, method, interface, answers_unrecorded=False):
    """Answers a request as a keyring that has not recorded its caller yet.

    A method that answers such a request in a way of its own in race-COUNT
    passes `answers_unrecorded` and gets True, for it to answer so.
    """
    if not unrecorded(sender):
        return False
    log("Refused" if WHERE == "refuse" else "Unrecorded", method)
    if WHERE == "race" and answers_unrecorded:
        return True
    raise UnknownMethod("Method %s is not implemented on interface %s" % (method, interface))


def session_key(private, peer):
    """HKDF-SHA256 (no salt, no info) of the shared value: the AES-128 key."""
    shared = pow(int.from_bytes(bytes(peer), "big"), private, DH_PRIME).to_bytes(128, "big")
    prk = hmac.new(bytes(32), shared, hashlib.sha256).digest()
    return hmac.new(prk, b"\x01", hashlib.sha256).digest()[:16]


def seal(key, plain):
    iv = secrets.token_bytes(16)
    padder = padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    padded = padder.update(plain) + padder.finalize()
    return iv, encryptor.update(padded) + encryptor.finalize()


def unseal(key, iv, sealed):
    decryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(iv))).decryptor()
    padded = decryptor.update(bytes(sealed)) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def objects(paths, variant_level=0):
    return dbus.Array(paths, signature="o", variant_level=variant_level)


# What a prompt guards; each gives the prompt's result, boxed as a variant.
def store(value=b""):
    State.item = True
    State.secret = value
    log("Stored")
    return dbus.ObjectPath(ITEM_PATH, variant_level=1)


def delete():
    State.item = False
    log("Deleted")
    return dbus.String("", variant_level=1)


def unlock(paths):
    State.locked = False
    return objects(paths, variant_level=1)


def prompted(action):
    """Hands `action` to the prompt; the caller returns the prompt's path."""
    State.pending = action
    return dbus.ObjectPath(PROMPT_PATH)


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(SESSION_IFACE, in_signature="", out_signature="", sender_keyword="sender")
    def Close(self, sender=None):
        refuse_early(sender, "Close", SESSION_IFACE)
        log("Close")
        State.session_keys.pop(self.path, None)
        self.remove_from_connection()


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, SERVICE_PATH)
        self.bus = bus
        self.sessions = 0
        self.opened = []

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo", sender_keyword="sender")
    def OpenSession(self, algorithm, peer, sender=None):
        unknown = refuse_early(sender, "OpenSession", SERVICE_IFACE, answers_unrecorded=True)
        if not unknown:
            log("OpenSession", algorithm)
        key = None
        if algorithm == ENCRYPTED and MODE != "plain-only":
            # The service half of the key exchange.
            private = secrets.randbits(256) | (1 << 255)
            ours = pow(2, private, DH_PRIME).to_bytes(128, "big")
            key = session_key(private, peer)
            output = dbus.ByteArray(ours, variant_level=1)
        elif algorithm == "plain":
            output = dbus.String("", variant_level=1)
        else:
            raise NotSupported("not here")
        self.sessions += 1
        path = SERVICE_PATH + "/session/%d" % self.sessions
        if unknown:
            # Made, but never handed to the caller: it does not exist for them.
            return output, dbus.ObjectPath(path)
        State.session_keys[path] = key
        self.opened.append(Session(self.bus, path))
        return output, dbus.ObjectPath(path)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao", sender_keyword="sender")
    def SearchItems(self, attributes, sender=None):
        refuse_early(sender, "SearchItems", SERVICE_IFACE)
        log("SearchItems", ",".join("%s=%s" % kv for kv in sorted(attributes.items())))
        found = [ITEM_PATH] if State.item else []
        if State.locked:
            return objects([]), objects(found)
        return objects(found), objects([])

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo", sender_keyword="sender")
    def Unlock(self, paths, sender=None):
        if refuse_early(sender, "Unlock", SERVICE_IFACE, answers_unrecorded=True):
            return objects([]), dbus.ObjectPath(SERVICE_PATH + "/prompt/unpublished")
        log("Unlock", ",".join(paths))
        if not State.locked:
            return objects(paths), dbus.ObjectPath("/")
        return objects([]), prompted(lambda: unlock(paths))

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o", sender_keyword="sender")
    def ReadAlias(self, name, sender=None):
        refuse_early(sender, "ReadAlias", SERVICE_IFACE)
        log("ReadAlias", name)
        return dbus.ObjectPath(COLLECTION_PATH)

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SERVICE_IFACE:
            return {"Collections": objects([COLLECTION_PATH])}
        return dbus.Dictionary({}, signature="sv")


class Collection(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo",
                         sender_keyword="sender")
    def CreateItem(self, properties, secret, replace, sender=None):
        refuse_early(sender, "CreateItem", COLLECTION_IFACE)
        if MODE == "plain-only":
            log("CreateItem", bytes(secret[2]).decode("utf-8", "replace"))
        else:
            log("CreateItem")  # encrypted: nothing readable to show
        if State.locked:
            raise IsLocked("Cannot create an item in a locked collection")
        if secret[0] not in State.session_keys:
            raise NoSession("The session does not exist")
        key = State.session_keys[secret[0]]
        value = unseal(key, secret[1], secret[2]) if key else bytes(secret[2])
        if WHERE == "confirm":
            return dbus.ObjectPath("/"), prompted(lambda: store(value))
        return dbus.ObjectPath(store(value)), dbus.ObjectPath("/")

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({}, signature="sv")


class Item(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, ITEM_PATH)

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)", sender_keyword="sender")
    def GetSecret(self, session, sender=None):
        refuse_early(sender, "GetSecret", ITEM_IFACE)
        log("GetSecret")
        key = State.session_keys.get(session)
        if not State.item or key is None:
            raise dbus.exceptions.DBusException("no such item or session",
                                                name="org.freedesktop.Secret.Error.NoSuchObject")
        iv, sealed = seal(key, State.secret)
        return (dbus.ObjectPath(session), dbus.ByteArray(iv), dbus.ByteArray(sealed), "text/plain")

    @dbus.service.method(ITEM_IFACE, in_signature="", out_signature="o", sender_keyword="sender")
    def Delete(self, sender=None):
        refuse_early(sender, "Delete", ITEM_IFACE)
        log("Delete")
        if State.locked:
            raise IsLocked("Cannot delete a locked item")
        if WHERE == "confirm":
            return prompted(delete)
        delete()
        return dbus.ObjectPath("/")

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != ITEM_IFACE:
            return dbus.Dictionary({}, signature="sv")
        return {
            "Locked": dbus.Boolean(State.locked),
            "Attributes": dbus.Dictionary({}, signature="ss"),
            "Label": dbus.String("stand-in"),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }


class Prompt(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PROMPT_PATH)

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass

    def complete_dismissed(self):
        State.pending = None
        self.Completed(True, objects([], variant_level=1))
        return False

    def complete_answered(self):
        action, State.pending = State.pending, None
        self.Completed(False, action())
        return False

    @dbus.service.method(PROMPT_IFACE, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        log("Prompt")
        if ANSWER == "exit":
            # After the reply has left: the keyring goes away mid-prompt.
            GLib.timeout_add(50, lambda: os._exit(0))
        elif ANSWER == "dismissed":
            GLib.idle_add(self.complete_dismissed)
        elif ANSWER == "answered" or (ANSWER == "late" and State.late_answered):
            GLib.idle_add(self.complete_answered)

    @dbus.service.method(PROMPT_IFACE, in_signature="", out_signature="")
    def Dismiss(self):
        log("Dismiss")
        if ANSWER == "late" and not State.late_answered:
            # Made before the reply leaves: the answer came first.
            State.late_answered = True
            self.complete_answered()
        else:
            GLib.idle_add(self.complete_dismissed)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    served = [Service(bus), Collection(bus, COLLECTION_PATH), Collection(bus, ALIAS_PATH), Item(bus), Prompt(bus)]
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, served


if __name__ == "__main__":
    main()
