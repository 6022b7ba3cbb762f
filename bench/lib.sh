# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the benchmark scripts: a lab of their own, figures, and cleanup on exit.
#   bench_init LAB_NAME   root check; exports DROMLET_LAB (avahi's default limits); makes $work
#                         (with $work/xdg) and tears the lab down and removes $work on exit,
#                         after calling bench_on_exit if the script defines it
#   bench_lab_up FIXTURE NAME   (re)builds the lab, prints how long it took
#   cold_daemon           restarts avahi-daemon, so its cache is empty
#   rcvbuf_errors         UDP receive-buffer drops so far in the lab's client namespace
#   ms_since T0_NS, stats FORMAT VALUES..., median VALUES..., field NAME LINE
#   cpu_seconds TIMES_FILE   user + system seconds of the children, from bash's `times`

bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$bench_here")
lab=$repo/tests/lab/lab.sh
work=

bench_init() {
	((EUID == 0)) || {
		echo "$(basename "$0"): must run as root (the lab makes namespaces)" >&2
		exit 1
	}
	export DROMLET_LAB=${DROMLET_LAB_TAG:-}$1
	# Default limits, as on any desktop.
	unset DROMLET_LAB_AVAHI_SERVER DROMLET_LAB_DIR
	export DROMLET_LAB_TIMEOUT=${DROMLET_LAB_TIMEOUT:-60}
	work=$(mktemp -d /tmp/dromlet-bench.XXXXXX)
	mkdir -m 0700 "$work/xdg"
	trap bench_cleanup EXIT
	trap 'exit 130' INT TERM
}

bench_cleanup() {
	if declare -F bench_on_exit >/dev/null; then bench_on_exit || true; fi
	"$lab" down >>"$work/lab.log" 2>&1 || echo "$(basename "$0"): lab teardown failed, see $work/lab.log" >&2
	if [[ -s $work/lab.log ]]; then grep -i 'warning\|error' "$work/lab.log" >&2 || true; fi
	rm -rf "$work"
}

bench_lab_up() { # FIXTURE NAME
	local t0
	t0=$(date +%s%N)
	if ! "$lab" up "$1" >>"$work/lab.log" 2>&1; then
		echo "$(basename "$0"): the lab did not come up for $2" >&2
		tail -n 40 "$work/lab.log" >&2
		exit 1
	fi
	echo "  lab up in $(ms_since "$t0") ms; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# A daemon with an empty cache: stop it, start it, wait until it runs on the bus.
cold_daemon() {
	if ! "$lab" stop-daemon >>"$work/lab.log" 2>&1 || ! "$lab" start-daemon >>"$work/lab.log" 2>&1; then
		echo "$(basename "$0"): could not restart avahi-daemon" >&2
		tail -n 30 "$work/lab.log" >&2
		exit 1
	fi
}

# UDP receive-buffer drops so far in the lab's client namespace, IPv4 and IPv6 together.
rcvbuf_errors() {
	"$lab" exec cat /proc/net/snmp /proc/net/snmp6 |
		awk '/^Udp: [0-9]/ { s += $6 } /^Udp6RcvbufErrors/ { s += $2 } END { print s + 0 }'
}

# stats FORMAT VALUES... -> "median M  min A  max B"
stats() {
	local fmt=$1
	shift
	(($#)) || {
		echo "no successful run"
		return
	}
	printf '%s\n' "$@" | sort -g | awk -v f="$fmt" '{ a[NR] = $1 }
		END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
		      printf "median " f "  min " f "  max " f, m, a[1], a[NR] }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# field NAME LINE -> the value of NAME=VALUE in LINE
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

# The user and system time of the children, from the second line of bash's `times`.
cpu_seconds() {
	sed -n 2p "$1" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
		printf "%.2f", s }'
}
