#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real program where it cannot do its work, in a network namespace holding only loopback
(tests/backend/in_loopback_ns.sh): each failure says why in one line, at once, with its exit
status, and starts no multicast DNS.

    start_failures.py DROMLET

- no display (DISPLAY and WAYLAND_DISPLAY unset) and a display that is set but unreachable:
  one line, status 69, no DNS-SD service chosen (no "DNS-SD through" line);
- a mistyped option, with or without --json: bad usage (64);
- no interface that can multicast: `--json` exits 1 at once and says why; the window says why on
  standard error and shows the start failure (under a virtual display);
- where the output goes: /dev/stdout into a pipe, a FIFO with a reader, a device node (as root)
  and a symlink to one stay what they are; a file of mode 0600 keeps it; `--compare -` reads
  standard input.

Every run is bounded; the namespace is deleted by in_loopback_ns.sh.
"""

import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

NO_DISPLAY = ("dromlet: no display (DISPLAY and WAYLAND_DISPLAY unset); for a sweep without a window: "
              "dromlet --json")
NO_INTERFACE = "dromlet: DNS-SD through nothing: no network interface but loopback is up and can multicast"
ALERT = "dromlet: Error starting discovery: -65563"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def environment(**changes):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
    env.update(changes)
    return env


def run(dromlet, *args, env=None, stdin=None, what, expect_status):
    started = time.monotonic()
    result = subprocess.run([dromlet, *args], capture_output=True, timeout=30, env=env or environment(),
                            stdin=stdin)
    took = time.monotonic() - started
    stderr = result.stderr.decode("utf-8", "replace").splitlines()
    check(result.returncode == expect_status,
          f"{what}: exit status {result.returncode}, want {expect_status} ({took:.1f} s) {stderr[:3]}")
    check(took < 5, f"{what}: at once ({took:.1f} s)")
    return result.stdout, stderr


def free_display():
    """A display number nothing serves."""
    for number in range(99, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise RuntimeError("no free display number")


def no_display(dromlet):
    _, stderr = run(dromlet, what="no display", expect_status=69)
    check(stderr == [NO_DISPLAY], f"no display: exactly one line: {stderr}")

    display = free_display()
    _, stderr = run(dromlet, env=environment(DISPLAY=display), what=f"DISPLAY={display}, nothing there",
                    expect_status=69)
    check(stderr == [f"dromlet: cannot connect to the display (DISPLAY={display}); for a sweep without a "
                     "window: dromlet --json"], f"an unreachable display: one line, no abort: {stderr}")

    _, stderr = run(dromlet, "-platform", "bogus", env=environment(DISPLAY=display),
                    what="a platform Qt does not have", expect_status=69)
    check(len(stderr) == 1 and "no platform plugin \"bogus\"" in stderr[0], f"a missing platform: {stderr}")


def bad_usage(dromlet):
    for args in (["--jsn"], ["--json", "--jsn"], ["--output", "x.json"], ["--json", "--", "extra"]):
        _, stderr = run(dromlet, *args, what=" ".join(args), expect_status=64)
        check(len(stderr) == 2 and stderr[1] == "Try 'dromlet --help'.", f"{' '.join(args)}: why, then help: {stderr}")
    out, _ = run(dromlet, "--help", what="--help", expect_status=0)
    lines = out.decode().splitlines()
    check(max(len(line) for line in lines) <= 79, f"--help fits 79 columns (widest {max(len(l) for l in lines)})")
    out, _ = run(dromlet, "--version", what="--version", expect_status=0)
    check(out.decode().splitlines()[2:3] == ["License: MIT <https://opensource.org/license/mit>"],
          f"--version names the licence: {out.decode()!r}")


def no_interface(dromlet, scratch):
    out, stderr = run(dromlet, "--json", what="--json with no interface", expect_status=1)
    check(stderr == [NO_INTERFACE, ALERT], f"--json: why, then the alert: {stderr}")
    document = json.loads(out)
    check(document["startFailed"] is True and document["service"] == "", "--json: the start failed")

    # The saved sweep on standard input.
    out, stderr = run(dromlet, "--json", "--quiet", "--compare", "-", stdin=out_file(scratch, out),
                      what="--compare - with no interface", expect_status=1)
    changes = json.loads(out)
    check(changes["since"]["started"] == document["started"] and changes["new"] == [],
          f"--compare -: compared with the sweep on standard input: {changes.get('since')}")
    check(stderr == [NO_INTERFACE, ALERT], f"--quiet keeps the errors: {stderr}")
    _, stderr = run(dromlet, "--json", "--compare", "-", stdin=subprocess.DEVNULL,
                    what="--compare - with nothing on standard input", expect_status=66)
    check(len(stderr) == 1 and stderr[0].startswith("dromlet: standard input: "), f"names standard input: {stderr}")


def out_file(scratch, data):
    path = os.path.join(scratch, "saved.json")
    with open(path, "wb") as f:
        f.write(data)
    return open(path, "rb")


def window_with_no_interface(dromlet, scratch):
    """The window, under a virtual display: the reason on stderr, the start failure as an alert
    over the dialog."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        check(False, "Xvfb and xdotool are needed (scripts/dev deps test)")
        return
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    app = None
    try:
        # Xvfb writes the number, then a newline: the pipe stays open until it is gone.
        number = b""
        while not number.endswith(b"\n") and len(number) < 16:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        display = f":{number.decode().strip()}"
        env = environment(DISPLAY=display, XDG_CONFIG_HOME=os.path.join(scratch, "config"))
        app = subprocess.Popen([dromlet], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def shown(other_than=None):
            """A visible window captioned Dromlet, within 10 s, and its area."""
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and app.poll() is None:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Dromlet$"],
                                       env=env, capture_output=True, timeout=5)
                for window in found.stdout.decode().split():
                    if window != other_than:
                        size = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                                              capture_output=True, timeout=5).stdout.decode()
                        fields = dict(line.split("=", 1) for line in size.split())
                        return window, int(fields.get("WIDTH", 0)) * int(fields.get("HEIGHT", 0))
                time.sleep(0.1)
            return None, 0

        def enter(window):
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"],
                           env=env, capture_output=True, timeout=5)

        # The start fails while the dialog is made: its alert comes first, then the dialog.
        alert, alert_area = shown()
        if check(alert is not None, "the window: the start failure's alert"):
            enter(alert)
            dialog, dialog_area = shown(other_than=alert)
            check(dialog is not None and dialog_area > alert_area, "the window: then the dialog, larger")
            if dialog:
                enter(dialog)
        try:
            app.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        check(app.returncode == 0, f"the window: closed with Enter, exit status {app.returncode}")
        stderr = app.stderr.read().decode("utf-8", "replace").splitlines() if app.returncode is not None else []
        check(NO_INTERFACE in stderr, f"the window: why on standard error: {stderr}")
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        xvfb.kill()
        xvfb.wait()
        os.close(read_end)


