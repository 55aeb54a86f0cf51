#!/usr/bin/env python3
"""The stress campaign: hostile game servers and hostile clients against the
built `tidewatch` and `tidewatch-fakeark`, on 127.0.0.1 only.

    python3 tests/stress/stress.py [--short] [--bin build/default] [--group NAME ...]

--short is the form `make test` runs (a few minutes at most); without it the
full campaign runs (`make stress`). Prints one table: group, test, limit,
measured, PASS/FAIL/SKIP; exits 1 when a row fails. Rows whose name ends in
"[new]" check limits and contracts that later work adds (hardening, chat
relay, store caps, one start at a time, bounded answers, session
checkpoints, the ban list, odd configuration files); they fail on a build
that does not have it yet.

Every loop here is bounded in count and in time; every process started is
ended (by its own pid) before the runner exits.
"""

import argparse
import contextlib
import http.client
import json
import os
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults  # noqa: E402

ROWS = []
STARTED = []  # Every child process, ended at exit.
PASSWORD = "stress-admin-pw"


def row(group, test, limit, measured, ok, skip=False):
    status = "SKIP" if skip else ("PASS" if ok else "FAIL")
    ROWS.append((group, test, str(limit), str(measured), status))
    print(f"  {status:4} {group}: {test}: {measured} (limit {limit})", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kb(pid, key="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def p99(samples):
    if not samples:
        return float("inf")
    s = sorted(samples)
    return s[min(len(s) - 1, int(len(s) * 0.99))]


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def wait_until(fn, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = fn()
        if v:
            return v
        time.sleep(step)
    return fn()


class Serve:
    """One `tidewatch serve` with its own configuration and data folder."""

    def __init__(self, bins, work, servers, extra=None, data_dir=None):
        self.bins = bins
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.config = os.path.join(work, "tidewatch.json")
        if os.path.exists(self.config):
            with open(self.config) as f:
                self.port = int(json.load(f)["listen"].rsplit(":", 1)[1])
        else:
            self.port = free_port()
        self.addr = f"127.0.0.1:{self.port}"
        self.data_dir = data_dir or os.path.join(work, "data")
        cfg = {"listen": self.addr, "data_dir": self.data_dir, "poll_seconds": 1,
               "chat_seconds": 1, "servers": servers}
        cfg.update(extra or {})
        if not os.path.exists(self.config):
            with open(self.config, "w") as f:
                json.dump(cfg, f, indent=2)
            os.chmod(self.config, 0o600)
            env = dict(os.environ, TIDEWATCH_PASSWORD=PASSWORD)
            subprocess.run([self.tw, "user", "-config", self.config, "admin", "admin"], env=env,
                           check=True, capture_output=True, timeout=60)
            out = subprocess.run([self.tw, "token", "-config", self.config, "stress", "admin"],
                                 check=True, capture_output=True, timeout=30, text=True)
            with open(os.path.join(work, "token"), "w") as f:
                f.write(out.stdout.strip())
        with open(os.path.join(work, "token")) as f:
            self.token = f.read().strip()
        self.proc = None

    @property
    def tw(self):
        return os.path.join(self.bins, "tidewatch")

    # A serve that restarts with hundreds of servers on a loaded machine may
    # take a while to listen; the bound only ends a start that hangs.
    def start(self, timeout=60):
        log = open(os.path.join(self.work, "serve.log"), "ab")
        self.proc = subprocess.Popen([self.tw, "serve", "-config", self.config], stdout=log,
                                     stderr=subprocess.STDOUT)
        STARTED.append(self.proc)
        ok = wait_until(lambda: self._listening() or self.proc.poll() is not None, timeout, 0.05)
        if not ok or self.proc.poll() is not None:
            raise RuntimeError(f"serve did not start; see {self.work}/serve.log")
        return self

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            return False

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=10)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.kill9()

    @property
    def pid(self):
        return self.proc.pid

    def request(self, method, path, body=None, headers=None, timeout=30, token=True,
                source=None):
        """One request on a new connection: (status, body text, seconds)."""
        h = {"Connection": "close"}
        if token:
            h["Authorization"] = "Bearer " + self.token
        if body is not None:
            body = body if isinstance(body, (bytes, str)) else json.dumps(body)
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        t0 = time.monotonic()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                          source_address=(source, 0) if source else None)
        try:
            conn.request(method, path, body=body, headers=h)
            resp = conn.getresponse()
            text = resp.read().decode("utf-8", "replace")
            return resp.status, text, time.monotonic() - t0
        except (OSError, http.client.HTTPException) as e:
            return 0, str(e), time.monotonic() - t0
        finally:
            conn.close()

    def json(self, path):
        status, text, _ = self.request("GET", path)
        if status != 200:
            return None
        return json.loads(text)

    def server_state(self, sid):
        for s in self.json("/api/servers") or []:
            if s.get("id") == sid:
                return s
        return None


class Prober:
    """Normal requests at a steady rate on fresh connections, for the p99."""

    def __init__(self, serve, path="/healthz", rate=50, threads=2):
        self.serve = serve
        self.path = path
        self.period = threads / rate
        self.samples = []
        self.failures = 0
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._run, daemon=True) for _ in range(threads)]

    def __enter__(self):
        for t in self._threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=40)

    def _run(self):
        while not self._stop.is_set():
            t0 = time.monotonic()
            status, _, took = self.serve.request("GET", self.path, timeout=10)
            if status == 200:
                self.samples.append(took)
            else:
                self.failures += 1
            self._stop.wait(max(0.0, self.period - (time.monotonic() - t0)))

    def p99(self):
        return p99(self.samples)


def wait_with_rusage(proc, timeout):
    """Waits for a child (killing it past `timeout`): (exit code, peak RSS in KiB)."""
    end = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return proc.returncode, usage.ru_maxrss
        if time.monotonic() > end:
            proc.kill()
        time.sleep(0.02)


def slope(points):
    """The least-squares slope of (x, y) points; 0 for fewer than two."""
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    den = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / den if den else 0.0


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


# ---------------------------------------------------------------- RCON group

RCON_MODES_SHORT = ["nosignin", "id-1", "size-5", "sizemin", "size1m1", "random", "dropmid",
                    "endless"]
RCON_MODES_FULL = ["nosignin", "id-1", "size-5", "size0", "sizemin", "size1m1", "random",
                   "dropmid", "slowbyte", "big10m", "stray", "endless", "chat100m"]
# The error each mode must end in (a piece of the text).
RCON_ERRORS = {
    "nosignin": "sign-in", "id-1": "wrong password", "size-5": "packet length",
    "size0": "packet length", "sizemin": "packet length", "size1m1": "packet length",
    "random": "", "dropmid": "", "slowbyte": "", "big10m": "packet length", "stray": "", "endless": "reply larger than 4 MiB",
    "chat100m": "reply larger than 4 MiB",
}
# The rcon command's whole run is bounded by its time-outs.
RCON_CLI_LIMIT_S = 12
RCON_CLI_RSS_LIMIT_KB = 64 * 1024


