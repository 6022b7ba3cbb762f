#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What one headless sweep costs: `dromlet --json` through avahi-daemon and through its built-in
# mDNS stack, beside `avahi-browse -a -r -t -p`, in one run, the three taking turns on the same
# lab network, each from a cold start (the daemon restarted before each daemon run, stopped for
# the built-in one). Prints wall time and the process's own CPU time (user and system, every
# thread) per tool, the daemon's CPU during each run, and whether each found everything. Run by
# hand, as root.
#
#   bench/json.sh [--runs N] [--big] [--fixture F]... [--objects N] [--dromlet PATH]
#
#   --runs N     runs per tool and network (default 5)
#   --big        also 1000 services on 50 hosts
#   --fixture F  only this network (repeatable), instead of small.json
#   --objects N  avahi-daemon's objects-per-client-max (default: avahi's own, 1024, with which
#                avahi-browse -r fails about half the resolves of 1000 services)
#   --dromlet P  the program (default build-bench/app/dromlet, a Release build)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"
runs=5
big=0
objects=
fixtures=()
dromlet=$repo/build-bench/app/dromlet

usage() {
	sed -n '10,18s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--runs | --objects)
		[[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
		if [[ $1 == --runs ]]; then runs=$2; else objects=$2; fi
		shift 2
		;;
	--big)
		big=1
		shift
		;;
	--fixture)
		[[ -f ${2:-} ]] || usage
		fixtures+=("$(readlink -f "$2")")
		shift 2
		;;
	--dromlet)
		[[ -n ${2:-} ]] || usage
		dromlet=$2
		shift 2
		;;
	*) usage ;;
	esac
done
[[ -x $dromlet ]] || {
	echo "json.sh: no $dromlet; build it: cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release" \
		"-DDROMLET_BENCH=ON -DBUILD_TESTING=OFF && cmake --build build-bench --target dromlet" >&2
	exit 1
}
dromlet=$(readlink -f "$dromlet")
bench_init dromlet-json
[[ -z $objects ]] || export DROMLET_LAB_AVAHI_SERVER="objects-per-client-max=$objects"
state=/run/$DROMLET_LAB-lab
ticks=$(getconf CLK_TCK)

