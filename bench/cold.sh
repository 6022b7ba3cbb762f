#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sweeps of a freshly started lab network: does a cold sweep show the whole tree? Every run
# brings the lab up anew; "after" runs start 3 s after the hosts' start-up announcements,
# "right" runs right after them (the responder restarted, the sweep started as soon as it has
# announced everything). Counts complete trees, the client namespace's UDP receive-buffer drops
# during each sweep, and Done browsing against the poll contract's floor. Run by hand, as root.
#
#   bench/cold.sh [--runs N] [--right N] [--daemon] [--fixture F | --net HOSTS SERVICES |
#                 --types N HOSTS] [--sweep PATH]
#
#   --runs N     sweeps in all (default 10), each on a fresh lab
#   --right N    how many of them start right after the announcements (default half)
#   --daemon     through avahi-daemon (running all along) instead of the built-in stack
#   --fixture F  the network (default: make_fixture.py 50 1000)
#   --net H S    make_fixture.py H S;  --types N H: make_fixture.py --types N --hosts H
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"
runs=10
right=
daemon=0
fixture=
make_args=(50 1000)
sweep=$repo/build-bench/bench/dromlet_sweep

usage() {
	sed -n '9,17s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--runs | --right)
		[[ ${2:-} =~ ^[0-9]+$ ]] || usage
		if [[ $1 == --runs ]]; then runs=$2; else right=$2; fi
		shift 2
		;;
	--daemon)
		daemon=1
		shift
		;;
	--fixture)
		[[ -f ${2:-} ]] || usage
		fixture=$(readlink -f "$2")
		shift 2
		;;
	--net)
		[[ ${2:-} =~ ^[0-9]+$ && ${3:-} =~ ^[0-9]+$ ]] || usage
		make_args=("$2" "$3")
		shift 3
		;;
	--types)
		[[ ${2:-} =~ ^[0-9]+$ && ${3:-} =~ ^[0-9]+$ ]] || usage
		make_args=(--types "$2" --hosts "$3")
		shift 3
		;;
	--sweep)
		[[ -n ${2:-} ]] || usage
		sweep=$2
		shift 2
		;;
	*) usage ;;
	esac
done
right=${right:-$((runs / 2))}
((right <= runs)) || usage
[[ -x $sweep ]] || {
	echo "cold.sh: no $sweep; build dromlet_sweep (see bench/README.md)" >&2
	exit 1
}
sweep=$(readlink -f "$sweep")
bench_init dromlet-cold
if [[ -z $fixture ]]; then
	fixture=$work/net.json
	/usr/bin/python3 "$repo/tests/lab/make_fixture.py" "${make_args[@]}" >"$fixture"
fi

# The tree nodes Dromlet shows for the fixture: types, and per service its instance, host, port,
# interface, TXT entries and IPv4 addresses.
want_nodes=$(/usr/bin/python3 - "$fixture" <<'EOF'
import json, sys
f = json.load(open(sys.argv[1], encoding="utf-8"))
hosts = {h["name"]: h for h in f["hosts"]}
nodes = len({s["type"] for s in f["services"]})
for s in f["services"]:
    nodes += 4 + len([t for t in s.get("txt", []) if t != ""])
    nodes += len([a for a in hosts[s["host"]]["addresses"] if ":" not in a])
print(nodes)
EOF
)

declare -a done_after done_right over
complete_after=0 complete_right=0 drops_total=0 failed=0 rights_done=0
echo "cold-sweep benchmark: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %T') UTC"
echo "  network: $(basename "$fixture") ($want_nodes tree nodes); $runs sweeps, $right of them right after the announcements"
echo "  through: $( ((daemon)) && echo avahi-daemon || echo 'the built-in stack (daemon stopped)')"
for ((i = 1; i <= runs; i++)); do
	# Every other run right after the announcements, until there are `right` of them.
	mode=after
	need=$((right - rights_done))
	if ((need > 0 && (i % 2 == 0 || need > runs - i))); then
		mode=right
		rights_done=$((rights_done + 1))
	fi
	if ! "$lab" up "$fixture" >>"$work/lab.log" 2>&1; then
		echo "cold.sh: the lab did not come up" >&2
		tail -n 30 "$work/lab.log" >&2
		exit 1
	fi
	((daemon)) || "$lab" stop-daemon >>"$work/lab.log" 2>&1
	if [[ $mode == right ]]; then
		"$lab" stop-responder --silent >>"$work/lab.log" 2>&1
		"$lab" start-responder >>"$work/lab.log" 2>&1
	else
		sleep 3
	fi
	before=$(rcvbuf_errors)
	load=$(cut -d' ' -f1 /proc/loadavg)
	t0=$(date +%s%N)
	rc=0
	timeout 150 "$lab" exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" "$sweep" \
		--timeout 120 >"$work/d.out" 2>"$work/d.err" || rc=$?
	wall=$(ms_since "$t0")
	drops=$(($(rcvbuf_errors) - before))
	drops_total=$((drops_total + drops))
	line=$(grep '^backend=' "$work/d.out" || true)
	if ((rc != 0)) || [[ -z $line ]]; then
		printf '  run %2d %-5s load %5s  rc %d  wall %6d ms  no figures\n' "$i" "$mode" "$load" "$rc" "$wall"
		grep -v '^QStandardPaths' "$work/d.err" | sed 's/^/    /' | head -n 5 || true
		failed=$((failed + 1))
		continue
	fi
	nodes=$(field nodes "$line")
	done_ms=$(field done_ms "$line")
	# The poll contract's floor: the enumeration's batch end, then a tick for every
	# kMaxDispatchesPerTick requests opened.
	floor=$(awk -v t="$(field types_end_ms "$line")" -v n="$(($(field types_opened "$line") + \
		$(field browse_opened "$line") + $(field resolve_opened "$line") + $(field lookup_opened "$line")))" \
		'BEGIN { printf "%.0f", t + int((n + 10) / 11) * 250 }')
	printf '  run %2d %-5s load %5s  rc %d  wall %6d ms  done %6s ms (floor %+d ms)  nodes %s/%s  rcvbuf drops %d\n' \
		"$i" "$mode" "$load" "$rc" "$wall" "$done_ms" "$((done_ms - floor))" "$nodes" "$want_nodes" "$drops"
	grep -v '^QStandardPaths' "$work/d.err" | sed 's/^/    /' | head -n 5 || true
	over+=("$((done_ms - floor))")
	if [[ $mode == right ]]; then
		done_right+=("$done_ms")
		[[ $nodes == "$want_nodes" ]] && complete_right=$((complete_right + 1))
	else
		done_after+=("$done_ms")
		[[ $nodes == "$want_nodes" ]] && complete_after=$((complete_after + 1))
	fi
done
echo "  -- summary (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
echo "  whole tree: $((complete_after + complete_right)) of $runs ($complete_after of $((runs - right)) after, $complete_right of $right right after); failed runs $failed"
echo "  Done browsing ms, after: $(stats %.0f "${done_after[@]}")"
echo "  Done browsing ms, right after: $(stats %.0f "${done_right[@]}")"
echo "  over the contract floor ms: $(stats %.0f "${over[@]}")"
echo "  receive-buffer drops in the client namespace during sweeps: $drops_total"