def group_rcon(args, bins, work):
    modes = RCON_MODES_SHORT if args.short else RCON_MODES_FULL
    # The console command, one hostile server each.
    for mode in modes:
        hostile = faults.HostileRcon(mode, max_seconds=20,
                                     max_bytes=(64 if args.short else 512) * faults.MIB)
        try:
            t0 = time.monotonic()
            err_path = os.path.join(work, f"rcon-{mode}.err")
            os.makedirs(work, exist_ok=True)
            with open(err_path, "wb") as err_file:
                proc = subprocess.Popen([os.path.join(bins, "tidewatch"), "rcon", "-addr",
                                         f"127.0.0.1:{hostile.port}", "-password", "pw",
                                         "GetChat"], stdout=subprocess.DEVNULL, stderr=err_file)
            code, peak = wait_with_rusage(proc, 30)
            took = time.monotonic() - t0
            with open(err_path, "rb") as f:
                err = f.read()
            text = err.decode("utf-8", "replace").strip().splitlines()
            text = text[-1] if text else ""
            want = RCON_ERRORS[mode]
            new = " [new]" if mode in ("endless", "chat100m", "stray") else ""
            row("rcon", f"cli {mode}: fails in time{new}", f"<= {RCON_CLI_LIMIT_S} s",
                f"{took:.1f} s, exit {code}",
                code not in (0, None) and took <= RCON_CLI_LIMIT_S)
            row("rcon", f"cli {mode}: peak RSS{new}", f"<= {RCON_CLI_RSS_LIMIT_KB // 1024} MB",
                f"{peak // 1024} MB", peak <= RCON_CLI_RSS_LIMIT_KB)
            row("rcon", f"cli {mode}: error text{new}", repr(want) if want else "any error",
                repr(text[:80]), bool(text) and want.lower() in text.lower())
        finally:
            hostile.close()
    # The same modes against the watcher, all at once, then recovery. Every
    # server is first online and behaving, so that the idle sample is taken
    # before the attack and "offline" is the watcher's own two-failure turn.
    hostiles = {m: faults.HostileRcon("normal", max_seconds=3600, max_bytes=512 * faults.MIB,
                                      chat_bytes=(8 if args.short else 100) * faults.MIB,
                                      total_bytes=(64 if args.short else 640) * faults.MIB)
                for m in modes + (["chat100m"] if args.short else [])}
    # A behaving server whose one chat line is far too long: it makes the
    # chat event that the longest-message row measures.
    talker = faults.HostileRcon("normal", max_seconds=3600)
    talker.players = [("Longtalker", "76561198000000777")]
    long_line = "Longtalker (Bob): " + "L" * 10000
    servers = [{"id": m.replace("-", "m"), "host": "127.0.0.1", "rcon_port": h.port,
                "password": "pw"} for m, h in hostiles.items()]
    servers.append({"id": "talker", "host": "127.0.0.1", "rcon_port": talker.port, "password": "pw"})
    serve = Serve(bins, os.path.join(work, "rcon-serve"), servers)
    try:
        serve.start()
        ids = [m.replace("-", "m") for m in hostiles]
        t_on = time.monotonic()
        all_on = wait_until(lambda: all((serve.server_state(i) or {}).get("online") for i in ids),
                            30, 0.5)
        row("rcon", "serve: every server online while it behaves", "<= 30 s",
            f"{time.monotonic() - t_on:.1f} s" if all_on else "not all", bool(all_on))
        time.sleep(2)
        idle = rss_kb(serve.pid)
        talker.chat.append(long_line)
        for m, h in hostiles.items():
            h.mode = m
            h.drop_connections()
        # Two failed polls mark a server offline; against one that never
        # answers the sign-in each poll and each chat read between them waits
        # out the 5 s RCON time-out. The watch ends once every row is decided.
        seconds = 30 if args.short else 60
        peak = idle
        t0 = time.monotonic()
        offline = {}
        chat_server_dropped = False
        while time.monotonic() - t0 < seconds:
            peak = max(peak, rss_kb(serve.pid))
            for m in hostiles:
                sid = m.replace("-", "m")
                st = serve.server_state(sid) or {}
                err = st.get("last_error", "")
                if m == "chat100m":
                    # A too-long chat reply fails that one exchange, which the
                    # watch loop counts and does not show: the server stays
                    # online through its player-list polls.
                    chat_server_dropped |= not st.get("online")
                    errors = rcon_errors(serve, sid)
                    if errors and m not in offline:
                        offline[m] = (time.monotonic() - t0, f"{errors} RCON errors counted")
                elif m not in offline and err and not st.get("online"):
                    offline[m] = (time.monotonic() - t0, err)
            if len(offline) == len(hostiles) and time.monotonic() - t0 >= 10:
                break
            time.sleep(0.25)
        peak = max(peak, rss_kb(serve.pid, "VmHWM") - 0)
        grown = (peak - idle) // 1024
        row("rcon", "serve peak RSS above idle under hostile servers [new]", "< 64 MB",
            f"{grown} MB (idle {idle // 1024} MB)", grown < 64)
        for m in hostiles:
            got = offline.get(m)
            if m == "chat100m":
                ok = got is not None and not chat_server_dropped
                row("rcon", "serve chat100m: failed chat reads counted, server stays online [new]",
                    f">= 1 error within {seconds} s, online throughout",
                    (f"{got[0]:.1f} s: {got[1]}" if got else "no error counted")
                    + ("; went offline" if chat_server_dropped else ""), ok)
                continue
            row("rcon", f"serve {m}: online, then marked offline with an error",
                f"within {seconds} s", f"{got[0]:.1f} s: {got[1][:60]!r}" if got else "never",
                got is not None and bool(all_on))
        # Chat lines and events are cut; the talker's line made one.
        events = serve.json("/api/events?limit=500") or []
        events = events.get("events", events) if isinstance(events, dict) else events
        texts = [str(e.get(k, "")) for e in events for k in e if k.lower() in ("message", "detail")]
        longest = max((len(t) for t in texts), default=0)
        made = any("L" * 50 in t for t in texts)
        row("rcon", "longest event message or detail, with a 10,000-character chat line [new]",
            "its event made, <= 4000 code points",
            f"{longest}" + ("" if made else " (no event of the long line)"),
            made and longest <= 4000)
        for h in hostiles.values():
            h.mode = "normal"
        t1 = time.monotonic()
        back = wait_until(lambda: all((serve.server_state(m.replace("-", "m")) or {}).get("online")
                                      for m in hostiles), 30, 0.5)
        row("rcon", "serve: every hostile server back online once it behaves", "<= 30 s",
            f"{time.monotonic() - t1:.1f} s" if back else "not all", bool(back))
        row("rcon", "serve still up", "alive", "alive" if serve.proc.poll() is None else "died",
            serve.proc.poll() is None)
    finally:
        serve.stop()
        for h in hostiles.values():
            h.close()
        talker.close()


def rcon_errors(serve, sid):
    """The server's tidewatch_rcon_errors_total on /metrics; 0 when absent."""
    status, text, _ = serve.request("GET", "/metrics")
    if status != 200:
        return 0
    prefix = f'tidewatch_rcon_errors_total{{server="{sid}"}} '
    for line in text.splitlines():
        if line.startswith(prefix):
            return int(float(line[len(prefix):]))
    return 0


# ---------------------------------------------------------------- A2S group

def group_a2s(args, bins, work):
    modes = [m for m in faults.QUERY_MODES if m != "normal"]
    rcons = {m: faults.HostileRcon("normal", max_seconds=3600) for m in modes}
    # Every responder answers well until the idle sample is taken.
    queries = {m: faults.HostileQuery("normal") for m in modes}
    servers = [{"id": "q" + m, "host": "127.0.0.1", "rcon_port": rcons[m].port, "password": "pw",
                "query_port": queries[m].port} for m in modes]
    serve = Serve(bins, os.path.join(work, "a2s-serve"), servers)
    try:
        serve.start()

        def views():
            return {m: serve.server_state("q" + m) or {} for m in modes}
        good = wait_until(lambda: all(v.get("health") == "ok" and v.get("info")
                                      for v in views().values()), 20, 0.5)
        before = views()
        for m in modes:
            st = before[m]
            name = (st.get("info") or {}).get("name")
            row("a2s", f"{m}: info and health while the query port behaves", "info.name, health ok",
                f"{name!r}, {st.get('health')}", bool(good) and name == "Hostile Isle"
                and st.get("health") == "ok")
        time.sleep(1)
        idle = rss_kb(serve.pid)
        for m in modes:
            queries[m].mode = m
        seconds = 8 if args.short else 60
        with Prober(serve, "/api/servers", rate=20) as probe:
            time.sleep(seconds)
        grown = (rss_kb(serve.pid, "VmHWM") - idle) // 1024
        row("a2s", "serve peak RSS above idle", "< 64 MB", f"{grown} MB (idle {idle // 1024} MB)",
            grown < 64)
        row("a2s", "p99 of GET /api/servers", "<= 100 ms", ms(probe.p99()),
            probe.p99() <= 0.1 and probe.failures == 0)
        after = views()
        for m in modes:
            st = after[m]
            row("a2s", f"{m}: RCON side stays online", "online",
                "online" if st.get("online") else f"offline {st.get('last_error', '')!r}",
                bool(st.get("online")))
            row("a2s", f"{m}: health query_down, no info", "query_down, no info",
                f"{st.get('health')}, {'info' if st.get('info') else 'no info'}",
                st.get("health") == "query_down" and not st.get("info"))
            row("a2s", f"{m}: queries answered", "> 0", queries[m].queries, queries[m].queries > 0)
    finally:
        serve.stop()
        for q in queries.values():
            q.close()
        for r in rcons.values():
            r.close()


# ---------------------------------------------------------------- HTTP group

def raw_connect(serve, source=None):
    s = socket.socket()
    if source:
        s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", serve.port))
    return s


def status_of(sock, timeout=15):
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data and len(data) < 4096:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return int(m.group(1)) if m else 0


def closed_within(sock, timeout):
    """Seconds until the peer closes (reads and drops data), or None."""
    sock.settimeout(0.5)
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        try:
            if not sock.recv(65536):
                return time.monotonic() - t0
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - t0
    return None


def peer_closed(sock):
    """True when the peer has closed or reset the connection (a quick look)."""
    sock.settimeout(0.01)
    try:
        return sock.recv(1) == b""
    except socket.timeout:
        return False
    except OSError:
        return True


