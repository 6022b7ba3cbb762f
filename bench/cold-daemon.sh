#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cold sweeps through avahi-daemon: is a sweep right after the daemon (re)started as complete as
# avahi-browse's? One lab; before every sweep its daemon restarts (an empty cache). Takes turns,
# in a rotating order, between one or more builds of `dromlet --json` (say, before and after a
# change) and, with --browse, `avahi-browse -a -r -t -p`. Per sweep: what it found, its wall
# time, the load, and the UDP receive-buffer drops in the client namespace (RcvbufErrors of
# /proc/net/snmp and snmp6); a summary per tool. Run by hand, as root.
#
#   bench/cold-daemon.sh [--runs N] [--dromlet PATH]... [--browse] [--objects N]
#                        [--stall MS [--flood N]] [--fixture F | --net HOSTS SERVICES]
#
#   --runs N       sweeps per tool (default 10)
#   --dromlet P    a build of the program (repeatable; default build-bench/app/dromlet)
#   --browse       avahi-browse -a -r -t -p as well
#   --objects N    avahi-daemon's objects-per-client-max (default: avahi's own, 1024, with which
#                  avahi-browse -r fails about half the resolves of 1000 services)
#   --stall MS     a busy machine: the daemon is stopped for MS when it asks for the service
#                  types' instances (bench/stall_daemon.py), in every sweep
#   --flood N      and meanwhile N datagrams of 1400 bytes fill each of its receive buffers
#   --fixture F    the network (default: make_fixture.py 50 1000); --net H S: make_fixture.py H S
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"
runs=10
browse=0
stall=
flood=0
objects=
fixture=
make_args=(50 1000)
dromlets=()

usage() {
	sed -n '10,22s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--runs | --stall | --flood | --objects)
		[[ ${2:-} =~ ^[0-9]+$ ]] || usage
		case $1 in
		--runs) runs=$2 ;;
		--stall) stall=$2 ;;
		--flood) flood=$2 ;;
		--objects) objects=$2 ;;
		esac
		shift 2
		;;
	--dromlet)
		[[ -x ${2:-} ]] || usage
		dromlets+=("$(readlink -f "$2")")
		shift 2
		;;
	--browse)
		browse=1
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
	*) usage ;;
	esac
