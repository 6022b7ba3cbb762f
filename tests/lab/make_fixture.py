#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a lab fixture (format: see responder.py) for a bigger network:

    make_fixture.py N_HOSTS N_SERVICES > big.json

Services go round-robin over the hosts and over a dozen common service types;
every host has one IPv4 and one IPv6 link-local address. The output depends only
on the two numbers, so benchmark runs are comparable.
"""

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
    ("_airplay._tcp", 7000, ["model=Lab", "srcvers=1.0"]),
    ("_googlecast._tcp", 8009, ["md=Lab Cast", "ve=05"]),
    ("_device-info._tcp", 0, ["model=Xserve"]),
    ("_nfs._tcp", 2049, ["path=/export"]),
]
MAX_HOSTS = 250 * 40  # keeps addresses inside 169.254.10.1 .. 169.254.49.250


def make(n_hosts, n_services):
    hosts = []
    for i in range(n_hosts):
        hosts.append(
            {
                "name": f"host-{i + 1:03d}",
                "addresses": [f"169.254.{10 + i // 250}.{i % 250 + 1}", f"fe80::a:{i + 1:x}"],
            }
        )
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


def main(argv):
    try:
        n_hosts, n_services = int(argv[1]), int(argv[2])
    except (IndexError, ValueError):
        print(__doc__, file=sys.stderr)
        return 2
    if not 1 <= n_hosts <= MAX_HOSTS or n_services < 0:
        print(f"make_fixture.py: need 1 <= N_HOSTS <= {MAX_HOSTS} and N_SERVICES >= 0", file=sys.stderr)
        return 2
    json.dump(make(n_hosts, n_services), sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