def slowloris(serve, count, limit_s):
    socks = []
    for _ in range(count):
        try:
            s = raw_connect(serve)
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
            socks.append(s)
        except OSError:
            break
    t0 = time.monotonic()
    sel = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
    open_left = len(socks)
    last_drip = 0.0
    while open_left and time.monotonic() - t0 < limit_s + 5:
        if time.monotonic() - last_drip > 1:
            last_drip = time.monotonic()
            for key in list(sel.get_map().values()):
                with contextlib.suppress(OSError):
                    key.fileobj.send(b"X")
        for key, _ in sel.select(timeout=0.2):
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                open_left -= 1
    took = time.monotonic() - t0
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    return len(socks), open_left, took


def group_http(args, bins, work):
    raise_fd_limit()
    serve = Serve(bins, os.path.join(work, "http-serve"), [])
    try:
        serve.start()
        probe_rate = 50
        p99_limit = 0.1

        def during(name, attack):
            with Prober(serve, rate=probe_rate) as probe:
                outcome = attack()
            row("http", f"{name}: p99 of normal requests", f"<= {ms(p99_limit)}", ms(probe.p99()),
                probe.p99() <= p99_limit and probe.failures == 0)
            return outcome

        # Slowloris: the header read is cut at 10 s.
        count = 100 if args.short else 1000
        opened, left, took = during(f"slowloris x{count}", lambda: slowloris(serve, count, 10))
        row("http", f"slowloris x{count}: all cut", "<= 15 s",
            f"{opened - left}/{opened} cut in {took:.1f} s", left == 0 and took <= 15)

        # Large headers.
        for size in (64 * 1024, 1024 * 1024):
            def big_header(size=size):
                s = raw_connect(serve)
                try:
                    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: ")
                    with contextlib.suppress(OSError):
                        s.sendall(b"a" * size + b"\r\n\r\n")
                    return status_of(s)
                finally:
                    s.close()
            got = during(f"{size // 1024} KiB header", big_header)
            row("http", f"{size // 1024} KiB header answered", "431 or closed", got or "closed",
                got in (431, 0))

        # Large bodies: refused before being read.
        for mib in ((2,) if args.short else (2, 100)):
            def big_body(mib=mib):
                s = raw_connect(serve)
                try:
                    s.sendall(f"POST /api/servers HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                              f"{serve.token}\r\nContent-Type: application/json\r\n"
                              f"Content-Length: {mib * faults.MIB}\r\n\r\n".encode())
                    chunk = b" " * 65536
                    t0 = time.monotonic()
                    sent = 0
                    with contextlib.suppress(OSError):
                        s.settimeout(2)
                        while sent < mib * faults.MIB and time.monotonic() - t0 < 30:
                            s.sendall(chunk)
                            sent += len(chunk)
                    return status_of(s), sent
                finally:
                    s.close()
            got, sent = during(f"{mib} MiB body", big_body)
            row("http", f"{mib} MiB body answered", "413 or closed",
                f"{got or 'closed'} after {sent // 1024} KiB sent", got in (413, 0))

        # A chunked body without end.
        def endless_chunked():
            s = raw_connect(serve)
            try:
                s.sendall(f"POST /api/servers HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                          f"{serve.token}\r\nTransfer-Encoding: chunked\r\n\r\n".encode())
                chunk = b"10000\r\n" + b" " * 0x10000 + b"\r\n"
                sent = 0
                t0 = time.monotonic()
                with contextlib.suppress(OSError):
                    s.settimeout(2)
                    while time.monotonic() - t0 < (10 if args.short else 60) and sent < 512 * faults.MIB:
                        s.sendall(chunk)
                        sent += len(chunk)
                return status_of(s, 5), sent, time.monotonic() - t0
            finally:
                s.close()
        got, sent, took = during("endless chunked body", endless_chunked)
        row("http", "endless chunked body refused and closed", "413/400 or closed, <= 5 s",
            f"{got or 'closed'} after {sent // 1024} KiB in {took:.1f} s",
            got in (413, 400, 0) and took <= 5)

        # Pipelining without reading.
        conns = 10 if args.short else 50
        def pipeline():
            socks = []
            req = b"GET /api/servers HTTP/1.1\r\nHost: x\r\n\r\n" * 200
            for _ in range(conns):
                s = raw_connect(serve)
                s.setblocking(False)
                with contextlib.suppress(OSError):
                    for _ in range(50):
                        s.send(req)
                socks.append(s)
            time.sleep(3)
            return socks
        socks = during(f"pipelining x{conns} without reading", pipeline)
        if not args.short:
            # Every answer has a 60 s write time-out.
            t0 = time.monotonic()
            gone = 0
            for s in socks:
                s.setblocking(True)
                with contextlib.suppress(OSError):
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            deadline = t0 + 90
            while time.monotonic() < deadline and gone < len(socks):
                gone = 0
                for s in socks:
                    try:
                        s.settimeout(0)
                        info = s.getsockopt(socket.SOL_TCP, socket.TCP_INFO, 1)
                        gone += info[0] in (7, 8)  # TCP_CLOSE or TCP_CLOSE_WAIT
                    except OSError:
                        gone += 1
                time.sleep(1)
            row("http", f"pipelining x{conns}: closed by the write time-out [new]", "<= 75 s",
                f"{gone}/{len(socks)} in {time.monotonic() - t0:.0f} s",
                gone == len(socks) and time.monotonic() - t0 <= 75)
        for s in socks:
            s.close()

        # Path tricks.
        tricks = ["/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd",
                  "/api/servers/..%2f..%2fetc", "/api/%00", "/%", "/api/servers/%zz",
                  "/" + "a/" * 2000, "/app.js/../../../etc/passwd", "/static/../tidewatch.json",
                  "/?" + "q=" * 5000, "/api/servers/%2F%2F/samples", "/index.html%00.js"]
        bad = []
        for path in tricks:
            status, text, _ = serve.request("GET", path)
            if status >= 500 or status == 0 or "root:" in text or '"password"' in text:
                bad.append(f"{path[:30]}->{status}")
        row("http", f"path tricks x{len(tricks)}", "no 5xx, no file outside", ", ".join(bad) or
            "all refused or harmless", not bad)

        # Many concurrent connections.
        count = 500 if args.short else 5000
        def many():
            socks = []
            for _ in range(count):
                try:
                    socks.append(raw_connect(serve))
                except OSError:
                    break
            time.sleep(2)
            return socks
        socks = during(f"{count} concurrent connections", many)
        row("http", f"{count} concurrent connections opened", count, len(socks),
            len(socks) == count)
        for s in socks:
            s.close()
        row("http", "serve still up", "alive", "alive" if serve.proc.poll() is None else "died",
            serve.proc.poll() is None)
    finally:
        serve.stop()


def group_caps(args, bins, work):
    """The connection and stream caps, set low so that they are reached."""
    raise_fd_limit()
    max_conns, max_streams = 50, 20
    serve = Serve(bins, os.path.join(work, "caps-serve"), [],
                  {"max_connections": max_conns, "max_streams": max_streams})
    try:
        serve.start()
        streams = []
        for _ in range(max_streams):
            s = raw_connect(serve)
            s.sendall(f"GET /api/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                      f"{serve.token}\r\n\r\n".encode())
            streams.append(s)
        time.sleep(0.5)
        status, text, _ = serve.request("GET", "/api/stream", timeout=5)
        row("caps", f"stream {max_streams + 1} past max_streams [new]", "503", status,
            status == 503)
        for s in streams:
            s.close()
        time.sleep(0.5)
        idle = []
        for _ in range(max_conns + 20):
            with contextlib.suppress(OSError):
                idle.append(raw_connect(serve))
        time.sleep(0.5)
        closed = sum(peer_closed(s) for s in idle)
        row("caps", f"{len(idle)} connections past max_connections={max_conns} [new]",
            ">= 20 closed at once", f"{closed} closed", closed >= 20)
        for s in idle:
            s.close()
        time.sleep(0.5)
        status, _, _ = serve.request("GET", "/healthz", timeout=5)
        row("caps", "answers again once they are gone", "200", status, status == 200)
    finally:
        serve.stop()


# ---------------------------------------------------------------- sign-in

def signin(serve, user, password, source, timeout=40):
    return serve.request("POST", "/api/login", {"username": user, "password": password},
                         {"X-Tidewatch": "1"}, timeout=timeout, token=False, source=source)


def group_signin(args, bins, work):
    serve = Serve(bins, os.path.join(work, "signin-serve"), [])
    try:
        serve.start()
        addresses = 10 if args.short else 40
        wait_s = 20 if args.short else 60
        per = 5  # below the 6-failure block
        results = []
        lock = threading.Lock()

        def flood(i):
            src = f"127.0.1.{i + 1}"
            threads = []
            for _ in range(per):
                def one():
                    r = signin(serve, "admin", "wrong-password", src, timeout=wait_s)
                    with lock:
                        results.append(r[0])
                t = threading.Thread(target=one, daemon=True)
                t.start()
                threads.append(t)
            return threads

        all_threads = []
        for i in range(addresses):
            all_threads += flood(i)
        time.sleep(0.3)
        status, _, took = signin(serve, "admin", PASSWORD, "127.0.2.1", timeout=wait_s)
        row("signin", f"correct sign-in during {addresses * per} wrong ones [new]", "<= 2 s",
            f"{status} in {took:.1f} s", status == 200 and took <= 2)
        deadline = time.monotonic() + wait_s + 5
        for t in all_threads:
            t.join(timeout=max(0.1, deadline - time.monotonic()))
        busy = results.count(429) + results.count(503)
        row("signin", "flood answered at once with 429/503 [new]", "> 0",
            f"{busy} of {len(results)} ({results.count(401)} 401)", busy > 0)

        # More than 32 waiting: 503 with its text.
        texts = []
        def wave(i):
            texts.append(signin(serve, "admin", "wrong", f"127.0.3.{i + 1}", timeout=wait_s))
        ts = [threading.Thread(target=wave, args=(i,), daemon=True) for i in range(60)]
        for t in ts:
            t.start()
        deadline = time.monotonic() + wait_s + 5
        for t in ts:
            t.join(timeout=max(0.1, deadline - time.monotonic()))
        got503 = [t for t in texts if t[0] == 503]
        ok_text = all("too many sign-ins at once; try again" in t[1].lower() for t in got503)
        row("signin", "more than 32 waiting: 503 [new]", "503 'too many sign-ins at once; try again'",
            f"{len(got503)} of 60", bool(got503) and ok_text)
    finally:
        serve.stop()


# ---------------------------------------------------------------- fan-out

def start_fakeark(bins, work, count=1, players=0):
    base = random.randint(20000, 28000)
    log = os.path.join(work, f"fakeark-{base}.log")
    os.makedirs(work, exist_ok=True)
    proc = subprocess.Popen([os.path.join(bins, "tidewatch-fakeark"), "-count", str(count),
                             "-rcon-port", str(base), "-query-port", str(base + 500),
                             "-players", str(players)], stdout=open(log, "wb"),
                            stderr=subprocess.STDOUT)
    STARTED.append(proc)
    if not wait_until(lambda: f"server {count} rcon=" in open(log).read() or proc.poll() is not None, 20):
        raise RuntimeError("fakeark did not start")
    return proc, base


def group_fanout(args, bins, work):
    fake, base = start_fakeark(bins, os.path.join(work, "fanout"))
    serve = Serve(bins, os.path.join(work, "fanout-serve"),
                  [{"id": "a", "host": "127.0.0.1", "rcon_port": base, "password": "secret"}])
    try:
        serve.start()
        wait_until(lambda: (serve.server_state("a") or {}).get("online"), 15)
        count = 1001 if args.short else 80000
        body = {"action": "broadcast", "message": "x", "servers": ["a"] * count}
        threads_before = len(os.listdir(f"/proc/{serve.pid}/task"))
        peak_threads = [threads_before]
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                with contextlib.suppress(OSError):
                    peak_threads[0] = max(peak_threads[0], len(os.listdir(f"/proc/{serve.pid}/task")))
                time.sleep(0.05)
        w = threading.Thread(target=watch, daemon=True)
        w.start()
        status, text, took = serve.request("POST", "/api/actions", body, timeout=120)
        stop.set()
        w.join()
        row("fanout", f"{count} targets refused [new]", "400 'too many servers in one request'",
            f"{status} in {took:.1f} s: {text.strip()[:50]!r}",
            status == 400 and "too many servers in one request" in text.lower())
        row("fanout", "peak threads during it [new]", "<= base + 64", f"{peak_threads[0]} (base "
            f"{threads_before})", peak_threads[0] <= threads_before + 64)
        body["servers"] = ["a"] * 200
        status, text, took = serve.request("POST", "/api/actions", body, timeout=120)
        results = json.loads(text) if status == 200 else []
        row("fanout", "200 targets answered in order", "200, 200 results", f"{status}, "
            f"{len(results)} results in {took:.1f} s", status == 200 and len(results) == 200)
    finally:
        serve.stop()
        fake.kill()
        fake.wait()


# ---------------------------------------------------------------- crash safety

def all_players(serve):
    """Every player record, read a page at a time as GET /api/players answers."""
    players, cursor, limit = [], "", 5000
    while True:
        page = serve.json(f"/api/players?limit={limit}{cursor}") or []
        players += page
        if len(page) < limit:
            return players
        last = page[-1]
        cursor = (f"&before={urllib.parse.quote(last['last_seen'])}"
                  f"&before_id={urllib.parse.quote(last['steam_id'])}")


def group_crash(args, bins, work):
    fake, base = start_fakeark(bins, os.path.join(work, "crash"))
    serve = Serve(bins, os.path.join(work, "crash-serve"),
                  [{"id": "a", "host": "127.0.0.1", "rcon_port": base, "password": "secret"}])
    kills = 15 if args.short else 120
    acked = {"users": set(), "servers": set(), "bans": set(), "notes": set()}
    counter = [0]
    rng = random.Random(13)
    changes = 0
    try:
        for _ in range(kills):
            serve.start()
            stop = threading.Event()

            def change_loop():
                nonlocal changes
                while not stop.is_set():
                    counter[0] += 1
                    n = counter[0]
                    kind = ("users", "servers", "bans", "notes")[n % 4]
                    if kind == "users":
                        key = f"u{n}"
                        r = serve.request("POST", "/api/users", {"name": key, "role": "viewer",
                                                                  "password": "password-" + key},
                                          timeout=10)
                    elif kind == "servers":
                        key = f"s{n}"
                        r = serve.request("POST", "/api/servers", {"id": key, "host": "127.0.0.1",
                                                                    "rcon_port": base, "password": "secret"},
                                          timeout=10)
                    elif kind == "bans":
                        key = str(76561198000000000 + n)
                        r = serve.request("POST", "/api/actions", {"action": "ban", "steam_id": key,
                                                                    "servers": ["a"], "reason": "x"},
                                          timeout=10)
                    else:
                        key = str(76561198000000000 + n)
                        r = serve.request("PUT", f"/api/players/{key}", {"notes": f"n{n}",
                                                                          "watch": True}, timeout=10)
                    # Requests refused while the process dies are not changes.
                    changes += r[0] != 0
                    if r[0] == 200:
                        acked[kind].add(key)
            threads = [threading.Thread(target=change_loop, daemon=True) for _ in range(3)]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.1, 1.5))
            serve.kill9()
            stop.set()
            for t in threads:
                t.join(timeout=20)
        # Every file parses.
        broken = []
        files = 0
        for folder in (serve.work, serve.data_dir):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if not os.path.isfile(path):
                    continue
                try:
                    with open(path) as f:
                        if name.endswith(".json"):
                            json.load(f)
                        elif name.endswith(".jsonl"):
                            for line in f:
                                json.loads(line)
                        else:
                            continue
                    files += 1
                except ValueError as e:
                    broken.append(f"{name}: {e}")
        row("crash", f"{kills} kill -9 during {changes} answered changes "
            f"({sum(len(v) for v in acked.values())} acknowledged): every file parses", "0 broken",
            "; ".join(broken) or f"0 broken of {files}", not broken)
        serve.start()
        users = {u.get("name") for u in serve.json("/api/users") or []}
        servers = {s.get("id") for s in serve.json("/api/servers") or []}
        bans = {b.get("steam_id") for b in serve.json("/api/bans") or []}
        notes = {p.get("steam_id") for p in all_players(serve) if p.get("notes")}
        for kind, have in (("users", users), ("servers", servers), ("bans", bans), ("notes", notes)):
            lost = acked[kind] - have
            new = " [new]" if kind == "notes" else ""
            row("crash", f"acknowledged {kind} present after restart{new}", "0 lost",
                f"{len(lost)} lost of {len(acked[kind])}", not lost and acked[kind] != set())
    finally:
        serve.stop()
        fake.kill()
        fake.wait()


