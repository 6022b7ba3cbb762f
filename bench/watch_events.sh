#!/bin/bash
# SPDX-License-Identifier: MIT
# Watching, as the engine tells it (dromlet_watch_events: the engine, the window's model with no
# widget, a journal), through avahi-daemon and through the built-in stack, each in a lab of its
# own on small.json:
#   latency  RUNS times, a service added then withdrawn with goodbyes by the lab's responder:
#            from the responder's first packet ("ok T", CLOCK_MONOTONIC) to the engine telling
#            it new with its details (host, port, TXT, address), and gone
#   churn    SECONDS of churn (10 new instances and 10 goodbyes a second, churn.py): resident
#            memory and descriptors every minute, once the journal is full
#
#   bench/watch_events.sh [latency|churn|all] [BUILD_DIR]
#   RUNS=10 CHURN_SECONDS=1800 JOURNAL_CAPACITY=10000 STACKS="daemon built-in"
# BUILD_DIR: a Release build with -DDROMLET_BENCH=ON (default build-rel).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
what=${1:-latency}
build=${2:-$repo/build-rel}
program=$build/bench/dromlet_watch_events
[[ -x $program ]] || {
	echo "watch_events.sh: no $program (cmake --build $build --target dromlet_watch_events)" >&2
	exit 1
}
runs=${RUNS:-10}
churn_seconds=${CHURN_SECONDS:-1800}
capacity=${JOURNAL_CAPACITY:-10000}
stacks=${STACKS:-daemon built-in}

watcher=
bench_on_exit() { [[ -z $watcher ]] || kill "$watcher" 2>/dev/null || true; }
bench_init bench-watch

# Waits (at most SECONDS) for a line of FILE matching the extended regex; prints it.
wait_line() { # FILE REGEX SECONDS
	local deadline=$((SECONDS + $3)) line
	while ((SECONDS < deadline)); do
		line=$(grep -E -m1 -- "$2" "$1" || true)
		[[ -z $line ]] || {
			echo "$line"
			return 0
		}
		sleep 0.05
	done
	return 1
}

start_watcher() { # STACK OUT ARGS...
	local stack=$1 out=$2
	shift 2
	if [[ $stack == built-in ]]; then "$lab" stop-daemon >>"$work/lab.log" 2>&1; fi
	"$lab" exec "$program" "$@" >"$out" 2>>"$work/watcher.log" &
	watcher=$!
	wait_line "$out" '^watching' 120 >/dev/null || {
		echo "watch_events.sh: the first sweep did not end ($stack)" >&2
		cat "$out" >&2
		exit 1
	}
	echo "  through $(cut -f2 <(grep -m1 '^backend' "$out"))"
}

stop_watcher() {
	kill "$watcher" 2>/dev/null || true
	wait "$watcher" 2>/dev/null || true
	watcher=
}

# The first packet's time from the responder's "ok T".
sent() { # COMMAND
	local answer
	answer=$("$lab" responder "$1")
	[[ $answer == "ok "* ]] || {
		echo "watch_events.sh: responder said: $answer" >&2
		exit 1
	}
	echo "${answer#ok }"
}

latency() { # STACK
	local stack=$1
	local out=$work/latency-$stack.tsv new=() gone=() i t line name at host port txt addresses
	echo "latency through $stack ($runs runs)"
	bench_lab_up small.json "$stack"
	start_watcher "$stack" "$out" --seconds 900
	for ((i = 1; i <= runs; i++)); do
		name="Bench $i"
		t=$(sent '{"op":"add","services":[{"name":"'"$name"'","type":"_http._tcp","host":"nas-2","port":'$((9000 + i))',"txt":["run='$i'"]}]}')
		if line=$(wait_line "$out" $'^event\t[^\t]*\tnew\t_http._tcp\t'"$name"$'\t' 10); then
			# The details must all be there when it is told.
			IFS=$'\t' read -r _ at _ _ _ host port txt addresses <<<"$line"
			[[ $host == nas-2.local. && $port == $((9000 + i)) && $txt == "run=$i" &&
				$addresses == *169.254.10.21* ]] || echo "  run $i: new without its details: $line" >&2
			new+=("$(awk -v a="$at" -v t="$t" 'BEGIN { printf "%.0f", (a - t) * 1000 }')")
		else
			echo "  run $i: $name not told new within 10 s" >&2
		fi
		# A record a cache has held less than a second is not replaced at once (RFC 6762,
		# 10.2); the goodbye comes later, as a device's would.
		sleep 1.5
		t=$(sent '{"op":"remove","name":"'"$name"'","type":"_http._tcp"}')
		if line=$(wait_line "$out" $'^event\t[^\t]*\tgone\t_http._tcp\t'"$name"$'\t' 10); then
			at=$(cut -f2 <<<"$line")
			gone+=("$(awk -v a="$at" -v t="$t" 'BEGIN { printf "%.0f", (a - t) * 1000 }')")
		else
			echo "  run $i: $name not told gone within 10 s" >&2
		fi
		sleep 0.5
	done
	stop_watcher
	echo "  new with details: $(stats '%d ms' "${new[@]}")   (${new[*]})"
	echo "  gone:             $(stats '%d ms' "${gone[@]}")   (${gone[*]})"
	echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

churn() { # STACK
	local stack=$1
	local out=$work/churn-$stack.tsv fixture=$work/churn.json
	echo "churn through $stack: $churn_seconds s, journal of $capacity"
	# 10 instances a second: each costs PTR, SRV, TXT and one address, and three records of
	# goodbye; no new types.
	python3 - "$repo/tests/lab/fixtures/small.json" >"$fixture" <<-'EOF'
		import json, sys
		f = json.load(open(sys.argv[1]))
		f["hosts"].append({"name": "churn-box", "addresses": ["169.254.10.99"]})
		f["churn"] = {"host": "churn-box", "records_per_second": 70, "new_type_every": 0,
		              "live_instances": 50}
		print(json.dumps(f))
	EOF
	bench_lab_up "$fixture" "$stack"
	start_watcher "$stack" "$out" --seconds "$((churn_seconds + 5))" --memory-every 60 \
		--journal-capacity "$capacity" --quiet
	local deadline=$((SECONDS + churn_seconds + 60))
	while kill -0 "$watcher" 2>/dev/null && ((SECONDS < deadline)); do sleep 5; done
	stop_watcher
	echo "  minute  rss_kb  fds  journal  dropped  services  rows"
	awk -F'\t' '$1 == "memory" { printf "  %6d  %6d  %3d  %7d  %7d  %8d  %6d\n", ++m, $3, $4, $5, $6, $7, $8 }' "$out"
	awk -F'\t' '$1 == "memory" && $6 > 0 { if (!first) first = $3; last = $3 }
		END { if (first) printf "  growth once the journal was full: %d kB\n", last - first
		      else print "  the journal never filled" }' "$out"
	echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

for stack in $stacks; do
	case $what in
	latency) latency "$stack" ;;
	churn) churn "$stack" ;;
	all) latency "$stack" && churn "$stack" ;;
	*)
		echo "usage: watch_events.sh [latency|churn|all] [BUILD_DIR]" >&2
		exit 2
		;;
	esac
done
