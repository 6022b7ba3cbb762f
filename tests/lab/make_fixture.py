#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a lab fixture (format: see responder.py) for a bigger network:

    make_fixture.py N_HOSTS N_SERVICES > big.json
    make_fixture.py --types N_TYPES --hosts N_HOSTS > types.json

The first: services go round-robin over the hosts and over a dozen common service
types. The second: N_TYPES services of as many distinct types (_t0001._tcp, ...),
one instance each, round-robin over the hosts. Every host has one IPv4 and one
IPv6 link-local address. The output depends only on the numbers, so runs are
comparable.
"""

import argparse
import json
import sys

# (type, port, TXT entries)
KINDS = [
    ("_http._tcp", 80, ["path=/"]),
    ("_ipp._tcp", 631, ["txtvers=1", "rp=printers/queue", "note=lab", "pdl=application/pdf"]),
    ("_ssh._tcp", 22, []),
    ("_sftp-ssh._tcp", 22, []),
    ("_smb._tcp", 445, []),
    ("_printer._tcp", 515, ["txtvers=1", "rp=lpt1"]),
    ("_pdl-datastream._tcp", 9100, ["txtvers=1"]),
    ("_raop._tcp", 7000, ["txtvers=1", "ch=2", "cn=0,1", "et=0,3"]),
    ("_rtsp._tcp", 554, ["path=/stream"]),
    ("_mqtt._tcp", 1883, ["txtvers=1"]),
    ("_device-info._tcp", 0, ["model=LabServer"]),
    ("_nfs._tcp", 2049, ["path=/export"]),
]
MAX_HOSTS = 250 * 40  # keeps addresses inside 169.254.10.1 .. 169.254.49.250


MAX_TYPES = 9999  # _tNNNN


def make_hosts(n_hosts):
    return [
        {"name": f"host-{i + 1:03d}", "addresses": [f"169.254.{10 + i // 250}.{i % 250 + 1}", f"fe80::a:{i + 1:x}"]}
        for i in range(n_hosts)
    ]


def make(n_hosts, n_services):
    hosts = make_hosts(n_hosts)
    services = []
    for j in range(n_services):
        kind_type, port, txt = KINDS[j % len(KINDS)]
        host = hosts[j % n_hosts]["name"]
        label = kind_type.split(".")[0][1:]
        services.append(
            {
                "name": f"{label} {j + 1:04d} on {host}",
                "type": kind_type,
                "host": host,
                "port": port,
                "txt": txt + [f"id={j + 1}"],
            }
        )
    return {"hosts": hosts, "services": services}


def make_types(n_hosts, n_types):
    hosts = make_hosts(n_hosts)
    services = []
    for j in range(n_types):
        host = hosts[j % n_hosts]["name"]
        services.append(
            {
                "name": f"t{j + 1:04d} on {host}",
                "type": f"_t{j + 1:04d}._tcp",
                "host": host,
                "port": 1000 + j,
                "txt": [f"id={j + 1}"],
            }
        )
    return {"hosts": hosts, "services": services}


def main(argv):
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("n_hosts", nargs="?", type=int)
    p.add_argument("n_services", nargs="?", type=int)
    p.add_argument("--types", type=int)
    p.add_argument("--hosts", type=int)
    args = p.parse_args(argv[1:])
    if args.types is not None:
        if args.n_hosts is not None or args.hosts is None:
            p.error("--types goes with --hosts and no positional numbers")
        if not 1 <= args.hosts <= MAX_HOSTS or not 0 <= args.types <= MAX_TYPES:
            p.error(f"need 1 <= N_HOSTS <= {MAX_HOSTS} and 0 <= N_TYPES <= {MAX_TYPES}")
        fixture = make_types(args.hosts, args.types)
    else:
        if args.n_services is None or args.hosts is not None:
            p.error("give N_HOSTS N_SERVICES, or --types N --hosts M")
        if not 1 <= args.n_hosts <= MAX_HOSTS or args.n_services < 0:
            p.error(f"need 1 <= N_HOSTS <= {MAX_HOSTS} and N_SERVICES >= 0")
        fixture = make(args.n_hosts, args.n_services)
    json.dump(fixture, sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
