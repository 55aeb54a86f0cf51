// The world the browser tests run in: simulated ARK servers (tidewatch-fakeark
// processes), a temporary configuration with one user of each role, a real
// `tidewatch serve`, a capture server for webhooks, and one headless Chromium
// from the machine (never a downloaded one). Pages opened through it report
// Content-Security-Policy violations, script errors and console errors.

import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import dgram from 'node:dgram';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { partsScript } from './layers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const run = promisify(execFile);

/** Where the tidewatch binaries are: TIDEWATCH_BIN_DIR, else build/default. */
export const BIN_DIR = path.resolve(process.env.TIDEWATCH_BIN_DIR || path.join(repo, 'build', 'default'));
const TIDEWATCH = path.join(BIN_DIR, 'tidewatch');
const FAKEARK = path.join(BIN_DIR, 'tidewatch-fakeark');

/** The RCON password of every simulated server. */
export const RCON_PASSWORD = 'fake-rcon-secret';

/** The users the tests sign in as: one per role, and a second admin. */
export const USERS = {
  admin: { name: 'ada', password: 'admin-pass-1', role: 'admin' },
  admin2: { name: 'grace', password: 'admin-pass-2', role: 'admin' },
  moderator: { name: 'mo', password: 'moder-pass-1', role: 'moderator' },
  viewer: { name: 'vi', password: 'viewer-pass-1', role: 'viewer' },
};

/** Generous limits: CI may be slow and run other suites beside this one. */
export const LONG = 30000;

/** The path of an executable on PATH. */
function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {
      // not here
    }
  }
  return null;
}

/** The range the operating system draws outgoing connections' local ports from. */
function ephemeralRange() {
  try {
    const [lo, hi] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    if (lo > 0 && hi >= lo) return { lo, hi };
  } catch {
    // not Linux, or not readable: the usual range
  }
  return { lo: 32768, hi: 60999 };
}

/** True when the port can be bound on 127.0.0.1 right now. */
async function canBind(port, kind) {
  if (kind === 'udp') {
    const sock = dgram.createSocket('udp4');
    const ok = await new Promise((resolve) => {
      sock.once('error', () => resolve(false));
      sock.bind(port, '127.0.0.1', () => resolve(true));
    });
    if (ok) await new Promise((resolve) => sock.close(resolve));
    else try { sock.close(); } catch { /* never bound */ }
    return ok;
  }
  const srv = net.createServer();
  const ok = await new Promise((resolve) => {
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => resolve(true));
  });
  if (ok) await new Promise((resolve) => srv.close(resolve));
  return ok;
}

const handedOut = new Set();

/**
 * A port that is free now, taken from below the range of outgoing local
 * ports, so that no connection made meanwhile (by serve, the browser or
 * anything else on the machine) can take it before its server binds it,
 * even when that server starts much later or comes back after a stop.
 */
async function freePort(kind) {
  const { lo } = ephemeralRange();
  const base = lo > 12000 ? 10000 : 1024;
  for (;;) {
    const port = base + Math.floor(Math.random() * (lo - base));
    if (handedOut.has(port)) continue;
    if (await canBind(port, kind)) {
      handedOut.add(port);
      return port;
    }
  }
}

/** A TCP port for a server of the tests. */
export function freeTcpPort() {
  return freePort('tcp');
}

/** A UDP port for a simulated server's query port. */
export function freeUdpPort() {
  return freePort('udp');
}

/** Waits until `check` answers something truthy; fails with `what` after the time limit. */
export async function until(what, check, timeout = LONG) {
  const end = Date.now() + timeout;
  let last;
  for (let wait = 20; ; wait = Math.min(wait * 2, 250)) {
    try {
      const v = await check();
      if (v) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + (last ? ': ' + last.message : ''));
    await new Promise((r) => setTimeout(r, wait));
  }
}

/**
 * A simulated ARK server process on fixed ports (so it can come back on the
 * same ones). With `game` "asa" it speaks ARK: Survival Ascended (EOS ids, no
 * query port, its own map); with `installDir` it writes the game's log there.
 */
export class FakeArk {
  constructor({ name, players, rconPort, queryPort, game, installDir }) {
    this.name = name;
    this.players = players;
    this.rconPort = rconPort;
    this.queryPort = queryPort;
    this.game = game || 'ase';
    this.installDir = installDir || '';
    this.proc = null;
  }

