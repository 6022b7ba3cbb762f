#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""res/sweep.schema.json says what the writer writes: the golden sweeps of the lab tests, with
the fields they mask (service, started, finished) put back as the writer writes them, are valid,
and each document of a table of malformed ones, every one a small change to a valid sweep, is
not. Debian's jsonschema does not check "format", so nothing here may lean on it.

    sweep_schema_test.py
"""

import copy
import json
import os
import sys
import unittest

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
SCHEMA = os.path.join(TOP, "res", "sweep.schema.json")
GOLDEN = os.path.join(TOP, "tests", "e2e", "golden")

STARTED = "2026-03-01T10:00:00.125Z"
FINISHED = "2026-03-01T10:00:01.402Z"


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def as_written(golden):
    """A golden sweep with the fields the comparisons mask put back, as a run writes them."""
    document = {"version": golden["version"], "service": "avahi-daemon", "started": STARTED}
    document.update({k: v for k, v in golden.items() if k != "version"})
    if document["done"]:
        document["finished"] = FINISHED
    if "since" in document:
        since = {"started": "2026-02-28T09:00:00.000Z", "done": document["since"]["done"]}
        if since["done"]:
            since["finished"] = "2026-02-28T09:00:02.250Z"
        since["families"] = ["ipv4"]
        document["since"] = since
    # Members in the order the writer puts them, so the documents read as a run's would.
    order = ["version", "service", "started", "done", "finished", "startFailed", "families", "since",
             "types", "new", "gone", "changed", "alerts"]
    return {key: document[key] for key in order if key in document}


def goldens():
    return {name: as_written(load(os.path.join(GOLDEN, name)))
            for name in sorted(os.listdir(GOLDEN)) if name.endswith(".json")}


def sweep():
    return goldens()["small.json"]


def changes():
    return goldens()["small-changes.json"]


def first_instance(document):
    return document["types"][0]["instances"][0]


def set_path(document, path, value):
    node = document
    for key in path[:-1]:
        node = node[key]
    node[path[-1]] = value


def drop(document, path):
    node = document
    for key in path[:-1]:
        node = node[key]
    del node[path[-1]]


def changed(base, *edits):
    """A copy of `base` with edits: (path, value) sets, (path,) deletes."""
    document = copy.deepcopy(base)
    for edit in edits:
        if len(edit) == 1:
            drop(document, edit[0])
        else:
            set_path(document, *edit)
    return document


def with_hex(hex_digits):
    document = sweep()
    first_instance(document)["txt"] = [{"hex": hex_digits}]
    return document


# What the writer never writes, each with why it is wrong.
MALFORMED = [
    ("a time that is no time", lambda: changed(sweep(), (["started"], "yesterday"))),
    ("a time without milliseconds", lambda: changed(sweep(), (["started"], "2026-03-01T10:00:00Z"))),
    ("a time not in UTC", lambda: changed(sweep(), (["finished"], "2026-03-01T11:00:01.402+01:00"))),
    ("a time with a 13th month", lambda: changed(sweep(), (["started"], "2026-13-01T10:00:00.125Z"))),
    ("a date alone", lambda: changed(sweep(), (["started"], "2026-03-01"))),
    ("done without finished", lambda: changed(sweep(), (["finished"],))),
    ("finished but not done", lambda: changed(sweep(), (["done"], False))),
    ("no version", lambda: changed(sweep(), (["version"],))),
    ("another version", lambda: changed(sweep(), (["version"], 3))),
    ("version 2 without families", lambda: changed(sweep(), (["families"],))),
    ("version 1 with families", lambda: changed(sweep(), (["version"], 1))),
    ("families without IPv4", lambda: changed(sweep(), (["families"], ["ipv6"]))),
    ("a family twice", lambda: changed(sweep(), (["families"], ["ipv4", "ipv4"]))),
    ("an IPv6 address in upper case", lambda: changed(sweep(), (["types", 0, "instances", 0, "addresses"], ["2001:DB8::5"]))),
    ("a zone of index 0", lambda: changed(sweep(), (["types", 0, "instances", 0, "addresses"],
                                                    [{"address": "fe80::1", "zone": {"index": 0, "name": None}}]))),
    ("a type asked for that was not", lambda: changed(sweep(), (["types", 0, "asked"], False))),
    ("a member the writer does not write", lambda: changed(sweep(), (["comment"], "hello"))),
    ("empty hex", lambda: with_hex("")),
    ("odd hex", lambda: with_hex("abc")),
    ("uppercase hex", lambda: with_hex("FFFE")),
    ("hex that is no hex", lambda: with_hex("zz")),
    ("hex beside another member", lambda: changed(with_hex("ff"), (["types", 0, "instances", 0, "txt", 0, "text"], "x"))),
    ("an address with a leading zero", lambda: changed(sweep(), (["types", 0, "instances", 0, "addresses"], ["010.0.0.1"]))),
    ("a port past 65535", lambda: changed(sweep(), (["types", 0, "instances", 0, "port"], 65536))),
    ("a browse state that is none", lambda: changed(sweep(), (["types", 0, "browse"], "closed"))),
    ("a host without its port", lambda: changed(sweep(), (["types", 0, "instances", 0, "port"],))),
    ("an empty moreAnswers", lambda: changed(sweep(), (["types", 0, "instances", 0, "moreAnswers"], []))),
    ("an interface without a name", lambda: changed(sweep(), (["types", 0, "instances", 0, "interface", "name"],))),
    ("an alert that is not text", lambda: changed(sweep(), (["alerts"], [{"hex": "41"}]))),
    ("changes named twice", lambda: changed(changes(), (["changed", 0, "changes"], ["port", "port"]))),
    ("no changes in a changed service", lambda: changed(changes(), (["changed", 0, "changes"], []))),
    ("a change that is none", lambda: changed(changes(), (["changed", 0, "changes"], ["name"]))),
    ("since not done but finished", lambda: changed(changes(), (["since", "done"], False))),
    ("since done without finished", lambda: changed(changes(), (["since", "finished"],))),
    ("since with a time that is no time", lambda: changed(changes(), (["since", "started"], "yesterday"))),
    ("a new service without its type", lambda: changed(changes(), (["new", 0, "type"],))),
    ("a sweep and changes at once", lambda: changed(changes(), (["types"], []))),
]


class SweepSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        schema = load(SCHEMA)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)

    def errors(self, document):
        return [e.message[:200] for e in self.validator.iter_errors(document)]

    def test_the_goldens_as_written_are_valid(self):
        for name, document in goldens().items():
            with self.subTest(name):
                self.assertEqual(self.errors(document), [])

    def test_what_the_writer_writes_in_every_state_is_valid(self):
        not_done = changed(sweep(), (["done"], False), (["finished"],))
        start_failed = {"version": 2, "service": "", "started": STARTED, "done": False,
                        "startFailed": True, "families": ["ipv4"], "types": [],
                        "alerts": ["Error starting discovery: -65563"]}
        unknown_time = changed(start_failed, (["started"], None))
        hex_bytes = with_hex("00ff7f")
        version_1 = changed(sweep(), (["version"], 1), (["families"],))
        ipv6 = changed(sweep(), (["families"], ["ipv4", "ipv6"]), (["types", 0, "asked"], True),
                       (["types", 0, "instances", 0, "addresses"],
                        ["169.254.10.21", {"address": "fe80::1", "zone": {"index": 2, "name": "veth-c"}},
                         "2001:db8::5", "::ffff:169.254.10.21"]))
        for what, document in [("not done", not_done), ("start failed", start_failed),
                               ("a time not known", unknown_time), ("hex", hex_bytes),
                               ("a file of version 1", version_1),
                               ("IPv6 addresses and a type asked for", ipv6)]:
            with self.subTest(what):
                self.assertEqual(self.errors(document), [])

    def test_what_the_writer_never_writes_is_refused(self):
        for what, make in MALFORMED:
            with self.subTest(what):
                self.assertNotEqual(self.errors(make()), [], what)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
