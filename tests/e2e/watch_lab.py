#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""`dromlet --watch` in the lab, through avahi-daemon and then through the built-in stack (the
lab's daemon stopped), in one lab on small.json (tests/backend/in_own_lab.sh):

    watch_lab.py DROMLET

Its standard output is read line by line by a JSON parser as it comes. The first line is the
sweep, valid against res/sweep.schema.json; then the network changes at run time
(`lab.sh responder`): a service appears (through the built-in stack, of a type the network did
not have), its port and TXT record change, and it says goodbye. Each must come as its event line (new; changed, with what
changed and the service before; gone), valid against res/watch-event.schema.json, and nothing
else may. SIGTERM then ends the watch with status 0 on a whole line, and a reader that goes away
ends one quietly.

Every wait is bounded; the lab itself is torn down by whoever made it.
"""

import json
import os
import queue
import select
import signal
import socket
import subprocess
import sys
import threading
import time

from json_lab import check, failures, lab

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "..", "res")
DAEMON, BUILT_IN = "avahi-daemon", "built-in mDNS"
# Seconds an event may take to show: a new service is resolved and looked up first, and a
# change reaches a cache's followers within a second of its announcement.
EVENT_WAIT = 15


def validator(name):
    import jsonschema

    with open(os.path.join(RES, name), encoding="utf-8") as f:
        return jsonschema.Draft202012Validator(json.load(f), format_checker=jsonschema.FormatChecker())


SWEEP_SCHEMA = validator("sweep.schema.json")
EVENT_SCHEMA = validator("watch-event.schema.json")


def valid(schema, document, what):
    errors = [e.message[:300] for e in schema.iter_errors(document)]
    check(not errors, f"{what}: valid against its schema {errors[:3]}")


def responder(command):
    """Changes the network; lab.sh returns once the responder has sent its announcements."""
    lab("responder", json.dumps(command))


class Watch:
    """A running `dromlet --watch`: its standard output as lines, each whole line parsed as it
    comes, and its standard error."""

    def __init__(self, dromlet, *args):
        self.process = subprocess.Popen([dromlet, "--watch", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.raw = b""
        self.stderr = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_stdout(self):
        for line in self.process.stdout:
            self.raw += line
            self.lines.put(line)
        self.lines.put(None)

    def _read_stderr(self):
        for line in self.process.stderr:
            self.stderr.append(line.decode("utf-8", "replace").rstrip("\n"))

    def next(self, wait, what):
        """The next line as JSON, or None when none came within `wait` seconds."""
        try:
            line = self.lines.get(timeout=wait)
        except queue.Empty:
            check(False, f"{what}: a line within {wait} s")
            return None
        if line is None:
            check(False, f"{what}: the stream ended early (exit {self.process.poll()})")
            return None
        try:
            return json.loads(line.decode("utf-8"))
        except ValueError as e:
            check(False, f"{what}: a line of JSON ({e}): {line[:300]!r}")
            return None

    def stop(self, stop=signal.SIGTERM):
        """Sends `stop` and returns the exit status, or None when it did not end within 5 s."""
        self.process.send_signal(stop)
        try:
            return self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def event_of(line, name):
    return line is not None and line.get("service", {}).get("name") == name


def watched_changes(dromlet, service, type_):
    """One stack: the sweep, then a service of `type_` that comes, changes and goes."""
    what = f"through {service}"
    name = f"Watch Probe {'daemon' if service == DAEMON else 'built-in'}"
    watch = Watch(dromlet)
    try:
        sweep = watch.next(30, f"{what}: the sweep")
        if sweep is None:
            return
        valid(SWEEP_SCHEMA, sweep, f"{what}: the sweep")
        check(sweep.get("service") == service and sweep.get("done") is True,
              f"{what}: the first line is the sweep, done, through {sweep.get('service')}")
        check(sorted(t["type"] for t in sweep.get("types", [])) == ["_http._tcp", "_ipp._tcp", "_ssh._tcp"],
              f"{what}: the sweep has small.json's types")
        check(watch.stderr[:1] == [f"dromlet: DNS-SD through {service}"], f"{what}: names {service} on stderr")

        events = []

        def expect(kind, done, stage):
            """Event lines until `done(line)`; each must be about the probe and of `kind`."""
            deadline = time.monotonic() + EVENT_WAIT
            while time.monotonic() < deadline:
                line = watch.next(max(0.1, deadline - time.monotonic()), f"{what}: {stage}")
                if line is None:
                    return None
                events.append(line)
                valid(EVENT_SCHEMA, line, f"{what}: {stage}: the line")
                if not check(event_of(line, name) and line.get("event") == kind,
                             f"{what}: {stage}: a {kind} event of {name}: {json.dumps(line)[:300]}"):
                    continue
                if done(line):
                    return line
            check(False, f"{what}: {stage} within {EVENT_WAIT} s")
            return None

        responder({"op": "add", "services": [
            {"name": name, "type": type_, "host": "nas-2", "port": 8080, "txt": ["v=1"]}]})
        new = expect("new", lambda line: True, "a new service")
        if new is None:
            return
        s = new["service"]
        check((s.get("type"), s.get("host"), s.get("port"), s.get("txt")) == (type_, "nas-2.local.", 8080, ["v=1"]),
              f"{what}: new: resolved, with its type: {json.dumps(s)[:300]}")
        check(s.get("addresses") == ["169.254.10.21"] and s.get("lookup") == "ended",
              f"{what}: new: looked up: {s.get('addresses')}")
        check(new.get("families") == ["ipv4"], f"{what}: new: families {new.get('families')}")
        # A cache takes a record's replacement only for one it has held a second.
        time.sleep(1.2)

        # Its port and TXT record change: one event or two (SRV and TXT are records of their
        # own), each with what differs and the service before it.
        responder({"op": "update", "name": name, "type": type_, "port": 8081, "txt": ["v=2", "w=x"]})
        changed = []

        def settled(line):
            changed.append(line)
            return (line["service"].get("port"), line["service"].get("txt")) == (8081, ["v=2", "w=x"])

        if expect("changed", settled, "a port and TXT change") is None:
            return
        for line in changed:
            before, after = line.get("before", {}), line.get("service", {})
            differs = [key for key in ("host", "port", "txt", "addresses") if before.get(key) != after.get(key)]
            check(line.get("changes") == differs, f"{what}: changed: changes {line.get('changes')} are what differs {differs}")
        check((changed[0]["before"].get("port"), changed[0]["before"].get("txt")) == (8080, ["v=1"]),
              f"{what}: changed: before is the service as it was: {json.dumps(changed[0]['before'])[:300]}")
        check({c for line in changed for c in line["changes"]} == {"port", "txt"},
              f"{what}: changed: port and txt, in {len(changed)} event(s)")
        time.sleep(1.2)

        # It says goodbye.
        responder({"op": "remove", "name": name, "type": type_})
        gone = expect("gone", lambda line: True, "a goodbye")
        if gone is not None:
            check(gone["service"].get("port") == 8081, f"{what}: gone: with its last details")

        status = watch.stop()
        check(status == 0, f"{what}: SIGTERM: exit status {status}, want 0")
        # What came after the last event, if anything, is drained once the pipe closes.
        rest = []
        while True:
            try:
                line = watch.lines.get(timeout=5)
            except queue.Empty:
                check(False, f"{what}: the stream closes after the exit")
                break
            if line is None:
                break
            rest.append(line)
        check(rest == [], f"{what}: no line after the goodbye: {rest[:2]}")
        check(watch.raw.endswith(b"\n"), f"{what}: the stream ends on a whole line")
        times = [line["time"] for line in events]
        check(times == sorted(times), f"{what}: events in the order of their times")
        time.sleep(0.2)
        check(len(watch.stderr) == 1, f"{what}: nothing on stderr but the choice: {watch.stderr[1:4]}")
    finally:
        watch.kill()


def reader_goes_away(dromlet):
    """Nobody reads any more: the watch ends at its next tick, quietly, with status 74."""
    process = subprocess.Popen([dromlet, "--watch", "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # Read by hand: a reader thread would hold the pipe that is to be closed.
        first, deadline = b"", time.monotonic() + 30
        while not first.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                first += chunk
        if not check(first.endswith(b"\n"), "a reader that goes away: the sweep first"):
            return
        process.stdout.close()
        try:
            status = process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 74, f"a reader that goes away: exit status {status}, want 74")
        err = process.stderr.read() if status is not None else b""
        check(err == b"", f"a reader that goes away: quietly: {err[:300]!r}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    # The program browses: never where multicast could leave through a real interface.
    interfaces = {name for _, name in socket.if_nameindex()}
    if not interfaces <= {"lo", "veth-c"}:
        print(f"watch_lab.py: not in a lab's namespace (interfaces {sorted(interfaces)})", file=sys.stderr)
        return 2
    dromlet = os.path.abspath(sys.argv[1])
    started = time.monotonic()
    watched_changes(dromlet, DAEMON, "_http._tcp")
    reader_goes_away(dromlet)
    lab("stop-daemon")
    # A type of its own last: the lab's responder still lists a type in its enumeration once its
    # last service is gone, and a type listed but never answered keeps a sweep from ending.
    watched_changes(dromlet, BUILT_IN, "_wprobe._tcp")
    print(f"     {time.monotonic() - started:.1f} s")
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
