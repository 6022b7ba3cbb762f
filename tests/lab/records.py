#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Lists the mDNS records avahi-daemon sees for one name, through its record
browser on the lab's private bus. avahi-browse shows one address per service
and TXT entries reversed; this shows every record, TXT entries in wire order.

    lab.sh exec /usr/bin/python3 tests/lab/records.py NAME [TYPE...] [--timeout S]

TYPE is A, AAAA, PTR, SRV or TXT (default: A AAAA). One line per record:
    PROTOCOL TYPE NAME VALUE
"""

import argparse
import ipaddress
import struct
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

TYPES = {"A": 1, "PTR": 12, "TXT": 16, "AAAA": 28, "SRV": 33}
PROTOCOLS = {0: "IPv4", 1: "IPv6"}
IF_UNSPEC, PROTO_UNSPEC, CLASS_IN = -1, -1, 1


def read_name(rdata, offset=0):
    """Uncompressed DNS name (avahi hands rdata out uncompressed), dots inside labels escaped."""
    labels = []
    while offset < len(rdata):
        n = rdata[offset]
        offset += 1
        if n == 0:
            break
        label = rdata[offset : offset + n].decode("utf-8", "backslashreplace")
        labels.append(label.replace("\\", "\\\\").replace(".", "\\."))
        offset += n
    return ".".join(labels) + "."


def show(rtype, rdata):
    if rtype == 1:
        return str(ipaddress.IPv4Address(rdata))
    if rtype == 28:
        return str(ipaddress.IPv6Address(rdata))
    if rtype == 12:
        return read_name(rdata)
    if rtype == 33:
        prio, weight, port = struct.unpack("!HHH", rdata[:6])
        return f"{prio} {weight} {port} {read_name(rdata, 6)}"
    entries, i = [], 0
    while i < len(rdata):
        n = rdata[i]
        entries.append(repr(rdata[i + 1 : i + 1 + n])[1:])
        i += 1 + n
    return " ".join(entries)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("name")
    p.add_argument("types", nargs="*", metavar="TYPE", help="A, AAAA, PTR, SRV or TXT")
    p.add_argument("--timeout", type=float, default=5.0)
    args = p.parse_args()
    args.types = [t.upper() for t in args.types] or ["A", "AAAA"]
    if set(args.types) - TYPES.keys():
        p.error(f"unknown record type in {args.types}")

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    server = dbus.Interface(bus.get_object("org.freedesktop.Avahi", "/"), "org.freedesktop.Avahi.Server")
    loop = GLib.MainLoop()
    pending = set()
    lines = []

    def item_new(interface, protocol, name, clazz, rtype, rdata, flags, path=None):
        if path in pending:
            tname = next((k for k, v in TYPES.items() if v == int(rtype)), str(rtype))
            lines.append(f"{PROTOCOLS.get(int(protocol), protocol)} {tname} {name} {show(int(rtype), bytes(rdata))}")

    def done(path=None):
        pending.discard(path)
        if not pending:
            loop.quit()

    def failure(error, path=None):
        print(f"records: browser failed: {error}", file=sys.stderr)
        done(path)

    # Subscribe before the browsers exist, or records already in the cache are missed.
    iface = "org.freedesktop.Avahi.RecordBrowser"
    bus.add_signal_receiver(item_new, "ItemNew", iface, path_keyword="path")
    bus.add_signal_receiver(done, "AllForNow", iface, path_keyword="path")
    bus.add_signal_receiver(failure, "Failure", iface, path_keyword="path")
    for t in args.types:
        pending.add(str(server.RecordBrowserNew(IF_UNSPEC, PROTO_UNSPEC, args.name, CLASS_IN, TYPES[t], 0)))
    GLib.timeout_add(int(args.timeout * 1000), loop.quit)
    loop.run()
    for line in sorted(lines):
        print(line)
    return 0 if lines else 1


if __name__ == "__main__":
    sys.exit(main())
