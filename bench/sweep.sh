#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times one sweep of the lab network by Dromlet (dromlet_sweep: the real dialog over the real
# backend) and by `avahi-browse -a -r -t`, each run from a cold avahi-daemon cache, the two
# tools taking turns, and prints median, min and max per tool. Run by hand, as root.
#
#   bench/sweep.sh [--runs N] [--big] [--diag] [--built-in] [--fixture F]... [--trace DIR]
#                  [--sweep PATH] [--ipv6]
#
#   --runs N    runs per tool and fixture (default 5)
#   --big       also 1000 services on 50 hosts
#   --fixture F only this fixture (repeatable), instead of small.json and 100 services
#   --diag      also time dromlet_sweep --extra-tick-ms 5: what is left without the tick cadence
#   --built-in  Dromlet over its built-in mDNS: the lab's daemon is stopped for its runs
#   --trace DIR a line per tick of each Dromlet run, in DIR/FIXTURE-RUN.trace
#   --ipv6      Dromlet with "Show IPv6 addresses" on: each host's lookup asks for both families
#
# The lab is one of its own (DROMLET_LAB=dromlet-bench) with avahi's default limits, and is
# torn down on exit.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"
runs=5
big=0
diag=0
builtin=0
fixtures=()
tracedir=
ipv6=0
sweep=$repo/build-bench/bench/dromlet_sweep

usage() {
	sed -n '7,17s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--runs)
		[[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
		runs=$2
		shift 2
		;;
	--big)
		big=1
		shift
		;;
	--diag)
		diag=1
		shift
		;;
	--built-in)
		builtin=1
		shift
		;;
	--fixture)
		[[ -f ${2:-} ]] || usage
		fixtures+=("$(readlink -f "$2")")
		shift 2
		;;
	--trace)
		[[ -d ${2:-} ]] || usage
		tracedir=$(readlink -f "$2")
		shift 2
		;;
	--sweep)
		[[ -n ${2:-} ]] || usage
		sweep=$2
		shift 2
		;;
	--ipv6)
		ipv6=1
		shift
		;;
	*) usage ;;
	esac
done
[[ -x $sweep ]] || {
	echo "sweep.sh: no $sweep; build it: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release" \
		"-DDROMLET_BENCH=ON -DBUILD_TESTING=OFF && cmake --build build-bench --target dromlet_sweep" >&2
	exit 1
}
sweep=$(readlink -f "$sweep")
bench_init dromlet-bench

# What Dromlet's tree must hold for a fixture: hosts, services, nodes (type, instance, host,
# port, interface, TXT entries, IPv4 addresses, and with --ipv6 the IPv6 ones).
fixture_sizes() {
	/usr/bin/python3 - "$1" "$ipv6" <<'EOF'
import json, sys
f = json.load(open(sys.argv[1], encoding="utf-8"))
ipv6 = sys.argv[2] == "1"
hosts = {h["name"]: h for h in f["hosts"]}
nodes = len({s["type"] for s in f["services"]})
for s in f["services"]:
    shown = [a for a in hosts[s["host"]]["addresses"] if ipv6 or ":" not in a]
    nodes += 4 + len([t for t in s.get("txt", []) if t != ""]) + len(shown)
print(len(f["hosts"]), len(f["services"]), nodes)
EOF
}

declare -a d_wall d_done d_rss d_tick d_p99 d_stall d_cpu d_floor d_capped d_ticks x_wall x_done a_wall a_cpu
d_bad=0 x_bad=0 a_bad=0 d_nodes_ok=0 a_complete=0 a_errors=0

