#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""`dromlet --json` in the lab: its output compared whole with what the fixture publishes
(tests/e2e/golden/), its exit statuses, and how it ends. Runs inside a lab's client namespace
(tests/backend/in_own_lab.sh) or a namespace holding only loopback (in_loopback_ns.sh).

    json_lab.py DROMLET small       the lab on small.json: through avahi-daemon, then the
                                    built-in stack (the daemon stopped); then, through the
                                    built-in stack, --compare against a changed network, a type
                                    that never answers (--timeout, SIGINT, SIGTERM) and a
                                    closed output pipe
    json_lab.py DROMLET hostile     the lab on hostile.json, through both stacks
    json_lab.py DROMLET ipv6        the lab on ipv6.json, through both stacks: every address of
                                    both families with --ipv6 (IPv4 first, a link-local one with
                                    its zone), types the network does not list with --type, a
                                    comparison across the setting and with a version 1 file
    json_lab.py DROMLET no-service  no DNS-SD service at all: discovery cannot start, first
                                    with only loopback, then with an interface that can
                                    multicast (a veth pair within the namespace) and no
                                    service
    json_lab.py normalize FILE      print a sweep as the comparisons see it (to write a golden)

The goldens are what the fixtures publish as both stacks show it, IPv4 addresses only. Of
hostile.json, Avahi never hands over an instance name that is not UTF-8, drops an empty TXT entry,
and cannot resolve a service whose host name is not UTF-8 or whose TXT record runs past its end;
types in other domains are not types of local. (see tests/lab/README.md).

Every run is bounded; the lab itself is torn down by whoever made it.
"""

import difflib
import json
import os
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")
FIXTURES = os.path.join(HERE, "..", "lab", "fixtures")
SCHEMA = os.path.join(HERE, "..", "..", "res", "sweep.schema.json")
PYTHON = "/usr/bin/python3"
DAEMON, BUILT_IN = "avahi-daemon", "built-in mDNS"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def normalized(document):
    """What does not depend on the run: no times, addresses sorted (they come in the order the
    network answered), and the service that answered left to a check of its own."""
    doc = json.loads(json.dumps(document))
    for key in ("started", "finished", "service"):
        doc.pop(key, None)
    if "since" in doc:
        doc["since"] = {"done": doc["since"]["done"]}

    def walk(node):
        if isinstance(node, dict):
            for key, value in node.items():
                if key == "addresses":
                    value.sort(key=lambda a: json.dumps(a, sort_keys=True))
                walk(value)
        elif isinstance(node, list):
            for item in node:
                walk(item)

    walk(doc)
    return doc


def golden(name):
    with open(os.path.join(GOLDEN, name), encoding="utf-8") as f:
        return json.load(f)


def same(actual, expected, what):
    a, e = normalized(actual), normalized(expected)
    if not check(a == e, what):
        text = lambda d: json.dumps(d, indent=2, ensure_ascii=False).splitlines()
        diff = difflib.unified_diff(text(e), text(a), "expected", "actual", lineterm="")
        sys.stdout.writelines(line + "\n" for line in diff)


def valid(document, what):
    import jsonschema

    with open(SCHEMA, encoding="utf-8") as f:
        validator = jsonschema.Draft202012Validator(json.load(f), format_checker=jsonschema.FormatChecker())
    errors = [e.message[:300] for e in validator.iter_errors(document)]
    check(not errors, f"{what}: valid against res/sweep.schema.json {errors[:3]}")


def lab(*words):
    """lab.sh on this test's own lab (DROMLET_LAB_SCRIPT and DROMLET_LAB come from in_own_lab.sh)."""
    subprocess.run([os.environ["DROMLET_LAB_SCRIPT"], *words], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)


def sweep(dromlet, *args, expect_status=0, what):
    """One `dromlet --json` run; returns (document, stderr lines)."""
    started = time.monotonic()
    run = subprocess.run([dromlet, "--json", *args], capture_output=True, timeout=60)
    print(f"     {what}: exit {run.returncode} after {time.monotonic() - started:.1f} s", flush=True)
    check(run.returncode == expect_status, f"{what}: exit status {run.returncode}, want {expect_status}")
    try:
        document = json.loads(run.stdout.decode("utf-8"))
    except ValueError as e:
        check(False, f"{what}: output is JSON ({e}): {run.stdout[:300]!r}")
        document = {}
    return document, run.stderr.decode("utf-8", "replace").splitlines()