# ---------------------------------------------------------------- full disk

def group_disk(args, bins, work):
    if os.geteuid() != 0 or not shutil.which("mount"):
        row("disk", "full disk", "-", "skipped: needs root to mount a tmpfs", True, skip=True)
        return
    mnt = os.path.join(work, "disk")
    os.makedirs(mnt, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tidewatch-stress", mnt],
                      capture_output=True).returncode != 0:
        row("disk", "full disk", "-", "skipped: mounting a tmpfs failed", True, skip=True)
        return
    fake, base = start_fakeark(bins, os.path.join(work, "disk-fake"))
    serve = Serve(bins, os.path.join(work, "disk-serve"),
                  [{"id": "a", "host": "127.0.0.1", "rcon_port": base, "password": "secret"}],
                  data_dir=os.path.join(mnt, "data"))
    filler = os.path.join(mnt, "filler")
    try:
        serve.start()
        wait_until(lambda: (serve.server_state("a") or {}).get("online"), 15)
        with contextlib.suppress(OSError), open(filler, "wb") as f:
            for _ in range(64):
                f.write(b"\0" * 65536)
                f.flush()
        sid = "76561198000000042"
        status, text, _ = serve.request("POST", "/api/actions", {"action": "ban", "steam_id": sid,
                                                                 "servers": ["a"]})
        row("disk", "ban on a full disk is not acknowledged [new]",
            "500 'the ban is in force but could not be saved'", f"{status}: {text.strip()[:60]!r}",
            status == 500 and "the ban is in force but could not be saved" in text.lower())
        os.remove(filler)
        if args.short:
            row("disk", "ban saved once space is back", "-", "skipped in the short form "
                "(housekeeping runs every 30 s)", True, skip=True)
        else:
            path = os.path.join(serve.data_dir, "bans.json")
            saved = wait_until(lambda: os.path.exists(path) and sid in open(path).read(), 45, 1)
            row("disk", "ban saved once space is back [new]", "<= 45 s",
                "saved" if saved else "not saved", bool(saved))
        row("disk", "serve still up", "alive", "alive" if serve.proc.poll() is None else "died",
            serve.proc.poll() is None)
    finally:
        serve.stop()
        fake.kill()
        fake.wait()
        with contextlib.suppress(OSError):
            os.remove(filler)
        subprocess.run(["umount", mnt], capture_output=True)


