#!/usr/bin/env python3
"""The Windows `tidewatch.exe serve`, run under wine, watching two Linux
`tidewatch-fakeark` servers on 127.0.0.1, driven through its HTTP API from
sign-in to a clean stop.

    python3 tests/e2e/windows_serve.py --tidewatch build/windows/tidewatch.exe \\
        --fakeark build/default/tidewatch-fakeark --wine-run scripts/wine-run.sh \\
        --wine-prefix build/windows/e2e-wine

The scratch folder (configuration, data directory, logs) is reached from wine
through the Z: drive. The island server's start command is written in cmd
syntax and leaves a marker file; the driver plays the part of the game
server's launcher and brings the island back once the marker is there.

Exit status 0 when every check passes, 1 with the failed check named
otherwise (the scratch folder is then kept and named). Every wait is bounded,
and everything started (the fakeark servers, the wine process of serve) is
ended by its own process id before the driver exits.
"""

import argparse
import contextlib
import http.cookiejar
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ADMIN_PASSWORD = "e2e-admin-password"
RCON_PASSWORD = "e2e-rcon"
# Steam IDs of the simulated players, as tidewatch-fakeark numbers them.
SURVIVOR = ["76561198000000001", "76561198000000002", "76561198000000003"]
KICKED = SURVIVOR[0]
BANNED = SURVIVOR[2]

# Bounds of the waits. Wine starts programs slowly, more so on a busy
# machine; each bound only ends a wait that would otherwise hang.
WHOLE_RUN = 270          # below the CTest time-out, so the driver cleans up itself
PROGRAM_START = 90       # fakeark printing its ports, serve listening
USER_COMMAND = 120       # `tidewatch.exe user`, the first program in a new prefix
SERVE_SEES = 60          # serve's view catching up with the servers
RESTART_STEPS = 90       # the restart plan: save, exit, start command
SERVE_STOP = 60          # serve ending after Ctrl-C
POLL = 0.1


class Failure(Exception):
    """A check that did not hold; the message names it."""