def piped_through_json_tool(dromlet, what):
    """`dromlet --json | python3 -m json.tool`, as a user would try it; returns the document."""
    run = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" --json | "$1" -m json.tool', dromlet, PYTHON],
                         capture_output=True, timeout=60)
    check(run.returncode == 0, f"{what}: dromlet --json | python3 -m json.tool exits 0 ({run.returncode})")
    try:
        return json.loads(run.stdout.decode("utf-8")), run.stderr.decode("utf-8", "replace").splitlines()
    except ValueError:
        check(False, f"{what}: json.tool printed JSON")
        return {}, []


def chose(stderr, service, what):
    check(stderr[:1] == [f"dromlet: DNS-SD through {service}"], f"{what}: names {service} first on stderr: {stderr[:3]}")


def network_through_both_stacks(dromlet, name, tolerate=None):
    """The fixture's network through the daemon, then through the built-in stack."""
    documents = {}
    for service in (DAEMON, BUILT_IN):
        if service == BUILT_IN:
            lab("stop-daemon")
        what = f"{name} through {service}"
        document, stderr = piped_through_json_tool(dromlet, what)
        chose(stderr, service, what)
        check(len(stderr) == 1, f"{what}: no alert on stderr {stderr[1:4]}")
        check(document.get("service") == service and document.get("done") is True,
              f"{what}: done, through {document.get('service')}")
        valid(document, what)
        expected = golden(f"{name}.json")
        if tolerate and service == BUILT_IN:
            tolerate(document, expected)
        same(document, expected, f"{what}: the whole sweep is golden/{name}.json")
        documents[service] = document
    return documents


