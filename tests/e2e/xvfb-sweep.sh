#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the dromlet executable in the lab under a virtual display, lets it sweep, optionally
# takes a screenshot (the tree opened, and a web server's context menu; needs ImageMagick's
# import), then closes it with a synthesized Enter and checks that it exits promptly and cleanly.
#   xvfb-sweep.sh DROMLET_BINARY [SCREENSHOT.png]
# Environment: DROMLET_SWEEP_SECONDS (before Enter, default 8), DROMLET_CLOSE_SECONDS (the exit
# must follow Enter within it, default 5), DROMLET_EXPECT_BACKEND (the DNS-SD service the program
# must name on stderr, e.g. "built-in mDNS"), DROMLET_SHOT_FIND (a text: the screenshot shows
# the find bar with it typed instead of the context menu).
# The program's settings (the window's size) are the run's own: it opens at its layout's size.
set -euo pipefail
binary=$1
shot=${2:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab=$here/../lab/lab.sh
# shellcheck source=xvfb-lib.sh
. "$here/xvfb-lib.sh"
work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work" || exit 1

"$lab" exec env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" "$binary" \
    >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
    window=$(dromlet_windows | head -n1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no Dromlet window appeared"; cat "$work/app.log"; exit 1; }

# A small network answers within a few seconds; the sweep is then done and nothing is polled.
sleep "${DROMLET_SWEEP_SECONDS:-8}"
if [ -n "$shot" ]; then
    # Open the printers and web servers the way a user would: type to find, * to expand all.
    xdotool windowfocus --sync "$window" key Tab Home asterisk
    sleep 0.6
    xdotool type --delay 50 "_ipp"
    xdotool key asterisk Home
    sleep 0.5
    if [ -n "${DROMLET_SHOT_FIND:-}" ]; then
        xdotool key ctrl+f
        xdotool type --delay 50 "$DROMLET_SHOT_FIND"
    else
        # Then a web server's context menu, from the keyboard. The menu is a window of its own:
        # the shot is the part of the screen that holds the dialog and the menu.
        xdotool type --delay 50 "Printer Setup"
        sleep 0.5
        xdotool key shift+F10
    fi
    sleep 0.8
    left=100000 top=100000 right=0 bottom=0
    for shown in $(xdotool search --onlyvisible --classname dromlet); do
        eval "$(xdotool getwindowgeometry --shell "$shown")"
        ((X < left)) && left=$X
        ((Y < top)) && top=$Y
        ((X + WIDTH > right)) && right=$((X + WIDTH))
        ((Y + HEIGHT > bottom)) && bottom=$((Y + HEIGHT))
    done
    import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$shot"
    xdotool key Escape
    sleep 0.3
fi
kill -0 "$app_pid" 2>/dev/null || { echo "dromlet ended by itself"; cat "$work/app.log"; exit 1; }

# An alert open over the dialog would take the Enter meant for it: that fails the run, but
# dismiss them (a bounded number) so the close is still timed.
alerts=0
for _ in $(seq 100); do
    alert=$(dromlet_windows | grep -vx "$window" | head -n1) || true
    [ -n "$alert" ] || break
    alerts=$((alerts + 1))
    xdotool windowfocus --sync "$alert" key --clearmodifiers Return 2>/dev/null || true
    sleep 0.1
done
[ "$alerts" -eq 0 ] || echo "$alerts alert(s) were open over the dialog; dismissed them before Enter"
close_seconds=${DROMLET_CLOSE_SECONDS:-5}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
xdotool windowfocus --sync "$window" key --clearmodifiers Return
entered=$(now_ms)
status=""
while (($(now_ms) - entered <= close_seconds * 1000)); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        wait "$app_pid" && status=0 || status=$?
        break
    fi
    sleep 0.02
done
took=$(($(now_ms) - entered))
app_pid_done=$app_pid
app_pid=""
[ -n "$status" ] || { echo "dromlet did not exit within $close_seconds s of Enter"; kill "$app_pid_done"; cat "$work/app.log"; exit 1; }
cat "$work/app.log"
echo "dromlet exited $took ms after Enter"
[ "$status" -eq 0 ] || { echo "dromlet exited with $status"; exit 1; }
[ "$alerts" -eq 0 ] || exit 1
if [ -n "${DROMLET_EXPECT_BACKEND:-}" ] && ! grep -qxF "dromlet: DNS-SD through $DROMLET_EXPECT_BACKEND" "$work/app.log"; then
    echo "dromlet did not use $DROMLET_EXPECT_BACKEND"
    exit 1
fi
if grep -q -i -E 'AddressSanitizer|runtime error' "$work/app.log"; then exit 1; fi
echo "dromlet closed cleanly after Enter"
