#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""mDNS responder of Dromlet's network lab: publishes a JSON fixture of hosts
and services with python3-zeroconf, over IPv4 and IPv6, from the peer namespace.

Fixture format (a UTF-8 JSON object):

    {
      "hosts": [
        {"name": "printer-1", "addresses": ["169.254.10.11", "169.254.10.12", "fe80::10:11"]},
        {"name": "ghost", "addresses": []}
      ],
      "services": [
        {"name": "Café Web", "type": "_http._tcp", "host": "printer-1", "port": 80,
         "txt": ["txtvers=1", "path=/", {"hex": "6b3d00ff"}]}
      ]
    }

hosts[].name        one DNS label (1..63 bytes of UTF-8), published as NAME.local.;
                    or name_hex: the label as raw bytes (hex), e.g. invalid UTF-8
hosts[].addresses   IPv4 in 169.254.0.0/16 (but not 169.254.0.1 and .0.2, the lab's
                    own) and IPv6 in fe80::/10, fc00::/7 or 2001:db8::/32 (the
                    documentation prefix, for a global address no network routes), in any
                    mix; an empty list gives a host with no address records at all.
                    lab.sh assigns every address to the peer's veth, so they are real.
hosts[].address_delay_ms  optional, 0..10000: the host's addresses are never announced
                    nor sent along with its services' records, and a question for
                    them is answered only after this delay (a slow device)
services[].name     instance name, 1..63 bytes of UTF-8, any characters ("%1 %n",
                    control characters, dots); or name_hex: raw label bytes (hex)
services[].type     "_app._tcp" or "_app._udp", app at most 15 bytes
services[].host     the name (or name_hex) of one of hosts[]
services[].port     0..65535
services[].txt      TXT entries, published in this order: a string goes out as its
                    UTF-8 bytes, {"hex": "..."} as the raw bytes given; each entry at
                    most 255 bytes. Missing or [] publishes the single empty entry.
services[].txt_hex  optional, the whole TXT RDATA as hex, sent verbatim (malformed
                    records); replaces txt.
services[].subtypes optional, subtype labels, e.g. ["_printer"]: the instance is also
                    published under _printer._sub._http._tcp.local. (RFC 6763, 7.1)
services[].unlisted optional, true: the service's type is left out of the
                    _services._dns-sd._udp enumeration, as some responders do; only a
                    browse that names the type finds it. python-zeroconf lists every
                    type it registers, so such a service is answered by rawmdns.py.
services[].host_ttl, other_ttl  optional, 1..86400 seconds: the TTLs of the service's SRV
                    and address records, and of its PTR and TXT records (python-zeroconf's
                    defaults 120 and 4500); short ones make a silent stop expire soon.
foreign_types       optional: service types in other domains, e.g. ["_evil._tcp.corp"],
                    each enumerated as a type of local. (a PTR of _services._dns-sd._udp
                    whose target lies outside local.)
unanswered_types    optional: service types of local. that are enumerated but that no
                    instance answers for, e.g. ["_silent._tcp"]: a browse for one never
                    gets a first answer, so a sweep never ends.
