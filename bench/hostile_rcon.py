#!/usr/bin/env python3
"""A hostile RCON server on 127.0.0.1 for the memory measurement of
bench/hostile_rss.sh: it signs every client in, answers normally for a
while, and then answers every command as fast as the client will read.

  bench/hostile_rcon.py PORT MODE [QUIET_SECONDS]

MODE is one of
  endless  4000-byte reply packets with the request's id, without end
  largest  the largest packets a client accepts (1 MiB), without end
  chat     ListPlayers answered normally; GetChat with one chat line that
           fills the largest reply a client keeps (just under 4 MiB)
  lines    ListPlayers answered normally; GetChat with just under 4 MiB of
           short chat lines (about 400,000 of them)

For the first QUIET_SECONDS (default 0) every command gets the game's own
short answers. Runs until killed; prints "listening PORT" once bound.
"""

import asyncio
import struct
import sys
import time

TYPE_RESPONSE = 0
TYPE_COMMAND = 2
TYPE_AUTH = 3
CONTINUATION = 4000
LARGEST_BODY = 1048576 - 10
MAX_REPLY = 4 << 20
NO_RESPONSE = b"Server received, But no response!! "


def packet(pid, ptype, body):
    return struct.pack("<iii", len(body) + 10, pid, ptype) + body + b"\0\0"


def split(reply):
    """The reply in 4000-byte packet bodies and a shorter last one."""
    parts = [reply[i:i + CONTINUATION] for i in range(0, len(reply), CONTINUATION)]
    if not parts or len(parts[-1]) == CONTINUATION:
        parts.append(b"")
    return parts


def chat_reply(mode):
    room = MAX_REPLY - 64  # stays a reply the client keeps
    if mode == "chat":
        head = b"Rex (Rexy): "
        return head + b"a" * (room - len(head))
    line = b"Rex: hi\n"
    return line * (room // len(line))


async def serve(reader, writer, mode, hostile_from, chat):
    try:
        while True:
            head = await reader.readexactly(4)
            (size,) = struct.unpack("<i", head)
            if size < 10 or size > 1048576:
                return
            rest = await reader.readexactly(size)
            pid, ptype = struct.unpack("<ii", rest[:8])
            body = rest[8:-2]
            if ptype == TYPE_AUTH:
                writer.write(packet(pid, TYPE_RESPONSE, b"") + packet(pid, TYPE_COMMAND, b""))
                await writer.drain()
                continue
            command = body.decode("utf-8", "replace").strip().lower()
            hostile = time.monotonic() >= hostile_from
            if not hostile or (mode in ("chat", "lines") and command != "getchat"):
                answer = b"No Players Connected" if command == "listplayers" else NO_RESPONSE
                writer.write(packet(pid, TYPE_RESPONSE, answer))
                await writer.drain()
                continue
            if mode in ("chat", "lines"):
                for part in split(chat):
                    writer.write(packet(pid, TYPE_RESPONSE, part))
                    await writer.drain()
                continue
            chunk = packet(pid, TYPE_RESPONSE,
                           b"x" * (CONTINUATION if mode == "endless" else LARGEST_BODY))
            while True:  # until the client gives up and the write fails
                writer.write(chunk)
                await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    quiet = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    if mode not in ("endless", "largest", "chat", "lines"):
        sys.exit("hostile_rcon: unknown mode " + mode)
    hostile_from = time.monotonic() + quiet
    chat = chat_reply(mode) if mode in ("chat", "lines") else b""
    server = await asyncio.start_server(
        lambda r, w: serve(r, w, mode, hostile_from, chat), "127.0.0.1", port)
    print("listening", port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
