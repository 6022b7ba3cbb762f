# SPDX-License-Identifier: MIT
"""A busy network for the lab: keeps announcing new service instances and new
service types and withdrawing old ones (goodbyes, TTL 0), like devices coming
and going. Stdlib only, beside rawmdns.py, whose records, packets and sockets it
shares; it answers queries for what is live, so a resolve that misses an
announcement still succeeds.

State is bounded: a sliding window of live instances and of live churn types;
whatever leaves the window is withdrawn, and only live records are kept.
"""

import asyncio
import collections
import socket
import struct
import sys

import rawmdns
from rawmdns import HOST_TTL, OTHER_TTL, T_A, T_AAAA, T_PTR, T_SRV, T_TXT, Record, encode_name

SERVICES = [b"_services", b"_dns-sd", b"_udp", b"local"]
TICK = 0.02  # seconds between sends; a burst never exceeds a fifth of a second's budget


class ChurnError(Exception):
    pass


def parse(spec, hosts, services):
    """Validates the fixture's "churn" object; returns a config dict.

    spec: {"host": ..., "records_per_second": ..., "new_type_every": ...,
           "live_instances": ..., "live_types": ...}; hosts and services as
    load_fixture returns them.
    """
    if not isinstance(spec, dict):
        raise ChurnError("churn must be an object")
    unknown = set(spec) - {"host", "records_per_second", "new_type_every", "live_instances", "live_types"}
    if unknown:
        raise ChurnError(f"churn: unknown keys {sorted(unknown)}")
    host = spec.get("host")
    if host not in hosts:
        raise ChurnError(f"churn.host must name one of hosts[], got {host!r}")
    label, addresses = hosts[host]
    if not addresses:
        raise ChurnError("churn.host needs an address, so resolves can complete")
    rate = spec.get("records_per_second", 300)
    if not isinstance(rate, (int, float)) or not 1 <= rate <= 5000:
        raise ChurnError("churn.records_per_second must be 1..5000")
    every = spec.get("new_type_every", 2.0)
    if not isinstance(every, (int, float)) or not (every == 0 or 0.1 <= every <= 3600):
        raise ChurnError("churn.new_type_every must be 0 (never) or 0.1..3600 seconds")
    # Each new instance costs PTR, SRV, TXT and the host's addresses, its goodbye three
    # records; by default an instance lives about five seconds.
    per_instance = 6 + len(addresses)
    live = spec.get("live_instances", max(10, int(5 * rate / per_instance)))
    if not isinstance(live, int) or not 1 <= live <= 10000:
        raise ChurnError("churn.live_instances must be 1..10000")
    live_types = spec.get("live_types", 8)
    if not isinstance(live_types, int) or not 1 <= live_types <= 1000:
        raise ChurnError("churn.live_types must be 1..1000")
    fixture_types = sorted({s["type"] for s in services})
    return {
        "host_label": label,
        "addresses": addresses,
        "rate": float(rate),
        "every": float(every),
        "live": live,
        "live_types": live_types,
        "fixture_types": fixture_types,
    }


def _type_labels(type_):
    return [part.encode("ascii") for part in type_.split(".")] + [b"local"]


class Instance:
    def __init__(self, seq, type_, host, port):
        type_labels = _type_labels(type_)
        name = [f"Churn {seq:06d}".encode()] + type_labels
        self.type = type_
        self.ptr = (type_labels, T_PTR, encode_name(name), OTHER_TTL, False)
        self.srv = (name, T_SRV, struct.pack("!HHH", 0, 0, port) + encode_name(host), HOST_TTL, True)
        entry = f"churn={seq}".encode()
        self.txt = (name, T_TXT, bytes([len(entry)]) + entry, OTHER_TTL, True)

    def records(self, ttl=None):
        return [Record(n, t, d, x if ttl is None else ttl, u) for n, t, d, x, u in (self.ptr, self.srv, self.txt)]


class LiveZone(rawmdns.Zone):
    def remove(self, record):
        key = rawmdns.name_key(record.labels)
        same = [r for r in self.records.get(key, []) if (r.rtype, r.rdata) != (record.rtype, record.rdata)]
        if same:
            self.records[key] = same
        else:
            self.records.pop(key, None)


