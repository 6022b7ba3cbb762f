#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Leaves the real dromlet open on a network that churns heavily (fixtures/churn.json at a higher
# rate) and prints how its memory and CPU time develop after "Done browsing". Nothing a request
# holds may grow once its batch is handed over, so both should stay flat. Run by hand, as root.
#
#   bench/soak.sh [SECONDS] [--rate N] [--dromlet PATH] [--built-in]
#
#   SECONDS     how long to watch after "Done browsing" (default 600), sampled every 10 s
#   --rate N    churn in records a second (default 400: 50 new instances and 50 goodbyes a second,
#               a new service type every 2 s)
#   --dromlet   the executable (default build-bench/app/dromlet, else build/app/dromlet)
#   --built-in  stop the lab's avahi-daemon, so the program uses its built-in mDNS
#
# "Done browsing" is read from the process: a sweep keeps a 250 ms poll timer armed; once it is
# over the timer is killed and the main thread sleeps in poll(2) for far longer (seen in
# /proc/PID/task/PID/syscall). Alerts (windows captioned "Dromlet" over the dialog) are
# dismissed with Enter, as a user would, and counted. The lab is one of its own
# (DROMLET_LAB=dromlet-soak) and is torn down on exit.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"
# shellcheck source-path=SCRIPTDIR source=../tests/e2e/xvfb-lib.sh
. "$repo/tests/e2e/xvfb-lib.sh"

seconds=600
rate=400
builtin=0
dromlet=$repo/build-bench/app/dromlet
[[ -x $dromlet ]] || dromlet=$repo/build/app/dromlet
usage() {
	sed -n '7,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--rate)
		[[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
		rate=$2
		shift 2
		;;
	--dromlet)
		[[ -n ${2:-} ]] || usage
		dromlet=$2
		shift 2
		;;
	--built-in)
		builtin=1
		shift
		;;
	[1-9]*)
		[[ $1 =~ ^[1-9][0-9]*$ ]] || usage
		seconds=$1
		shift
		;;
	*) usage ;;
	esac
done
[[ -x $dromlet ]] || {
	echo "soak.sh: no $dromlet; build the dromlet target first" >&2
	exit 1
}
dromlet=$(readlink -f "$dromlet")

xvfb_pid="" app_pid=""
bench_on_exit() {
	if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
		kill "$app_pid" 2>/dev/null || true
		wait "$app_pid" 2>/dev/null || true
	fi
	if [[ -n $xvfb_pid ]]; then
		kill "$xvfb_pid" 2>/dev/null || true
		wait "$xvfb_pid" 2>/dev/null || true
	fi
}
bench_init dromlet-soak

hz=$(getconf CLK_TCK)
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
cpu_ticks() { # utime + stime, fields 14 and 15 of /proc/PID/stat
	local stat rest
	read -r stat <"/proc/$1/stat"
	rest=${stat##*) }
	local -a f
	read -ra f <<<"$rest"
	echo $((f[11] + f[12]))
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# True when the main thread sleeps in poll(2) for longer than a second, or for ever: the 250 ms
# poll timer is not armed. (Qt keeps a timer of its own of about 30 s.)
sleeps_long() {
	local nr c
	read -r nr _ _ c _ 2>/dev/null <"/proc/$1/task/$1/syscall" || return 1
	case $nr in
	7) [[ $c == 0xffffffffffffffff || $c == 0xffffffff ]] || (($((c)) > 1000)) ;; # poll(fds, n, ms)
	271) [[ $c == 0x0 ]] ;;                                                        # ppoll(fds, n, NULL)
	*) return 1 ;;
	esac
}

alerts=0
dismiss_alerts() { # MAIN_WINDOW
	local w
	for w in $(dromlet_windows); do
		[[ $w == "$1" ]] && continue
		xdotool windowfocus --sync "$w" key --clearmodifiers Return 2>/dev/null || true
		alerts=$((alerts + 1))
	done
}