run_dromlet() { # RUN LABEL EXTRA-ARGS...
	local run=$1 label=$2
	shift 2
	if ((builtin)); then
		# The built-in stack starts empty with each process; the daemon must not hold the port.
		"$lab" stop-daemon >>"$work/lab.log" 2>&1
	else
		cold_daemon
	fi
	local t0 wall rc=0 line
	if [[ -n $tracedir && $label == dromlet_sweep ]]; then
		set -- --trace "$tracedir/${fixture_name// /_}-$run.trace" "$@"
	fi
	if ((ipv6)); then set -- --ipv6 "$@"; fi
	t0=$(date +%s%N)
	timeout 150 "$lab" exec bash -c '"$@"; rc=$?; times >&3; exit $rc' cpu env QT_QPA_PLATFORM=offscreen \
		XDG_RUNTIME_DIR="$work/xdg" "$sweep" --timeout 120 "$@" >"$work/d.out" 2>"$work/d.err" \
		3>"$work/d.times" || rc=$?
	wall=$(ms_since "$t0")
	line=$(grep '^backend=' "$work/d.out" || true)
	printf '  run %d %-22s wall %6d ms  rc %d  %s\n' "$run" "$label" "$wall" "$rc" "$line"
	grep -v '^QStandardPaths' "$work/d.err" | sed 's/^/    /' | head -n 20 || true
	if [[ $label == dromlet_sweep ]]; then
		if ((rc == 0)); then
			d_wall+=("$wall")
			d_done+=("$(field done_ms "$line")")
			d_rss+=("$(field peak_rss_mb "$line")")
			d_tick+=("$(field longest_tick_ms "$line")")
			d_p99+=("$(field p99_tick_ms "$line")")
			d_stall+=("$(field longest_stall_ms "$line")")
			d_cpu+=("$(cpu_seconds "$work/d.times")")
			# The poll contract's floor: the enumeration's batch end, then a tick for every
			# kMaxDispatchesPerTick requests opened.
			d_floor+=("$(awk -v t="$(field types_end_ms "$line")" \
				-v n="$(($(field types_opened "$line") + $(field browse_opened "$line") + \
					$(field resolve_opened "$line") + $(field lookup_opened "$line")))" \
				'BEGIN { printf "%.0f", t + int((n + 10) / 11) * 250 }')")
			d_capped+=("$(field capped_ticks "$line")")
			d_ticks+=("$(field ticks "$line")")
			if [[ $(field nodes "$line") == "$want_nodes" ]]; then d_nodes_ok=$((d_nodes_ok + 1)); fi
		else
			d_bad=$((d_bad + 1))
		fi
	else
		if ((rc == 0)); then
			x_wall+=("$wall")
			x_done+=("$(field done_ms "$line")")
		else
			x_bad=$((x_bad + 1))
		fi
	fi
}

run_avahi_browse() { # RUN
	cold_daemon
	local t0 wall rc=0 resolved errors
	t0=$(date +%s%N)
	timeout 150 "$lab" exec bash -c '"$@"; rc=$?; times >&3; exit $rc' cpu avahi-browse -a -r -t \
		>"$work/a.out" 2>"$work/a.err" 3>"$work/a.times" || rc=$?
	wall=$(ms_since "$t0")
	resolved=$(grep -c '^=' "$work/a.out" || true)
	errors=$(grep -c . "$work/a.err" || true)
	printf '  run %d %-22s wall %6d ms  rc %d  resolved=%d/%d errors=%d\n' "$1" avahi-browse \
		"$wall" "$rc" "$resolved" "$want_rows" "$errors"
	sort "$work/a.err" | sed -E 's/service .* of type/service ... of type/' | uniq -c | sort -rn |
		head -n 5 | sed 's/^/    /' || true
	a_errors=$((a_errors + errors))
	((resolved == want_rows)) && a_complete=$((a_complete + 1))
	if ((rc == 0)); then
		a_wall+=("$wall")
		a_cpu+=("$(cpu_seconds "$work/a.times")")
	else
		a_bad=$((a_bad + 1))
	fi
}