# The daemon's own CPU seconds so far (user and system), 0 when it does not run.
daemon_cpu() {
	local pid stat rest
	read -r pid _ 2>/dev/null <"$state/avahi.pid" || {
		echo 0
		return
	}
	read -r stat 2>/dev/null <"/proc/$pid/stat" || {
		echo 0
		return
	}
	rest=${stat##*) }
	local -a f
	read -ra f <<<"$rest"
	awk -v u="${f[11]}" -v s="${f[12]}" -v t="$ticks" 'BEGIN { printf "%.2f", (u + s) / t }'
}

# run_tool CMD...: times CMD in the client namespace; sets wall, cpu, dcpu, rc.
run_tool() {
	local t0 d0
	d0=$(daemon_cpu)
	rc=0
	t0=$(date +%s%N)
	timeout 300 "$lab" exec bash -c '"$@"; rc=$?; times >&3; exit $rc' cpu "$@" >"$work/out" \
		2>"$work/err" 3>"$work/times" || rc=$?
	wall=$(ms_since "$t0")
	cpu=$(cpu_seconds "$work/times")
	dcpu=$(awk -v a="$d0" -v b="$(daemon_cpu)" 'BEGIN { d = b - a; printf "%.2f", d < 0 ? 0 : d }')
}

# What a dromlet --json sweep found: "done resolved/services addresses".
found() {
	/usr/bin/python3 - "$work/out" <<'EOF'
import json, sys
try:
    d = json.load(open(sys.argv[1], encoding="utf-8"))
except ValueError:
    print("not-json 0 0"); sys.exit()
instances = [i for t in d["types"] for i in t["instances"]]
print("done" if d["done"] else "not-done", sum("host" in i for i in instances), len(instances),
      sum(len(i.get("addresses", [])) for i in instances))
EOF
}

bench_fixture() { # FIXTURE NAME
	local fixture=$1 name=$2 services i order tool
	services=$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["services"]))' "$fixture")
	declare -a w_daemon=() c_daemon=() d_daemon=() w_builtin=() c_builtin=() w_browse=() c_browse=() d_browse=()
	local full_daemon=0 full_builtin=0 full_browse=0
	echo
	echo "== $name: $services services; $runs cold runs per tool"
	bench_lab_up "$fixture" "$name"
	for ((i = 1; i <= runs; i++)); do
		# Turns rotate, so that a drift in load hits every tool alike.
		case $((i % 3)) in
		1) order="daemon browse builtin" ;;
		2) order="browse builtin daemon" ;;
		0) order="builtin daemon browse" ;;
		esac
		for tool in $order; do
			case $tool in
			daemon | browse)
				cold_daemon
				if [[ $tool == daemon ]]; then
					run_tool "$dromlet" --json --timeout 600
				else
					run_tool avahi-browse -a -r -t -p
				fi
				;;
			builtin)
				"$lab" stop-daemon >>"$work/lab.log" 2>&1
				run_tool "$dromlet" --json --timeout 600
				;;
			esac
			local what
			if [[ $tool == browse ]]; then
				local resolved
				resolved=$(grep -c '^=' "$work/out" || true)
				what="resolved $resolved/$((2 * services)) (IPv4 and IPv6), stderr lines $(grep -c . "$work/err" || true)"
				((resolved == 2 * services)) && full_browse=$((full_browse + 1))
				w_browse+=("$wall") c_browse+=("$cpu") d_browse+=("$dcpu")
			else
				local f
				read -r -a f <<<"$(found)"
				what="${f[0]}, resolved ${f[1]}/$services of ${f[2]} instances, ${f[3]} addresses"
				if [[ $tool == daemon ]]; then
					w_daemon+=("$wall") c_daemon+=("$cpu") d_daemon+=("$dcpu")
					[[ ${f[0]} == "done" && ${f[1]} == "$services" ]] && full_daemon=$((full_daemon + 1))
				else
					w_builtin+=("$wall") c_builtin+=("$cpu")
					[[ ${f[0]} == "done" && ${f[1]} == "$services" ]] && full_builtin=$((full_builtin + 1))
				fi
			fi
			printf '  run %d %-8s wall %6d ms  cpu %5.2f s  daemon cpu %5.2f s  rc %d  %s\n' \
				"$i" "$tool" "$wall" "$cpu" "$dcpu" "$rc" "$what"
		done
	done
	echo "  -- $name summary (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
	printf '  %-28s wall ms: %s\n' "dromlet --json (daemon)" "$(stats %.0f "${w_daemon[@]}")"
	printf '  %-28s CPU s: %s; daemon CPU s: %s; whole sweeps %d/%d\n' "" \
		"$(stats %.2f "${c_daemon[@]}")" "$(stats %.2f "${d_daemon[@]}")" "$full_daemon" "$runs"
	printf '  %-28s wall ms: %s\n' "dromlet --json (built in)" "$(stats %.0f "${w_builtin[@]}")"
	printf '  %-28s CPU s: %s; whole sweeps %d/%d\n' "" "$(stats %.2f "${c_builtin[@]}")" \
		"$full_builtin" "$runs"
	printf '  %-28s wall ms: %s\n' "avahi-browse -a -r -t -p" "$(stats %.0f "${w_browse[@]}")"
	printf '  %-28s CPU s: %s; daemon CPU s: %s; every resolve %d/%d\n' "" \
		"$(stats %.2f "${c_browse[@]}")" "$(stats %.2f "${d_browse[@]}")" "$full_browse" "$runs"
	awk -v dw="$(median "${w_daemon[@]}")" -v bw="$(median "${w_builtin[@]}")" \
		-v aw="$(median "${w_browse[@]}")" -v dc="$(median "${c_daemon[@]}")" \
		-v bc="$(median "${c_builtin[@]}")" -v ac="$(median "${c_browse[@]}")" \
		-v ad="$(median "${d_browse[@]}")" 'BEGIN {
		printf "  ratio of medians to avahi-browse: wall %.2f (daemon), %.2f (built in); own CPU %.2f (daemon), %.2f (built in)", dw / aw, bw / aw, dc / ac, bc / ac
		if (ac + ad > 0) printf "; built in against avahi-browse and its daemon together %.2f", bc / (ac + ad)
		printf "\n  aims: the small network within 1.2x in wall time; 1000 services within 2x in own CPU\n" }'
}

echo "dromlet --json benchmark: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %T') UTC"
echo "  dromlet: $dromlet"
echo "  avahi-browse: $(avahi-browse --version 2>/dev/null | head -n 1); avahi-daemon ${DROMLET_LAB_AVAHI_SERVER:-with its default limits}"
echo "  wall = date +%s%N around lab.sh exec (~10 ms of it is lab.sh); CPU = the tool's user + system time, all threads"

if ((${#fixtures[@]})); then
	for fixture in "${fixtures[@]}"; do bench_fixture "$fixture" "$(basename "$fixture")"; done
	exit 0
fi
bench_fixture "$repo/tests/lab/fixtures/small.json" "small.json"
if ((big)); then
	/usr/bin/python3 "$repo/tests/lab/make_fixture.py" 50 1000 >"$work/net-1000.json"
	bench_fixture "$work/net-1000.json" "1000 services on 50 hosts"
fi
