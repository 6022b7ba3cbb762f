#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Launches the program and reads its status line as a screen reader hears it, through the
accessibility bus: prints the seconds from launch to each text the status line showed, and ends
(ending the program) once it reads the text given, or after the timeout.

    atspi_status.py [--until TEXT] [--timeout S] -- COMMAND...

Needs a session bus with the accessibility bus launcher on it (window.sh starts both). Prints
one line `done_s=S` (or `done_s=none`), then `TEXT_S text` lines."""
import argparse
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--until", default="Done browsing")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--name", default="Status", help="the status line's accessible name")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    start = [0.0]
    seen = []
    done = [None]

    def on_event(event):
        heard = time.monotonic() - start[0]
        try:
            source = event.source
            if source.name != args.name:
                return
            text = source.queryText().getText(0, -1)
        except Exception:  # the program may be gone, or the object with it
            return
        if not seen or seen[-1][1] != text:
            seen.append((heard, text))
        if done[0] is None and (text == args.until or text.startswith(args.until + ".")):
            done[0] = heard
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_event, "object:text-changed")
    start[0] = time.monotonic()
    program = subprocess.Popen(command)
    GLib.timeout_add(int(args.timeout * 1000), lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    program.terminate()
    try:
        program.wait(5)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
    print("done_s=" + ("none" if done[0] is None else f"{done[0]:.3f}"))
    for heard, text in seen:
        print(f"{heard:.3f} {text}")
    return 0 if done[0] is not None else 1


if __name__ == "__main__":
    sys.exit(main())