bench_fixture() { # FIXTURE NAME
	local fixture=$1 name=$2 hosts services
	fixture_name=$name
	read -r hosts services want_nodes < <(fixture_sizes "$fixture")
	want_rows=$((2 * services)) # avahi-browse shows each service over IPv4 and over IPv6
	d_wall=() d_done=() d_rss=() d_tick=() d_p99=() d_stall=() d_cpu=() d_floor=() d_capped=() d_ticks=()
	x_wall=() x_done=() a_wall=() a_cpu=()
	d_bad=0 x_bad=0 a_bad=0 d_nodes_ok=0 a_complete=0 a_errors=0

	echo
	echo "== $name: $hosts hosts, $services services; $want_nodes tree nodes expected; $runs cold-cache runs per tool"
	local t0
	bench_lab_up "$fixture" "$name"
	local overhead=() i
	for i in 1 2 3; do
		t0=$(date +%s%N)
		"$lab" exec true
		overhead+=("$(ms_since "$t0")")
	done
	local exec_ms
	exec_ms=$(median "${overhead[@]}")

	for ((i = 1; i <= runs; i++)); do
		# Alternate which tool goes first, so a drift in load hits both alike.
		if ((i % 2)); then
			run_dromlet "$i" dromlet_sweep
			run_avahi_browse "$i"
		else
			run_avahi_browse "$i"
			run_dromlet "$i" dromlet_sweep
		fi
		if ((diag)); then run_dromlet "$i" "dromlet_sweep 5ms-tick" --extra-tick-ms 5; fi
	done

	echo "  -- $name summary (load average now $(cut -d' ' -f1-3 /proc/loadavg); lab.sh exec costs ~$exec_ms ms of each wall time)"
	printf '  %-14s wall ms: %s\n' dromlet "$(stats %.0f "${d_wall[@]}")"
	printf '  %-14s Done browsing ms (in process): %s\n' "" "$(stats %.0f "${d_done[@]}")"
	printf '  %-14s peak RSS MB: %s\n' "" "$(stats %.1f "${d_rss[@]}")"
	printf '  %-14s contract floor ms: %s\n' "" "$(stats %.0f "${d_floor[@]}")"
	printf '  %-14s longest tick ms: %s\n' "" "$(stats %.2f "${d_tick[@]}")"
	printf '  %-14s 99th percentile tick ms: %s\n' "" "$(stats %.2f "${d_p99[@]}")"
	printf '  %-14s longest event-loop stall ms: %s\n' "" "$(stats %.2f "${d_stall[@]}")"
	printf '  %-14s CPU s per sweep: %s\n' "" "$(stats %.2f "${d_cpu[@]}")"
	printf '  %-14s ticks: %s; ticks at the dispatch cap: %s\n' "" "$(stats %.0f "${d_ticks[@]}")" \
		"$(stats %.0f "${d_capped[@]}")"
	printf '  %-14s finished %d/%d; full tree (%d nodes) %d/%d\n' "" "${#d_wall[@]}" "$runs" \
		"$want_nodes" "$d_nodes_ok" "$runs"
	printf '  %-14s wall ms: %s\n' avahi-browse "$(stats %.0f "${a_wall[@]}")"
	printf '  %-14s CPU s per sweep: %s\n' "" "$(stats %.2f "${a_cpu[@]}")"
	printf '  %-14s exited 0 %d/%d; all %d rows resolved %d/%d; stderr lines %d\n' "" \
		"${#a_wall[@]}" "$runs" "$want_rows" "$a_complete" "$runs" "$a_errors"
	if ((diag)); then
		printf '  %-14s wall ms: %s\n' "dromlet 5ms" "$(stats %.0f "${x_wall[@]}")"
		printf '  %-14s Done browsing ms: %s; failed %d\n' "" "$(stats %.0f "${x_done[@]}")" "$x_bad"
	fi
	if ((${#d_wall[@]} && ${#a_wall[@]})); then
		local dw aw dd
		dw=$(median "${d_wall[@]}")
		aw=$(median "${a_wall[@]}")
		dd=$(median "${d_done[@]}")
		awk -v dw="$dw" -v aw="$aw" -v dd="$dd" -v ex="$exec_ms" 'BEGIN {
			printf "  ratio of medians dromlet/avahi-browse: %.2f (wall, both through lab.sh exec)", dw / aw
			if (aw > ex) printf "; %.2f (Done browsing vs avahi-browse wall less exec)", dd / (aw - ex)
			printf "\n  aim: within 1.3x of avahi-browse, peak RSS under 60 MB\n" }'
	fi
}

echo "dromlet sweep benchmark: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %T') UTC"
echo "  dromlet_sweep: $sweep"
echo "  avahi-browse:  $(avahi-browse --version 2>/dev/null | head -n 1)"
echo "  every run starts from a freshly restarted avahi-daemon (empty cache); wall = date +%s%N around lab.sh exec"
((builtin)) && echo "  dromlet runs through its built-in mDNS (the daemon stopped), avahi-browse through the daemon"
((ipv6)) && echo "  dromlet asks each host for its IPv4 and IPv6 addresses (--ipv6)"

if ((${#fixtures[@]})); then
	for fixture in "${fixtures[@]}"; do bench_fixture "$fixture" "$(basename "$fixture")"; done
	exit 0
fi
bench_fixture "$repo/tests/lab/fixtures/small.json" "small.json"
/usr/bin/python3 "$repo/tests/lab/make_fixture.py" 10 100 >"$work/net-100.json"
bench_fixture "$work/net-100.json" "100 services on 10 hosts"
if ((big)); then
	/usr/bin/python3 "$repo/tests/lab/make_fixture.py" 50 1000 >"$work/net-1000.json"
	bench_fixture "$work/net-1000.json" "1000 services on 50 hosts (avahi default limits)"
fi
