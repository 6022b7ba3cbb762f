#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs a command in the client namespace of a lab of its own, so that it can stop that lab's
# daemon or use another fixture without disturbing the shared lab. With --no-daemon the lab's
# avahi-daemon is stopped before the command runs: the program then has to use its built-in stack.
# With --fresh the responder starts again just before the command, which then runs right after
# the hosts' start-up announcements.
# FIXTURE is a file (or a name in tests/lab/fixtures), or "make_fixture.py ARGS...": a fixture
# made by that script for this run, e.g. "make_fixture.py --types 1000 --hosts 50".
#   in_own_lab.sh [--no-daemon] [--fresh] LAB_NAME FIXTURE CMD...
set -euo pipefail
daemon=1 fresh=0
while [[ ${1:-} == --* ]]; do
    case $1 in
    --no-daemon) daemon=0 ;;
    --fresh) fresh=1 ;;
    *) echo "in_own_lab.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
name=${DROMLET_LAB_TAG:-}$1 fixture=$2
shift 2
lab=$(cd "$(dirname "${BASH_SOURCE[0]}")/../lab" && pwd)/lab.sh
export DROMLET_LAB=$name DROMLET_LAB_SCRIPT=$lab
work=
trap '"$lab" down; [[ -z $work ]] || rm -rf "$work"' EXIT
if [[ $fixture == "make_fixture.py "* ]]; then
    work=$(mktemp -d /tmp/dromlet-fixture.XXXXXX)
    read -ra words <<<"${fixture#make_fixture.py }"
    /usr/bin/python3 "$(dirname "$lab")/make_fixture.py" "${words[@]}" >"$work/fixture.json"
    fixture=$work/fixture.json
fi
"$lab" up "$fixture"
((daemon)) || "$lab" stop-daemon
if ((fresh)); then
    "$lab" stop-responder --silent
    "$lab" start-responder
fi
timeout 600 "$lab" exec "$@"
