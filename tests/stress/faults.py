"""Hostile game servers for the stress campaign, on 127.0.0.1 only.

HostileRcon is an RCON listener that misbehaves in one chosen way (MODES),
and answers like a quiet, healthy server in mode "normal"; its mode may be
changed while it runs, so that a watcher's recovery can be seen. The talking
modes (normal, deafchat, echo, flood) list `players` and hand out `chat`
lines, and every server records the commands it received, so that a row can
see what Tidewatch sent it.
HostileQuery is a Steam query (A2S) responder with its own bad modes.

Every connection and every answer is bounded: a connection lives at most
`max_seconds` and sends at most `max_bytes`, and all connections together
send at most `total_bytes`, so that a build without the
caps under test cannot take the machine down with it.

Run alone for manual work:  python3 faults.py rcon MODE [PORT]
                            python3 faults.py query MODE [PORT]
"""

import os
import socket
import struct
import sys
import threading
import time

TYPE_RESPONSE = 0
TYPE_COMMAND = 2
TYPE_AUTH = 3

MIB = 1024 * 1024

# Mode -> what the server does after (or instead of) the sign-in.
MODES = {
    "normal": "answers every command with a short reply",
    "nosignin": "never answers the sign-in",
    "id-1": "refuses the sign-in (id -1)",
    "size-5": "answers with a packet of size -5",
    "size0": "answers with a packet of size 0",
    "sizemin": "answers with a packet of size -2^31",
    "size1m1": "answers with a packet of size 1 MiB + 1",
    "random": "answers with random bytes",
    "dropmid": "drops the connection in the middle of a packet",
    "slowbyte": "sends its answer one byte a second",
    "big10m": "answers with one 10 MiB packet",
    "stray": "sends packets of other ids for ever, never the answer",
    "endless": "answers with 4000-byte packets without end",
    "chat100m": "answers GetChat with 100 MiB of chat",
    "deafchat": "answers like normal, but never answers a ServerChat (the connection hangs)",
    "echo": "answers like normal, and says each ServerChat again as plain player chat",
    "flood": "lists `flood_players` new players with names of `flood_name_bytes` at each ListPlayers",
}

# Modes that answer like a healthy server apart from their one twist.
TALKING_MODES = ("normal", "deafchat", "echo", "flood")

# Replies longer than this go out in pieces; Tidewatch reads a packet of
# exactly this many body bytes as "more follows".
PIECE = 4000


def packet(pid, ptype, body):
    data = struct.pack("<ii", pid, ptype) + body + b"\0\0"
    return struct.pack("<i", len(data)) + data


def _recv_exact(conn, n, stop):
    buf = b""
    while len(buf) < n and not stop():
        try:
            chunk = conn.recv(n - len(buf))
        except socket.timeout:
            continue
        if not chunk:
            return None
        buf += chunk
    return buf if len(buf) == n else None


def _read_packet(conn, stop):
    head = _recv_exact(conn, 4, stop)
    if head is None:
        return None
    (size,) = struct.unpack("<i", head)
    if size < 10 or size > 4096 + 10:
        return None
    rest = _recv_exact(conn, size, stop)
    if rest is None:
        return None
    pid, ptype = struct.unpack("<ii", rest[:8])
    return pid, ptype, rest[8:-2]