echo "dromlet soak: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %T') UTC"
echo "  dromlet: $dromlet"
/usr/bin/python3 - "$repo/tests/lab/fixtures/churn.json" "$rate" >"$work/soak.json" <<'PY'
import json, sys
fixture = json.load(open(sys.argv[1], encoding="utf-8"))
fixture["churn"]["records_per_second"] = int(sys.argv[2])
json.dump(fixture, sys.stdout, ensure_ascii=False)
PY
echo "== churn.json at $rate records a second; watching $seconds s after \"Done browsing\""
bench_lab_up "$work/soak.json" "the soak fixture"
if ((builtin)); then "$lab" stop-daemon >>"$work/lab.log" 2>&1; fi
start_xvfb "$work" || exit 1

t0=$(date +%s%N)
"$lab" exec env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" \
	XDG_CONFIG_HOME="$work/config" "$dromlet" >"$work/app.log" 2>&1 &
app_pid=$!
# lab.sh exec, ip netns exec and env each exec the next: the PID becomes dromlet's.
for ((i = 0; i < 100; i++)); do
	[[ $(cat "/proc/$app_pid/comm" 2>/dev/null) == dromlet ]] && break
	sleep 0.05
done
[[ $(cat "/proc/$app_pid/comm" 2>/dev/null) == dromlet ]] || {
	echo "soak.sh: dromlet did not start" >&2
	cat "$work/app.log" >&2
	exit 1
}
window=""
for ((i = 0; i < 100; i++)); do
	window=$(dromlet_windows | head -n1)
	[[ -n $window ]] && break
	sleep 0.1
done
[[ -n $window ]] || {
	echo "soak.sh: no Dromlet window appeared" >&2
	cat "$work/app.log" >&2
	exit 1
}

# Done: the main thread sleeping long in 9 of 10 samples over a second, no alert open.
done_ms=""
deadline=$(($(date +%s) + 300))
while (($(date +%s) < deadline)); do
	kill -0 "$app_pid" 2>/dev/null || break
	dismiss_alerts "$window"
	idle=0
	for ((i = 0; i < 10; i++)); do
		if sleeps_long "$app_pid"; then idle=$((idle + 1)); fi
		sleep 0.1
	done
	if ((idle >= 9)) && [[ $(dromlet_windows | wc -l) -le 1 ]]; then
		done_ms=$(ms_since "$t0")
		break
	fi
done
[[ -n $done_ms ]] || {
	echo "soak.sh: no \"Done browsing\" within 300 s (or dromlet ended); log:" >&2
	cat "$work/app.log" >&2
	exit 1
}
echo "  $(head -n1 "$work/app.log"); \"Done browsing\" about $done_ms ms after start (the idle check takes ~1 s); alerts dismissed: $alerts"

rss0=$(rss_kb "$app_pid") cpu0=$(cpu_ticks "$app_pid")
max=$rss0 rss=$rss0 cpu=$cpu0
printf '  %6s  %9s  %14s\n' "t (s)" "RSS (MB)" "CPU since Done (s)"
printf '  %6d  %9s  %14.2f\n' 0 "$(mb "$rss0")" 0
start=$(date +%s)
for ((t = 10; t <= seconds; t += 10)); do
	# Each sample at its own time, however long the previous one took.
	while (($(date +%s) - start < t)); do
		dismiss_alerts "$window"
		sleep 0.5
	done
	kill -0 "$app_pid" 2>/dev/null || {
		echo "soak.sh: dromlet ended after $t s; log:" >&2
		cat "$work/app.log" >&2
		exit 1
	}
	rss=$(rss_kb "$app_pid") cpu=$(cpu_ticks "$app_pid")
	((rss > max)) && max=$rss
	printf '  %6d  %9s  %14.2f\n' "$t" "$(mb "$rss")" "$(awk -v c=$((cpu - cpu0)) -v hz="$hz" 'BEGIN { print c / hz }')"
done
awk -v a="$rss0" -v b="$rss" -v m="$max" -v c=$((cpu - cpu0)) -v hz="$hz" -v s="$seconds" -v n="$alerts" 'BEGIN {
	printf "  RSS at Done %.1f MB, at the end %.1f MB, difference %+.1f MB, max %.1f MB\n", a / 1024, b / 1024, (b - a) / 1024, m / 1024
	printf "  CPU after Done: %.2f s in %d s (%.1f%% of one core); alerts dismissed in all: %d\n", c / hz, s, 100 * c / hz / s, n }'
grep 'churn:' "/run/$DROMLET_LAB-lab/responder.log" | tail -n1 | sed 's/^responder: /  responder /' || true
