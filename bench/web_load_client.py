#!/usr/bin/env python3
"""Load clients for bench/web_load.sh, standard library only.

  web_load_client.py streams ADDR TOKEN COUNT SECONDS
      Opens COUNT keep-alive GET /api/stream connections with the bearer
      token from one thread (a selector, no thread per stream), prints
      "streams open N" once every answer head has arrived, keeps reading
      all of them for SECONDS, and prints how many are still open and how
      many bytes and events they received.

  web_load_client.py logins ADDR USER PASSWORD COUNT SECONDS
      Keeps COUNT sign-ins (POST /api/login) in flight at all times for
      SECONDS, one thread each, and prints the number of sign-ins, their
      status codes and their median and slowest time.
"""

import http.client
import selectors
import signal
import socket
import statistics
import sys
import threading
import time


def split_addr(addr):
    host, _, port = addr.rpartition(":")
    return host, int(port)


def streams(addr, token, count, seconds):
    host, port = split_addr(addr)
    request = (
        f"GET /api/stream HTTP/1.1\r\nHost: {addr}\r\n"
        f"Authorization: Bearer {token}\r\nAccept: text/event-stream\r\n\r\n"
    ).encode()
    sel = selectors.DefaultSelector()
    state = {}
    for _ in range(count):
        sock = socket.create_connection((host, port), timeout=30)
        sock.sendall(request)
        sock.setblocking(False)
        state[sock] = {"head": b"", "open": False, "bytes": 0, "events": 0}
        sel.register(sock, selectors.EVENT_READ)

    # SIGTERM ends the reading early, still with the closing figures.
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    opened = 0
    failed = 0
    announced = False
    deadline = None
    head_deadline = time.monotonic() + 60
    while state:
        now = time.monotonic()
        if deadline is None and (opened + failed == count or now > head_deadline):
            print(f"streams open {opened} failed {failed}", flush=True)
            announced = True
            deadline = now + seconds
        if stopping or (deadline is not None and now >= deadline):
            break
        for key, _ in sel.select(timeout=0.5):
            sock = key.fileobj
            st = state[sock]
            try:
                data = sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(sock)
                sock.close()
                if not st["open"]:
                    failed += 1
                del state[sock]
                continue
            st["bytes"] += len(data)
            st["events"] += data.count(b"\n\n")
            if not st["open"]:
                st["head"] += data
                if b"\r\n\r\n" in st["head"]:
                    status = st["head"].split(b" ", 2)[1]
                    if status == b"200":
                        st["open"] = True
                        opened += 1
                    else:
                        failed += 1
                        sel.unregister(sock)
                        sock.close()
                        del state[sock]
    if not announced:
        print(f"streams open {opened} failed {failed}", flush=True)
    still = sum(1 for st in state.values() if st["open"])
    total = sum(st["bytes"] for st in state.values())
    events = sum(st["events"] for st in state.values())
    print(f"streams still open {still} of {opened}; {total} bytes, {events} messages received",
          flush=True)
    for sock in state:
        sock.close()


def logins(addr, user, password, count, seconds):
    host, port = split_addr(addr)
    body = ('{"username":"%s","password":"%s"}' % (user, password)).encode()
    headers = {"Content-Type": "application/json", "X-Tidewatch": "1"}
    stop = time.monotonic() + seconds
    lock = threading.Lock()
    times = []
    codes = {}

    def one():
        conn = http.client.HTTPConnection(host, port, timeout=120)
        while time.monotonic() < stop:
            start = time.monotonic()
            try:
                conn.request("POST", "/api/login", body=body, headers=headers)
                answer = conn.getresponse()
                answer.read()
                code = answer.status
            except (OSError, http.client.HTTPException):
                conn.close()
                conn = http.client.HTTPConnection(host, port, timeout=120)
                code = "error"
            took = time.monotonic() - start
            with lock:
                times.append(took)
                codes[code] = codes.get(code, 0) + 1
        conn.close()

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    median = statistics.median(times) if times else 0
    slowest = max(times) if times else 0
    print(f"sign-ins {len(times)} codes {codes} median {median * 1000:.0f} ms "
          f"slowest {slowest * 1000:.0f} ms", flush=True)


def main(argv):
    if len(argv) == 5 and argv[0] == "streams":
        streams(argv[1], argv[2], int(argv[3]), float(argv[4]))
    elif len(argv) == 6 and argv[0] == "logins":
        logins(argv[1], argv[2], argv[3], int(argv[4]), float(argv[5]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