done
((runs > 0)) || usage
[[ -z $stall && $flood -gt 0 ]] && usage
if ((${#dromlets[@]} == 0)); then
	[[ -x $repo/build-bench/app/dromlet ]] || {
		echo "cold-daemon.sh: no build-bench/app/dromlet; build it (see bench/README.md) or give --dromlet" >&2
		exit 1
	}
	dromlets=("$(readlink -f "$repo/build-bench/app/dromlet")")
fi
bench_init dromlet-cdaemon
[[ -z $objects ]] || export DROMLET_LAB_AVAHI_SERVER="objects-per-client-max=$objects"
if [[ -z $fixture ]]; then
	fixture=$work/net.json
	/usr/bin/python3 "$repo/tests/lab/make_fixture.py" "${make_args[@]}" >"$fixture"
fi
state=/run/$DROMLET_LAB-lab
services=$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["services"]))' "$fixture")

# The tools, d1 d2 ... for the builds, then avahi-browse.
tools=()
for ((d = 1; d <= ${#dromlets[@]}; d++)); do tools+=("d$d"); done
((browse)) && tools+=(browse)

# What a dromlet --json sweep found: "instances resolved addressed" (addressed: with an IPv4
# address), and whether it is done.
found_dromlet() {
	/usr/bin/python3 - "$work/out" <<'EOF'
import json, sys
try:
    d = json.load(open(sys.argv[1], encoding="utf-8"))
except ValueError:
    print("0 0 0 not-json"); sys.exit()
instances = [i for t in d["types"] for i in t["instances"]]
addressed = sum(any(":" not in a for a in i.get("addresses", [])) for i in instances)
print(len(instances), sum("host" in i for i in instances), addressed,
      "done" if d["done"] else "not-done")
EOF
}

# What avahi-browse found over IPv4: "instances resolved".
found_browse() {
	/usr/bin/python3 - "$work/out" <<'EOF'
import sys
listed, resolved = set(), set()
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    f = line.rstrip("\n").split(";")
    if len(f) >= 6 and f[2] == "IPv4":
        (listed if f[0] == "+" else resolved if f[0] == "=" else set()).add(tuple(f[3:6]))
print(len(listed), len(resolved))
EOF
}

declare -A complete walls counts drops loads
for tool in "${tools[@]}"; do complete[$tool]=0 walls[$tool]='' counts[$tool]='' drops[$tool]=0 loads[$tool]=''; done
echo "cold sweeps through avahi-daemon: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %T') UTC"
echo "  network: $(basename "$fixture"), $services services; $runs sweeps per tool, the daemon restarted before each"
for ((d = 1; d <= ${#dromlets[@]}; d++)); do echo "  d$d: ${dromlets[d - 1]} --json"; done
((browse)) && echo "  browse: avahi-browse -a -r -t -p ($(avahi-browse --version 2>/dev/null | head -n 1))"
echo "  avahi-daemon ${DROMLET_LAB_AVAHI_SERVER:-with its default limits}"
[[ -n $stall ]] && echo "  a busy machine: the daemon stopped for $stall ms when it asks for the types' instances, $flood datagrams flooding each of its sockets"
bench_lab_up "$fixture" "$(basename "$fixture")"

for ((i = 1; i <= runs; i++)); do
	# Turns rotate, so that a drift in load hits every tool alike.
	order=()
	for ((k = 0; k < ${#tools[@]}; k++)); do order+=("${tools[(i + k) % ${#tools[@]}]}"); done
	for tool in "${order[@]}"; do
		cold_daemon
		stalled=
		if [[ -n $stall ]]; then
			read -r pid _ <"$state/avahi.pid"
			"$lab" exec /usr/bin/python3 "$here/stall_daemon.py" "$pid" "$stall" "$flood" >"$work/stall" 2>&1 &
			stall_pid=$!
			for ((w = 0; w < 50; w++)); do
				grep -q ready "$work/stall" 2>/dev/null && break
				sleep 0.1
			done
		fi
		before=$(rcvbuf_errors)
		load=$(cut -d' ' -f1 /proc/loadavg)
		rc=0
		t0=$(date +%s%N)
		if [[ $tool == browse ]]; then
			timeout 300 "$lab" exec avahi-browse -a -r -t -p >"$work/out" 2>"$work/err" || rc=$?
		else
			timeout 300 "$lab" exec "${dromlets[${tool#d} - 1]}" --json --timeout 200 >"$work/out" 2>"$work/err" || rc=$?
		fi
		wall=$(ms_since "$t0")
		if [[ -n $stall ]]; then
			wait "$stall_pid" || true
			stalled=$(grep -v ready "$work/stall" | head -n 1)
		fi
		dropped=$(($(rcvbuf_errors) - before))
		if [[ $tool == browse ]]; then
			read -r n r <<<"$(found_browse)"
			what="instances $n resolved $r"
			whole=$((n == services && r == services))
		else
			read -r n r a state_ <<<"$(found_dromlet)"
			what="instances $n resolved $r addressed $a $state_"
			whole=$((n == services && r == services && a == services))
		fi
		complete[$tool]=$((complete[$tool] + whole))
		walls[$tool]+=" $wall" counts[$tool]+=" $n" loads[$tool]+=" $load"
		drops[$tool]=$((drops[$tool] + dropped))
		printf '  run %2d %-6s load %5s  rc %d  wall %6d ms  %s  rcvbuf +%d%s\n' "$i" "$tool" "$load" \
			"$rc" "$wall" "$what" "$dropped" "${stalled:+  ($stalled)}"
	done
done

echo "  -- summary (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
for tool in "${tools[@]}"; do
	# shellcheck disable=SC2086
	printf '  %-6s complete %d/%d; instances found: %s; wall ms: %s; receive-buffer drops %d; load %s to %s\n' \
		"$tool" "${complete[$tool]}" "$runs" "$(stats %.0f ${counts[$tool]})" "$(stats %.0f ${walls[$tool]})" \
		"${drops[$tool]}" "$(printf '%s\n' ${loads[$tool]} | sort -g | head -n 1)" \
		"$(printf '%s\n' ${loads[$tool]} | sort -g | tail -n 1)"
done
if ((browse)); then
	for ((d = 1; d <= ${#dromlets[@]}; d++)); do
		# shellcheck disable=SC2086
		awk -v a="$(median ${walls[d$d]})" -v b="$(median ${walls[browse]})" -v t="d$d" \
			'BEGIN { printf "  median wall of %s over avahi-browse: %.2fx\n", t, a / b }'
	done
fi
echo "  complete: every service listed, resolved and (dromlet) with its IPv4 address"
