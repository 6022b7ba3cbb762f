# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced: a virtual display for running the real dromlet, shared by xvfb-sweep.sh and bench/.
#   start_xvfb WORK_DIR   sets DISPLAY and xvfb_pid, or returns 1 (log in WORK_DIR/xvfb.log)
#   dromlet_windows       the visible top-level windows captioned "Dromlet": the dialog and
#                         any alert open over it

start_xvfb() {
    local work=$1 display_file=$1/display
    # Xvfb picks a free display itself and writes its number to fd 3.
    exec 3>"$display_file"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    # shellcheck disable=SC2034 # read by the scripts that source this
    xvfb_pid=$!
    exec 3>&-
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$display_file" ] && break
        sleep 0.05
    done
    [ -s "$display_file" ] || {
        echo "Xvfb did not start"
        cat "$work/xvfb.log"
        return 1
    }
    DISPLAY=":$(head -n1 "$display_file")"
    export DISPLAY
}

dromlet_windows() {
    xdotool search --onlyvisible --name '^Dromlet$' 2>/dev/null || true
}
