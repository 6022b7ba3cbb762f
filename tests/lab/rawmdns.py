# SPDX-License-Identifier: MIT
"""Static mDNS answers for what python-zeroconf cannot publish: labels with
control characters, invalid UTF-8 or dots inside one label, subtypes, and
services whose type is left out of the enumeration. Stdlib only, and
deliberately small: it announces once and answers queries; no probing, no
known-answer suppression, no name compression.
"""

import asyncio
import socket
import struct

MDNS_V4 = "224.0.0.251"
MDNS_V6 = "ff02::fb"
PORT = 5353
T_A, T_PTR, T_TXT, T_AAAA, T_SRV, T_ANY = 1, 12, 16, 28, 33, 255
CLASS_IN = 1
CACHE_FLUSH = 0x8000
MAX_PACKET = 8000  # below zeroconf's and avahi's limits; fragments are fine on the veth
HOST_TTL, OTHER_TTL = 120, 4500


def encode_name(labels):
    return b"".join(bytes([len(label)]) + label for label in labels) + b"\0"


def name_key(labels):
    return tuple(label.lower() for label in labels)  # DNS compares ASCII case-insensitively


class Record:
    def __init__(self, labels, rtype, rdata, ttl, unique, delay=0.0):
        self.labels, self.rtype, self.rdata = tuple(labels), rtype, rdata
        # Seconds to wait before answering a question for it; a delayed record is never
        # announced nor sent along with other answers.
        self.delay = delay
        self.wire = encode_name(labels) + struct.pack(
            "!HHIH", rtype, CLASS_IN | (CACHE_FLUSH if unique else 0), ttl, len(rdata)
        )
        self.wire += rdata


class Zone:
    def __init__(self):
        self.records = {}

    def add(self, record):
        same = self.records.setdefault(name_key(record.labels), [])
        if all(r.wire != record.wire for r in same):
            same.append(record)

    def all_records(self):
        return [r for rs in self.records.values() for r in rs if not r.delay]

    def lookup(self, questions):
        """Answers for the questions, each with what a browser asks next (SRV, TXT, addresses)."""
        answers = []
        for key, qtype in questions:
            for r in self.records.get(key, []):
                if qtype in (r.rtype, T_ANY) and r not in answers:
                    answers.append(r)
        return [(r, self.additionals(r)) for r in answers]

    def additionals(self, record):
        extra = []
        if record.rtype == T_PTR:
            extra += self.records.get(name_key(_read_labels(record.rdata)), [])
        for r in extra + [record]:
            if r.rtype == T_SRV:
                extra += self.records.get(name_key(_read_labels(r.rdata[6:])), [])
        return [r for r in extra if r is not record and not r.delay]


def _read_labels(data):
    labels, i = [], 0
    while data[i]:
        labels.append(data[i + 1 : i + 1 + data[i]])
        i += 1 + data[i]
    return labels


def _subtype_pointers(zone, s, type_labels, instance):
    for subtype in s.get("subtypes", []):
        zone.add(Record([subtype, b"_sub"] + type_labels, T_PTR, encode_name(instance), OTHER_TTL, False))


def build_zone(services, foreign_types=(), subtyped=()):
    """services: dicts with label (bytes), type ("_http._tcp"), host_label (bytes),
    port, txt (rdata bytes), addresses (ipaddress objects), address_delay (seconds
    before a question for an address is answered; such addresses are never sent
    otherwise), subtypes (labels, bytes) and unlisted (no enumeration PTR for its
    type). foreign_types: service types in other domains ("_evil._tcp.corp"),
    each enumerated as a type of local. subtyped: services published elsewhere
    whose subtype PTRs are answered here, and nothing else of them."""
    zone = Zone()
    for foreign in foreign_types:
        target = [label.encode("utf-8") for label in foreign.split(".")]
        zone.add(Record([b"_services", b"_dns-sd", b"_udp", b"local"], T_PTR, encode_name(target), OTHER_TTL, False))
    for s in subtyped:
        type_labels = [part.encode("ascii") for part in s["type"].split(".")] + [b"local"]
        _subtype_pointers(zone, s, type_labels, [s["label"]] + type_labels)
    for s in services:
        type_labels = [part.encode("ascii") for part in s["type"].split(".")] + [b"local"]
        instance = [s["label"]] + type_labels
        host = [s["host_label"], b"local"]
        if not s.get("unlisted"):
            zone.add(
                Record([b"_services", b"_dns-sd", b"_udp", b"local"], T_PTR, encode_name(type_labels), OTHER_TTL, False)
            )
        zone.add(Record(type_labels, T_PTR, encode_name(instance), OTHER_TTL, False))
        _subtype_pointers(zone, s, type_labels, instance)
        zone.add(Record(instance, T_SRV, struct.pack("!HHH", 0, 0, s["port"]) + encode_name(host), HOST_TTL, True))
        zone.add(Record(instance, T_TXT, s["txt"], OTHER_TTL, True))
        delay = s.get("address_delay", 0.0)
        for ip in s["addresses"]:
            zone.add(Record(host, T_A if ip.version == 4 else T_AAAA, ip.packed, HOST_TTL, True, delay))
    return zone


