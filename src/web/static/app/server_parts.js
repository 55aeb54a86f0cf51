// Server pages: status badge, summary line and the server, broadcast and countdown forms

/** The words of a server's health when RCON and the query port disagree; null otherwise. */
const HEALTH_TEXT = {
  query_down: 'Online \u00b7 query port not answering (check query_port)',
  rcon_down: 'Game running \u00b7 RCON not answering',
};

/** Whether the game still answers its query port while RCON does not. */
function rconDeaf(v) {
  return !v.online && v.health === 'rcon_down';
}

/** A server's status badge: planned shutdown or restart, online, a game with a deaf console, stopped or offline. */
function statusBadge(v) {
  if (v.restart) return badge(v.restart.stop ? 'Shutting down soon' : 'Restarting soon', 'warning');
  if (v.online) return badge('Online', 'success');
  if (rconDeaf(v)) return badge(HEALTH_TEXT.rcon_down, 'warning');
  return badge(v.held ? 'Stopped' : 'Offline', 'danger');
}

/** The tone of a server's state, for its card: amber, not red, for a game that still runs. */
function statusTone(v) {
  if (v.restart || rconDeaf(v)) return 'warning';
  return v.online ? 'success' : 'danger';
}

/** "Restart when empty (at the latest HH:MM)" for a plan that waits for an empty server; null otherwise. */
function whenEmptyText(plan) {
  if (!plan || !plan.when_empty || !plan.latest) return null;
  return (plan.stop ? 'Shutdown' : 'Restart') + ' when empty (at the latest ' + clockMinute(plan.latest) + ')';
}

/** A server's summary line: its last error in plain words when offline, its numbers when online. */
function summary(v) {
  if (rconDeaf(v)) return HEALTH_TEXT.rcon_down;
  if (!v.online) return v.last_error ? plainError(v.last_error).text : 'Waiting for a response.';
  const info = v.info || null;
  const count = (v.players || []).length;
  const parts = [count + (info && info.max_players ? ' of ' + info.max_players : '') + ' players'];
  if (info && info.map) parts.push(info.map);
  if (info && info.version) parts.push('version ' + info.version);
  if (v.since) parts.push('up ' + since(v.since));
  return parts.join(' \u00b7 ');
}

/** A summary line as elements: each piece kept whole on its line, the pieces joined by " · ". */
function summaryPieces(text) {
  return text.split(' \u00b7 ').map((piece, i) => [i ? ' \u00b7 ' : null, h('span', { class: 'piece' }, piece)]);
}

/** The system's own words of an offline server's last error, when the summary line says it differently. */
function summaryDetail(v) {
  return !v.online && v.last_error ? plainError(v.last_error).detail : null;
}

/** The games a server can run, as the server record names them ("ase" when it names none). */
const GAMES = [
  { value: 'ase', label: 'ARK: Survival Evolved' },
  { value: 'asa', label: 'ARK: Survival Ascended' },
];

/** The game of a server record or view: "asa" or "ase". */
function gameOf(v) {
  return v && v.game === 'asa' ? 'asa' : 'ase';
}

/**
 * The body of a server's POST or PUT from the form's values. A new server
 * names its game only for ASA and its installation folder only when given.
 * An edit names both always: Tidewatch keeps what an edit leaves out, so a
 * server going back to ASE or losing its folder must say so. The values of
 * an ASA server carry no query port (its field is hidden: ASA servers answer
 * no Steam query, and Tidewatch refuses one).
 */
function serverBody(v, editing) {
  const body = { ...v, rcon_port: v.rcon_port ? v.rcon_port : 27020 };
  if (v.game !== 'asa') {
    if (editing) body.game = 'ase';
    else delete body.game;
    body.query_port = v.query_port === null ? 0 : v.query_port;
  }
  if (!v.install_dir) {
    if (editing) body.install_dir = '';
    else delete body.install_dir;
  }
  return body;
}

