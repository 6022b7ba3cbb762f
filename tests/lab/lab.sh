#!/bin/bash
# SPDX-License-Identifier: MIT
# Dromlet's network lab: two network namespaces on one veth pair, a private
# D-Bus system bus, avahi-daemon in the client namespace and an mDNS responder
# publishing a JSON fixture in the peer namespace. See README.md.
#
#   lab.sh up [FIXTURE.json]      (re)build the lab; default fixtures/small.json
#   lab.sh down                   tear everything down (idempotent)
#   lab.sh exec CMD...            run CMD in the client namespace on the private bus
#   lab.sh exec-peer CMD...       run CMD in the peer namespace
#   lab.sh env                    print export lines for the private bus
#   lab.sh status                 show what runs; exit 1 unless all of it does
#   lab.sh stop-daemon [--kill] | start-daemon     (SIGTERM, or SIGKILL: a crash)
#   lab.sh stop-responder [--silent] | start-responder [FIXTURE.json]
#                                 (goodbyes, or none: an unplugged device)
#   lab.sh start-peer-avahi FILE.service... | stop-peer-avahi [--kill]
#                                 avahi-daemon in the peer namespace publishing these
#                                 services files, in place of the responder
#   lab.sh responder COMMAND      change the network at run time: COMMAND is a JSON
#                                 object (responder.py: add, remove, update, addresses)
#
# Environment: DROMLET_LAB (name prefix, default "dromlet"; DROMLET_LAB_TAG, if set, goes
# before the default and before the names of the tests' and benchmarks' own labs, so that two
# checkouts can run their suites at once), DROMLET_LAB_DIR
# (state dir, default /run/$DROMLET_LAB-lab), DROMLET_LAB_TIMEOUT (seconds for
# each start-up wait, default 20), DROMLET_LAB_DEBUG=1 (avahi-daemon --debug),
# DROMLET_LAB_AVAHI_SERVER (extra key=value words for avahi's [server] section).
set -euo pipefail

LAB_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LAB_SCRIPT=$LAB_HOME/$(basename "${BASH_SOURCE[0]}")
PREFIX=${DROMLET_LAB:-${DROMLET_LAB_TAG:-}dromlet}
NS_C=$PREFIX-client
NS_P=$PREFIX-peer
STATE=${DROMLET_LAB_DIR:-/run/$PREFIX-lab}
TIMEOUT=${DROMLET_LAB_TIMEOUT:-20}
PY=/usr/bin/python3
# The lab's own addresses; fixtures may not use them.
CLIENT_V4=169.254.0.1
PEER_V4=169.254.0.2
BUS_SOCK=$STATE/bus/system_bus_socket
BUS_ADDR=unix:path=$BUS_SOCK
MARKER=.dromlet-lab

log() { printf 'lab: %s\n' "$*" >&2; }
die() {
	log "error: $*"
	exit 1
}

