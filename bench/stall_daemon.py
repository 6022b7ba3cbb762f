#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A busy machine, once, for the lab's avahi-daemon (bench/cold-daemon.sh): run in the lab's client
namespace, as root.

    stall_daemon.py PID STALL_MS [FLOOD]

Waits (at most 30 s) for the daemon to multicast its first query of more than one PTR question on
veth-c (the browses of the service types the enumeration found, asked together), then stops the
daemon (SIGSTOP) for STALL_MS, as a machine too busy to run it would. Meanwhile FLOOD datagrams of
1400 bytes go to the daemon's addresses on port 5353 (other traffic in its receive buffers, so that
the burst of answers overflows them). Prints one line saying what it did.
"""

import os
import signal
import socket
import struct
import subprocess
import sys
import time

ETH_P_ALL = 3


def ptr_questions(dns):
    """The number of PTR questions of a DNS query message, or 0 if it is not one."""
    if len(dns) < 12:
        return 0
    flags, count = struct.unpack("!HH", dns[2:6])
    if flags & 0x8000:
        return 0
    at, ptrs = 12, 0
    for _ in range(count):
        while True:
            if at >= len(dns):
                return 0
            length = dns[at]
            if length & 0xC0 == 0xC0:
                at += 2
                break
            at += 1 + length
            if length == 0:
                break
        if at + 4 > len(dns):
            return 0
        ptrs += struct.unpack("!H", dns[at:at + 2])[0] == 12
        at += 4
    return ptrs


def daemon_query(packet):
    """The DNS message of an IPv4 datagram to port 5353, else None."""
    if len(packet) < 28 or packet[9] != 17:
        return None
    header = (packet[0] & 15) * 4
    if struct.unpack("!H", packet[header + 2:header + 4])[0] != 5353:
        return None
    return packet[header + 8:]


def flood(count):
    link = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", "veth-c", "scope", "link"],
                          capture_output=True, text=True, check=False).stdout.split()
    targets = [(socket.AF_INET, ("169.254.0.1", 5353))]
    if len(link) > 3:
        targets.append((socket.AF_INET6,
                        (link[3].split("/")[0], 5353, 0, socket.if_nametoindex("veth-c"))))
    # A query for a name nobody has, padded to the size of a full answer.
    message = struct.pack("!6H", 0, 0, 1, 0, 0, 0) + b"\x05flood\x07invalid\x00\x00\x01\x00\x01"
    message += bytes(1400 - len(message))
    for family, address in targets:
        with socket.socket(family, socket.SOCK_DGRAM) as out:
            for _ in range(count):
                out.sendto(message, address)


def main():
    pid, stall = int(sys.argv[1]), int(sys.argv[2]) / 1000
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.ntohs(ETH_P_ALL))
    sniffer.bind(("veth-c", ETH_P_ALL))
    sniffer.settimeout(0.2)
    print("ready", flush=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            packet, address = sniffer.recvfrom(65535)
        except socket.timeout:
            continue
        if address[2] != socket.PACKET_OUTGOING or address[1] != 0x0800:
            continue
        dns = daemon_query(packet)
        questions = ptr_questions(dns) if dns else 0
        if questions < 2:
            continue
        os.kill(pid, signal.SIGSTOP)
        try:
            start = time.monotonic()
            if count:
                flood(count)
            time.sleep(max(0.0, stall - (time.monotonic() - start)))
        finally:
            os.kill(pid, signal.SIGCONT)
        print(f"stalled the daemon {stall * 1000:.0f} ms after its query of {questions} types"
              + (f", {count} datagrams to each of its sockets" if count else ""), flush=True)
        return
    print("the daemon asked no query of several types", flush=True)


if __name__ == "__main__":
    main()