churn               optional: a busy network besides the static services (churn.py):
                    {"host": "churn-box", "records_per_second": 300, "new_type_every": 2.0}
  .host               one of hosts[] with an address: the SRV target and A/AAAA records
                      of every churn instance
  .records_per_second records sent a second (default 300): each step announces a new
                      instance "Churn NNNNNN" (PTR, SRV, TXT and the host's addresses) of
                      the fixture's types and the live churn types in turn, and withdraws
                      the oldest (goodbyes, TTL 0) once more than live_instances are live
  .new_type_every     seconds between new types _churn-N._tcp (a _services._dns-sd._udp
                      PTR plus one instance); 0 never; default 2
  .live_instances     the sliding window of live instances (default: ~5 s of life)
  .live_types         churn types live at once (default 8); the oldest is withdrawn
                      with its instances
                    Every packet goes out over IPv4 and IPv6; queries for live churn
                    records are answered. The static services are untouched.

python-zeroconf publishes every service it can. Labels it refuses or would mangle
(control characters, invalid UTF-8, a dot inside a label, on the instance or its
host) are served instead by rawmdns.py, a small static responder sharing port
5353, so a fixture can mix both freely.

Usage:
    responder.py --check FIXTURE
        validate; print the addresses lab.sh must assign ("4 ADDR" / "6 ADDR")
    responder.py --ipv4 ADDR --ifindex N --ready FILE [--control SOCKET] FIXTURE
        publish until SIGTERM (then send goodbyes) or SIGINT (quit silently). FILE
        gets "N services on M hosts" and a service type to probe once everything
        is registered. With --control, takes commands on a unix socket (below).
    responder.py --send SOCKET COMMAND
        sends one command (a JSON object) to a running responder, prints its answer
        and exits 0 when it says "ok"

Commands change the network at run time (lab.sh responder COMMAND); they act on what
python-zeroconf publishes, not on static answers. The answer is "ok T", T the time its first
packet went out (CLOCK_MONOTONIC, seconds), given once its announcements are all sent (they
repeat for half a second): a cache takes a record's replacement only for one it has held a
second (RFC 6762, section 10.2), so a change right after another may go unseen until the
record expires.
    {"op": "add", "services": [...], "hosts": [...]}
        publishes services (fixture format; hosts[] may add new hosts) and announces
        each new type's _services._dns-sd._udp PTR, as avahi-daemon and other
        responders do (python-zeroconf answers it but does not announce it)
    {"op": "remove", "name": NAME, "type": "_ipp._tcp"}
        withdraws a service with goodbyes
    {"op": "update", "name": NAME, "type": TYPE, "port": 8080, "txt": [...]}
        announces the service's new port and/or TXT record (cache-flush records)
    {"op": "addresses", "host": HOST, "addresses": [...]}
        gives a host new addresses and announces them with each of its services; caches
        flush the ones no longer announced a second later
"""

import argparse
import asyncio
import ipaddress
import json
import os
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import churn  # noqa: E402
import rawmdns  # noqa: E402

LAB_OWN = {ipaddress.ip_address("169.254.0.1"), ipaddress.ip_address("169.254.0.2")}
LINK_LOCAL_V4 = ipaddress.ip_network("169.254.0.0/16")
ULA_V6 = ipaddress.ip_network("fc00::/7")
DOCUMENTATION_V6 = ipaddress.ip_network("2001:db8::/32")


class FixtureError(Exception):
    pass


def _label(obj, where):
    """The label bytes of a host or service: "name" as UTF-8, or "name_hex" raw."""
    if isinstance(obj.get("name_hex"), str):
        try:
            raw = bytes.fromhex(obj["name_hex"])
        except ValueError as e:
            raise FixtureError(f"{where}: bad name_hex: {e}") from e
    elif isinstance(obj.get("name"), str):
        raw = obj["name"].encode("utf-8")
    else:
        raise FixtureError(f"{where}: needs a name (or name_hex)")
    if not 0 < len(raw) <= 63:
        raise FixtureError(f"{where}: a name must be 1..63 bytes")
    return raw


def zeroconf_can_publish(label):
    """python-zeroconf refuses control characters, cannot send invalid UTF-8 and
    splits names at every dot; such labels go to rawmdns instead."""
    try:
        text = label.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return "." not in text and not any(ord(c) < 0x20 or ord(c) == 0x7F for c in text)


def _txt_rdata(svc, where):
    if "txt_hex" in svc:
        try:
            return bytes.fromhex(svc["txt_hex"])
        except (TypeError, ValueError) as e:
            raise FixtureError(f"{where}: bad txt_hex: {e}") from e
    entries = svc.get("txt", [])
    if not isinstance(entries, list):
        raise FixtureError(f"{where}: txt must be a list")
    out = bytearray()
    for entry in entries:
        if isinstance(entry, str):
            raw = entry.encode("utf-8")
        elif isinstance(entry, dict) and isinstance(entry.get("hex"), str):
            try:
                raw = bytes.fromhex(entry["hex"])
            except ValueError as e:
                raise FixtureError(f"{where}: bad hex TXT entry: {e}") from e
        else:
            raise FixtureError(f"{where}: a TXT entry must be a string or {{\"hex\": ...}}")
        if len(raw) > 255:
            raise FixtureError(f"{where}: TXT entry longer than 255 bytes")
        out.append(len(raw))
        out += raw
    return bytes(out) if out else b"\x00"


def load_fixture(path):
    """Returns (hosts, services) of the fixture file (parse_fixture)."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise FixtureError(f"{path}: {e}") from e
    return parse_fixture(data)


def _ttl(svc, key, default, where):
    ttl = svc.get(key, default)
    if not isinstance(ttl, int) or not 1 <= ttl <= 86400:
        raise FixtureError(f"{where}: {key} must be 1..86400 seconds")
    return ttl


def parse_fixture(data):
    """Returns (hosts, services): hosts maps a name to (label bytes, ip_address
    list); services are dicts with label, type, host_label, port, txt (RDATA),
    addresses, TTLs and raw (needs rawmdns)."""
    if not isinstance(data, dict):
        raise FixtureError("the fixture must be a JSON object")

    hosts = {}  # name (or name_hex) as services refer to it -> (label, addresses)
    delays = {}  # the same -> seconds before its addresses are answered
    seen_addresses = set()
    for i, h in enumerate(data.get("hosts", [])):
        where = f"hosts[{i}]"
        if not isinstance(h, dict):
            raise FixtureError(f"{where}: must be an object")
        label = _label(h, where)
        ref = h.get("name_hex", h.get("name"))
        if any(label.lower() == other.lower() for other, _ in hosts.values()):
            raise FixtureError(f"{where}: duplicate host {ref}")
        addresses = []
        for a in h.get("addresses", []):
            try:
                ip = ipaddress.ip_address(a)
            except ValueError as e:
                raise FixtureError(f"{where}: {e}") from e
            if ip.version == 4 and (ip not in LINK_LOCAL_V4 or ip in LAB_OWN or a.endswith((".0", ".255"))):
                raise FixtureError(f"{where}: {a} is not a usable 169.254.0.0/16 address")
            if ip.version == 6 and not (ip.is_link_local or ip in ULA_V6 or ip in DOCUMENTATION_V6):
                raise FixtureError(f"{where}: {a} is neither link-local, unique-local nor in 2001:db8::/32")
            if ip in seen_addresses:
                raise FixtureError(f"{where}: address {a} used twice")
            seen_addresses.add(ip)
            addresses.append(ip)
        hosts[ref] = (label, addresses)
        delay = h.get("address_delay_ms", 0)
        if not isinstance(delay, int) or not 0 <= delay <= 10000:
            raise FixtureError(f"{where}: address_delay_ms must be 0..10000")
        delays[ref] = delay / 1000.0

    services = []
    seen_names = set()
    for i, s in enumerate(data.get("services", [])):
        where = f"services[{i}]"
        if not isinstance(s, dict):
            raise FixtureError(f"{where}: must be an object")
        label = _label(s, where)
        type_, host, port = s.get("type"), s.get("host"), s.get("port")
        parts = type_.split(".") if isinstance(type_, str) else []
        if (
            len(parts) != 2
            or parts[1] not in ("_tcp", "_udp")
            or not parts[0].startswith("_")
            or not 1 < len(parts[0]) <= 16
        ):
            raise FixtureError(f"{where}: type must look like _app._tcp")
        if host not in hosts:
            raise FixtureError(f"{where}: unknown host {host!r}")
        if not isinstance(port, int) or not 0 <= port <= 65535:
            raise FixtureError(f"{where}: port must be 0..65535")
        key = (label.lower(), type_.lower())
        if key in seen_names:
            raise FixtureError(f"{where}: duplicate service {label!r} {type_}")
        seen_names.add(key)
        subtypes = s.get("subtypes", [])
        if not isinstance(subtypes, list) or not all(
            isinstance(t, str) and t.startswith("_") and 1 < len(t.encode("utf-8")) <= 63 and "." not in t
            for t in subtypes
        ):
            raise FixtureError(f'{where}: subtypes must be a list of labels like "_printer"')
        unlisted = s.get("unlisted", False)
        if not isinstance(unlisted, bool):
            raise FixtureError(f"{where}: unlisted must be true or false")
        host_label, addresses = hosts[host]
        services.append(
            {
                "label": label,
                "type": type_,
                "host_label": host_label,
                "port": port,
                "txt": _txt_rdata(s, where),
                "addresses": addresses,
                "address_delay": delays[host],
                "subtypes": [t.encode("utf-8") for t in subtypes],
                "unlisted": unlisted,
                "host_ttl": _ttl(s, "host_ttl", 120, where),
                "other_ttl": _ttl(s, "other_ttl", 4500, where),
                # A late host's addresses must not ride along with its other records, as
                # python-zeroconf would send them; python-zeroconf enumerates every type.
                "raw": delays[host] > 0
                or unlisted
                or not (zeroconf_can_publish(label) and zeroconf_can_publish(host_label)),
            }
        )
    return hosts, services


def load_foreign_types(path):
    """The types to enumerate with no instance behind them, as full names: the fixture's
    foreign_types (in other domains) and its unanswered_types (in local.)."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    types, unanswered = data.get("foreign_types", []), data.get("unanswered_types", [])
    if not isinstance(types, list) or not all(
        isinstance(t, str) and len(t.split(".")) >= 3 and all(0 < len(part) <= 63 for part in t.split("."))
        for t in types
    ):
        raise FixtureError('foreign_types must be a list of names like "_evil._tcp.corp"')
    if not isinstance(unanswered, list) or not all(
        isinstance(t, str) and len(t.split(".")) == 2 and all(0 < len(part) <= 63 for part in t.split("."))
        for t in unanswered
    ):
        raise FixtureError('unanswered_types must be a list of names like "_silent._tcp"')
    return types + [t + ".local" for t in unanswered]


def load_churn(path, hosts, services):
    """The fixture's churn config (see churn.parse), or None without one."""
    with open(path, encoding="utf-8") as f:
        spec = json.load(f).get("churn")
    if spec is None:
        return None
    try:
        return churn.parse(spec, hosts, services)
    except churn.ChurnError as e:
        raise FixtureError(str(e)) from e


def service_info(s):
    from zeroconf import ServiceInfo

    type_ = s["type"] + ".local."
    return ServiceInfo(
        type_,
        f"{s['label'].decode()}.{type_}",
        port=s["port"],
        properties=s["txt"],  # bytes: published verbatim, so entry order is kept
        server=f"{s['host_label'].decode()}.local.",
        addresses=[ip.packed for ip in s["addresses"]],
        host_ttl=s["host_ttl"],
        other_ttl=s["other_ttl"],
    )


def service_infos(services):
    return [service_info(s) for s in services]


class Control:
    """The commands of --control: changes to what python-zeroconf publishes."""

    def __init__(self, aiozc, fixture, services):
        self.aiozc = aiozc
        self.fixture = fixture  # the fixture's JSON, whose hosts[] commands may name and extend
        self.published = {}  # (label, type), lower case -> (service dict, ServiceInfo)
        for s in services:
            if not s["raw"]:
                self.published[self.key(s["label"], s["type"])] = [s, service_info(s)]

    @staticmethod
    def key(label, type_):
        return (label.lower(), type_.lower())

    def find(self, command):
        name, type_ = command.get("name"), command.get("type")
        if not isinstance(name, str) or not isinstance(type_, str):
            raise FixtureError("needs a name and a type")
        entry = self.published.get(self.key(name.encode("utf-8"), type_))
        if not entry:
            raise FixtureError(f"no service {name!r} {type_} published at run time")
        return entry

    async def run(self, command):
        op = command.get("op")
        if op == "add":
            return await self.add(command)
        if op == "remove":
            s, info = self.find(command)
            del self.published[self.key(s["label"], s["type"])]
            return await self.sent([await self.aiozc.async_unregister_service(info)])
        if op == "update":
            s, _ = self.find(command)
            changed = dict(s)
            if "port" in command:
                changed["port"] = command["port"]
            if "txt" in command:
                changed["txt"] = _txt_rdata(command, "update")
            if not isinstance(changed["port"], int) or not 0 <= changed["port"] <= 65535:
                raise FixtureError("port must be 0..65535")
            return await self.republish([changed])
        if op == "addresses":
            return await self.readdress(command)
        raise FixtureError(f"unknown op {op!r}")

    async def republish(self, changed):
        broadcasts = []
        for s in changed:
            info = service_info(s)
            self.published[self.key(s["label"], s["type"])] = [s, info]
            broadcasts.append(await self.aiozc.async_update_service(info))
        return await self.sent(broadcasts)

    @staticmethod
    async def sent(broadcasts):
        """The answer, once every broadcast is done: "ok" and when the first packet went."""
        await asyncio.sleep(0)  # each broadcast sends its first packet at its first step
        first = time.monotonic()
        await asyncio.gather(*broadcasts)
        return f"ok {first:.6f}"

    async def add(self, command):
        hosts = self.fixture.get("hosts", []) + command.get("hosts", [])
        _, services = parse_fixture({"hosts": hosts, "services": command.get("services", [])})
        if any(s["raw"] for s in services):
            raise FixtureError("only what python-zeroconf publishes can be added at run time")
        if any(self.key(s["label"], s["type"]) in self.published for s in services):
            raise FixtureError("a service of that name and type is published already")
        self.fixture["hosts"] = hosts
        new_types = {s["type"] for s in services} - {s["type"] for s, _ in self.published.values()}
        broadcasts = []
        for s in services:
            info = service_info(s)
            self.published[self.key(s["label"], s["type"])] = [s, info]
            broadcasts.append(await self.aiozc.async_register_service(info, cooperating_responders=True))
        self.announce_types(sorted(new_types))
        return await self.sent(broadcasts)

    def announce_types(self, types):
        from zeroconf import DNSOutgoing, DNSPointer, const

        if not types:
            return
        out = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)
        for type_ in types:
            out.add_answer_at_time(
                DNSPointer(
                    "_services._dns-sd._udp.local.", const._TYPE_PTR, const._CLASS_IN, const._DNS_OTHER_TTL,
                    type_ + ".local."
                ),
                0,
            )
        self.aiozc.zeroconf.async_send(out)

    async def readdress(self, command):
        host = command.get("host")
        hosts = [dict(h) for h in self.fixture.get("hosts", [])]
        for h in hosts:
            if h.get("name") == host:
                h["addresses"] = command.get("addresses", [])
                break
        else:
            raise FixtureError(f"unknown host {host!r}")
        parsed, _ = parse_fixture({"hosts": hosts, "services": []})
        self.fixture["hosts"] = hosts
        addresses = parsed[host][1]
        changed = []
        for s, _ in self.published.values():
            if s["host_label"] == parsed[host][0]:
                changed.append(dict(s, addresses=addresses))
        return await self.republish(changed)

    async def serve(self, path):
        async def handle(reader, writer):
            line = b""
            try:
                line = await reader.readline()
                command = json.loads(line.decode("utf-8"))
                if not isinstance(command, dict):
                    raise FixtureError("a command is a JSON object")
                answer = await self.run(command)
            except (FixtureError, ValueError, KeyError, TypeError) as e:
                answer = f"error: {e}"
            print(f"responder: command {line.decode('utf-8', 'replace').strip()}: {answer}", file=sys.stderr, flush=True)
            writer.write(answer.encode("utf-8") + b"\n")
            await writer.drain()
            writer.close()

        if os.path.exists(path):
            os.unlink(path)
        return await asyncio.start_unix_server(handle, path)


