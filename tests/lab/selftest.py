#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the lab itself: builds it with a fixture, compares what avahi-daemon
sees with the fixture, checks nothing mDNS runs in the root namespace, tears it
down and checks nothing is left. Needs root. Exit 0 when all holds.

    tests/lab/selftest.py [FIXTURE.json]      (default fixtures/small.json)

Runs its own lab (DROMLET_LAB=dromlet-selftest) so it does not disturb another.
"""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import responder  # noqa: E402

LAB = os.path.join(HERE, "lab.sh")
PREFIX = os.environ.get("DROMLET_LAB_TAG", "") + "dromlet-selftest"
ENV = dict(os.environ, DROMLET_LAB=PREFIX)
ENV.pop("DROMLET_LAB_DIR", None)
STATE = f"/run/{PREFIX}-lab"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def lab(*args, timeout=120):
    return subprocess.run([LAB, *args], env=ENV, capture_output=True, text=True, timeout=timeout)


def unescape(field):
    """avahi-browse -p escapes bytes as \\DDD and punctuation as \\C."""
    out, i = bytearray(), 0
    while i < len(field):
        if field[i] == "\\" and field[i + 1 : i + 4].isdigit():
            out.append(int(field[i + 1 : i + 4]))
            i += 4
        elif field[i] == "\\" and i + 1 < len(field):
            out += field[i + 1].encode()
            i += 2
        else:
            out += field[i].encode()
            i += 1
    return bytes(out)


def txt_entries(rdata):
    entries, i = [], 0
    while i < len(rdata):
        entries.append(rdata[i + 1 : i + 1 + rdata[i]])
        i += 1 + rdata[i]
    return [] if entries == [b""] else entries  # avahi-browse prints the lone empty entry as nothing


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    fixture = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "fixtures", "small.json")
    hosts, services = responder.load_fixture(fixture)
    pids = []
    try:
        up = lab("up", fixture)
        check(up.returncode == 0, f"lab.sh up {os.path.basename(fixture)}: {up.stderr.strip().splitlines()[-1:]}")
        if up.returncode:
            print(up.stderr)
            return 1

        browse = lab("exec", "avahi-browse", "-a", "-r", "-t", "-p", "-k", timeout=60)
        resolved = {}
        for line in browse.stdout.splitlines():
            f = line.split(";")
            if f[0] == "=" and len(f) >= 10:
                key = (f[2], unescape(f[3]), f[4])
                txt = [unescape(t) for t in re.findall(r'"((?:[^"\\]|\\.)*)"', ";".join(f[9:]))]
                resolved[key] = (f[6], f[7], int(f[8]), txt[::-1])  # avahi-browse prints TXT reversed
        for s in services:
            if s["raw"]:
                continue  # what avahi makes of hostile names is for Dromlet's tests to pin down
            name = f"{s['label'].decode()} {s['type']}"
            for proto in ("IPv4", "IPv6"):
                got = resolved.get((proto, s["label"], s["type"]))
                if not s["addresses"]:
                    check(got is None, f"{proto} {name} does not resolve: its host has no address")
                    continue
                ok = (
                    got is not None
                    and got[0] == s["host_label"].decode() + ".local"
                    and got[1] in {str(ip) for ip in s["addresses"]}
                    and got[2] == s["port"]
                    and got[3] == txt_entries(s["txt"])
                )
                check(ok, f"{proto} {name}: {got}")

        for ref, (label, addresses) in hosts.items():
            if not addresses:
                continue
            rec = lab("exec", "/usr/bin/python3", os.path.join(HERE, "records.py"), label.decode() + ".local", timeout=30)
            seen = {line.split()[-1] for line in rec.stdout.splitlines()}
            check(seen == {str(ip) for ip in addresses}, f"addresses of {ref}: {sorted(seen)}")

        rootss = subprocess.run(["ss", "-H", "-uapn", "sport", "=", ":5353"], capture_output=True, text=True)
        check(rootss.stdout.strip() == "", "nothing on port 5353 in the root namespace")
        clientss = subprocess.run(
            ["ip", "netns", "exec", f"{PREFIX}-client", "ss", "-H", "-uapn", "sport", "=", ":5353"],
            capture_output=True,
            text=True,
        )
        check("avahi-daemon" in clientss.stdout, "avahi-daemon listens on 5353 in the client namespace")

        pids = []
        for name in ("dbus", "avahi", "responder"):
            with open(f"{STATE}/{name}.pid") as f:
                pids.append(int(f.read().split()[0]))
    finally:
        down = lab("down")
    check(down.returncode == 0, "lab.sh down")
    netns = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    check(PREFIX not in netns, "no namespace left")
    check(not os.path.exists(STATE), "no state dir left")
    alive = [p for p in pids if running(p)]
    check(not alive, f"no lab process left {alive}")
    with open("/proc/self/mountinfo") as f:
        check(STATE not in f.read(), "no mount left")
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