/** The form to add a server or change one. */
async function serverDialog(existing) {
  const ex = existing || null;
  const v = await formDialog({
    title: ex ? 'Edit ' + ex.name : 'Add a server',
    submit: ex ? 'Save server' : 'Add server',
    wide: true,
    fields: [
      { name: 'name', label: 'Name', required: true, value: ex ? ex.name : '' },
      { name: 'game', label: 'Game', kind: 'select', value: gameOf(ex), options: GAMES },
      {
        name: 'host', label: 'Host or IP address', required: true, value: ex ? ex.host : '',
        hint: 'Where Tidewatch can reach the server. Keep RCON off the public internet.',
      },
      { name: 'rcon_port', label: 'RCON port', kind: 'number', required: true, value: ex ? ex.rcon_port : 27020 },
      {
        name: 'password', label: 'RCON password', kind: 'password', required: !ex,
        hint: ex ? 'Leave empty to keep the current password.' : null,
      },
      {
        name: 'query_port', label: 'Query port', kind: 'number', value: ex ? ex.query_port : 27015,
        hint: 'UDP, usually 27015. Gives the map, version and player limit. Use 0 to turn it off.',
        shownWhen: { name: 'game', values: ['ase'] },
      },
      {
        name: 'install_dir', label: 'Installation folder', value: ex ? ex.install_dir || '' : '', mono: true,
        hint: "Optional. The folder on this machine that holds ShooterGame/; Tidewatch reads the server's log there.",
      },
      {
        name: 'start_command', label: 'Start command',
        hint: ex && ex.can_start
          ? 'Leave empty to keep the current command.'
          : 'Optional. Runs on this machine to start the server after a restart or crash.',
      },
      {
        name: 'auto_start', label: 'Start it automatically when it has been down for a while', kind: 'checkbox',
        value: ex ? !!ex.auto_start : false,
      },
    ],
  });
  if (!v) return;
  const body = serverBody(v, !!ex);
  // The list never carries the stored command, so an edit left empty names
  // none and the server keeps the one it has.
  if (ex && !body.start_command) delete body.start_command;
  const saved = ex ? await call('PUT', '/api/servers/' + enc(ex.id), body) : await call('POST', '/api/servers', body);
  if (saved === undefined) return;
  toast(ex ? 'Server saved' : 'Server added');
  await reloadServers();
  render();
}

/** The broadcast form; sends to one server, or to all without an id. */
async function broadcastDialog(server, title) {
  const v = await formDialog({
    title,
    submit: 'Send broadcast',
    fields: [{ name: 'message', label: 'Message', required: true, hint: "Shown in the middle of every player's screen." }],
  });
  if (!v) return;
  if (server) await run(server, { action: 'broadcast', message: v.message });
  else await run(null, { action: 'broadcast', message: v.message, servers: [] });
}

/** The countdown form of a restart or a shutdown. */
async function restartDialog(id, stop) {
  const v = await formDialog({
    title: stop ? 'Stop the server' : 'Restart the server',
    submit: 'Start countdown',
    fields: [
      {
        name: 'minutes', label: 'Countdown in minutes', kind: 'number', value: 5, required: true,
        hint: 'Players get warnings along the way, and the world is saved first. Use 0 to go now.',
      },
      { name: 'reason', label: 'Reason', hint: 'Shown to players. Optional.' },
      {
        name: 'when_empty', label: 'Wait until the server is empty', kind: 'checkbox', value: false,
        hint: 'Goes at once, without a countdown, as soon as nobody is online.',
      },
      {
        name: 'latest', label: 'At the latest in \u2026 minutes', kind: 'number', value: 60,
        hint: 'With the wait: if players are still online then, the countdown begins. 1 to 1440.',
      },
    ],
  });
  if (!v) return;
  const body = { action: stop ? 'stop' : 'restart', minutes: v.minutes, reason: v.reason };
  if (v.when_empty) Object.assign(body, { when_empty: true, latest: v.latest });
  await run(id, body);
}