  /** Starts the process and waits for its "server 1 rcon=..." line. */
  async start() {
    const args = [
      '-rcon-port=' + this.rconPort, '-password=' + RCON_PASSWORD,
      '-name=' + this.name, '-players=' + this.players, '-max-players=50',
    ];
    if (this.game === 'asa') args.push('-game=asa');
    else args.push('-query-port=' + this.queryPort, '-map=TheIsland');
    if (this.installDir) args.push('-install-dir=' + this.installDir);
    for (let attempt = 0; ; attempt++) {
      const proc = spawn(FAKEARK, args, { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      proc.stdout.on('data', (d) => { out += d; });
      proc.stderr.on('data', (d) => { err += d; });
      const exited = once(proc, 'exit');
      const ready = until('fakeark ' + this.name, () => out.includes('rcon=') || proc.exitCode !== null, LONG);
      await ready;
      if (proc.exitCode === null) {
        this.proc = proc;
        return;
      }
      await exited;
      // A port still held by the process that ran here before: try again shortly.
      if (attempt >= 20) throw new Error('fakeark ' + this.name + ' did not start: ' + err.trim());
      await new Promise((r) => setTimeout(r, 250));
    }
  }

  /** Ends the process (the server goes down) and waits until it is gone. */
  async stop() {
    if (!this.proc) return;
    const proc = this.proc;
    this.proc = null;
    if (proc.exitCode !== null) return;
    const exited = once(proc, 'exit');
    proc.kill('SIGTERM');
    await exited;
  }

  /** Sends one console command straight to the server with `tidewatch rcon`; answers its output. */
  async rcon(...words) {
    const { stdout } = await run(TIDEWATCH, ['rcon', '-addr', '127.0.0.1:' + this.rconPort, '-password', RCON_PASSWORD, ...words]);
    return stdout;
  }
}

/** A local HTTP server that records every request made to it (the webhook target). */
export class CaptureServer {
  constructor() {
    this.requests = [];
    this.server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        this.requests.push({ method: req.method, url: req.url, headers: req.headers, body });
        res.writeHead(204);
        res.end();
      });
    });
  }

  async start() {
    this.server.listen(0, '127.0.0.1');
    await once(this.server, 'listening');
    this.port = this.server.address().port;
    this.url = 'http://127.0.0.1:' + this.port;
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((r) => this.server.close(r));
  }
}

