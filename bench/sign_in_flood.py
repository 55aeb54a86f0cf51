#!/usr/bin/env python3
"""A flood of wrong sign-ins, and the time a correct one takes meanwhile.

  sign_in_flood.py ADDR USER PASSWORD [ADDRESSES [PER_ADDRESS [PROBES [AT_ONCE]]]]

Against a `tidewatch serve` with trust_proxy on, ADDRESSES client addresses
(X-Forwarded-For, default 40) each send PER_ADDRESS (default 5) wrong
sign-ins, AT_ONCE (default 5) at a time per address, each retried at once
when turned away
(429 or 503), so the flood stays as thick as the server lets it. Each
address stays under the six-failure block. While it runs, PROBES (default 5)
correct sign-ins are made one after the other, each from a fresh address,
following Retry-After when told to wait; the time of each from its first
attempt to its 200 is printed, then the flood's own counts.
"""

import http.client
import json
import sys
import threading
import time

TIMEOUT = 60  # seconds for one request; a stuck server fails the run


def split_addr(addr):
    host, _, port = addr.rpartition(":")
    return host, int(port)


def sign_in(addr, user, password, client):
    host, port = split_addr(addr)
    conn = http.client.HTTPConnection(host, port, timeout=TIMEOUT)
    body = json.dumps({"username": user, "password": password})
    headers = {"X-Tidewatch": "1", "Content-Type": "application/json",
               "X-Forwarded-For": client}
    try:
        conn.request("POST", "/api/login", body=body, headers=headers)
        resp = conn.getresponse()
        resp.read()
        return resp.status, resp.getheader("Retry-After")
    finally:
        conn.close()


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    addr, user, password = argv[0], argv[1], argv[2]
    addresses = int(argv[3]) if len(argv) > 3 else 40
    per_address = int(argv[4]) if len(argv) > 4 else 5
    probes = int(argv[5]) if len(argv) > 5 else 5
    at_once = int(argv[6]) if len(argv) > 6 else 5

    lock = threading.Lock()
    counts = {}
    failures = {}  # client address -> wrong sign-ins answered 401
    deadline = time.monotonic() + 600  # every loop is bounded

    def attacker(client):
        while time.monotonic() < deadline:
            with lock:
                if failures.get(client, 0) >= per_address:
                    return
            try:
                status, _ = sign_in(addr, user, "wrong-" + client, client)
            except OSError:
                status = "error"
            with lock:
                counts[status] = counts.get(status, 0) + 1
                if status == 401:
                    failures[client] = failures.get(client, 0) + 1
            if status not in (401, 429, 503):
                time.sleep(0.05)

    threads = []
    started = time.monotonic()
    for a in range(addresses):
        client = "10.66.%d.%d" % (a // 250, a % 250 + 1)
        for _ in range(min(at_once, per_address)):
            t = threading.Thread(target=attacker, args=(client,), daemon=True)
            t.start()
            threads.append(t)

    time.sleep(0.5)
    times = []
    for p in range(probes):
        client = "10.99.0.%d" % (p + 1)
        first = time.monotonic()
        attempts = 0
        status = None
        while time.monotonic() < deadline:
            attempts += 1
            status, retry = sign_in(addr, user, password, client)
            if status == 200:
                break
            time.sleep(float(retry or 1))
        took = time.monotonic() - first
        with lock:
            answered = sum(failures.values())
        times.append(took)
        print("probe %d from %s: %s after %.3f s, %d attempt(s), flood at %d/%d wrong"
              % (p + 1, client, status, took, attempts, answered, addresses * per_address),
              flush=True)
        time.sleep(0.5)

    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    flood = time.monotonic() - started
    print("flood: %d addresses x %d wrong sign-ins in %.1f s; answers %s"
          % (addresses, per_address, flood,
             ", ".join("%s: %d" % (k, v) for k, v in sorted(counts.items(), key=str))))
    print("correct sign-ins during the flood: max %.3f s, mean %.3f s over %d"
          % (max(times), sum(times) / len(times), len(times)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
