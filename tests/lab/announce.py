#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Announces, once, COUNT instances of a service type (their PTR records only), from port 5353 of
the peer namespace's veth-p over IPv4, as a host that has just come up would:

    announce.py TYPE COUNT      e.g. announce.py _late._tcp 20  ("Late 1._late._tcp.local." ...)

Run it with lab.sh exec-peer. The backend lab tests use it to put answers in a stopped daemon's
socket.
"""

import socket
import sys

import rawmdns


def main():
    service_type, count = sys.argv[1], int(sys.argv[2])
    type_labels = [label.encode() for label in service_type.split(".")] + [b"local"]
    name = service_type.split(".")[0].lstrip("_").capitalize()
    records = [
        rawmdns.Record(type_labels, rawmdns.T_PTR,
                       rawmdns.encode_name([f"{name} {i}".encode()] + type_labels),
                       rawmdns.OTHER_TTL, unique=False)
        for i in range(1, count + 1)
    ]
    ipv4 = "169.254.0.2"
    with rawmdns.open_socket(socket.AF_INET, ipv4, socket.if_nametoindex("veth-p")) as s:
        s.setblocking(True)
        for packet in rawmdns.packets(records, []):
            s.sendto(packet, (rawmdns.MDNS_V4, rawmdns.PORT))


if __name__ == "__main__":
    main()
