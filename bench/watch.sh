#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Watches a lab network for a while through the DNS-SD backend alone (no window, no engine), the
# way watching reads it: every request a subordinate of one shared connection, every service
# resolved and looked up, and then followed. Prints, every 30 s, this process's resident memory,
# descriptors (and how many are sockets: client connections to avahi-daemon), open requests,
# replies, its CPU and avahi-daemon's. The descriptor limit is 1024, soft and hard. Run by hand,
# as root, after building dromlet_backend_lab_tests.
#
#   bench/watch.sh [SECONDS] [--types] [--churn N] [--lookups host] [--built-in]
#
#   SECONDS         how long to watch after every first batch has ended (default 300)
#   (default)       make_fixture.py 50 1000: 1000 services of 12 types on 50 hosts
#   --types         make_fixture.py --types 1000 --hosts 50: 1000 types, one service each
#   --churn N       fixtures/churn.json with N instances announced and N withdrawn a second,
#                   and a new type every 2 s; what goes is let go of (its resolve and lookup
#                   closed)
#   --lookups host  one address lookup a host rather than one a service
#   --built-in      stop the lab's avahi-daemon, so the backend is the built-in mDNS
#
# The binary is build-release's (cmake -DCMAKE_BUILD_TYPE=Release), else build's. The lab is
# one of its own (DROMLET_LAB=dromlet-watchb), with avahi-daemon's default limits, and is torn
# down on exit.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"

seconds=300
fixture=big
rate=0
lookups=service
builtin=0
usage() {
	sed -n '10,20s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
	exit 2
}
while (($#)); do
	case $1 in
	--types)
		fixture=types
		shift
		;;
	--churn)
		[[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
		fixture=churn rate=$2
		shift 2
		;;
	--lookups)
		[[ ${2:-} == host ]] || usage
		lookups=host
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
binary=$repo/build-release/tests/backend/dromlet_backend_lab_tests
[[ -x $binary ]] || binary=$repo/build/tests/backend/dromlet_backend_lab_tests
[[ -x $binary ]] || {
	echo "watch.sh: no $binary; build the dromlet_backend_lab_tests target first" >&2
	exit 1
}

bench_init dromlet-watchb
echo "dromlet watch: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %T') UTC"
case $fixture in
big) /usr/bin/python3 "$repo/tests/lab/make_fixture.py" 50 1000 >"$work/watch.json" ;;
types) /usr/bin/python3 "$repo/tests/lab/make_fixture.py" --types 1000 --hosts 50 >"$work/watch.json" ;;
churn)
	/usr/bin/python3 - "$repo/tests/lab/fixtures/churn.json" "$rate" >"$work/watch.json" <<'PY'
import json, sys
fixture = json.load(open(sys.argv[1], encoding="utf-8"))
churn = fixture["churn"]
host = next(h for h in fixture["hosts"] if h["name"] == churn["host"])
# churn.py's step: an instance's PTR, SRV, TXT and the host's addresses, and a goodbye's three.
churn["records_per_second"] = int(sys.argv[2]) * (6 + len(host["addresses"]))
json.dump(fixture, sys.stdout, ensure_ascii=False)
PY
	;;
esac
echo "== $fixture${rate/#0/}; lookups: one a $lookups; watching $seconds s after the first batches; binary ${binary#"$repo"/}"
bench_lab_up "$work/watch.json" "the $fixture fixture"
expect=avahi-daemon
if ((builtin)); then
	"$lab" stop-daemon >>"$work/lab.log" 2>&1
	expect="built-in mDNS"
fi
"$lab" exec env DROMLET_LAB_SCRIPT="$lab" DROMLET_REQUIRE_LAB=1 DROMLET_EXPECT_BACKEND="$expect" \
	DROMLET_SOAK_SECONDS="$seconds" DROMLET_SOAK_LOOKUPS="$lookups" "$binary" \
	--gtest_also_run_disabled_tests --gtest_filter=WatchSoak.* 2>&1 |
	grep --line-buffered -v '^\[\|^Running main\|^Note: \|^$' || true
grep 'churn:' "/run/$DROMLET_LAB-lab/responder.log" | tail -n1 | sed 's/^responder: /  responder /' || true