check_config() {
	[[ $PREFIX =~ ^[a-z][a-z0-9-]{0,29}$ ]] || die "DROMLET_LAB must be a short lower-case name, got '$PREFIX'"
	[[ $STATE == /* && $STATE != / ]] || die "DROMLET_LAB_DIR must be an absolute path, got '$STATE'"
	[[ $TIMEOUT =~ ^[1-9][0-9]*$ ]] || die "DROMLET_LAB_TIMEOUT must be whole seconds, got '$TIMEOUT'"
	((${#BUS_SOCK} < 100)) || die "state dir path too long for a unix socket: $STATE"
	local kv
	for kv in ${DROMLET_LAB_AVAHI_SERVER:-}; do
		[[ $kv =~ ^[a-z0-9-]+=[A-Za-z0-9._,-]*$ ]] || die "bad DROMLET_LAB_AVAHI_SERVER entry: $kv"
	done
}

need_root() { ((EUID == 0)) || die "must run as root (namespaces, mounts)"; }

ns_exists() { [[ -e /run/netns/$1 ]]; }

# Serialises commands that change the lab. The fd must not leak into daemons,
# or they would hold the lock forever: spawn() closes it.
LOCK_FD=
take_lock() {
	exec {LOCK_FD}<"$LAB_SCRIPT"
	flock -w 120 "$LOCK_FD" || die "another lab.sh holds the lock for more than 120 s"
}

T0_MS=
step() { # progress with timings, under DROMLET_LAB_DEBUG=1
	[[ ${DROMLET_LAB_DEBUG:-0} == 1 ]] || return 0
	T0_MS=${T0_MS:-$(now_ms)}
	log "+$(($(now_ms) - T0_MS)) ms: $*"
}

now_ms() {
	local t=${EPOCHREALTIME/./}
	echo $((t / 1000))
}

# --- processes -------------------------------------------------------------
# Each daemon writes "PID STARTTIME" itself just before exec, so the record
# exists even if lab.sh is killed right after spawning it, and a recycled PID
# is never mistaken for ours.

proc_starttime() { # PID -> field 22 of /proc/PID/stat
	local stat rest
	read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
	rest=${stat##*) }
	local -a f
	read -ra f <<<"$rest"
	echo "${f[19]}"
}

proc_state() { # PID -> R/S/Z/...
	local stat rest
	read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
	rest=${stat##*) }
	echo "${rest%% *}"
}

write_pidfile() { # NAME, for the current process (which then execs the daemon)
	local me=$BASHPID st
	st=$(proc_starttime "$me")
	echo "$me $st" >"$STATE/$1.pid.tmp"
	mv -f "$STATE/$1.pid.tmp" "$STATE/$1.pid"
}

# Prints the PID of NAME when it is alive and is the process we recorded.
recorded_pid() {
	local file=$STATE/$1.pid pid st state
	[[ -r $file ]] || return 1
	read -r pid st <"$file" || return 1
	[[ $pid =~ ^[0-9]+$ && $st =~ ^[0-9]+$ ]] || return 1
	[[ $(proc_starttime "$pid" 2>/dev/null) == "$st" ]] || return 1
	state=$(proc_state "$pid") || return 1
	[[ $state != Z && $state != X ]] || return 1
	echo "$pid"
}

stop_recorded() { # NAME [SIGNAL]
	local pid i
	if pid=$(recorded_pid "$1"); then
		kill -"${2:-TERM}" "$pid" 2>/dev/null || true
		for ((i = 0; i < 50; i++)); do
			recorded_pid "$1" >/dev/null || break
			sleep 0.1
		done
		if recorded_pid "$1" >/dev/null; then
			log "$1 (pid $pid) still runs 5 s after SIG${2:-TERM}, sending SIGKILL"
			kill -KILL "$pid" 2>/dev/null || true
			for ((i = 0; i < 20; i++)); do
				recorded_pid "$1" >/dev/null || break
				sleep 0.1
			done
		fi
		recorded_pid "$1" >/dev/null && log "warning: $1 (pid $pid) is still alive"
	fi
	rm -f "$STATE/$1.pid" "$STATE/$1.pid.tmp"
}

# spawn NAME NETNS CMD... : runs CMD detached in NETNS, output to NAME.log.
spawn() {
	local name=$1 ns=$2
	shift 2
	rm -f "$STATE/$name.pid"
	if [[ -n $LOCK_FD ]]; then
		setsid ip netns exec "$ns" "$@" </dev/null >>"$STATE/$name.log" 2>&1 {LOCK_FD}<&- &
	else
		setsid ip netns exec "$ns" "$@" </dev/null >>"$STATE/$name.log" 2>&1 &
	fi
}

# wait_for DESC NAME CMD... : retries CMD until it succeeds, the recorded
# process NAME dies (after it first appeared) or TIMEOUT passes.
wait_for() {
	local desc=$1 name=$2
	shift 2
	local deadline=$(($(now_ms) + TIMEOUT * 1000)) started=0
	while :; do
		if recorded_pid "$name" >/dev/null; then
			started=1
			if "$@" >/dev/null 2>&1; then return 0; fi
		elif ((started)) || [[ -e $STATE/$name.pid ]]; then
			log "$name exited while waiting for $desc"
			return 1
		fi
		if (($(now_ms) > deadline)); then
			log "timed out after ${TIMEOUT} s waiting for $desc"
			return 1
		fi
		sleep 0.1
	done
}

in_client() { ip netns exec "$NS_C" env DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDR" "$@"; }

bus_ready() {
	in_client timeout 3 dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId
}

avahi_running() { # AVAHI_SERVER_RUNNING is 2
	local out
	out=$(in_client timeout 3 dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
		org.freedesktop.Avahi.Server.GetState 2>/dev/null) || return 1
	[[ $out == *"int32 2"* ]]
}

responder_ready() { [[ -s $STATE/responder.ready ]]; }

# True once a browse in the client namespace finds a service of TYPE. No -r:
# a fixture may hold services that never resolve, on purpose.
responder_answers() {
	# grep reads everything: with -q, avahi-browse would die of SIGPIPE and fail the pipe.
	in_client timeout 6 avahi-browse -p -t -k "$1" 2>/dev/null | grep '^+' >/dev/null
}

# --- configuration files ----------------------------------------------------

# DROMLET_LAB_AVAHI_SERVER: extra "key=value" words for avahi's [server] section,
# e.g. objects-per-client-max=4096 (Debian's default of 1024 is what desktops have).
avahi_server_extra() {
	local kv
	for kv in ${DROMLET_LAB_AVAHI_SERVER:-}; do echo "$kv"; done
}

# What both of the lab's avahi-daemons are told beyond [server]: no wide area, their own
# addresses only, no reflector.
avahi_shared_sections() {
	cat <<EOF
[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-resolv-conf-dns-servers=no
publish-aaaa-on-ipv4=yes
publish-a-on-ipv6=no

[reflector]
enable-reflector=no
EOF
}

write_configs() {
	mkdir -p "$STATE/bus" "$STATE/avahi-run/run/avahi-daemon" "$STATE/avahi-etc/services"
	: >"$STATE/avahi-etc/hosts"
	chmod 0755 "$STATE" "$STATE/bus"

	cat >"$STATE/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<!-- Private system bus of the Dromlet lab: system-bus policy, no activation. -->
<busconfig>
  <type>system</type>
  <listen>unix:path=$BUS_SOCK</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
  </policy>
  <include ignore_missing="no">/usr/share/dbus-1/system.d/avahi-dbus.conf</include>
</busconfig>
EOF

	# No [rlimits]: Debian's nproc limit breaks a second daemon running as user avahi.
	cat >"$STATE/avahi-daemon.conf" <<EOF
[server]
host-name=$PREFIX-lab
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=veth-c
enable-dbus=yes
allow-point-to-point=no
$(avahi_server_extra)

$(avahi_shared_sections)
EOF
}

# --- network ------------------------------------------------------------------

ns_sysctls() { # NETNS: IPv6 on, no DAD delay, no router solicitations
	ip netns exec "$1" sysctl -q -w \
		net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 \
		net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
		net.ipv6.conf.default.dad_transmits=0 net.ipv6.conf.default.router_solicitations=0 \
		net.ipv6.conf.default.accept_ra=0 >/dev/null
}

make_network() {
	# ip netns add makes /run/netns (a bind mount) if missing; teardown undoes it.
	[[ -d /run/netns ]] || : >"$STATE/netns-dir-ours"
	ip netns add "$NS_C"
	ip netns add "$NS_P"
	ns_sysctls "$NS_C"
	ns_sysctls "$NS_P"
	# Both ends are made inside the namespaces: nothing ever touches the root one.
	ip -n "$NS_C" link add veth-c type veth peer name veth-p netns "$NS_P"
	ip netns exec "$NS_C" sysctl -q -w net.ipv6.conf.veth-c.accept_dad=0 >/dev/null
	ip netns exec "$NS_P" sysctl -q -w net.ipv6.conf.veth-p.accept_dad=0 >/dev/null
	ip -n "$NS_C" link set lo up
	ip -n "$NS_P" link set lo up
	ip -n "$NS_C" addr add "$CLIENT_V4/16" dev veth-c
	ip -n "$NS_P" addr add "$PEER_V4/16" dev veth-p
	ip -n "$NS_C" link set veth-c up
	ip -n "$NS_P" link set veth-p up
	# Fixtures may use unique-local IPv6 addresses, and global ones from the documentation
	# prefix: keep them on-link.
	ip -n "$NS_C" -6 route add fc00::/7 dev veth-c
	ip -n "$NS_C" -6 route add 2001:db8::/32 dev veth-c
}

# Gives veth-p every address the fixture names, so the published records are
# real; peer-addresses remembers them for the next fixture.
assign_fixture_addresses() { # FIXTURE
	local fam addr out
	out=$("$PY" "$LAB_HOME/responder.py" --check "$1") || die "fixture $1 is not valid"
	remove_fixture_addresses
	while read -r fam addr; do
		[[ -n $fam ]] || continue
		if [[ $fam == 4 ]]; then
			ip -n "$NS_P" addr replace "$addr/16" dev veth-p
		else
			ip -n "$NS_P" addr replace "$addr/64" dev veth-p nodad
		fi
		echo "$fam $addr" >>"$STATE/peer-addresses"
	done <<<"$out"
}

remove_fixture_addresses() {
	local fam addr
	[[ -f $STATE/peer-addresses ]] || return 0
	while read -r fam addr; do
		if [[ $fam == 4 ]]; then
			ip -n "$NS_P" addr del "$addr/16" dev veth-p 2>/dev/null || true
		else
			ip -n "$NS_P" addr del "$addr/64" dev veth-p 2>/dev/null || true
		fi
	done <"$STATE/peer-addresses"
	rm -f "$STATE/peer-addresses"
}

wait_link_local() { # the kernel's own fe80 address on both ends
	local deadline=$(($(now_ms) + TIMEOUT * 1000))
	until ip -n "$NS_C" -6 addr show dev veth-c scope link | grep -q 'inet6 fe80' &&
		ip -n "$NS_P" -6 addr show dev veth-p scope link | grep -q 'inet6 fe80'; do
		(($(now_ms) < deadline)) || {
			log "no IPv6 link-local address on the veth pair"
			return 1
		}
		sleep 0.05
	done
	# Tentative addresses would delay avahi's IPv6 side.
	if ip -n "$NS_C" -6 addr show dev veth-c | grep -q tentative; then
		log "warning: veth-c still has a tentative IPv6 address"
	fi
}

# --- the three daemons --------------------------------------------------------

start_bus() {
	: >"$STATE/dbus.log"
	spawn dbus "$NS_C" /bin/bash "$LAB_SCRIPT" __run dbus \
		dbus-daemon --config-file="$STATE/dbus.conf" --nofork --nopidfile --nosyslog
	wait_for "the private D-Bus system bus" dbus bus_ready
}

start_avahi() {
	recorded_pid avahi >/dev/null && {
		log "avahi-daemon already runs"
		return 0
	}
	echo "----- lab: avahi-daemon starting at $(date +%T) -----" >>"$STATE/avahi.log"
	spawn avahi "$NS_C" unshare --mount --propagation private /bin/bash "$LAB_SCRIPT" __avahi
	wait_for "avahi-daemon on the private bus" avahi avahi_running
}

start_responder() { # FIXTURE
	local fixture=$1 ifindex
	if recorded_pid responder >/dev/null; then
		cmp -s "$fixture" "$STATE/fixture.json" || die "the responder runs another fixture: stop-responder first"
		log "the responder already runs"
		return 0
	fi
	assign_fixture_addresses "$fixture"
	[[ $fixture -ef $STATE/fixture.json ]] || cp "$fixture" "$STATE/fixture.json"
	rm -f "$STATE/responder.ready"
	echo "----- lab: responder starting at $(date +%T) -----" >>"$STATE/responder.log"
	ifindex=$(ip netns exec "$NS_P" cat /sys/class/net/veth-p/ifindex)
	spawn responder "$NS_P" /bin/bash "$LAB_SCRIPT" __run responder \
		"$PY" "$LAB_HOME/responder.py" --ipv4 "$PEER_V4" --ifindex "$ifindex" \
		--ready "$STATE/responder.ready" --control "$STATE/responder.sock" "$STATE/fixture.json"
	wait_for "the responder to publish its fixture" responder responder_ready || return 1
	step "responder published"
	local probe
	probe=$(head -n 2 "$STATE/responder.ready" | sed -n 2p)
	# With the daemon stopped (a built-in stack's network) nothing here can look; the
	# responder has announced everything once its ready file is written.
	if [[ -n $probe ]] && recorded_pid avahi >/dev/null; then
		wait_for "avahi-daemon to see a $probe service" responder responder_answers "$probe"
	fi
}

# Inside the daemon's own mount namespace: avahi-daemon keeps its pid file and
# socket in /run/avahi-daemon and reads /etc/avahi/{services,hosts}; give it
# private ones so nothing on the host sees or feeds it. The new /run holds only
# that directory and our state dir (for the bus socket). mount -n: no utab
# entries on the host for mounts that live only here.
internal_avahi() {
	local newrun=$STATE/avahi-run/run rel
	write_pidfile avahi
	if [[ $STATE == /run/* ]]; then
		rel=${STATE#/run/}
		mkdir -p "$newrun/$rel"
		mount -n --bind "$STATE" "$newrun/$rel"
	fi
	mount -n --rbind "$newrun" /run
	rm -f /run/avahi-daemon/pid # left by a killed daemon, it would block the start
	[[ -d /etc/avahi/services ]] && mount -n --bind "$STATE/avahi-etc/services" /etc/avahi/services
	[[ -f /etc/avahi/hosts ]] && mount -n --bind "$STATE/avahi-etc/hosts" /etc/avahi/hosts
	local -a debug=()
	[[ ${DROMLET_LAB_DEBUG:-0} == 1 ]] && debug=(--debug)
	export DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDR
	exec avahi-daemon --file="$STATE/avahi-daemon.conf" --no-chroot --no-proc-title "${debug[@]}"
}

# A responder we did not write: avahi-daemon in the peer namespace, publishing static services
# files, with no bus, its own /run/avahi-daemon and /etc/avahi/services in a mount namespace of
# its own. It takes port 5353 there, so the fixture's responder must not run.
write_peer_avahi_config() {
	rm -rf "$STATE/peer-avahi-run" "$STATE/peer-avahi-etc"
	mkdir -p "$STATE/peer-avahi-run/run/avahi-daemon" "$STATE/peer-avahi-etc/services"
	: >"$STATE/peer-avahi-etc/hosts"
	cat >"$STATE/peer-avahi.conf" <<EOF
[server]
host-name=avahi-peer
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=veth-p
enable-dbus=no
allow-point-to-point=no

$(avahi_shared_sections)
EOF
}

internal_peer_avahi() {
	local newrun=$STATE/peer-avahi-run/run
	write_pidfile peer-avahi
	if [[ $STATE == /run/* ]]; then
		mkdir -p "$newrun/${STATE#/run/}"
		mount -n --bind "$STATE" "$newrun/${STATE#/run/}"
	fi
	mount -n --rbind "$newrun" /run
	[[ -d /etc/avahi/services ]] && mount -n --bind "$STATE/peer-avahi-etc/services" /etc/avahi/services
	[[ -f /etc/avahi/hosts ]] && mount -n --bind "$STATE/peer-avahi-etc/hosts" /etc/avahi/hosts
	local -a debug=()
	[[ ${DROMLET_LAB_DEBUG:-0} == 1 ]] && debug=(--debug)
	exec avahi-daemon --file="$STATE/peer-avahi.conf" --no-chroot --no-proc-title "${debug[@]}"
}

# Whether the peer's avahi-daemon, since its last start, has established N service groups.
peer_avahi_established() { # N
	local count
	count=$(awk '/^----- lab: peer avahi-daemon starting/ { n = 0 } /successfully established/ { n++ }
		END { print n + 0 }' "$STATE/peer-avahi.log")
	((count >= $1))
}

# Returns once every file's services are established and, with the lab's own daemon running,
# that daemon sees the first file's first type.
start_peer_avahi() { # FILE.service...
	local file probe
	recorded_pid responder >/dev/null && die "the responder runs: stop-responder first"
	recorded_pid peer-avahi >/dev/null && die "the peer's avahi-daemon already runs"
	(($# > 0)) || die "usage: lab.sh start-peer-avahi FILE.service..."
	write_peer_avahi_config
	for file in "$@"; do
		[[ -f $file && $file == *.service ]] || die "no services file $file"
		install -m 0644 "$file" "$STATE/peer-avahi-etc/services/"
	done
	probe=$(sed -n 's:.*<type>\(_[A-Za-z0-9-]*\._\(tcp\|udp\)\)</type>.*:\1:p' "$1" | head -n 1)
	[[ -n $probe ]] || die "$1 names no service type"
	echo "----- lab: peer avahi-daemon starting at $(date +%T) -----" >>"$STATE/peer-avahi.log"
	spawn peer-avahi "$NS_P" unshare --mount --propagation private /bin/bash "$LAB_SCRIPT" __peer_avahi
	wait_for "the peer's avahi-daemon to publish its services" peer-avahi peer_avahi_established $# || return 1
	if recorded_pid avahi >/dev/null; then
		wait_for "avahi-daemon to see a $probe service" peer-avahi responder_answers "$probe"
	fi
}

# --- commands -------------------------------------------------------------------

dump_logs() {
	local f
	for f in dbus avahi responder peer-avahi; do
		[[ -s $STATE/$f.log ]] || continue
		printf -- '----- %s.log (last 60 lines) -----\n' "$f" >&2
		tail -n 60 "$STATE/$f.log" >&2
	done
}

teardown() {
	local ns pids
	if [[ -d $STATE ]]; then
		if [[ -e $STATE/$MARKER ]]; then
			# SIGINT: no goodbyes, which would only keep the dying daemon busy.
			stop_recorded responder INT
			stop_recorded peer-avahi KILL
			stop_recorded avahi
			stop_recorded dbus
		else
			log "warning: $STATE is not a lab state dir; leaving it alone"
		fi
	fi
	for ns in "$NS_P" "$NS_C"; do
		ns_exists "$ns" || continue
		pids=$(ip netns pids "$ns" 2>/dev/null | tr '\n' ' ')
		[[ -z $pids ]] || log "warning: processes not started by the lab remain in $ns: $pids"
		ip netns del "$ns" || log "warning: could not delete namespace $ns"
	done
	if [[ -e $STATE/netns-dir-ours && -d /run/netns && -z $(ls -A /run/netns) ]]; then
		umount -n /run/netns 2>/dev/null || true
		rmdir /run/netns 2>/dev/null || true
	fi
	if [[ -d $STATE && -e $STATE/$MARKER ]]; then
		# Mounts live only in the daemon's namespace; this catches anything else.
		local m
		while read -r m; do
			if [[ -n $m ]]; then umount -n -l "$m" 2>/dev/null || true; fi
		done < <(findmnt -rn -o TARGET | grep -F "$STATE/" | sort -r || true)
		rm -rf "$STATE"
	fi
}

resolve_fixture() {
	local f=${1:-$LAB_HOME/fixtures/small.json}
	local d
	for d in "$LAB_HOME/fixtures" "$LAB_HOME"; do
		if [[ ! -f $f && -f $d/$f ]]; then f=$d/$f; fi
	done
	[[ -f $f ]] || die "no fixture file $f"
	readlink -f "$f"
}

UP_DONE=0
on_up_exit() {
	local rc=$?
	((UP_DONE)) && return
	log "start-up failed; logs follow, then the lab is torn down"
	dump_logs
	teardown
	exit $((rc ? rc : 1))
}

cmd_up() {
	local fixture t0
	t0=$(now_ms)
	fixture=$(resolve_fixture "${1:-}")
	"$PY" "$LAB_HOME/responder.py" --check "$fixture" >/dev/null || die "fixture $fixture is not valid"
	step "fixture checked"
	teardown
	step "leftovers removed"
	trap on_up_exit EXIT
	trap 'exit 130' INT TERM
	mkdir -p "$STATE"
	[[ -z $(ls -A "$STATE") ]] || die "$STATE is not empty and not a lab state dir"
	: >"$STATE/$MARKER"
	write_configs
	step "state dir ready"
	make_network
	wait_link_local
	step "network ready"
	start_bus
	step "bus ready"
	start_avahi
	step "avahi-daemon ready"
	start_responder "$fixture"
	step "responder answers"
	UP_DONE=1
	trap - EXIT INT TERM
	log "up in $(($(now_ms) - t0)) ms: namespaces $NS_C/$NS_P, fixture $(basename "$fixture")," \
		"$(head -n 1 "$STATE/responder.ready")"
}

require_up() {
	if ! [[ -e $STATE/$MARKER ]] || ! ns_exists "$NS_C" || ! ns_exists "$NS_P"; then
		die "the lab is not up (run: $LAB_SCRIPT up)"
	fi
}

cmd_status() {
	local ok=0 name pid
	if ! [[ -e $STATE/$MARKER ]]; then
		echo "lab $PREFIX: down"
		return 1
	fi
	echo "lab $PREFIX: state $STATE, bus $BUS_ADDR"
	for name in "$NS_C" "$NS_P"; do
		if ns_exists "$name"; then
			echo "netns $name:"
			ip -n "$name" -br addr show | sed 's/^/  /'
		else
			echo "netns $name: missing"
			ok=1
		fi
	done
	for name in dbus avahi responder; do
		if pid=$(recorded_pid "$name"); then
			echo "$name: running, pid $pid"
		else
			echo "$name: not running"
			ok=1
		fi
	done
	if ns_exists "$NS_C" && recorded_pid avahi >/dev/null; then
		if avahi_running; then echo "avahi-daemon: server running on the bus"; else
			echo "avahi-daemon: not running on the bus"
			ok=1
		fi
	fi
	[[ -s $STATE/responder.ready ]] && echo "responder: $(head -n 1 "$STATE/responder.ready")"
	return $ok
}

main() {
	local cmd=${1:-}
	[[ $# -gt 0 ]] && shift
	check_config
	case $cmd in
	up)
		need_root
		take_lock
		cmd_up "$@"
		;;
	down)
		need_root
		take_lock
		teardown
		;;
	exec)
		[[ $# -gt 0 ]] || die "usage: lab.sh exec CMD..."
		require_up
		exec ip netns exec "$NS_C" env DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDR" "$@"
		;;
	exec-peer)
		[[ $# -gt 0 ]] || die "usage: lab.sh exec-peer CMD..."
		require_up
		exec ip netns exec "$NS_P" "$@"
		;;
	env)
		require_up
		printf 'export DBUS_SYSTEM_BUS_ADDRESS=%q\n' "$BUS_ADDR"
		printf 'export DROMLET_LAB_CLIENT_NS=%q\n' "$NS_C"
		printf 'export DROMLET_LAB_PEER_NS=%q\n' "$NS_P"
		printf 'export DROMLET_LAB_DIR=%q\n' "$STATE"
		;;
	status) cmd_status ;;
	stop-daemon)
		need_root
		take_lock
		require_up
		if [[ ${1:-} == --kill ]]; then stop_recorded avahi KILL; else stop_recorded avahi; fi
		;;
	start-daemon)
		need_root
		take_lock
		require_up
		start_avahi || {
			dump_logs
			stop_recorded avahi
			exit 1
		}
		;;
	stop-responder)
		need_root
		take_lock
		require_up
		if [[ ${1:-} == --silent ]]; then stop_recorded responder INT; else stop_recorded responder; fi
		;;
	responder)
		[[ $# -eq 1 ]] || die "usage: lab.sh responder COMMAND (a JSON object, see responder.py)"
		require_up
		recorded_pid responder >/dev/null || die "the responder does not run"
		"$PY" "$LAB_HOME/responder.py" --send "$STATE/responder.sock" "$1"
		;;
	start-responder)
		need_root
		take_lock
		require_up
		local fixture=$STATE/fixture.json
		[[ $# -gt 0 ]] && fixture=$(resolve_fixture "$1")
		start_responder "$fixture" || {
			dump_logs
			stop_recorded responder
			exit 1
		}
		;;
	start-peer-avahi)
		need_root
		take_lock
		require_up
		local -a files=()
		local f
		for f in "$@"; do files+=("$(readlink -f "$f")"); done
		start_peer_avahi "${files[@]}" || {
			dump_logs
			stop_recorded peer-avahi
			exit 1
		}
		;;
	stop-peer-avahi)
		need_root
		take_lock
		require_up
		if [[ ${1:-} == --kill ]]; then stop_recorded peer-avahi KILL; else stop_recorded peer-avahi; fi
		;;
	# Internal: run inside a namespace by spawn().
	__run)
		local name=$1
		shift
		write_pidfile "$name"
		exec "$@"
		;;
	__avahi) internal_avahi ;;
	__peer_avahi) internal_peer_avahi ;;
	*)
		sed -n '7,26s/^# \{0,1\}//p' "$LAB_SCRIPT" >&2
		exit 2
		;;
	esac
}

main "$@"
