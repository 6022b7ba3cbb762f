#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the real window as a screen reader user runs it: from launch until its status line reads
# "Done browsing", heard through the accessibility bus (bench/atspi_status.py), on a lab network
# through a cold avahi-daemon, beside `avahi-browse -a -r -t` on the same daemon; the builds
# given and avahi-browse take turns, in a rotating order. Run by hand, as root.
#
#   bench/window.sh [--runs N] [--fixture F] [--texts] DROMLET...
#
#   --runs N     runs per tool (default 6)
#   --fixture F  the network (default tests/lab/fixtures/small.json)
#   --texts      also print every status text each run heard, with its time
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"
# shellcheck source=../tests/e2e/xvfb-lib.sh
. "$repo/tests/e2e/xvfb-lib.sh"
runs=6
fixture=$repo/tests/lab/fixtures/small.json
texts=0
programs=()

usage() {
	sed -n '8,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--runs)
		[[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
		runs=$2
		shift 2
		;;
	--fixture)
		[[ -f ${2:-} ]] || usage
		fixture=$(readlink -f "$2")
		shift 2
		;;
	--texts)
		texts=1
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
command -v Xvfb >/dev/null && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null && [[ -x /usr/libexec/at-spi-bus-launcher ]] || {
	echo "window.sh: needs xvfb, at-spi2-core and python3-pyatspi" >&2
	exit 1
}

bench_init dromlet-window
xvfb_pid=
session_pid=
launcher_pid=
bench_on_exit() {
	local pid children=()
	if [[ -n $launcher_pid ]]; then
		mapfile -t children < <(pgrep -P "$launcher_pid" || true)
		kill "$launcher_pid" "${children[@]}" 2>/dev/null || true
	fi
	for pid in $session_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
}
start_xvfb "$work" || exit 1
echo "window.sh: $(basename "$fixture"), $runs runs per tool"
bench_lab_up "$fixture" "$(basename "$fixture")"

# A session bus with the accessibility bus on it, in the lab's client namespace: the
# accessibility bus listens on an abstract socket, which belongs to a network namespace.
"$lab" exec dbus-daemon --session --fork --address="unix:path=$work/session" \
	--print-address=3 --print-pid=4 3>"$work/session.address" 4>"$work/session.pid"
session=$(head -n1 "$work/session.address")
session_pid=$(head -n1 "$work/session.pid")
"$lab" exec env DBUS_SESSION_BUS_ADDRESS="$session" /usr/libexec/at-spi-bus-launcher \
	--launch-immediately >>"$work/atspi.log" 2>&1 &
launcher_pid=$!
for ((i = 0; i < 100; i++)); do
	"$lab" exec env DBUS_SESSION_BUS_ADDRESS="$session" dbus-send --session --print-reply \
		--dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
	sleep 0.1
done

declare -A times
tools=("${programs[@]}" avahi-browse)
for ((run = 1; run <= runs; run++)); do
	for ((k = 0; k < ${#tools[@]}; k++)); do
		tool=${tools[$(((k + run) % ${#tools[@]}))]}
		cold_daemon
		if [[ $tool == avahi-browse ]]; then
			# Timed inside the namespace, from its launch as the window is: lab.sh exec costs
			# tenths of a second on a busy machine.
			# shellcheck disable=SC2016 # expanded by the inner shell
			seconds=$("$lab" exec bash -c 't0=$(date +%s%N); avahi-browse -a -r -t >/dev/null 2>&1
				echo $(($(date +%s%N) - t0))' | awk '{ printf "%.3f", $1 / 1e9 }')
		else
			out=$("$lab" exec env DISPLAY="$DISPLAY" XDG_CONFIG_HOME="$work/xdg" \
				DBUS_SESSION_BUS_ADDRESS="$session" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
				/usr/bin/python3 "$here/atspi_status.py" --timeout 30 -- "$tool" 2>>"$work/dromlet.log" || true)
			seconds=$(sed -n 's/^done_s=//p' <<<"$out")
			if ((texts)); then
				echo "  run $run, $tool:"
				sed -n '2,$s/^/    /p' <<<"$out"
			fi
		fi
		[[ $seconds =~ ^[0-9.]+$ ]] || {
			echo "  run $run: $tool did not finish" >&2
			continue
		}
		times[$tool]+="$seconds "
	done
done

echo "launch to \"Done browsing\" (avahi-browse: its whole run), seconds, load average $(cut -d' ' -f1-3 /proc/loadavg):"
browse=$(median ${times[avahi-browse]:-})
for tool in "${tools[@]}"; do
	# shellcheck disable=SC2086 # the values, one word each
	line=$(stats %.3f ${times[$tool]:-})
	ratio=$(awk -v a="$(median ${times[$tool]:-})" -v b="$browse" 'BEGIN { if (b > 0) printf "%.2fx", a / b }')
	printf '  %-60s %s  %s\n' "$tool" "$line" "$ratio"
	echo "    runs: ${times[$tool]:-}"
done
