#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a sweep costs in processor time, build against build: each program given sweeps the same
# lab network through a cold avahi-daemon, the programs taking turns in a rotating order, and
# the summary gives each one's own CPU time (user and system, every thread) per sweep beside the
# first program's. A dromlet_sweep runs the window (the real dialog, shown offscreen); a dromlet
# runs the headless sweep (dromlet --json). Run by hand, as root.
#
#   bench/cpu.sh [--runs N] [--net HOSTS SERVICES | --fixture F] [--x11] PROGRAM...
#
#   --runs N            runs per program (default 3)
#   --net HOSTS SERVICES  tests/lab/make_fixture.py's network (default 50 hosts, 1000 services)
#   --fixture F         this network instead
#   --x11               the window on an X server (Xvfb) instead of offscreen
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"
runs=3
net=(50 1000)
fixture=
x11=0
programs=()

usage() {
	sed -n '9,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--runs)
		[[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
		runs=$2
		shift 2
		;;
	--net)
		[[ ${2:-} =~ ^[1-9][0-9]*$ && ${3:-} =~ ^[1-9][0-9]*$ ]] || usage
		net=("$2" "$3")
		shift 3
		;;
	--fixture)
		[[ -f ${2:-} ]] || usage
		fixture=$(readlink -f "$2")
		shift 2
		;;
	--x11)
		x11=1
		shift
		;;
	-*) usage ;;
	*)
		[[ -x $1 ]] || usage
		programs+=("$(readlink -f "$1")")
		shift
		;;
	esac
done
((${#programs[@]})) || usage
bench_init dromlet-cpu
platform=(QT_QPA_PLATFORM=offscreen)
if ((x11)); then
	# shellcheck source=../tests/e2e/xvfb-lib.sh
	. "$repo/tests/e2e/xvfb-lib.sh"
	xvfb_pid=
	bench_on_exit() { if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi; }
	start_xvfb "$work" || exit 1
	platform=(QT_QPA_PLATFORM=xcb DISPLAY="$DISPLAY")
fi
if [[ -z $fixture ]]; then
	fixture=$work/net.json
	/usr/bin/python3 "$repo/tests/lab/make_fixture.py" "${net[@]}" >"$fixture"
fi
services=$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["services"]))' "$fixture")

echo "cpu.sh: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %T') UTC"
echo "  $(basename "$fixture"): $services services; $runs cold-daemon runs per program; the window ${platform[0]#*=}"
bench_lab_up "$fixture" "$(basename "$fixture")"

# What a headless sweep found: done or not, instances resolved.
json_found() {
	/usr/bin/python3 - "$1" <<'EOF'
import json, sys
try:
    d = json.load(open(sys.argv[1], encoding="utf-8"))
except Exception:
    print("unreadable 0")
    sys.exit()
instances = [i for t in d["types"] for i in t["instances"]]
print("done" if d.get("done") else "not-done", sum("host" in i for i in instances))
EOF
}

declare -A cpu walls
for ((run = 1; run <= runs; run++)); do
	for ((k = 0; k < ${#programs[@]}; k++)); do
		program=${programs[$(((k + run) % ${#programs[@]}))]}
		cold_daemon
		rc=0
		t0=$(date +%s%N)
		if [[ $(basename "$program") == dromlet_sweep ]]; then
			timeout 200 "$lab" exec bash -c '"$@"; rc=$?; times >&3; exit $rc' cpu env \
				"${platform[@]}" XDG_RUNTIME_DIR="$work/xdg" XDG_CONFIG_HOME="$work/xdg" \
				"$program" --timeout 150 >"$work/out" 2>"$work/err" 3>"$work/times" || rc=$?
			line=$(grep '^backend=' "$work/out" || true)
			what="done_ms=$(field done_ms "$line") nodes=$(field nodes "$line")"
		else
			timeout 200 "$lab" exec bash -c '"$@"; rc=$?; times >&3; exit $rc' cpu env \
				XDG_CONFIG_HOME="$work/xdg" "$program" --json --timeout 150 \
				>"$work/out" 2>"$work/err" 3>"$work/times" || rc=$?
			what="found $(json_found "$work/out")"
		fi
		wall=$(ms_since "$t0")
		seconds=$(cpu_seconds "$work/times")
		printf '  run %d %-60s wall %6d ms  cpu %5.2f s  rc %d  %s\n' "$run" "$program" "$wall" \
			"$seconds" "$rc" "$what"
		if ((rc == 0)); then
			cpu[$program]+="$seconds "
			walls[$program]+="$wall "
		fi
	done
done

echo "  -- summary (load average now $(cut -d' ' -f1-3 /proc/loadavg)); own CPU s per sweep, then wall ms"
# shellcheck disable=SC2086 # the values, one word each
first=$(median ${cpu[${programs[0]}]:-})
for program in "${programs[@]}"; do
	# shellcheck disable=SC2086 # the values, one word each
	printf '  %-60s CPU %s  %s\n' "$program" "$(stats %.2f ${cpu[$program]:-})" \
		"$(awk -v a="$(median ${cpu[$program]:-})" -v b="$first" 'BEGIN { if (b > 0) printf "%.2fx", a / b }')"
	# shellcheck disable=SC2086
	printf '  %-60s wall %s\n' "" "$(stats %.0f ${walls[$program]:-})"
done
