#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the dromlet executable in the lab under a virtual display, lets it sweep, optionally
# takes a screenshot (needs ImageMagick's import), then closes it with a synthesized Enter and
# checks that it exits promptly and cleanly.
#   xvfb-sweep.sh DROMLET_BINARY [SCREENSHOT.png]
# Environment: DROMLET_SWEEP_SECONDS (each sweep's time, default 8), DROMLET_CLOSE_SECONDS (the
# exit must follow Enter within it, default 5), DROMLET_EXPECT_BACKEND (the DNS-SD service the
# program must name on stderr, e.g. "built-in mDNS").
# The screenshot is a list of scenes played in order before it is taken, DROMLET_SHOT_SCENES
# (default "rows menu"); a scene is a function scene_NAME below:
#   rows   the printers and web servers opened, as a user would: type to find, * to expand all
#   again  the network changes (DROMLET_SHOT_CHANGES: lab.sh commands separated by ";"), then
#          F5 and a second sweep, which marks what changed; the new type is opened
#   menu   the context menu of a row (DROMLET_SHOT_MENU_ROW, default "Printer Setup"), found
#          by typing its start
#   find   the find bar (Ctrl+F) with DROMLET_SHOT_FIND typed (default "printer")
# A scene that leaves something open over the dialog adds the keys that close it to after_shot.
# The README's screenshot, a second sweep with its marks and the find bar, in a lab of its own:
#   tests/backend/in_own_lab.sh dlab-shot changing-before.json env \
#     DROMLET_SHOT_SCENES="rows again find" DROMLET_SHOT_FIND=b \
#     DROMLET_SHOT_CHANGES="stop-responder --silent; start-responder changing-unplugged.json;
#       stop-responder; start-responder changing-after.json" \
#     tests/e2e/xvfb-sweep.sh build/app/dromlet docs/lab-sweep.png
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
scene_rows() {
    xdotool windowfocus --sync "$window" key Tab Home asterisk
    sleep 0.6
    xdotool type --delay 50 "_ipp"
    xdotool key asterisk Home
    sleep 0.5
}

scene_again() {
    local step words steps
    local changes=${DROMLET_SHOT_CHANGES:-}
    IFS=';' read -ra steps <<<"${changes//$'\n'/;}"
    for step in "${steps[@]}"; do
        read -ra words <<<"$step"
        ((${#words[@]} == 0)) || "$lab" "${words[@]}" >/dev/null 2>&1 || {
            echo "lab.sh $step failed"
            return 1
        }
    done
    # A cache drops what said goodbye one second later.
    sleep 1.5
    xdotool windowfocus --sync "$window" key F5
    sleep "${DROMLET_SWEEP_SECONDS:-8}"
    xdotool type --delay 50 "_smb"
    xdotool key Right Home
    sleep 0.5
}

scene_find() {
    xdotool key ctrl+f
    xdotool type --delay 50 "${DROMLET_SHOT_FIND:-printer}"
    sleep 0.8
    after_shot+=(Escape)
}

# The menu is a window of its own, opened from the keyboard.
scene_menu() {
    xdotool type --delay 50 "${DROMLET_SHOT_MENU_ROW:-Printer Setup}"
    sleep 0.5
    xdotool key shift+F10
    sleep 0.8
    after_shot+=(Escape)
}

# Keys that close what the scenes opened once the shot is taken, so that Enter reaches the dialog.
after_shot=()
if [ -n "$shot" ]; then
    for scene in ${DROMLET_SHOT_SCENES:-rows menu}; do
        "scene_$scene" || exit 1
    done
    # The part of the screen that holds the dialog and its menu.
    left=100000 top=100000 right=0 bottom=0
    for shown in $(xdotool search --onlyvisible --classname dromlet); do
        eval "$(xdotool getwindowgeometry --shell "$shown")"
        ((X < left)) && left=$X
        ((Y < top)) && top=$Y
        ((X + WIDTH > right)) && right=$((X + WIDTH))
        ((Y + HEIGHT > bottom)) && bottom=$((Y + HEIGHT))
    done
    import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$shot"
    if ((${#after_shot[@]})); then
        xdotool key "${after_shot[@]}"
        sleep 0.3
    fi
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