def output_targets(dromlet, scratch):
    """A start-failed sweep is written at once: where it goes, and what the target is after."""
    # /dev/stdout into a pipe.
    pipeline = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" --json --output /dev/stdout 2>/dev/null | cat',
                               dromlet], capture_output=True, timeout=30, env=environment())
    check(pipeline.returncode == 1 and json.loads(pipeline.stdout)["startFailed"] is True,
          f"/dev/stdout into a pipe: the sweep comes through ({pipeline.returncode})")

    fifo = os.path.join(scratch, "fifo")
    os.mkfifo(fifo)
    got = {}
    reader = threading.Thread(target=lambda: got.update(data=open(fifo, "rb").read()))
    reader.start()
    run(dromlet, "--json", "--output", fifo, what="a FIFO with a reader", expect_status=1)
    reader.join(timeout=10)
    check(json.loads(got.get("data", b"{}")).get("startFailed") is True, "a FIFO: its reader got the sweep")
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "a FIFO: still a FIFO")

    regular = os.path.join(scratch, "sweep.json")
    with open(regular, "w") as f:
        f.write("old")
    os.chmod(regular, 0o600)
    link = os.path.join(scratch, "link.json")
    os.symlink("sweep.json", link)
    run(dromlet, "--json", "--output", link, what="a symlink to a file of mode 0600", expect_status=1)
    check(os.path.islink(link) and json.load(open(regular))["startFailed"] is True, "a symlink: its target got the sweep")
    check(stat.S_IMODE(os.stat(regular).st_mode) == 0o600, "a file of mode 0600 keeps it")

    if os.geteuid() == 0:
        device = os.path.join(scratch, "null")
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        to_device = os.path.join(scratch, "to-null")
        os.symlink("null", to_device)
        for target in (device, to_device):
            run(dromlet, "--json", "--output", target, what=f"{os.path.basename(target)}", expect_status=1)
            status = os.stat(device)
            check(stat.S_ISCHR(status.st_mode) and status.st_rdev == os.makedev(1, 3),
                  f"{os.path.basename(target)}: the device node is still one")
        check(os.path.islink(to_device), "a symlink to a device stays a symlink")
    left = set(os.listdir(scratch)) - {"fifo", "sweep.json", "link.json", "null", "to-null", "saved.json"}
    check(not left, f"no temporary file left: {sorted(left)}")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    # The program may browse: never where multicast could leave through a real interface.
    interfaces = {name for _, name in socket.if_nameindex()}
    if interfaces != {"lo"}:
        print(f"start_failures.py: not in a namespace holding only loopback ({sorted(interfaces)})",
              file=sys.stderr)
        return 2
    dromlet = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="dromlet-start-")
    try:
        no_display(dromlet)
        bad_usage(dromlet)
        no_interface(dromlet, scratch)
        output_targets(dromlet, scratch)
        window_with_no_interface(dromlet, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
