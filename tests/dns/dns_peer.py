"""A scripted DNS server for the resolver tests, on UDP and TCP port 53 of the
given loopback addresses. Each query that arrives (on any address, either
transport) takes the next action of the script; once the script is used up
every query is answered. Every query is logged as
"<address> <udp|tcp> <source port> <id> <name>" to the log file, which starts
with the line "ready" once every socket listens.

Usage: dns_peer.py LOG ADDRESS[,ADDRESS...] [ACTION ...]
"""
import select
import socket
import struct
import sys
import time

from dnslib import A, DNSHeader, DNSQuestion, DNSRecord, QTYPE, RR

log_path, addresses, script = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def answer(query):
    reply = query.reply()
    reply.add_answer(RR(query.q.qname, QTYPE.A, rdata=A("192.0.2.1"), ttl=60))
    return reply


def build(action, query):
    """The reply bytes for a query, or None for silence."""
    if action == "silent":
        return None
    if action == "wrong_id":
        reply = answer(query)
        reply.header.id = (query.header.id + 1) & 0xFFFF
        return reply.pack()
    if action == "nxdomain":
        reply = query.reply()
        reply.header.rcode = 3
        return reply.pack()
    if action == "nxdomain_wrong_id":
        reply = query.reply()
        reply.header.rcode = 3
        reply.header.id = (query.header.id + 1) & 0xFFFF
        return reply.pack()
    if action == "servfail":
        reply = query.reply()
        reply.header.rcode = 2
        return reply.pack()
    if action == "other_question":
        reply = DNSRecord(DNSHeader(id=query.header.id, qr=1, ra=1, rd=1),
                          q=DNSQuestion("other.example.org", query.q.qtype))
        reply.add_answer(RR("other.example.org", QTYPE.A, rdata=A("192.0.2.66"), ttl=60))
        return reply.pack()
    if action == "other_zone":
        reply = answer(query)
        reply.add_answer(RR("evil.example.net", QTYPE.A, rdata=A("192.0.2.99"), ttl=60))
        reply.add_ar(RR("www." + str(query.q.qname).rstrip("."), QTYPE.A, rdata=A("192.0.2.2"), ttl=60))
        return reply.pack()
    if action == "tc":
        reply = query.reply()
        reply.header.tc = 1
        return reply.pack()
    if action == "broken":
        return answer(query).pack()[:-3]
    return answer(query).pack()


udp, tcp = {}, {}
for address in addresses:
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    u.bind((address, 53))
    udp[u] = address
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    t.bind((address, 53))
    t.listen(8)
    tcp[t] = address
stray = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
stray.bind((addresses[0], 0))
log("ready")


def next_action():
    return script.pop(0) if script else "answer"


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


while True:
    readable, _, _ = select.select(list(udp) + list(tcp), [], [], 60)
    if not readable:
        break
    for s in readable:
        if s in udp:
            data, peer = s.recvfrom(4096)
            query = DNSRecord.parse(data)
            action = next_action()
            log("%s udp %d %d %s %s" % (udp[s], peer[1], query.header.id, str(query.q.qname).rstrip("."), action))
            if action == "other_port":
                stray.sendto(answer(query).pack(), peer)
                time.sleep(0.2)
                s.sendto(answer(query).pack(), peer)
                continue
            reply = build(action, query)
            if reply is not None:
                s.sendto(reply, peer)
        else:
            conn, peer = s.accept()
            conn.settimeout(5)
            head = read_exactly(conn, 2)
            body = read_exactly(conn, struct.unpack("!H", head)[0]) if head else None
            if body is None:
                conn.close()
                continue
            query = DNSRecord.parse(body)
            action = next_action()
            log("%s tcp %d %d %s %s" % (tcp[s], peer[1], query.header.id, str(query.q.qname).rstrip("."), action))
            if action == "tcp_10001":
                conn.sendall(struct.pack("!H", 10001) + b"\0" * 100)
            elif action == "tcp_short":
                conn.sendall(struct.pack("!H", 300) + b"\0" * 299)
            else:
                reply = build(action, query)
                if reply is not None:
                    conn.sendall(struct.pack("!H", len(reply)) + reply)
            conn.close()
