#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""res/watch-event.schema.json says what `dromlet --watch` writes: the lines a small program
prints with the real writer (event_samples.cpp), in time zones east and west of UTC, are each one
line of JSON, the first two valid against res/sweep.schema.json and the rest against the event
schema; each document of a table of malformed events, every one a small change to a valid one, is
refused; and the definitions the event schema shares with the sweep's are the same. Debian's
jsonschema does not check "format", so nothing here may lean on it.

    watch_schema_test.py EVENT_SAMPLES
"""

import copy
import functools
import json
import os
import subprocess
import sys
import unittest

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "..", "res")
SAMPLES = None
ZONES = ["UTC0", "XST-5:30", "XST3:45"]


def load(name):
    with open(os.path.join(RES, name), encoding="utf-8") as f:
        return json.load(f)


@functools.lru_cache(maxsize=None)
def lines(zone):
    run = subprocess.run([SAMPLES], env=dict(os.environ, TZ=zone), capture_output=True, timeout=30, check=True)
    text = run.stdout.decode("utf-8")
    assert text.endswith("\n"), text[-100:]
    return tuple(text[:-1].split("\n"))


def event(kind="gone"):
    """A valid event as the writer writes it."""
    return copy.deepcopy([json.loads(line) for line in lines("UTC0")
                          if json.loads(line).get("event") == kind][0])


def changed(base, *edits):
    """A copy of `base` with edits: (key, value) sets, (key,) deletes; a key may be a path."""
    document = copy.deepcopy(base)
    for edit in edits:
        path = edit[0] if isinstance(edit[0], list) else [edit[0]]
        node = document
        for key in path[:-1]:
            node = node[key]
        if len(edit) == 1:
            del node[path[-1]]
        else:
            node[path[-1]] = edit[1]
    return document


MALFORMED = [
    ("a time in UTC as Z", lambda: changed(event(), ("time", "2026-12-15T13:02:31.123Z"))),
    ("a time without its offset", lambda: changed(event(), ("time", "2026-12-15T13:02:31.123"))),
    ("a time without milliseconds", lambda: changed(event(), ("time", "2026-12-15T13:02:31+00:00"))),
    ("an offset of 24 hours", lambda: changed(event(), ("time", "2026-12-15T13:02:31.123+24:00"))),
    ("an event that is none", lambda: changed(event(), ("event", "moved"))),
    ("no time", lambda: changed(event(), ("time",))),
    ("no families", lambda: changed(event(), ("families",))),
    ("families without IPv4", lambda: changed(event(), ("families", ["ipv6"]))),
    ("a service without its type", lambda: changed(event(), (["service", "type"],))),
    ("a service without its interface", lambda: changed(event(), (["service", "interface"],))),
    ("a member the writer does not write", lambda: changed(event(), ("comment", "hi"))),
    ("a gone service with changes", lambda: changed(event(), ("changes", ["port"]))),
    ("a new service with a before", lambda: changed(event("new"), ("before", event()["service"]))),
    ("a change without what changed", lambda: changed(event("changed"), ("changes",))),
    ("a change without before", lambda: changed(event("changed"), ("before",))),
    ("no changes in a change", lambda: changed(event("changed"), ("changes", []))),
    ("a change named twice", lambda: changed(event("changed"), ("changes", ["port", "port"]))),
    ("a change that is none", lambda: changed(event("changed"), ("changes", ["name"]))),
    ("uppercase hex", lambda: changed(event(), (["service", "name"], {"hex": "FF"}))),
    ("a whole sweep", lambda: json.loads(lines("UTC0")[0])),
]


class WatchSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sweep_schema, cls.event_schema = load("sweep.schema.json"), load("watch-event.schema.json")
        for schema in (cls.sweep_schema, cls.event_schema):
            jsonschema.Draft202012Validator.check_schema(schema)
        cls.sweep = jsonschema.Draft202012Validator(cls.sweep_schema)
        cls.event = jsonschema.Draft202012Validator(cls.event_schema)

    @staticmethod
    def errors(validator, document):
        return [e.message[:200] for e in validator.iter_errors(document)]

    def test_every_line_written_is_valid(self):
        for zone in ZONES:
            written = lines(zone)
            kinds = [json.loads(line).get("event") for line in written]
            with self.subTest(zone):
                self.assertEqual(kinds, [None, None, "new", "new", "changed", "gone", "changed", "new"])
            for number, line in enumerate(written):
                with self.subTest(zone=zone, line=number):
                    self.assertNotIn("\r", line)
                    self.assertEqual(line.splitlines(), [line], "no character a reader takes for a line break")
                    document = json.loads(line)
                    validator = self.event if "event" in document else self.sweep
                    self.assertEqual(self.errors(validator, document), [])

    def test_the_time_is_local_with_its_offset(self):
        for zone, time in zip(ZONES, ["2026-12-15T13:02:31.123+00:00", "2026-12-15T18:32:31.123+05:30",
                                      "2026-12-15T09:17:31.123-03:45"]):
            with self.subTest(zone):
                self.assertEqual(json.loads(lines(zone)[2])["time"], time)

    def test_what_the_writer_never_writes_is_refused(self):
        for what, make in MALFORMED:
            with self.subTest(what):
                self.assertNotEqual(self.errors(self.event, make()), [], what)

    def test_the_definitions_shared_with_the_sweep_are_the_same(self):
        shared = set(self.event_schema["$defs"]) & set(self.sweep_schema["$defs"])
        self.assertEqual(set(self.event_schema["$defs"]) - shared, {"localTime"})
        for name in sorted(shared):
            with self.subTest(name):
                self.assertEqual(self.event_schema["$defs"][name], self.sweep_schema["$defs"][name])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    SAMPLES = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
