#!/bin/bash
# Runs a command in the client namespace of a lab of its own, so that it can stop that lab's
# daemon or use another fixture without disturbing the shared lab.
#   in_own_lab.sh LAB_NAME FIXTURE CMD...
set -euo pipefail
name=$1 fixture=$2
shift 2
lab=$(cd "$(dirname "${BASH_SOURCE[0]}")/../lab" && pwd)/lab.sh
export DROMLET_LAB=$name DROMLET_LAB_SCRIPT=$lab
trap '"$lab" down' EXIT
"$lab" up "$fixture"
timeout 600 "$lab" exec "$@"