# ---------------------------------------------------------------- soak

def group_soak(args, bins, work):
    raise_fd_limit()
    fake, base = start_fakeark(bins, os.path.join(work, "soak"), count=5, players=5)
    servers = [{"id": f"s{i}", "host": "127.0.0.1", "rcon_port": base + i, "password": "secret",
                "query_port": base + 500 + i} for i in range(5)]
    serve = Serve(bins, os.path.join(work, "soak-serve"), servers)
    streams_n = 50 if args.short else 500
    rate = 50 if args.short else 200
    seconds = 15 if args.short else 600
    try:
        serve.start()
        streams = []
        for _ in range(streams_n):
            s = raw_connect(serve)
            s.sendall(f"GET /api/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                      f"{serve.token}\r\n\r\n".encode())
            s.setblocking(False)
            streams.append(s)
        stop = threading.Event()
        received = [0]

        def drain():
            sel = selectors.DefaultSelector()
            for s in streams:
                sel.register(s, selectors.EVENT_READ)
            while not stop.is_set():
                for key, _ in sel.select(timeout=0.2):
                    with contextlib.suppress(OSError):
                        received[0] += len(key.fileobj.recv(65536))
        d = threading.Thread(target=drain, daemon=True)
        d.start()
        time.sleep(3)
        samples = []  # (seconds, descriptors, RSS in KiB), one a second
        with Prober(serve, "/api/servers", rate=rate, threads=8) as probe:
            t0 = time.monotonic()
            while time.monotonic() - t0 < seconds:
                samples.append((time.monotonic() - t0, fd_count(serve.pid), rss_kb(serve.pid)))
                time.sleep(1)
        stop.set()
        d.join()
        achieved = len(probe.samples) / seconds
        row("soak", f"{seconds} s, {streams_n} streams: p99 of GET /api/servers", "<= 100 ms",
            f"{ms(probe.p99())} at {achieved:.0f} req/s", probe.p99() <= 0.1 and probe.failures == 0)
        row("soak", "request rate reached", f">= {rate * 0.9:.0f} req/s", f"{achieved:.0f} req/s",
            achieved >= rate * 0.9)
        # Trends over every sample, not two end points: a slow leak shows as
        # a slope, and one busy moment at the end does not.
        fd_slope = slope([(t, f) for t, f, _ in samples]) * 60
        rss_slope = slope([(t, r / 1024) for t, _, r in samples]) * 60
        fd_limit, rss_limit = (20, 16) if args.short else (1, 1)
        row("soak", f"descriptors: least-squares slope over {len(samples)} samples",
            f"<= {fd_limit} per minute", f"{fd_slope:+.2f} per minute "
            f"({samples[0][1]} -> {samples[-1][1]})", len(samples) >= 10 and fd_slope <= fd_limit)
        row("soak", f"RSS: least-squares slope over {len(samples)} samples",
            f"<= {rss_limit} MB per minute", f"{rss_slope:+.2f} MB per minute "
            f"({samples[0][2] // 1024} -> {samples[-1][2] // 1024} MB)",
            len(samples) >= 10 and rss_slope <= rss_limit)
        row("soak", "streams received data", "> 0 bytes", received[0], received[0] > 0)
        for s in streams:
            s.close()
    finally:
        serve.stop()
        fake.kill()
        fake.wait()


# ---------------------------------------------------------------- helpers of the newer groups

def metric_sum(serve, name, **labels):
    """The sum of the samples of `name` on /metrics whose labels hold `labels`."""
    status, text, _ = serve.request("GET", "/metrics")
    if status != 200:
        return 0.0
    total = 0.0
    for line in text.splitlines():
        if not line.startswith(name) or line[len(name):len(name) + 1] not in ("{", " "):
            continue
        if all(f'{k}="{v}"' in line for k, v in labels.items()):
            with contextlib.suppress(ValueError):
                total += float(line.rsplit(" ", 1)[1])
    return total


def rfc3339(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def items_of(text, key):
    """The list of an answer that is a list, or holds one under `key`."""
    with contextlib.suppress(ValueError):
        v = json.loads(text)
        if isinstance(v, dict):
            v = v.get(key, v.get("items"))
        if isinstance(v, list):
            return v
    return None


def events_of(serve, limit=500):
    ev = serve.json(f"/api/events?limit={limit}") or []
    return ev.get("events", ev) if isinstance(ev, dict) else ev


def online_all(serve, ids, timeout=20):
    return wait_until(lambda: all((serve.server_state(i) or {}).get("online") for i in ids),
                      timeout, 0.25)


def talker(mode="normal"):
    return faults.HostileRcon(mode, max_seconds=3600, max_bytes=1024 * faults.MIB,
                              total_bytes=4096 * faults.MIB)


def server_of(sid, h):
    return {"id": sid, "host": "127.0.0.1", "rcon_port": h.port, "password": "pw"}


# ---------------------------------------------------------------- chat relay

# What a relayed line must not carry: C1 controls, the bidirectional
# embeddings, overrides and isolates, and the line and paragraph separators;
# and apart from them the bidirectional marks (the rest of Unicode's
# Bidi_Control set).
CONTROLS = ("\u0085\u009b\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
            "\u2028\u2029")
BIDI_MARKS = "\u200e\u200f\u061c"
RELAY_POLL_GAP_LIMIT_S = 1 + 1.5  # poll_seconds and slack
RELAY_LOOP_LIMIT = 5


def group_relay(args, bins, work):
    src, deaf = talker(), talker()
    e1, e2 = talker(), talker()
    b1, b2 = talker(), talker()
    servers = [server_of(i, h) for i, h in (("src", src), ("deaf", deaf), ("e1", e1), ("e2", e2),
                                             ("b1", b1), ("b2", b2))]
    relay = [{"name": "stall", "servers": ["src", "deaf"]},
             {"name": "loop", "servers": ["e1", "e2"]},
             {"name": "ban", "servers": ["b1", "b2"]}]
    serve = Serve(bins, os.path.join(work, "relay-serve"), servers, {"chat_relay": relay})
    try:
        serve.start()
        ids = [s["id"] for s in servers]
        on = online_all(serve, ids)
        row("relay", "every relay server online", "<= 20 s", "yes" if on else "not all", bool(on))

        # Loop guard: both ends say every ServerChat again as player chat.
        e1.mode = e2.mode = "echo"
        t0 = time.monotonic()
        e1.chat.append(f"Speaker (Bob): loop{CONTROLS}{BIDI_MARKS}test \u009b31m end")
        window = 10 if args.short else 20
        time.sleep(window)
        sent = e1.commands("ServerChat", t0) + e2.commands("ServerChat", t0)
        row("relay", f"echoing targets: ServerChat commands in {window} s [new]",
            f"1 to {RELAY_LOOP_LIMIT}", len(sent), 1 <= len(sent) <= RELAY_LOOP_LIMIT)
        first = e2.commands("ServerChat", t0)[:1]
        for what, chars in (("C1 controls, bidi embeddings, overrides and isolates, separators",
                             CONTROLS), ("bidi marks U+200E, U+200F, U+061C", BIDI_MARKS)):
            dirty = [hex(ord(c)) for c in (first[0] if first else "") if c in chars]
            row("relay", f"relayed text: {what} stripped [new]", "none left",
                (", ".join(dirty) or "none left") if first else "nothing relayed",
                bool(first) and not dirty)

        # A banned player's line is never relayed; a plain player's is.
        status, text, _ = serve.request("POST", "/api/actions", {
            "action": "ban", "steam_id": "76561198000000666", "player": "Villain",
            "servers": [], "reason": "stress"})
        t1 = time.monotonic()
        b1.chat += ["Villain (Bob): villain-line-1", "Goodguy (Bob): goodguy-line-1"]
        wait_until(lambda: b2.commands("ServerChat", t1), 10, 0.2)
        time.sleep(2)
        got = b2.commands("ServerChat", t1)
        leaked = [c for c in got if "villain-line" in c]
        good = [c for c in got if "goodguy-line" in c]
        row("relay", "banned player's line not relayed, another player's is [new]",
            "0 of the banned, 1 of the other", f"ban {status}; {len(leaked)} banned, "
            f"{len(good)} other", status == 200 and not leaked and len(good) == 1)

        # A deaf target does not stall its source's watch loop.
        counter = [0]

        def flood_lines():
            counter[0] += 1
            return [f"Flooder (Bob): flood {counter[0]}-{i}" for i in range(20)]
        dropped0 = metric_sum(serve, "tidewatch_chat_relay_dropped_total", server="deaf")
        deaf.mode = "deafchat"
        t2 = time.monotonic()
        src.chat_source = flood_lines
        time.sleep(10 if args.short else 60)
        src.chat_source = None
        polls = src.command_times("ListPlayers", t2)
        gaps = [b - a for a, b in zip(polls, polls[1:])]
        worst = max(gaps, default=float("inf"))
        row("relay", "source's poll gap while relaying to a deaf target [new]",
            f"<= {RELAY_POLL_GAP_LIMIT_S} s", f"{worst:.1f} s over {len(polls)} polls",
            len(polls) >= 3 and worst <= RELAY_POLL_GAP_LIMIT_S)
        dropped = metric_sum(serve, "tidewatch_chat_relay_dropped_total", server="deaf") - dropped0
        row("relay", "lines for the deaf target counted as dropped [new]", "> 0",
            f"{dropped:.0f}", dropped > 0)
        row("relay", "serve still up", "alive", "alive" if serve.proc.poll() is None else "died",
            serve.proc.poll() is None)
    finally:
        serve.stop()
        for h in (src, deaf, e1, e2, b1, b2):
            h.close()


# ---------------------------------------------------------------- hostile player lists

# The short form stays far below the caps (50,000 players and 250,000
# sessions per server); the full form passes the player cap. A stored record
# with its 128-code-point name takes at most about 400 bytes of its file.
STORE_CAPS = {"players.json": 50000, "sessions.jsonl": 250000}
STORE_RECORD_BYTES = 400
NAME_LIMIT = 128
PLAYERS_PER_REPLY = 1000


def group_store(args, bins, work):
    flood = talker()
    flood.players = [("Calm", "76561198000000001")]
    # More players in one reply than Tidewatch takes from one.
    flood.flood_players = 1500
    serve = Serve(bins, os.path.join(work, "store-serve"), [server_of("flood", flood)])
    seconds = 15 if args.short else 75
    try:
        serve.start()
        on = online_all(serve, ["flood"])
        time.sleep(2)
        idle = rss_kb(serve.pid)
        flood.mode = "flood"
        t0 = time.monotonic()
        peak = idle
        listed = 0
        errors = set()
        while time.monotonic() - t0 < seconds:
            peak = max(peak, rss_kb(serve.pid))
            listed = max(listed, len((serve.server_state("flood") or {}).get("players") or []))
            # The flood's join events soon push an older event out of the
            # log kept in memory, so the error events are looked for as it goes.
            errors |= {e.get("id") for e in events_of(serve, "50&type=error&server=flood")
                       if "full" in e.get("message", "")}
            time.sleep(0.5)
        end_rss = rss_kb(serve.pid)
        peak = max(peak, rss_kb(serve.pid, "VmHWM"))
        lists = len(flood.command_times("ListPlayers", t0))
        capped = metric_sum(serve, "tidewatch_store_capped_total", server="flood", store="players")
        grown = (peak - idle) // 1024
        # The full form fills the player cap: 50,000 players and some 75,000
        # sessions held in memory, with the copies of a store's write, were
        # measured at about 190 MB; the limit is what the caps allow, not
        # growth without end, which reached 284 MB in 60 s before them.
        rss_limit = 64 if args.short else 256
        row("store", f"{flood.flood_players} new players with 2 KB names at each poll, {seconds} s "
            f"({lists} lists): RSS above idle [new]", f"< {rss_limit} MB",
            f"peak {grown} MB, at the end {(end_rss - idle) // 1024} MB (idle {idle // 1024} MB)",
            bool(on) and lists >= seconds // 2 and grown < rss_limit)
        row("store", f"players taken from a reply of {flood.flood_players} [new]",
            f"1 to {PLAYERS_PER_REPLY}", listed, 1 <= listed <= PLAYERS_PER_REPLY)
        serve.stop()
        for name in ("sessions.jsonl", "players.json"):
            path = os.path.join(serve.data_dir, name)
            size = os.path.getsize(path) if os.path.exists(path) else 0
            records = min(STORE_CAPS[name], (lists + 1) * PLAYERS_PER_REPLY)
            limit = records * STORE_RECORD_BYTES
            row("store", f"{name} after the flood [new]",
                f"<= {limit / faults.MIB:.1f} MB ({records} records)",
                f"{size / faults.MIB:.1f} MB", size <= limit)
        longest = 0
        with contextlib.suppress(OSError, ValueError):
            with open(os.path.join(serve.data_dir, "players.json")) as f:
                longest = max((len(p.get("name", "")) for p in json.load(f)), default=0)
        row("store", "longest stored player name [new]", f"1 to {NAME_LIMIT} code points", longest,
            1 <= longest <= NAME_LIMIT)
        if args.short:
            row("store", "store cap: metric and error event", "-", "skipped in the short form "
                "(50,000 players take the full form's minute)", True, skip=True)
        else:
            row("store", "player cap reached: tidewatch_store_capped_total and an error event [new]",
                "> 0, >= 1 event", f"{capped:.0f}, {len(errors)} events",
                capped > 0 and bool(errors))
    finally:
        serve.stop()
        flood.close()


# ---------------------------------------------------------------- one start at a time

def group_start(args, bins, work):
    os.makedirs(work, exist_ok=True)
    runs = os.path.join(work, "starts.txt")
    dead = free_port()  # Nothing listens: the server is down.
    serve = Serve(bins, os.path.join(work, "start-serve"), [{
        "id": "st", "host": "127.0.0.1", "rcon_port": dead, "password": "pw",
        "start_command": f"echo run >> {runs}; sleep 3"}])
    try:
        serve.start()
        down = wait_until(lambda: (serve.server_state("st") or {}).get("last_error"), 20, 0.25)
        answers = {}

        def start(i, force=False):
            body = {"action": "start"}
            if force:
                body["force"] = True
            answers[i] = serve.request("POST", "/api/servers/st/action", body, timeout=30)
        threads = []
        for i in range(3):
            t = threading.Thread(target=start, args=(i,), daemon=True)
            t.start()
            threads.append(t)
            time.sleep(0.3)
        for t in threads:
            t.join(timeout=35)
        time.sleep(1)
        lines = open(runs).read().count("run") if os.path.exists(runs) else 0
        texts = [answers.get(i, (0, "", 0))[1] for i in range(3)]
        refused = sum("a start is under way" in t.lower() for t in texts[1:])
        row("start", "three starts 0.3 s apart: the command runs once [new]", "1 run",
            f"{lines} runs (server down: {bool(down)})", lines == 1 and bool(down))
        row("start", "the later two answer 'a start is under way' [new]", "2 of 2",
            f"{refused} of 2: {texts[-1].strip()[:60]!r}", refused == 2)
        t = threading.Thread(target=start, args=(3, True), daemon=True)
        t.start()
        t.join(timeout=35)
        ran = wait_until(lambda: open(runs).read().count("run") > lines, 5, 0.2) \
            if os.path.exists(runs) else False
        row("start", "a start with force runs", "one more run",
            f"{answers.get(3, (0, ''))[0]}: {'ran' if ran else 'did not run'}", bool(ran))
    finally:
        serve.stop()


# ---------------------------------------------------------------- bounded answers

BOUNDED_ROWS = 30000
ANSWER_DEFAULT, ANSWER_MAX = 1000, 5000


def write_history(data_dir, server, count, now):
    """players.json and sessions.jsonl of `count` players, in Tidewatch's forms."""
    os.makedirs(data_dir, exist_ok=True)
    players, lines = [], []
    for i in range(count):
        sid = str(76561197000000000 + i)
        joined = now - 10 * 86400 + i * 20
        players.append({"steam_id": sid, "name": f"Player {i}", "first_seen": rfc3339(joined),
                        "last_seen": rfc3339(joined + 600), "seconds": 600, "joins": 1,
                        "last_server": server})
        lines.append(json.dumps({"server": server, "steam_id": sid, "name": f"Player {i}",
                                 "joined": rfc3339(joined), "left": rfc3339(joined + 600)}))
    with open(os.path.join(data_dir, "players.json"), "w") as f:
        json.dump(players, f)
    with open(os.path.join(data_dir, "sessions.jsonl"), "w") as f:
        f.write("\n".join(lines) + "\n")


def group_bounded(args, bins, work):
    h = talker()
    serve = Serve(bins, os.path.join(work, "bounded-serve"), [server_of("a", h)])
    write_history(serve.data_dir, "a", BOUNDED_ROWS, time.time())
    wide = "/api/sessions?server=a&from=2001-01-01T00:00:00Z&to=2099-01-01T00:00:00Z"
    try:
        serve.start()
        # Eight at once, for a few seconds, before any other request.
        time.sleep(2)
        idle = rss_kb(serve.pid)
        stop = threading.Event()
        peak = [idle]

        def hammer():
            while not stop.is_set():
                serve.request("GET", wide if random.random() < 0.5 else "/api/players", timeout=60)
        threads = [threading.Thread(target=hammer, daemon=True) for _ in range(8)]
        for t in threads:
            t.start()
        end = time.monotonic() + (6 if args.short else 30)
        while time.monotonic() < end:
            peak[0] = max(peak[0], rss_kb(serve.pid))
            time.sleep(0.1)
        stop.set()
        for t in threads:
            t.join(timeout=60)
        peak[0] = max(peak[0], rss_kb(serve.pid, "VmHWM"))
        grown = (peak[0] - idle) // 1024
        row("bounded", "eight parallel history requests: RSS above idle [new]", "< 24 MB",
            f"{grown} MB (idle {idle // 1024} MB)", grown < 24)
        for path, key, want in ((wide, "sessions", ANSWER_DEFAULT),
                                (wide + "&limit=5000", "sessions", ANSWER_MAX),
                                (wide + "&limit=100000", "sessions", ANSWER_MAX),
                                ("/api/players", "players", ANSWER_DEFAULT),
                                ("/api/players?limit=100000", "players", ANSWER_MAX)):
            status, text, took = serve.request("GET", path, timeout=60)
            got = items_of(text, key)
            n = len(got) if got is not None else -1
            ok = (status == 200 and 0 < n <= want) or (status == 400 and "100000" in path)
            row("bounded", f"GET {path.replace(wide, '/api/sessions (wide)')} of "
                f"{BOUNDED_ROWS} [new]", f"<= {want} items", f"{status}: {n} items, "
                f"{len(text) // 1024} KiB in {took:.2f} s", ok)
        # Paging: the next page holds older items, none repeated. Sessions are
        # listed in join order, so their oldest is the first; players newest
        # first, so theirs is the last.
        for base, key, when, oldest_at in ((wide, "sessions", "joined", 0),
                                           ("/api/players", "players", "last_seen", -1)):
            sep = "&" if "?" in base else "?"
            _, text, _ = serve.request("GET", f"{base}{sep}limit=100")
            first = items_of(text, key) or []
            pivot = first[oldest_at] if first else {}
            query = urllib.parse.urlencode({"limit": 100, "before": pivot.get(when, ""),
                                            "before_id": pivot.get("steam_id", "")})
            status2, text2, _ = serve.request("GET", f"{base}{sep}{query}")
            second = items_of(text2, key) or []
            seen = {p.get("steam_id") for p in first}
            repeated = sum(p.get("steam_id") in seen for p in second)
            older = all(p.get(when, "") <= pivot.get(when, "") for p in second)
            row("bounded", f"{key} paged with before and before_id: a further, older page [new]",
                "100 then 100, 0 repeated", f"{len(first)} then {status2}: {len(second)}, "
                f"{repeated} repeated{'' if older else ', not older'}",
                len(first) == 100 and len(second) == 100 and repeated == 0 and older)
    finally:
        serve.stop()
        h.close()


# ---------------------------------------------------------------- sessions: crash and pruning

SESSION_KEEP_S = 90 * 86400
HOUSEKEEPING_S = 30


def group_sessions(args, bins, work):
    fake, base = start_fakeark(bins, os.path.join(work, "fake"), players=3)
    serve = Serve(bins, os.path.join(work, "sessions-serve"),
                  [{"id": "a", "host": "127.0.0.1", "rcon_port": base, "password": "secret"}])
    watch_s = 65 if args.short else 200
    now = time.time()
    # Recent sessions, and sessions that expire one after another over the
    # run, so that every housekeeping tick finds some to prune.
    write_history(serve.data_dir, "a", 2000, now)
    path = os.path.join(serve.data_dir, "sessions.jsonl")
    with open(path, "a") as f:
        for k in range(1, (watch_s + 60) // 5):
            left = now - SESSION_KEEP_S + 5 * k
            f.write(json.dumps({"server": "a", "steam_id": str(76561196000000000 + k),
                                "name": f"Old {k}", "joined": rfc3339(left - 3600),
                                "left": rfc3339(left)}) + "\n")
    try:
        serve.start()
        t_start = time.time()
        listed = wait_until(lambda: len((serve.server_state("a") or {}).get("players") or []) == 3,
                            20, 0.25)
        ids = {p.get("steam_id") for p in (serve.server_state("a") or {}).get("players") or []}
        inodes = [os.stat(path).st_ino]
        end = time.monotonic() + watch_s
        while time.monotonic() < end:
            with contextlib.suppress(OSError):
                ino = os.stat(path).st_ino
                if ino != inodes[-1]:
                    inodes.append(ino)
            time.sleep(0.25)
        rewrites = len(inodes) - 1
        row("sessions", f"sessions.jsonl with expiring sessions: rewrites in {watch_s} s [new]",
            "<= 1", rewrites, rewrites <= 1)
        t_kill = time.time()
        serve.kill9()
        serve.start()
        time.sleep(2)
        serve.stop()
        closed = {}
        with open(path) as f:
            for line in f:
                with contextlib.suppress(ValueError):
                    s = json.loads(line)
                    if s.get("steam_id") in ids and s.get("left"):
                        closed.setdefault(s["steam_id"], []).append(s["left"])

        def epoch(text):
            return time.mktime(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
        # The restart lists the players again and its stop closes those new
        # sessions; the ones open at the kill must be closed at the checkpoint.
        near = [sid for sid, lefts in closed.items()
                if any(t_start + HOUSEKEEPING_S - 5 <= epoch(left) <= t_kill + 1 for left in lefts)]
        row("sessions", "open sessions after kill -9: closed at the checkpoint [new]",
            f"{len(ids)} of {len(ids)}, left between first tick and kill",
            f"{len(closed)} closed, {len(near)} near the checkpoint",
            bool(listed) and len(ids) == 3 and len(near) == len(ids))
    finally:
        serve.stop()
        fake.kill()
        fake.wait()


# ---------------------------------------------------------------- ban list

BANLIST_BANS = 100000
BANLIST_KEY = "stressBanListKey_0123456789abcdef"


def group_banlist(args, bins, work):
    serve = Serve(bins, os.path.join(work, "banlist-serve"), [], {"ban_list_key": BANLIST_KEY})
    os.makedirs(serve.data_dir, exist_ok=True)
    at = rfc3339(time.time() - 3600)
    with open(os.path.join(serve.data_dir, "bans.json"), "w") as f:
        json.dump([{"steam_id": str(76561195000000000 + i), "by": "stress", "at": at}
                   for i in range(BANLIST_BANS)], f)
    url = f"/banlist/{BANLIST_KEY}.txt"
    try:
        serve.start()
        status, text, took = serve.request("GET", url, token=False, timeout=60)
        lines = len(text.split())
        row("banlist", f"ban list of {BANLIST_BANS} bans", f"200, {BANLIST_BANS} lines",
            f"{status}, {lines} lines in {took:.2f} s", status == 200 and lines == BANLIST_BANS)
        conn = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=30)
        conn.request("GET", url)
        cache = conn.getresponse().getheader("Cache-Control", "")
        conn.close()
        row("banlist", "ban list answer: Cache-Control [new]", "no-store", repr(cache),
            "no-store" in cache.lower())
        time.sleep(1)
        idle = rss_kb(serve.pid)
        stop = threading.Event()
        fetched = [0]

        def fetch():
            while not stop.is_set():
                if serve.request("GET", url, token=False, timeout=60)[0] == 200:
                    fetched[0] += 1
        threads = [threading.Thread(target=fetch, daemon=True) for _ in range(32)]
        for t in threads:
            t.start()
        puts, failed, peak = [], 0, idle
        end = time.monotonic() + (10 if args.short else 60)
        n = 0
        while time.monotonic() < end:
            n += 1
            status, _, took = serve.request("PUT", f"/api/players/{76561198000000000 + n}",
                                            {"notes": f"n{n}", "watch": True}, timeout=30)
            if status == 200:
                puts.append(took)
            else:
                failed += 1
            peak = max(peak, rss_kb(serve.pid))
            time.sleep(0.1)
        stop.set()
        for t in threads:
            t.join(timeout=60)
        peak = max(peak, rss_kb(serve.pid, "VmHWM"))
        grown = (peak - idle) // 1024
        row("banlist", f"32 parallel fetchers ({fetched[0]} lists): RSS above idle [new]",
            "< 48 MB", f"{grown} MB (idle {idle // 1024} MB)", grown < 48)
        row("banlist", "p99 of PUT /api/players during it [new]", "<= 250 ms",
            f"{ms(p99(puts))} over {len(puts)}, {failed} failed", p99(puts) <= 0.25 and not failed)
        src = "127.0.5.1"
        wrong = [serve.request("GET", f"/banlist/wrongKey_{i}_0123456789abcdef.txt", token=False,
                               source=src)[0] for i in range(6)]
        status, _, _ = signin(serve, "admin", PASSWORD, src)
        row("banlist", "six wrong keys from an address, then a sign-in from it [new]", "200",
            f"wrong keys {sorted(set(wrong))}; sign-in {status}", status == 200)
        status, _, _ = serve.request("GET", url, token=False, source=src, timeout=60)
        row("banlist", "the right key from that address still served [new]", "200", status,
            status == 200)
    finally:
        serve.stop()


# ---------------------------------------------------------------- odd configuration files

CONFIG_ANSWER_LIMIT_S = 5
ZERO_RSS_KILL_KB = 512 * 1024


def release_fifo(path):
    """Opens a FIFO for writing and closes it, so that a reader waiting on it gets its end."""
    with contextlib.suppress(OSError):
        if stat.S_ISFIFO(os.stat(path).st_mode):
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))


def add_server(serve, sid):
    return serve.request("POST", "/api/servers", {"id": sid, "host": "127.0.0.1",
                                                  "rcon_port": 9, "password": "pw"},
                         timeout=CONFIG_ANSWER_LIMIT_S + 5)


def group_config(args, bins, work):
    # A symlinked configuration stays a symlink.
    serve = Serve(bins, os.path.join(work, "link"), [])
    real = os.path.join(work, "link", "real", "tidewatch.json")
    os.makedirs(os.path.dirname(real), exist_ok=True)
    os.rename(serve.config, real)
    os.symlink(real, serve.config)
    try:
        serve.start()
        status, text, _ = add_server(serve, "linked")
        kept = os.path.islink(serve.config)
        with open(real) as f:
            has = "linked" in f.read()
        row("config", "symlinked configuration after a dashboard change [new]",
            "still a symlink, target changed", f"{status}; symlink {kept}; target changed {has}",
            status == 200 and kept and has)
    finally:
        serve.stop()

    # A FIFO where the configuration was.
    serve = Serve(bins, os.path.join(work, "fifo"), [])
    good = serve.config + ".good"
    shutil.copy(serve.config, good)
    try:
        serve.start()
        fifo = serve.config + ".fifo"
        os.mkfifo(fifo)
        os.rename(fifo, serve.config)
        time.sleep(3)
        status, _, took = serve.request("GET", "/healthz", timeout=CONFIG_ANSWER_LIMIT_S)
        row("config", "FIFO as the configuration: /healthz [new]",
            f"200 within {CONFIG_ANSWER_LIMIT_S} s", f"{status} in {took:.1f} s", status == 200)
        status, text, took = add_server(serve, "fifo")
        row("config", "FIFO as the configuration: a dashboard change answered [new]",
            f"within {CONFIG_ANSWER_LIMIT_S} s", f"{status} in {took:.1f} s: {text.strip()[:50]!r}",
            status != 0 and took <= CONFIG_ANSWER_LIMIT_S)
    finally:
        release_fifo(serve.config)
        serve.stop()

    # /dev/zero as the configuration, then a good file again.
    serve = Serve(bins, os.path.join(work, "zero"), [])
    try:
        serve.start()
        time.sleep(1)
        idle = rss_kb(serve.pid)
        with open(serve.config) as f:
            cfg = json.load(f)
        link = serve.config + ".zero"
        os.symlink("/dev/zero", link)
        os.rename(link, serve.config)
        # A build that reads the endless file whole is ended before it takes
        # the machine's memory.
        peak = idle
        end = time.monotonic() + 4
        while time.monotonic() < end and serve.proc.poll() is None:
            peak = max(peak, rss_kb(serve.pid))
            if peak > ZERO_RSS_KILL_KB:
                serve.kill9()
                break
            time.sleep(0.05)
        alive = serve.proc.poll() is None
        grown = (max(peak, rss_kb(serve.pid, "VmHWM")) - idle) // 1024
        if not alive and peak > ZERO_RSS_KILL_KB:
            row("config", "/dev/zero as the configuration: serve runs on [new]",
                "alive, RSS above idle < 64 MB", f"ended by the runner past {grown} MB", False)
            row("config", "a good file after /dev/zero loads [new]",
                f"<= {CONFIG_ANSWER_LIMIT_S} s", "not tried: serve was ended", False)
            return
        row("config", "/dev/zero as the configuration: serve runs on [new]",
            "alive, RSS above idle < 64 MB", f"{'alive' if alive else 'died'}, {grown} MB",
            alive and 0 <= grown < 64)
        cfg["servers"] = [{"id": "later", "host": "127.0.0.1", "rcon_port": 9, "password": "pw"}]
        tmp = serve.config + ".new"
        with open(tmp, "w") as f:
            json.dump(cfg, f)
        os.chmod(tmp, 0o600)
        os.rename(tmp, serve.config)
        loaded = wait_until(lambda: serve.proc.poll() is None and serve.server_state("later"),
                            CONFIG_ANSWER_LIMIT_S, 0.25)
        row("config", "a good file after /dev/zero loads [new]", f"<= {CONFIG_ANSWER_LIMIT_S} s",
            "loaded" if loaded else "not loaded", bool(loaded))
    finally:
        serve.stop()


GROUPS = {"rcon": group_rcon, "a2s": group_a2s, "http": group_http, "caps": group_caps,
          "signin": group_signin,
          "fanout": group_fanout, "crash": group_crash, "disk": group_disk,
          "relay": group_relay, "store": group_store, "start": group_start,
          "bounded": group_bounded, "sessions": group_sessions, "banlist": group_banlist,
          "config": group_config, "soak": group_soak}


def print_table():
    widths = [max(len(r[i]) for r in ROWS + [("group", "test", "limit", "measured", "result")])
              for i in range(5)]
    widths = [min(w, 70) for w in widths]
    line = "  ".join(f"{{:{w}.{w}}}" for w in widths)
    print()
    print(line.format("group", "test", "limit", "measured", "result"))
    print(line.format(*("-" * w for w in widths)))
    for r in ROWS:
        print(line.format(*r))
    fails = sum(r[4] == "FAIL" for r in ROWS)
    print(f"\n{len(ROWS)} rows: {len(ROWS) - fails - sum(r[4] == 'SKIP' for r in ROWS)} pass, "
          f"{fails} fail, {sum(r[4] == 'SKIP' for r in ROWS)} skipped")
    return fails


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--short", action="store_true", help="the short form, for make test")
    ap.add_argument("--bin", default="build/default", help="folder of tidewatch and tidewatch-fakeark")
    ap.add_argument("--group", action="append", choices=sorted(GROUPS), help="run only these groups")
    ap.add_argument("--work", help="folder for the runs' files (default: a fresh temporary one)")
    args = ap.parse_args()
    bins = os.path.abspath(args.bin)
    work = args.work or tempfile.mkdtemp(prefix="tidewatch-stress-")
    os.makedirs(work, exist_ok=True)
    # An outer time-out ends the run through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))
    t0 = time.monotonic()
    try:
        for name in args.group or list(GROUPS):
            print(f"== {name}", flush=True)
            g0 = time.monotonic()
            try:
                GROUPS[name](args, bins, os.path.join(work, name))
            except Exception as e:  # A group that breaks is a failing row, not the end.
                row(name, "group ran to the end", "no error", f"{type(e).__name__}: {e}", False)
            print(f"   ({time.monotonic() - g0:.0f} s)", flush=True)
    finally:
        for p in STARTED:
            if p.poll() is None:
                p.kill()
                p.wait()
    fails = print_table()
    print(f"total {time.monotonic() - t0:.0f} s; files in {work}")
    if fails == 0 and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