class HostileRcon:
    """An RCON listener on 127.0.0.1 in one misbehaving mode."""

    def __init__(self, mode, port=0, max_seconds=30.0, max_bytes=256 * MIB, chat_bytes=100 * MIB,
                 total_bytes=2048 * MIB):
        assert mode in MODES, mode
        self.mode = mode
        self.max_seconds = max_seconds
        self.max_bytes = max_bytes
        # What all connections together may still send.
        self.budget = total_bytes
        self._budget_mu = threading.Lock()
        self.chat_bytes = chat_bytes
        self.connections = 0
        # The scripted world of the talking modes: (name, steam id) listed by
        # ListPlayers, chat lines GetChat hands out once, and a callable
        # giving further lines at each GetChat (a chat flood).
        self.players = []
        self.chat = []
        self.chat_source = None
        self.flood_players = 500
        self.flood_name_bytes = 2048
        self._flood_next = 76561190000000000
        # Every command received: (monotonic time, text), the last 50,000.
        self.received = []
        self._mu = threading.Lock()
        self._conns = set()
        self._stop = threading.Event()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", port))
        self._sock.listen(64)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def close(self):
        self._stop.set()
        for t in list(self._threads):
            t.join(timeout=5)
        self._sock.close()

    def commands(self, word, since=0.0):
        """The texts of the commands starting with `word` received after `since`."""
        word = word.lower()
        with self._mu:
            return [c for t, c in self.received if t >= since and c.lower().startswith(word)]

    def command_times(self, word, since=0.0):
        word = word.lower()
        with self._mu:
            return [t for t, c in self.received if t >= since and c.lower().startswith(word)]

    def drop_connections(self):
        """Ends every open connection, so that a new mode also meets the sign-in."""
        with self._mu:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads = [x for x in self._threads if x.is_alive()] + [t]
            t.start()

    def _serve(self, conn):
        started = time.monotonic()
        sent = [0]

        def stop():
            return self._stop.is_set() or time.monotonic() - started > self.max_seconds

        def send(data):
            if stop() or sent[0] + len(data) > self.max_bytes:
                raise OSError("bound reached")
            with self._budget_mu:
                if self.budget < len(data):
                    raise OSError("budget spent")
                self.budget -= len(data)
            conn.sendall(data)
            sent[0] += len(data)

        conn.settimeout(0.2)
        with self._mu:
            self._conns.add(conn)
        try:
            while not stop():
                p = _read_packet(conn, stop)
                if p is None:
                    return
                pid, ptype, body = p
                if ptype == TYPE_AUTH:
                    if self.mode == "nosignin":
                        continue
                    if self.mode == "id-1":
                        send(packet(-1, TYPE_COMMAND, b""))
                        continue
                    send(packet(pid, TYPE_RESPONSE, b"") + packet(pid, TYPE_COMMAND, b""))
                    continue
                if ptype == TYPE_COMMAND and not self._answer(conn, pid, body, send, stop):
                    return
        except OSError:
            pass
        finally:
            # Lingering off: the peer sees a reset or an end at once.
            with self._mu:
                self._conns.discard(conn)
            conn.close()

    def _answer(self, conn, pid, body, send, stop):
        """Answers one command; False closes the connection."""
        mode = self.mode
        command = body.decode("utf-8", "replace").strip()
        with self._mu:
            self.received.append((time.monotonic(), command))
            if len(self.received) > 50000:
                del self.received[:10000]
        if mode in TALKING_MODES or (mode == "chat100m" and command != "GetChat"):
            return self._talk(pid, command, send, stop)
        if mode in ("size-5", "size0", "sizemin", "size1m1"):
            size = {"size-5": -5, "size0": 0, "sizemin": -(2**31), "size1m1": MIB + 1}[mode]
            send(struct.pack("<iii", size, pid, TYPE_RESPONSE) + b"x" * 16)
            self._idle(stop)
            return False
        if mode == "random":
            send(os.urandom(64 * 1024))
            self._idle(stop)
            return False
        if mode == "dropmid":
            whole = packet(pid, TYPE_RESPONSE, b"half of this answer never comes")
            send(whole[: len(whole) // 2])
            return False
        if mode == "slowbyte":
            for b in packet(pid, TYPE_RESPONSE, b"No Players Connected\n"):
                send(bytes([b]))
                if self._stop.wait(1.0):
                    break
            return False
        if mode == "big10m":
            size = 10 * MIB
            send(struct.pack("<iii", size + 10, pid, TYPE_RESPONSE))
            chunk = b"A" * 65536
            for _ in range(size // len(chunk)):
                send(chunk)
            send(b"\0\0")
            self._idle(stop)
            return False
        if mode == "stray":
            stray = packet(pid + 1000, TYPE_RESPONSE, b"stray " * 100)
            while not stop():
                send(stray)
                time.sleep(0.001)
            return False
        if mode == "endless":
            part = packet(pid, TYPE_RESPONSE, b"E" * 4000)
            while not stop():
                send(part * 16)
            return False
        if mode == "chat100m":
            # One chat line of chat_bytes, in 4000-byte packets.
            first = b"Hostile (Evil): "
            body = first + b"A" * (4000 - len(first))
            send(packet(pid, TYPE_RESPONSE, body))
            part = packet(pid, TYPE_RESPONSE, b"A" * 4000)
            for _ in range(self.chat_bytes // 4000 // 16):
                send(part * 16)
            send(packet(pid, TYPE_RESPONSE, b"\n"))
            return True
        if mode == "nosignin":
            return True
        raise AssertionError(mode)

    def _talk(self, pid, command, send, stop):
        """The answers of a healthy server, with the twist of the talking modes."""
        word, _, arg = command.partition(" ")
        word = word.lower()
        mode = self.mode
        if word == "listplayers":
            if mode == "flood":
                players = []
                for _ in range(self.flood_players):
                    self._flood_next += 1
                    name = ("N%d-" % self._flood_next).ljust(self.flood_name_bytes, "x")
                    players.append((name, str(self._flood_next)))
            else:
                players = list(self.players)
            text = "".join(f"{i}. {n}, {sid}\n" for i, (n, sid) in enumerate(players))
            self._send_reply(pid, text.encode() if text else b"No Players Connected\n", send)
            return True
        if word == "getchat":
            with self._mu:
                lines, self.chat = self.chat, []
            if self.chat_source:
                lines += self.chat_source()
            text = "\n".join(lines).encode() if lines else b"Server received, But no response!! \n"
            self._send_reply(pid, text, send)
            return True
        if word == "serverchat" and mode == "deafchat":
            # The connection is held, unanswered, until its time is up.
            self._idle(stop)
            return False
        if word == "serverchat" and mode == "echo":
            with self._mu:
                self.chat.append(arg.strip())
        send(packet(pid, TYPE_RESPONSE, b"Server received, But no response!! \n"))
        return True

    def _send_reply(self, pid, text, send):
        """A reply in pieces of PIECE bytes; the last one is shorter."""
        for i in range(0, len(text) // PIECE * PIECE + 1, PIECE):
            send(packet(pid, TYPE_RESPONSE, text[i:i + PIECE]))

    def _idle(self, stop):
        while not stop():
            time.sleep(0.05)


# A2S modes.
QUERY_MODES = {
    "normal": "answers each info query with a well-formed info reply",
    "silence": "never answers",
    "garbage": "answers with random bytes",
    "truncated": "answers with an info reply cut short",
    "challenges": "answers every query with a new challenge, for ever",
    "huge": "answers with 64 KiB datagrams",
}


class HostileQuery:
    """A Steam query responder on 127.0.0.1 in one misbehaving mode."""

    def __init__(self, mode, port=0, max_replies=100000):
        assert mode in QUERY_MODES, mode
        self.mode = mode
        self.max_replies = max_replies
        self.queries = 0
        self._stop = threading.Event()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        self._sock.bind(("127.0.0.1", port))
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._sock.close()

    def _run(self):
        replies = 0
        while not self._stop.is_set() and replies < self.max_replies:
            try:
                data, peer = self._sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            self.queries += 1
            out = self._reply(data)
            for d in out:
                try:
                    self._sock.sendto(d, peer)
                    replies += 1
                except OSError:
                    pass

    def _reply(self, data):
        mode = self.mode
        if mode == "normal":
            if not data.startswith(b"\xff\xff\xff\xffT"):
                return []
            text = b"".join(t + b"\0" for t in (b"Hostile Isle", b"TheIsland", b"ark_survival_evolved",
                                                  b"ARK: Survival Evolved"))
            return [b"\xff\xff\xff\xffI\x11" + text + struct.pack("<H", 346110 & 0xFFFF)
                    + bytes([0, 70, 0]) + b"dl\0\0" + b"1.0\0"]
        if mode == "silence":
            return []
        if mode == "garbage":
            return [os.urandom(1 + (len(data) * 7) % 1400)]
        if mode == "truncated":
            return [b"\xff\xff\xff\xffI\x11Cut off"]
        if mode == "challenges":
            return [b"\xff\xff\xff\xffA" + os.urandom(4)]
        if mode == "huge":
            return [b"\xff\xff\xff\xffI" + b"\x11" + b"H" * (65507 - 6)]
        raise AssertionError(mode)


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    port = int(argv[3]) if len(argv) > 3 else 0
    if argv[1] == "rcon":
        s = HostileRcon(argv[2], port, max_seconds=3600)
    else:
        s = HostileQuery(argv[2], port)
    print(f"{argv[1]} {argv[2]} on 127.0.0.1:{s.port}", flush=True)
    try:
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