class Churn:
    def __init__(self, config):
        self.c = config
        self.zone = LiveZone()
        self.host = [config["host_label"], b"local"]
        self.host_records = [
            Record(self.host, T_A if ip.version == 4 else T_AAAA, ip.packed, HOST_TTL, True)
            for ip in config["addresses"]
        ]
        for r in self.host_records:
            self.zone.add(r)
        self.live = collections.deque()  # Instance, oldest first
        self.types = collections.deque()  # churn types, oldest first
        self.seq = self.type_seq = self.announced = self.withdrawn = self.records_sent = 0
        self.protocols = []
        self.transports = []

    def send(self, answers, additionals=()):
        for p in self.protocols:
            p.send(answers, additionals)
        self.records_sent += len(answers) + len(additionals)

    def announce(self, type_):
        self.seq += 1
        inst = Instance(self.seq, type_, self.host, 9 + self.seq % 50000)
        records = inst.records()
        for r in records:
            self.zone.add(r)
        self.send(records, self.host_records)
        self.live.append(inst)
        self.announced += 1

    def withdraw(self, inst):
        records = inst.records(ttl=0)
        for r in records:
            self.zone.remove(r)
        self.send(records)
        self.withdrawn += 1

    def new_type(self):
        self.type_seq += 1
        type_ = f"_churn-{self.type_seq}._tcp"
        ptr = Record(SERVICES, T_PTR, encode_name(_type_labels(type_)), OTHER_TTL, False)
        self.zone.add(ptr)
        self.send([ptr])
        self.types.append(type_)
        self.announce(type_)
        if len(self.types) > self.c["live_types"]:
            old = self.types.popleft()
            for inst in [i for i in self.live if i.type == old]:
                self.live.remove(inst)
                self.withdraw(inst)
            gone = Record(SERVICES, T_PTR, encode_name(_type_labels(old)), 0, False)
            self.zone.remove(gone)
            self.send([gone])

    def step(self):
        """One new instance, and one goodbye once the window is full."""
        kinds = self.c["fixture_types"] + list(self.types)
        self.announce(kinds[self.seq % len(kinds)])
        while len(self.live) > self.c["live"]:
            self.withdraw(self.live.popleft())

    async def run(self, ipv4, ifindex):
        loop = asyncio.get_running_loop()
        for family, destination in (
            (socket.AF_INET, (rawmdns.MDNS_V4, rawmdns.PORT)),
            (socket.AF_INET6, (rawmdns.MDNS_V6, rawmdns.PORT, 0, ifindex)),
        ):
            transport, protocol = await loop.create_datagram_endpoint(
                lambda d=destination: rawmdns.RawResponder(self.zone, d),
                sock=rawmdns.open_socket(family, ipv4, ifindex),
            )
            self.transports.append(transport)
            self.protocols.append(protocol)
        per_step = 3 + len(self.host_records) + 3
        budget, last, next_type, next_report = 0.0, loop.time(), loop.time(), loop.time() + 30
        while True:
            now = loop.time()
            budget = min(budget + (now - last) * self.c["rate"], max(self.c["rate"] / 5, per_step))
            last = now
            if self.c["every"] and now >= next_type:
                self.new_type()
                next_type = now + self.c["every"]
            while budget >= per_step:
                self.step()
                budget -= per_step
            if now >= next_report:
                print(f"responder: churn: {self.report()}", file=sys.stderr, flush=True)
                next_report = now + 30
            await asyncio.sleep(TICK)

    def report(self):
        return (
            f"{self.announced} instances announced, {self.withdrawn} withdrawn, {len(self.live)} live, "
            f"{self.type_seq} types announced, {len(self.types)} live, {self.records_sent} records sent"
        )

    def close(self, goodbyes):
        if goodbyes:
            while self.live:
                self.withdraw(self.live.popleft())
            for type_ in self.types:
                self.send([Record(SERVICES, T_PTR, encode_name(_type_labels(type_)), 0, False)])
            self.types.clear()
        for transport in self.transports:
            transport.close()
