#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs a command in a network namespace of its own holding nothing but loopback, deleted on exit:
# a machine without a network. The system bus points nowhere, so no daemon of the host answers
# and the program falls back to its built-in stack, which can only ever reach this namespace.
#   in_loopback_ns.sh CMD...
set -euo pipefail
((EUID == 0)) || {
    echo "in_loopback_ns.sh: must run as root (network namespaces)" >&2
    exit 1
}
ns=dromlet-lo-$$
made=0
cleanup() {
    if ((made)); then ip netns del "$ns" || echo "in_loopback_ns.sh: could not delete $ns" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ip netns add "$ns"
made=1
ip -n "$ns" link set lo up
links=$(ip -n "$ns" -o link show | awk -F': ' '{print $2}')
[[ $links == lo ]] || {
    echo "in_loopback_ns.sh: $ns holds more than lo: $links" >&2
    exit 1
}
timeout 300 ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/dromlet-no-bus "$@"