class Deadline:
    """The bound on the whole run; every wait is cut to it."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def cut(self, seconds):
        return max(0.0, min(seconds, self.end - time.monotonic()))


DEADLINE = Deadline(WHOLE_RUN)


def wait_for(what, fn, timeout):
    """Asks fn until it gives a true value, and returns that; raises Failure
    naming `what` once `timeout` seconds (or the whole run's bound) pass."""
    end = time.monotonic() + DEADLINE.cut(timeout)
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(POLL)


def check(ok, what):
    if not ok:
        raise Failure(what)


def windows_path(path):
    """The path as a Windows program under wine sees it (the Z: drive is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


class Processes:
    """Every child started, so that each is ended by its own id at the end."""

    def __init__(self):
        self.children = []

    def start(self, args, log_path, env=None, cwd=None):
        log = open(log_path, "wb")
        try:
            proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env=env, cwd=cwd)
        finally:
            log.close()
        self.children.append(proc)
        return proc

    def end_all(self):
        """Ends every child still running: SIGTERM, then SIGKILL."""
        running = [p for p in self.children if p.poll() is None]
        for p in running:
            with contextlib.suppress(ProcessLookupError):
                p.terminate()
        for p in running:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    p.kill()
                p.wait(timeout=10)


class FakeArk:
    """One tidewatch-fakeark process serving one simulated server, printing
    every command it receives."""

    def __init__(self, procs, binary, log_path, name, players, rcon_port=0, query_port=0):
        self.log_path = log_path
        self.proc = procs.start(
            [binary, "-rcon-port", str(rcon_port), "-query-port", str(query_port),
             "-password", RCON_PASSWORD, "-name", name, "-players", str(players),
             "-print-commands"], log_path)
        line = wait_for(f"{name}: fakeark's server line in {log_path}",
                        lambda: self._server_line() or self._ended(), PROGRAM_START)
        check(line is not True, f"{name}: fakeark ended at start: {read_text(log_path)!r}")
        self.rcon_port = int(line.group(1))
        self.query_port = int(line.group(2))

    def _server_line(self):
        return re.search(r"^server 1 rcon=127\.0\.0\.1:(\d+) query=127\.0\.0\.1:(\d+) ",
                         read_text(self.log_path), re.M)

    def _ended(self):
        return self.proc.poll() is not None

    def commands(self):
        """The commands received so far, in order, as the program quoted them."""
        return re.findall(r"^server 1 command (\".*\")$", read_text(self.log_path), re.M)

    def saw(self, *commands):
        """True when these commands arrived in this order (others between)."""
        quoted = iter(self.commands())
        return all(json.dumps(c) in quoted for c in commands)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=DEADLINE.cut(PROGRAM_START))
        check(code == 0, f"fakeark ended with status {code} after SIGTERM")


class Api:
    """Tidewatch's HTTP API with a signed-in session (the cookie), never
    through a proxy."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({}),
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

    def call(self, method, path, body=None):
        """(status, decoded JSON or text) of one request."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"X-Tidewatch": "1",
                                              "Content-Type": "application/json"})
        try:
            with self.opener.open(req, timeout=DEADLINE.cut(30)) as resp:
                status, text = resp.status, resp.read().decode()
        except urllib.error.HTTPError as e:
            status, text = e.code, e.read().decode()
        try:
            return status, json.loads(text)
        except ValueError:
            return status, text

    def servers(self):
        status, body = self.call("GET", "/api/servers")
        check(status == 200, f"GET /api/servers: {status} {body}")
        return {s["id"]: s for s in body}

    def action(self, server, body):
        """The one result of a server action; fails unless it is ok."""
        status, results = self.call("POST", f"/api/servers/{server}/action", body)
        check(status == 200 and len(results) == 1 and results[0].get("ok"),
              f"action {body} on {server}: {status} {results}")
        return results[0]


def player_ids(view):
    return [p["steam_id"] for p in view.get("players", [])]


class Run:
    """One run of the whole case in a scratch folder."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.procs = Processes()
        self.env = dict(os.environ, TW_WINEPREFIX=args.wine_prefix)
        self.config = os.path.join(work, "tidewatch.json")
        self.data = os.path.join(work, "data")
        self.marker = os.path.join(work, "started-island.txt")
        self.port = None   # the dashboard's, chosen when the configuration is written
        self.serve = None  # the wine process of `tidewatch.exe serve`

    def wine(self, *args):
        return [self.args.wine_run, self.args.tidewatch, *args]

    def fakeark(self, log_name, name, players, **ports):
        return FakeArk(self.procs, self.args.fakeark, os.path.join(self.work, log_name), name,
                       players, **ports)

    def write_config(self, island, center):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        cfg = {
            "listen": f"127.0.0.1:{self.port}",
            "data_dir": windows_path(self.data),
            "poll_seconds": 1,
            "chat_seconds": 1,
            "servers": [
                {"id": "island", "name": "Island", "host": "127.0.0.1",
                 "rcon_port": island.rcon_port, "query_port": island.query_port,
                 "password": RCON_PASSWORD,
                 "start_command": f'echo started> "{windows_path(self.marker)}"'},
                {"id": "center", "name": "Center", "host": "127.0.0.1",
                 "rcon_port": center.rcon_port, "query_port": center.query_port,
                 "password": RCON_PASSWORD},
            ],
        }
        with open(self.config, "w") as f:
            json.dump(cfg, f, indent=1)

    def add_admin(self):
        env = dict(self.env, TIDEWATCH_PASSWORD=ADMIN_PASSWORD)
        done = subprocess.run(self.wine("user", "-config", windows_path(self.config), "admin",
                                        "admin"),
                              env=env, cwd=self.work, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=DEADLINE.cut(USER_COMMAND))
        check(done.returncode == 0,
              f"tidewatch.exe user: status {done.returncode}: {done.stdout!r} {done.stderr!r}")

    def start_serve(self):
        log = os.path.join(self.work, "serve.log")
        self.serve = self.procs.start(self.wine("serve", "-config", windows_path(self.config)),
                                      log, env=self.env, cwd=self.work)

        # The start line comes once the dashboard's port is bound.
        start_line = f"dashboard on http://127.0.0.1:{self.port}\n"

        def listening():
            if self.serve.poll() is not None:
                raise Failure(f"serve ended at start ({self.serve.returncode}): {read_text(log)}")
            return start_line in read_text(log)
        wait_for("serve's start line", listening, PROGRAM_START)

    def sign_in(self):
        api = Api(self.port)
        status, body = api.call("POST", "/api/login",
                                {"username": "admin", "password": "wrong password"})
        check(status == 401, f"sign-in with a wrong password: {status} {body}")
        status, body = api.call("GET", "/api/servers")
        check(status == 401, f"/api/servers without a session: {status} {body}")
        status, body = api.call("POST", "/api/login",
                                {"username": "admin", "password": ADMIN_PASSWORD})
        check(status == 200 and body == {"name": "admin", "role": "admin"},
              f"sign-in: {status} {body}")
        return api

    def stop_serve(self):
        # wine turns SIGINT into Ctrl-C for the console program.
        self.serve.send_signal(signal.SIGINT)
        try:
            code = self.serve.wait(timeout=DEADLINE.cut(SERVE_STOP))
        except subprocess.TimeoutExpired:
            raise Failure("serve did not stop within "
                          f"{SERVE_STOP} s of Ctrl-C") from None
        log = read_text(os.path.join(self.work, "serve.log"))
        check(code == 0, f"serve's exit status after Ctrl-C: {code}; log: {log}")
        check(log.rstrip().endswith("stopped"), f"serve's last log line: {log!r}")

    def events(self):
        raw = open(os.path.join(self.data, "events.jsonl"), "rb").read()
        check(b"\r" not in raw, "events.jsonl has a carriage return")
        check(raw.endswith(b"\n"), "events.jsonl does not end with a line feed")
        return [json.loads(line) for line in raw.decode().split("\n")[:-1]]

    def main(self):
        island = self.fakeark("island-1.log", "Island", 3)
        center = self.fakeark("center.log", "Center", 1)
        self.write_config(island, center)
        self.add_admin()
        self.start_serve()
        api = self.sign_in()

        def both_seen():
            views = api.servers()
            ok = (all(v["online"] and v["health"] == "ok" and "info" in v
                      for v in views.values()) and
                  player_ids(views["island"]) == SURVIVOR and
                  player_ids(views["center"]) == SURVIVOR[:1])
            return views if ok else None
        views = wait_for("both servers online, their query ports answering, with their players",
                         both_seen, SERVE_SEES)
        check(list(views) == ["island", "center"], f"server order: {list(views)}")
        check([p["name"] for p in views["island"]["players"]] ==
              ["Survivor 1", "Survivor 2", "Survivor 3"],
              f"island's player names: {views['island']['players']}")
        check([views[i]["info"]["name"] for i in views] == ["Island", "Center"],
              f"the names the query ports give: {views}")

        result = api.action("island", {"action": "kick", "steam_id": KICKED})
        check(result["output"] == "Kicked Survivor 1", f"kick's output: {result}")
        check(island.saw(f"KickPlayer {KICKED}"), f"island's commands: {island.commands()}")
        api.action("island", {"action": "ban", "steam_id": BANNED, "reason": "e2e"})
        check(island.saw(f"BanPlayer {BANNED}"), f"island's commands: {island.commands()}")
        wait_for("the kicked and banned players gone from the island",
                 lambda: player_ids(api.servers()["island"]) == [SURVIVOR[1]], SERVE_SEES)
        check(player_ids(api.servers()["center"]) == SURVIVOR[:1],
              f"the center's players: {api.servers()['center']}")
        check(not center.saw(f"KickPlayer {KICKED}"), f"center's commands: {center.commands()}")

        check(not os.path.exists(self.marker), "the marker file is there before the restart")
        api.action("island", {"action": "restart", "minutes": 0, "reason": "e2e"})
        wait_for("SaveWorld, then DoExit, on the island",
                 lambda: island.saw("SaveWorld", "DoExit"), RESTART_STEPS)
        check(island.proc.poll() is None, "island's fakeark ended after DoExit")
        wait_for("the start command's marker file, written whole",
                 lambda: read_text(self.marker).endswith("\n"), RESTART_STEPS)
        check(read_text(self.marker) == "started\r\n", f"marker: {read_text(self.marker)!r}")
        # The launcher's part: the island's game comes back on its ports.
        island.stop()
        # It comes back with all three players, the banned one among them,
        # whom Tidewatch removes again.
        island = self.fakeark("island-2.log", "Island", 3, rcon_port=island.rcon_port,
                              query_port=island.query_port)
        wait_for("the island online again after the restart",
                 lambda: api.servers()["island"]["online"], SERVE_SEES)
        wait_for("the banned player removed from the island again",
                 lambda: island.saw(f"BanPlayer {BANNED}"), SERVE_SEES)
        wait_for("the island's players after the restart, without the banned one",
                 lambda: player_ids(api.servers()["island"]) == SURVIVOR[:2], SERVE_SEES)
        wait_for("the restart plan finished",
                 lambda: "restart" not in api.servers()["island"], SERVE_SEES)

        self.stop_serve()
        self.check_files()

    def check_files(self):
        events = self.events()
        check([e["id"] for e in events] == list(range(1, len(events) + 1)),
              f"event ids: {[e['id'] for e in events]}")

        kinds = [(e["type"], e.get("server"), e["message"]) for e in events]

        def has_in_order(wanted):
            """The (type, server, start of message) in this order, others between."""
            rest = iter(kinds)
            return all(any(k[0] == t and k[1] == srv and k[2].startswith(m) for k in rest)
                       for t, srv, m in wanted)
        for wanted in (
            [("audit", "island", f"kick {KICKED}"),
             ("leave", "island", "Survivor 1 left")],
            [("ban", None, f"Banned Survivor 3 ({BANNED}) permanently (e2e)"),
             ("leave", "island", "Survivor 3 left")],
            [("restart", "island", "Saving and restarting now"),
             ("offline", "island", "Server went offline"),
             ("start", "island", "Ran the start command"),
             ("online", "island", "Server is online"),
             ("kick", "island", "Removed banned player Survivor 3 (e2e)")],
        ):
            check(has_in_order(wanted), f"events.jsonl lacks {wanted} in this order: {kinds}")
        check(not any(k[1] == "center" for k in kinds), f"events of the center: {kinds}")
        bans = [e for e in events if e["type"] == "ban"]
        check(len(bans) == 1 and bans[0]["steam_id"] == BANNED and bans[0]["actor"] == "admin",
              f"the ban event: {bans}")

        # Every file Tidewatch writes ends its lines with a bare line feed.
        written = sorted(os.listdir(self.data))
        for name in ("events.jsonl", "bans.json", "players.json", "sessions.jsonl", "serve.lock"):
            check(name in written, f"{name} is not in the data directory: {written}")
        for path in [os.path.join(self.data, n) for n in written] + [
                os.path.join(self.work, "serve.log")]:
            check(b"\r" not in open(path, "rb").read(), f"{path} has a carriage return")

        with open(os.path.join(self.data, "bans.json")) as f:
            bans = json.load(f)
        check([{k: b.get(k) for k in ("steam_id", "name", "reason", "by", "servers")} for b in bans]
              == [{"steam_id": BANNED, "name": "Survivor 3", "reason": "e2e", "by": "admin",
                   "servers": ["island"]}], f"bans.json: {bans}")
        with open(os.path.join(self.data, "players.json")) as f:
            players = {p["steam_id"]: p for p in json.load(f)}
        check(sorted(players) == SURVIVOR and
              all(players[i]["name"] == f"Survivor {n}" for n, i in enumerate(SURVIVOR, 1)),
              f"players.json: {players}")
        with open(os.path.join(self.data, "sessions.jsonl")) as f:
            sessions = [json.loads(line) for line in f]
        check(any(x["server"] == "island" and x["steam_id"] == KICKED for x in sessions),
              f"sessions.jsonl has no visit of the kicked player: {sessions}")

    def cleanup(self, failed):
        """Ends whatever still runs; after a failure also the wine prefix's
        server, which ends the Windows programs serve started."""
        self.procs.end_all()
        if failed:
            wineserver = os.environ.get("TW_WINESERVER", "/usr/lib/wine/wineserver")
            with contextlib.suppress(OSError, subprocess.TimeoutExpired):
                subprocess.run([wineserver, "-k"], timeout=30,
                               env=dict(os.environ, WINEPREFIX=self.args.wine_prefix))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tidewatch", required=True, help="the Windows tidewatch.exe")
    ap.add_argument("--fakeark", required=True, help="the native tidewatch-fakeark")
    ap.add_argument("--wine-run", required=True, help="scripts/wine-run.sh")
    ap.add_argument("--wine-prefix", required=True,
                    help="a wine prefix for this case alone (made on first use)")
    ap.add_argument("--work", help="scratch folder (default: a new temporary one)")
    args = ap.parse_args()
    # The programs run in the scratch folder.
    for key in ("tidewatch", "fakeark", "wine_run", "wine_prefix"):
        setattr(args, key, os.path.abspath(getattr(args, key)))
    for path, what in ((args.fakeark, "the native tidewatch-fakeark"),
                       (args.tidewatch, "tidewatch.exe")):
        if not os.access(path, os.X_OK if what != "tidewatch.exe" else os.R_OK):
            print(f"FAIL: {what} is missing at {path}; build it first "
                  "(cmake --build --preset default --target tidewatch-fakeark)",
                  file=sys.stderr)
            return 1
    # A SIGTERM (from whoever ends the case early) fails the run where it
    # stands, so that the children are still ended.
    def terminated(*_):
        raise Failure("terminated by SIGTERM")
    signal.signal(signal.SIGTERM, terminated)
    work = args.work or tempfile.mkdtemp(prefix="tidewatch-e2e-")
    os.makedirs(work, exist_ok=True)
    run = Run(args, work)
    started = time.monotonic()
    failed = True
    try:
        run.main()
        failed = False
    except (Failure, OSError, subprocess.SubprocessError) as e:
        print(f"FAIL: {e}\nscratch folder kept: {work}", file=sys.stderr)
    finally:
        run.cleanup(failed)
    if failed:
        return 1
    print(f"PASS in {time.monotonic() - started:.1f} s")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