def parse_questions(data):
    """[(name key, qtype)] of a query; [] for responses. Raises ValueError if malformed."""
    if len(data) < 12:
        raise ValueError("short packet")
    _, flags, qdcount = struct.unpack("!HHH", data[:6])
    if flags & 0x8000:
        return []
    questions, offset = [], 12
    for _ in range(qdcount):
        labels, offset = _parse_name(data, offset)
        if offset + 4 > len(data):
            raise ValueError("truncated question")
        qtype, _ = struct.unpack("!HH", data[offset : offset + 4])
        offset += 4
        questions.append((name_key(labels), qtype))
    return questions


def _parse_name(data, offset):
    labels, end, jumps = [], None, 0
    while True:
        if offset >= len(data):
            raise ValueError("name past the packet")
        n = data[offset]
        if n & 0xC0 == 0xC0:
            if offset + 1 >= len(data) or jumps > 16:
                raise ValueError("bad compression pointer")
            end = offset + 2 if end is None else end
            offset = ((n & 0x3F) << 8) | data[offset + 1]
            jumps += 1
            continue
        if n & 0xC0:
            raise ValueError("bad label type")
        if n == 0:
            return labels, (offset + 1 if end is None else end)
        labels.append(data[offset + 1 : offset + 1 + n])
        offset += 1 + n


def packets(answers, additionals):
    """mDNS responses (id 0, QR|AA), split so each stays under MAX_PACKET."""
    out, an, ar, size = [], [], [], 12
    for section, rec in [(0, r) for r in answers] + [(1, r) for r in additionals]:
        if size + len(rec.wire) > MAX_PACKET and (an or ar):
            out.append((an, ar))
            an, ar, size = [], [], 12
        (an if section == 0 else ar).append(rec)
        size += len(rec.wire)
    if an or ar:
        out.append((an, ar))
    return [
        struct.pack("!6H", 0, 0x8400, 0, len(a), 0, len(b)) + b"".join(r.wire for r in a + b) for a, b in out
    ]


class RawResponder(asyncio.DatagramProtocol):
    def __init__(self, zone, destination):
        self.zone, self.destination, self.transport = zone, destination, None

    def connection_made(self, transport):
        self.transport = transport

    # One packet per answer: avahi stops reading a packet at the first record it
    # rejects (invalid UTF-8, say), which would hide the good records behind it.
    def datagram_received(self, data, addr):
        try:
            questions = parse_questions(data)
        except (ValueError, struct.error):
            return
        for answer, additionals in self.zone.lookup(questions):
            if answer.delay:
                asyncio.get_running_loop().call_later(answer.delay, self.send, [answer])
            else:
                self.send([answer], additionals)

    def send(self, answers, additionals=()):
        for packet in packets(answers, additionals):
            self.transport.sendto(packet, self.destination)

    def announce(self):
        for record in self.zone.all_records():
            self.send([record])


def open_socket(family, ipv4, ifindex):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)  # zeroconf holds port 5353 too
    if family == socket.AF_INET:
        s.bind(("", PORT))
        group = socket.inet_aton(MDNS_V4) + socket.inet_aton(ipv4)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ipv4))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    else:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind(("::", PORT))
        group = socket.inet_pton(socket.AF_INET6, MDNS_V6) + struct.pack("@I", ifindex)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, group)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    s.setblocking(False)
    return s


async def start(services, ipv4, ifindex, foreign_types=(), subtyped=()):
    """Serves services on IPv4 and IPv6 of one interface; returns the transports."""
    zone = build_zone(services, foreign_types, subtyped)
    loop = asyncio.get_running_loop()
    transports = []
    for family, destination in ((socket.AF_INET, (MDNS_V4, PORT)), (socket.AF_INET6, (MDNS_V6, PORT, 0, ifindex))):
        transport, protocol = await loop.create_datagram_endpoint(
            lambda d=destination: RawResponder(zone, d), sock=open_socket(family, ipv4, ifindex)
        )
        protocol.announce()
        transports.append(transport)
    return transports
