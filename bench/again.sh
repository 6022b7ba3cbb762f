#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Browses again, sweep after sweep, on a network that churns (fixtures/churn.json) and prints what
# the program holds after each sweep: resident memory, and descriptors as the sweep starts and,
# less one per request it opened, as it ends. Both must stay where the first sweep left them.
# Run by hand, as root.
#
#   bench/again.sh [SWEEPS] [--built-in] [--binary PATH]
#
#   SWEEPS      how many sweeps in a row (default 200, about ten seconds each)
#   --built-in  stop the lab's avahi-daemon, so the program uses its built-in mDNS
#   --binary    dromlet_again (default build-bench/bench/dromlet_again, else build/bench/...)
#
# The lab is one of its own (DROMLET_LAB=dromlet-again), torn down on exit. The network fills up
# for 20 s before the first sweep, so that the first sweep meets the network the others do.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"

sweeps=200
builtin=0
binary=$repo/build-bench/bench/dromlet_again
[[ -x $binary ]] || binary=$repo/build/bench/dromlet_again
usage() {
	sed -n '8,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--built-in)
		builtin=1
		shift
		;;
	--binary)
		[[ -n ${2:-} ]] || usage
		binary=$2
		shift 2
		;;
	[1-9]*)
		[[ $1 =~ ^[1-9][0-9]*$ ]] || usage
		sweeps=$1
		shift
		;;
	*) usage ;;
	esac
done
[[ -x $binary ]] || {
	echo "again.sh: no $binary (build with -DDROMLET_BENCH=ON)" >&2
	exit 1
}

bench_init dromlet-again
echo "dromlet_again: $sweeps sweeps on the churning network$( ((builtin)) && echo ", built-in mDNS")"
bench_lab_up "$repo/tests/lab/fixtures/churn.json" "the churning network"
if ((builtin)); then
	"$lab" stop-daemon >>"$work/lab.log" 2>&1
fi
# A sweep of this network takes about ten seconds; none may take more than two minutes.
timeout $((sweeps * 120 + 60)) "$lab" exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" \
	"$binary" --sweeps "$sweeps" --wait-first 20
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