def small(dromlet):
    baseline = network_through_both_stacks(dromlet, "small")[DAEMON]
    # --quiet keeps the choice to itself: nothing on stderr when all goes well.
    quiet, stderr = sweep(dromlet, "--quiet", what="--quiet")
    check(stderr == [], f"--quiet: nothing on stderr {stderr[:3]}")
    valid(quiet, "--quiet")
    same(quiet, golden("small.json"), "--quiet: the whole sweep is golden/small.json")
    saved = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"dromlet-json-lab-{os.getpid()}.json")
    try:
        with open(saved, "w", encoding="utf-8") as f:
            json.dump(baseline, f, ensure_ascii=False)
        # One service gone with goodbyes, one new, a port and a TXT entry changed.
        lab("stop-responder")
        lab("start-responder", os.path.join(FIXTURES, "small-changed.json"))
        changes, stderr = sweep(dromlet, "--compare", saved, what="--compare against a changed network")
        chose(stderr, BUILT_IN, "--compare")
        valid(changes, "--compare")
        same(changes, golden("small-changes.json"), "--compare: what changed is golden/small-changes.json")
    finally:
        os.unlink(saved)

    # A type whose instances never answer keeps the sweep from ending.
    lab("stop-responder")
    lab("start-responder", os.path.join(FIXTURES, "small-silent.json"))
    expected = golden("small.json")
    expected["done"] = False
    expected["types"].insert(2, {"type": "_silent._tcp", "browse": "open", "instances": []})
    started = time.monotonic()
    document, _ = sweep(dromlet, "--timeout", "4", expect_status=2, what="a type that never answers, --timeout 4")
    check(time.monotonic() - started < 8, "--timeout 4: ends in time")
    valid(document, "--timeout")
    same(document, expected, "--timeout: everything else found, not done")

    for stop in (signal.SIGINT, signal.SIGTERM):
        what = f"{stop.name} mid-sweep"
        process = subprocess.Popen([dromlet, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            time.sleep(2.5)
            process.send_signal(stop)
            out, err = process.communicate(timeout=5)
        finally:
            process.kill()
            process.wait()
        check(process.returncode == 2, f"{what}: exit status {process.returncode}, want 2")
        document = json.loads(out.decode("utf-8"))
        valid(document, what)
        check(document["done"] is False and "_silent._tcp" in [t["type"] for t in document["types"]],
              f"{what}: what was found is written, not done")
        check(err.decode().splitlines() == [f"dromlet: DNS-SD through {BUILT_IN}"], f"{what}: nothing more on stderr")

    # Nobody reads: the sweep, which would never end, ends at the next tick, quietly.
    process = subprocess.Popen([dromlet, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        process.stdout.close()
        started = time.monotonic()
        err = process.stderr.read()
        process.wait(timeout=10)
    finally:
        process.kill()
        process.wait()
    check(process.returncode == 74, f"a closed output pipe: exit status {process.returncode}, want 74")
    check(time.monotonic() - started < 5, "a closed output pipe: ends at once")
    check(err.decode().splitlines() == [f"dromlet: DNS-SD through {BUILT_IN}"], "a closed output pipe: quietly")


def hostile(dromlet):
    def resolve_may_give_up(document, expected):
        # Avahi drops the rest of a packet after a record it rejects, and python-zeroconf may
        # answer the three resolves of odd-host's _ipp._tcp instances in one packet, "Bad TXT
        # Length"'s malformed record among them: the cold built-in stack, which asks them all at
        # once, then and again leaves "Odd TXT" (or "Plain Printer") without an answer.
        ipp = lambda d: {i["name"]: i for t in d["types"] if t["type"] == "_ipp._tcp" for i in t["instances"]}
        for name, instance in ipp(document).items():
            if "host" not in instance and "host" in ipp(expected).get(name, {}):
                print(f"     built-in: {name} unresolved this time")
                for key in ("host", "port", "txt", "addresses", "lookup"):
                    ipp(expected)[name].pop(key)

    network_through_both_stacks(dromlet, "hostile", resolve_may_give_up)


def ipv6(dromlet):
    zone = {"index": socket.if_nametoindex("veth-c"), "name": "veth-c"}
    link_local = lambda address: {"address": address, "zone": zone}
    # Each host's addresses as --ipv6 shows them: the IPv4 ones first, then the IPv6 ones in the
    # order they came (which the comparison below leaves open).
    expected = {
        "thread-light.local.": ([], [link_local("fe80::30:11"), "2001:db8::30:11"]),
        "dual-nas.local.": (["169.254.30.21"], [link_local("fe80::30:21"), "2001:db8::30:21"]),
        "old-printer.local.": (["169.254.30.31"], []),
        "matter-bridge.local.": (["169.254.30.41"], []),
    }

    def services(document):
        return {(t["type"], i["name"]): i for t in document["types"] for i in t["instances"]}

    def addresses_are(document, ipv6, what):
        for (type_, name), instance in services(document).items():
            ipv4_part, ipv6_part = expected[instance["host"]]
            got = instance["addresses"]
            check(got[:len(ipv4_part)] == ipv4_part, f"{what}: {name} ({type_}) IPv4 first: {got}")
            rest = sorted(got[len(ipv4_part):], key=json.dumps)
            want = sorted(ipv6_part if ipv6 else [], key=json.dumps)
            check(rest == want, f"{what}: {name} ({type_}) IPv6 addresses {rest}, want {want}")

    plain = None
    for service in (DAEMON, BUILT_IN):
        if service == BUILT_IN:
            lab("stop-daemon")
        what = f"ipv6.json through {service}"
        document, stderr = sweep(dromlet, what=f"{what}, as asked by default")
        chose(stderr, service, what)
        valid(document, what)
        check(document.get("families") == ["ipv4"], f"{what}: IPv4 only by default")
        check("_matter._tcp" not in [t["type"] for t in document["types"]],
              f"{what}: a type the network does not list is not shown unasked")
        addresses_are(document, False, what)
        if service == DAEMON:
            plain = document

        what = f"{what}, --ipv6 --type _matter._tcp --type _printer._sub._http._tcp"
        asked, stderr = sweep(dromlet, "--ipv6", "--type", "_matter._tcp", "--type",
                              "_printer._sub._http._tcp", what=what)
        check(len(stderr) == 1, f"{what}: no alert on stderr {stderr[1:4]}")
        valid(asked, what)
        check(asked.get("families") == ["ipv4", "ipv6"], f"{what}: both families asked for")
        types = {t["type"]: t for t in asked["types"]}
        check(types.get("_matter._tcp", {}).get("asked") is True, f"{what}: _matter._tcp asked for")
        check(sorted(i["name"] for i in types.get("_matter._tcp", {}).get("instances", []))
              == ["Matter Bridge", "Matter Light"], f"{what}: both Matter devices")
        check([i["name"] for i in types.get("_printer._sub._http._tcp", {}).get("instances", [])]
              == ["Office Printer"], f"{what}: the subtype's printer")
        check("asked" not in types.get("_http._tcp", {}), f"{what}: a listed type is not asked")
        addresses_are(asked, True, what)

    # Across the setting nothing changed: the addresses of the families both sweeps asked for are
    # compared. A file of version 1 (IPv4 only) still reads.
    saved = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"dromlet-json-lab-{os.getpid()}.json")
    try:
        version_1 = dict(plain)
        version_1["version"] = 1
        version_1.pop("families")
        for what, earlier in (("IPv4 only, compared with --ipv6", plain),
                              ("a version 1 file, compared with --ipv6", version_1)):
            with open(saved, "w", encoding="utf-8") as f:
                json.dump(earlier, f, ensure_ascii=False)
            changes, _ = sweep(dromlet, "--ipv6", "--compare", saved, what=what)
            valid(changes, what)
            check((changes.get("new"), changes.get("gone"), changes.get("changed")) == ([], [], []),
                  f"{what}: nothing new, gone or changed: {json.dumps(changes)[:400]}")
    finally:
        os.unlink(saved)


NO_INTERFACE = "dromlet: DNS-SD through nothing: no network interface but loopback is up and can multicast"
NO_SERVICE = "dromlet: DNS-SD through nothing: no DNS-SD service answers"


def no_service(dromlet):
    # Nothing on the bus, and the built-in stack stays off while another program holds UDP port
    # 5353.
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("127.0.0.1", 5353))
    try:
        started = time.monotonic()
        document, stderr = sweep(dromlet, expect_status=1, what="no DNS-SD service")
        took = time.monotonic() - started
    finally:
        holder.close()
    valid(document, "no DNS-SD service")
    check(document.get("startFailed") is True and document.get("done") is False and document.get("service") == "",
          "no DNS-SD service: the start failed, nothing is done")
    check(document.get("alerts") == ["Error starting discovery: -65563"] and document.get("types") == [],
          "no DNS-SD service: its alert, no types")
    check(stderr[-1:] == ["dromlet: Error starting discovery: -65563"], f"the alert on stderr: {stderr}")
    # Only loopback here: no stack is tried, and why is said at once.
    check(stderr == [NO_INTERFACE, "dromlet: Error starting discovery: -65563"],
          f"no interface: why, in one line, then the alert: {stderr}")
    check(took < 3, f"no interface: fails at once ({took:.1f} s)")
    quiet, stderr = sweep(dromlet, "--quiet", expect_status=1, what="no interface, --quiet")
    check(stderr == [NO_INTERFACE, "dromlet: Error starting discovery: -65563"],
          f"--quiet still says why: {stderr}")

    # Interfaces that can multicast (a veth pair with both ends here: nothing sent leaves the
    # namespace), so the services are asked, and none answers: the bus points nowhere and the
    # port is held.
    subprocess.run(["ip", "link", "add", "dromlet-v0", "type", "veth", "peer", "name", "dromlet-v1"],
                   check=True, timeout=10)
    for end in ("dromlet-v0", "dromlet-v1"):
        subprocess.run(["ip", "link", "set", end, "up"], check=True, timeout=10)
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("127.0.0.1", 5353))
    try:
        document, stderr = sweep(dromlet, expect_status=1, what="an interface, no DNS-SD service")
    finally:
        holder.close()
    valid(document, "an interface, no DNS-SD service")
    check(document.get("startFailed") is True and document.get("alerts") == ["Error starting discovery: -65563"],
          "an interface, no DNS-SD service: the start failed")
    check(stderr == ["dromlet: built-in mDNS stays off: another mDNS stack holds UDP port 5353", NO_SERVICE,
                     "dromlet: Error starting discovery: -65563"],
          f"an interface, no DNS-SD service: why, then the alert: {stderr}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "normalize":
        with open(sys.argv[2], encoding="utf-8") as f:
            print(json.dumps(normalized(json.load(f)), indent=2, ensure_ascii=False))
        return 0
    if len(sys.argv) != 3 or sys.argv[2] not in ("small", "hostile", "ipv6", "no-service"):
        print(__doc__, file=sys.stderr)
        return 2
    # The program browses: never where multicast could leave through a real interface.
    interfaces = {name for _, name in socket.if_nameindex()}
    if not interfaces <= {"lo", "veth-c"}:
        print(f"json_lab.py: not in a lab's namespace (interfaces {sorted(interfaces)})", file=sys.stderr)
        return 2
    dromlet = os.path.abspath(sys.argv[1])
    {"small": small, "hostile": hostile, "ipv6": ipv6, "no-service": no_service}[sys.argv[2]](dromlet)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