/** The whole test world; see the file comment. */
export class World {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidewatch-browser-'));
    this.configPath = path.join(this.dir, 'tidewatch.json');
    this.arks = {};
    this.problems = [];
    this.contexts = [];
    this.serveLog = '';
  }

  /** Starts everything: the simulated servers, the capture server, serve and the browser. */
  async start() {
    for (const f of [TIDEWATCH, FAKEARK]) {
      if (!fs.existsSync(f)) throw new Error('missing ' + f + ' (build it first, or set TIDEWATCH_BIN_DIR)');
    }
    this.capture = new CaptureServer();
    await this.capture.start();

    // alpha and beta run from the start; gamma is configured but comes up later.
    const plan = [
      { id: 'alpha', name: 'Alpha Island', players: 3, running: true },
      { id: 'beta', name: 'Beta Scorched', players: 1, running: true },
      { id: 'gamma', name: 'Gamma Center', players: 1, running: false },
    ];
    const servers = [];
    for (const p of plan) {
      const ark = new FakeArk({ name: p.name, players: p.players, rconPort: await freeTcpPort(), queryPort: await freeUdpPort() });
      this.arks[p.id] = ark;
      if (p.running) await ark.start();
      servers.push({ id: p.id, name: p.name, host: '127.0.0.1', rcon_port: ark.rconPort, password: RCON_PASSWORD, query_port: ark.queryPort });
    }

    this.port = await freeTcpPort();
    this.base = 'http://127.0.0.1:' + this.port;
    const config = {
      listen: '127.0.0.1:' + this.port,
      data_dir: path.join(this.dir, 'data'),
      poll_seconds: 1,
      chat_seconds: 1,
      servers,
      macros: [{ name: 'Save and list', commands: ['SaveWorld', 'ListPlayers'], role: 'moderator' }],
    };
    fs.writeFileSync(this.configPath, JSON.stringify(config, null, 2));
    for (const u of Object.values(USERS)) {
      await run(TIDEWATCH, ['user', '-config', this.configPath, u.name, u.role], {
        env: { ...process.env, TIDEWATCH_PASSWORD: u.password },
      });
    }
    const { stdout } = await run(TIDEWATCH, ['token', '-config', this.configPath, 'browser-tests', 'admin']);
    this.token = stdout.trim();

    await this.startServe();

    const executablePath = process.env.CHROMIUM || onPath('chromium') || onPath('chromium-browser');
    if (!executablePath) throw new Error('no chromium on PATH (make deps installs it)');
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    this.browser = await chromium.launch({ executablePath, headless: true, args });
  }

  /** Starts `tidewatch serve` and waits until /healthz answers. */
  async startServe() {
    this.serve = spawn(TIDEWATCH, ['serve', '-config', this.configPath], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.serve.stdout.on('data', (d) => { this.serveLog += d; });
    this.serve.stderr.on('data', (d) => { this.serveLog += d; });
    await until('tidewatch serve on ' + this.base, async () => {
      if (this.serve.exitCode !== null) throw new Error('serve exited: ' + this.serveLog);
      const res = await fetch(this.base + '/healthz');
      return res.ok;
    });
  }

  /**
   * Stops everything that start() made. Fails when serve did not end with
   * status 0 on its terminate signal (a crash, or a sanitizer's report).
   */
  async stop() {
    if (this.browser) await this.browser.close().catch(() => {});
    let status = null;
    if (this.serve) {
      if (this.serve.exitCode === null && this.serve.signalCode === null) {
        const exited = once(this.serve, 'exit');
        this.serve.kill('SIGTERM');
        await exited;
      }
      status = this.serve.exitCode;
    }
    for (const ark of Object.values(this.arks)) await ark.stop();
    if (this.capture) await this.capture.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
    if (this.serve && status !== 0) {
      throw new Error('tidewatch serve ended with ' + (status ?? this.serve.signalCode) + ':\n' + this.serveLog.slice(-4000));
    }
  }

  /** Calls the API with the admin token (for setting up and checking, not for what the page does). */
  async api(method, url, body) {
    const init = { method, headers: { Authorization: 'Bearer ' + this.token } };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const res = await fetch(this.base + url, init);
    const data = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(method + ' ' + url + ': ' + res.status + ' ' + JSON.stringify(data));
    return data;
  }

  /** The server view of one server, as Tidewatch reports it now. */
  async view(id) {
    return (await this.api('GET', '/api/servers')).find((v) => v.id === id);
  }

  /**
   * A new browser context and page that report CSP violations, script errors
   * and console errors into `problems`. Options go to newContext.
   */
  async page(options) {
    const context = await this.browser.newContext({ baseURL: this.base, ...(options || {}) });
    this.contexts.push(context);
    await this.watch(context);
    const page = await context.newPage();
    return page;
  }

  /** Attaches the reporting to every page of a context. */
  async watch(context) {
    await context.exposeBinding('__twCspViolation', ({ page }, v) => {
      this.problems.push('CSP violation on ' + page.url() + ': ' + v);
    });
    await context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__twCspViolation(e.violatedDirective + ' blocked ' + (e.blockedURI || 'inline') + ' at ' + e.sourceFile + ':' + e.lineNumber);
      });
    });
    context.on('page', (p) => this.watchPage(p));
  }

  /** Records script errors and console errors of one page. */
  watchPage(page) {
    page.on('pageerror', (err) => this.problems.push('script error on ' + page.url() + ': ' + err.message));
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      const text = msg.text();
      // The browser itself logs every API answer with an error status as a
      // failed resource load. Those answers are the ones the tests provoke on
      // purpose (a wrong password, a signed-out check, a refused change); the
      // page's handling of each is asserted by the test itself.
      if (/^Failed to load resource: the server responded with a status of 4\d\d /.test(text) &&
          new URL(msg.location().url || this.base).pathname.startsWith('/api/')) {
        return;
      }
      this.problems.push('console error on ' + page.url() + ': ' + text);
    });
  }

  /** Closes every context opened since the last call; answers and clears the problems seen. */
  async settle() {
    for (const c of this.contexts.splice(0)) await c.close().catch(() => {});
    return this.problems.splice(0);
  }
}

/** Signs in through the sign-in screen and waits for the shell. */
export async function signIn(page, user) {
  await page.goto('/');
  await page.getByLabel('Username').fill(user.name);
  await page.getByLabel('Password').fill(user.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('#view').waitFor({ timeout: LONG });
}

/** A new page signed in as the given user. */
export async function pageAs(world, user, options) {
  const page = await world.page(options);
  await signIn(page, user);
  return page;
}

/**
 * Runs the dashboard's script parts up to `last` once more in the page, their
 * top-level names global there (layers.mjs partsScript), so that a test can
 * call a function of the script directly: the served app.js keeps its names
 * in its own scope.
 */
export async function loadParts(page, last) {
  await page.evaluate(partsScript(last));
}