def send(path, command):
    """Client side of --control: one command, one answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(path)
        s.sendall(command.encode("utf-8").replace(b"\n", b" ") + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    answer = answer.decode("utf-8", "replace").strip()
    print(answer)
    return 0 if answer.split(" ")[0] == "ok" else 1


async def publish(args, hosts, services, churn_config):
    from zeroconf import IPVersion
    from zeroconf.asyncio import AsyncZeroconf

    started = time.monotonic()
    stop = asyncio.Event()
    stop_signal = []
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda sig=sig: (stop_signal.append(sig), stop.set()))

    # Only the peer veth: one IPv4 socket on the lab's address, one IPv6 on the interface.
    aiozc = AsyncZeroconf(interfaces=[args.ipv4, args.ifindex], ip_version=IPVersion.All)
    infos = service_infos([s for s in services if not s["raw"]])
    # Fixture names are unique by construction, so skip probing: it costs ~0.5 s a service.
    announcements = await asyncio.gather(
        *(aiozc.async_register_service(info, cooperating_responders=True) for info in infos)
    )
    raw = [s for s in services if s["raw"]]
    foreign = load_foreign_types(args.fixture)
    # python-zeroconf 0.47 publishes no subtypes: their PTRs come from static answers.
    subtyped = [s for s in services if s["subtypes"] and not s["raw"]]
    raw_transports = (
        await rawmdns.start(raw, args.ipv4, args.ifindex, foreign, subtyped) if raw or foreign or subtyped else []
    )
    await asyncio.gather(*announcements)

    summary = f"{len(services)} services on {len(hosts)} hosts"
    if raw:
        summary += f", {len(raw)} of them from static answers"
    if churn_config:
        summary += f", churning {churn_config['rate']:g} records/s"
    probe = services[0]["type"] if services else ""
    with open(args.ready + ".tmp", "w", encoding="utf-8") as f:
        f.write(f"{summary}\n{probe}\n")
    os.replace(args.ready + ".tmp", args.ready)
    print(f"responder: published {summary} in {time.monotonic() - started:.2f} s", file=sys.stderr, flush=True)

    churner = churn.Churn(churn_config) if churn_config else None
    churn_task = asyncio.create_task(churner.run(args.ipv4, args.ifindex)) if churner else None
    control_server = None
    if args.control:
        with open(args.fixture, encoding="utf-8") as f:
            control_server = await Control(aiozc, json.load(f), services).serve(args.control)

    await stop.wait()
    if control_server:
        control_server.close()
    if churner:
        churn_task.cancel()
        await asyncio.gather(churn_task, return_exceptions=True)
        churner.close(goodbyes=stop_signal[0] != signal.SIGINT)
        print(f"responder: churn: {churner.report()}", file=sys.stderr, flush=True)
    if stop_signal[0] == signal.SIGINT:
        # Vanish like an unplugged device; also what lab teardown wants.
        print("responder: stopping without goodbyes", file=sys.stderr, flush=True)
        aiozc.zeroconf.registry.async_remove(aiozc.zeroconf.registry.async_get_service_infos())
    else:
        print("responder: stopping, sending goodbyes", file=sys.stderr, flush=True)
        await asyncio.wait_for(aiozc.async_unregister_all_services(), timeout=3)
    for transport in raw_transports:
        transport.close()
    await aiozc.async_close()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("fixture", nargs="?")
    p.add_argument("--check", action="store_true")
    p.add_argument("--ipv4")
    p.add_argument("--ifindex", type=int)
    p.add_argument("--ready")
    p.add_argument("--control")
    p.add_argument("--send", nargs=2, metavar=("SOCKET", "COMMAND"))
    args = p.parse_args()
    if args.send:
        return send(*args.send)
    if not args.fixture:
        p.error("a fixture is needed")
    try:
        hosts, services = load_fixture(args.fixture)
        churn_config = load_churn(args.fixture, hosts, services)
        load_foreign_types(args.fixture)
    except FixtureError as e:
        print(f"responder: bad fixture: {e}", file=sys.stderr)
        return 2
    if args.check:
        for _, addresses in hosts.values():
            for ip in addresses:
                print(ip.version, ip)
        return 0
    if not (args.fixture and args.ipv4 and args.ifindex and args.ready):
        p.error("--ipv4, --ifindex and --ready are needed to publish")
    # mDNS must never reach a real network: refuse to run outside the peer namespace.
    names = {name for _, name in socket.if_nameindex()}
    if names != {"lo", "veth-p"} or socket.if_nametoindex("veth-p") != args.ifindex:
        print(f"responder: not in the lab's peer namespace (interfaces {sorted(names)})", file=sys.stderr)
        return 2
    asyncio.run(publish(args, hosts, services, churn_config))
    return 0


if __name__ == "__main__":
    sys.exit(main())
