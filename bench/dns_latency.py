#!/usr/bin/python3
"""Latency of DNS answers, which dnsperf does not give as percentiles.

    dns_latency.py HOST PORT QUERYFILE COUNT RATE

Sends COUNT queries over UDP at RATE a second (QUERYFILE: "NAME TYPE" a line,
as dnsperf reads it, taken in turn), each with an ID of its own, and times
each from its send to its answer's receipt. Prints the answered count, the
lost count (no answer within a second) and the 50th, 99th and 99.9th
percentiles and the maximum, in milliseconds. The client's own time is in
the figures, so they are an upper bound of the server's.
"""
import select
import socket
import struct
import sys
import time

TYPES = {"A": 1, "NS": 2, "CNAME": 5, "SOA": 6, "MX": 15, "TXT": 16, "AAAA": 28}


def query(ident, name, qtype):
    wire = b"".join(bytes([len(label)]) + label.encode() for label in name.rstrip(".").split(".") if label)
    return struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + wire + b"\0" + struct.pack(">HH", qtype, 1)


def main():
    host, port, path, count, rate = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
    questions = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2:
                questions.append((fields[0], TYPES.get(fields[1].upper(), 1)))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect((host, port))
    sock.setblocking(False)
    sent = {}
    times = []
    interval = 1.0 / rate
    start = time.perf_counter()
    i = 0
    last_send = start
    while i < count or (sent and time.perf_counter() - last_send < 1.0):
        now = time.perf_counter()
        if i < count and now >= start + i * interval:
            name, qtype = questions[i % len(questions)]
            ident = i % 65536
            sent[ident] = time.perf_counter_ns()
            sock.send(query(ident, name, qtype))
            last_send = now
            i += 1
            continue
        wait = max(0.0, start + i * interval - now) if i < count else 0.05
        ready, _, _ = select.select([sock], [], [], wait)
        if not ready:
            continue
        while True:
            try:
                answer = sock.recv(65535)
            except BlockingIOError:
                break
            got = time.perf_counter_ns()
            ident = struct.unpack(">H", answer[:2])[0]
            if ident in sent:
                times.append((got - sent.pop(ident)) / 1e6)
    times.sort()

    def pct(p):
        return times[min(len(times) - 1, int(p / 100.0 * len(times)))] if times else float("nan")

    print("answered %d lost %d p50 %.3f p99 %.3f p99.9 %.3f max %.3f ms"
          % (len(times), len(sent), pct(50), pct(99), pct(99.9), times[-1] if times else float("nan")))


if __name__ == "__main__":
    main()
