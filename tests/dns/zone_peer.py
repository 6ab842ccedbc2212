"""A small authoritative-style DNS server for the lookup tests, on UDP port 53
of one loopback address, answering from a zone file whose lines are
"name type value [ttl]" (types A, MX "preference host", CNAME, PTR; blank lines
and lines starting with "#" skipped). Records are answered in file order:
- an ANY query gets every record of the name;
- a name holding a CNAME gets the CNAME and the target's records of the type;
- an MX answer carries the exchangers' A records in the additional section;
- a name the zone does not hold gets a name error; a name whose line is
  "name SERVFAIL" gets a server failure.
Every query is logged as "<type> <name>" to the log, which starts with the line
"ready" once the socket listens.

Options after the zone: "tcp" answers on TCP port 53 of the address too
(length-prefixed messages, as a resolver's fallback and the server's probe of
its DNS server use them); "idle=SECONDS" is how long the server waits for a
query before it ends by itself (default 120).

Usage: zone_peer.py LOG ADDRESS ZONE [tcp] [idle=SECONDS]
"""
import os
import socket
import sys
import threading

from dnslib import A, CNAME, MX, PTR, QTYPE, RCODE, RR, DNSRecord

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wcp_peer import read_exactly  # noqa: E402

log_path, address, zone_path = sys.argv[1:4]
options = sys.argv[4:]
idle = float(next((o.split("=", 1)[1] for o in options if o.startswith("idle=")), 120))
records = []
failing = set()
with open(zone_path) as f:
    for line in f:
        parts = line.split()
        if not parts or parts[0].startswith("#"):
            continue
        if parts[1] == "SERVFAIL":
            failing.add(parts[0])
            continue
        name, kind = parts[0], parts[1]
        if kind == "MX":
            rdata, rest = MX(parts[3], int(parts[2])), parts[4:]
        elif kind == "A":
            rdata, rest = A(parts[2]), parts[3:]
        elif kind == "CNAME":
            rdata, rest = CNAME(parts[2]), parts[3:]
        else:
            rdata, rest = PTR(parts[2]), parts[3:]
        ttl = int(rest[0]) if rest else 600
        records.append((name, kind, RR(name, getattr(QTYPE, kind), rdata=rdata, ttl=ttl)))


def of(name, kind=None):
    return [rr for n, k, rr in records if n == name and (kind is None or k == kind)]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def respond(query):
    name = str(query.q.qname).rstrip(".")
    kind = QTYPE[query.q.qtype]
    reply = query.reply()
    if name in failing:
        reply.header.rcode = RCODE.SERVFAIL
        return reply
    if not of(name):
        reply.header.rcode = RCODE.NXDOMAIN
        return reply
    if kind == "ANY":
        for rr in of(name):
            reply.add_answer(rr)
        return reply
    target = name
    if kind != "CNAME":
        for rr in of(name, "CNAME"):
            reply.add_answer(rr)
            target = str(rr.rdata.label).rstrip(".")
    for rr in of(target, kind):
        reply.add_answer(rr)
        if kind == "MX":
            for extra in of(str(rr.rdata.label).rstrip("."), "A"):
                reply.add_ar(extra)
    return reply


def answered(data):
    query = DNSRecord.parse(data)
    log("%s %s" % (QTYPE[query.q.qtype], str(query.q.qname).rstrip(".")))
    return respond(query).pack()


def serve_tcp(listener):
    """One connection at a time, each query answered until the client closes;
    a silent client is dropped after a few seconds."""
    while True:
        connection, _ = listener.accept()
        connection.settimeout(5)
        try:
            with connection:
                while True:
                    size = read_exactly(connection, 2)
                    length = int.from_bytes(size, "big") if len(size) == 2 else 0
                    data = read_exactly(connection, length) if length else b""
                    if not length or len(data) < length:
                        break
                    reply = answered(data)
                    connection.sendall(len(reply).to_bytes(2, "big") + reply)
        except (OSError, ValueError):
            pass


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((address, 53))
if "tcp" in options:
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 53))
    listener.listen(16)
    threading.Thread(target=serve_tcp, args=(listener,), daemon=True).start()
log("ready")
while True:
    sock.settimeout(idle)
    try:
        data, peer = sock.recvfrom(4096)
    except socket.timeout:
        break
    sock.sendto(answered(data), peer)
