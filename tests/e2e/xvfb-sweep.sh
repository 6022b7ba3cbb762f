#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the dromlet executable in the lab under a virtual display, lets it sweep, optionally
# takes a screenshot, then closes it with a synthesized Enter and checks that it exits promptly
# and cleanly.
#   xvfb-sweep.sh DROMLET_BINARY [SCREENSHOT.png]
set -euo pipefail
binary=$1
shot=${2:-}
lab=$(cd "$(dirname "${BASH_SOURCE[0]}")/../lab" && pwd)/lab.sh
work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

"$lab" exec env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$binary" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Dromlet$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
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
    import -window "$window" "$shot"
fi
kill -0 "$app_pid" 2>/dev/null || { echo "dromlet ended by itself"; cat "$work/app.log"; exit 1; }

xdotool windowfocus --sync "$window" key --clearmodifiers Return
status=""
for _ in $(seq 50); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        wait "$app_pid" && status=0 || status=$?
        break
    fi
    sleep 0.1
done
app_pid_done=$app_pid
app_pid=""
[ -n "$status" ] || { echo "dromlet did not exit within 5 s of Enter"; kill "$app_pid_done"; cat "$work/app.log"; exit 1; }
cat "$work/app.log"
[ "$status" -eq 0 ] || { echo "dromlet exited with $status"; exit 1; }
if grep -q -i -E 'AddressSanitizer|runtime error' "$work/app.log"; then exit 1; fi
echo "dromlet closed cleanly after Enter"
