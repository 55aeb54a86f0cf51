// Server page

/** The tabs of a server page with the least role that shows each. */
const SERVER_TABS = [
  { key: 'players', label: 'Players', role: 'viewer' },
  { key: 'chat', label: 'Chat', role: 'viewer' },
  { key: 'console', label: 'Console', role: 'admin' },
  { key: 'events', label: 'Events', role: 'viewer' },
  { key: 'history', label: 'Who was online', role: 'moderator' },
];

/** The hint of the actions that wait for a running server. */
const NEEDS_RUNNING = 'Needs a running server: this one is offline.';

/** What a server page shows when no server has the id. */
function serverNotFound() {
  return [
    pageHeader('Server not found'),
    card(null, emptyState('servers', 'No such server', 'It may have been removed.',
      h('a', { class: 'btn', href: '#/' }, 'Back to servers'))),
  ];
}

/** The head of a server page: back link, name and status, address and summary, Broadcast. */
function serverHead(v) {
  const name = v.name || v.id;
  return h('div', { class: 'server-head' },
    h('a', { class: 'back-link', href: '#/', 'data-focus': 'back' }, 'All servers'),
    h('div', { class: 'server-title' },
      h('div', { class: 'server-title-text' },
        h('div', { class: 'title-row' }, h('h1', null, name), statusBadge(v)),
        h('p', { class: 'server-meta' }, h('span', { class: 'mono' }, v.host + ':' + v.rcon_port),
          gameOf(v) === 'asa' ? [' \u00b7 ', h('span', { class: 'piece' }, labelOf(GAMES, 'asa'))] : null,
          v.online ? [' \u00b7 ', summaryPieces(summary(v))] : null)),
      can('moderator')
        ? button('Broadcast', () => broadcastDialog(v.id, 'Broadcast to ' + name), 'primary', { focus: 'broadcast' })
        : null));
}

/** The figures of the summary strip, as [label, value] pairs; a dash where nothing is known. */
function summaryFigures(v) {
  const info = v.info || {};
  const dash = '\u2014';
  const count = (v.players || []).length;
  const plan = v.restart;
  return [
    ['Players', v.online ? count + (info.max_players ? ' of ' + info.max_players : '') : dash],
    v.online ? ['Uptime', v.since ? since(v.since) : dash] : ['Down for', v.offline_since ? since(v.offline_since) : dash],
    ['Map', info.map || dash],
    ['Version', info.version || dash],
    ['RCON round trip', v.online && v.rtt_ms !== undefined ? v.rtt_ms + ' ms' : dash],
    ['Planned', plan ? whenEmptyText(plan) || (plan.stop ? 'Shutdown' : 'Restart') + ' in ' + fmtDur(secondsUntil(plan.at))
      : 'Nothing'],
  ];
}

/** The strip of a server's key figures under its head. */
function summaryStrip(v) {
  return h('dl', { class: 'summary-strip' }, summaryFigures(v).map(([label, value]) =>
    h('div', { class: 'stat' }, h('dt', null, label), h('dd', null, value))));
}

/** The notices under the head: offline, and a planned shutdown or restart. */
function serverNotices(v) {
  const out = [];
  if (v.health && HEALTH_TEXT[v.health] && (v.online || rconDeaf(v))) out.push(notice('warning', HEALTH_TEXT[v.health] + '.'));
  if (!v.online && !rconDeaf(v)) {
    let text = v.held ? 'Stopped from Tidewatch.' : 'Not responding.';
    const words = v.last_error ? plainError(v.last_error) : null;
    if (words) text += ' ' + words.text + (/[.?!]$/.test(words.text) ? '' : '.');
    if (v.offline_since) text += ' Down for ' + since(v.offline_since) + '.';
    out.push(notice('danger', text, words && words.detail ? h('span', { class: 'detail' }, words.detail) : null));
  }
  if (v.restart) {
    const p = v.restart;
    const waiting = whenEmptyText(p);
    let text = (waiting ? waiting : (p.stop ? 'Shutdown' : 'Restart') + ' at ' + clock(p.at) + ', in ' +
      fmtDur(secondsUntil(p.at))) + '. Started by ' + p.by + '.';
    if (p.reason) text += ' Reason: ' + p.reason;
    out.push(notice('warning', text));
  }
  return out;
}

/** What the action groups depend on; they are redrawn only when this changes. */
function toolbarKey(v) {
  return JSON.stringify([v.name, !!v.restart, v.restart ? !!v.restart.stop : false, !!v.can_start, !!v.online,
    v.health || '']);
}

/** A labelled group of buttons; `note` explains disabled ones. */
function actionGroup(label, buttons, note) {
  if (!buttons.length) return null;
  return h('div', { class: 'action-group', role: 'group', 'aria-label': label },
    h('span', { class: 'action-group-label', 'aria-hidden': 'true' }, label),
    h('div', { class: 'action-group-buttons' }, buttons), note || null);
}

/** Options of a button that needs a running server: disabled with its reason while offline. */
function needsRunning(v, focus, whyId) {
  return { focus, disabled: !v.online, title: NEEDS_RUNNING, why: whyId };
}

/** The power actions: Start, Restart and Stop, or the cancel of a planned one. */
function powerButtons(v) {
  const id = v.id;
  const out = [];
  // A game that still answers its query runs: starting it would make a second copy.
  if (v.can_start && !v.online && !rconDeaf(v)) {
    out.push(button('Start', () => run(id, { action: 'start' }), null, { focus: 'start' }));
  }
  if (v.restart) {
    out.push(button('Cancel ' + (v.restart.stop ? 'shutdown' : 'restart'), () => run(id, { action: 'cancel_restart' }),
      null, { focus: 'cancel-restart' }));
  } else {
    out.push(button('Restart', () => restartDialog(id, false), null, needsRunning(v, 'restart', 'offline-why')));
    out.push(button('Stop', () => restartDialog(id, true), null, needsRunning(v, 'stop', 'offline-why')));
  }
  return out;
}

/** Asks for a time of day and sets it. */
async function setTimeDialog(id) {
  const f = await formDialog({
    title: 'Set time of day', submit: 'Set time',
    fields: [{ name: 'time', label: 'Time', required: true, value: '12:00', hint: 'Hours and minutes, such as 06:30.' }],
  });
  if (f) await run(id, { action: 'set_time', time: f.time });
}

/** Asks for the message of the day and sets it. */
async function motdDialog(id) {
  const f = await formDialog({
    title: 'Message of the day', submit: 'Set message',
    fields: [{ name: 'message', label: 'Message', required: true, hint: 'Players see it when they join.' }],
  });
  if (f) await run(id, { action: 'motd', message: f.message });
}

/** Asks and removes every wild creature. */
async function dinosDialog(id, name) {
  const ok = await confirmDialog({
    title: 'Remove wild creatures on ' + name + '?',
    body: 'Every wild creature on the map is removed and respawns over time. Tamed creatures are not affected. This cannot be undone.',
    confirm: 'Remove wild creatures',
  });
  if (ok) await run(id, { action: 'destroy_wild_dinos' });
}

/** The world actions: Save world for moderators, and the admins' world changes. */
function worldButtons(v) {
  const id = v.id;
  const out = [];
  if (can('moderator')) out.push(button('Save world', () => run(id, { action: 'save' }), null, needsRunning(v, 'save', 'offline-why')));
  if (can('admin')) {
    out.push(button('Set time', () => setTimeDialog(id), null, needsRunning(v, 'set-time', 'offline-why')));
    out.push(button('Message of the day', () => motdDialog(id), null, needsRunning(v, 'motd', 'offline-why')));
    out.push(button('Remove wild creatures', () => dinosDialog(id, v.name || v.id), 'danger-soft',
      needsRunning(v, 'dinos', 'offline-why')));
  }
  return out;
}

/** The action groups of a server page, by role; offline, a line says why some are disabled. */
function serverTools(v) {
  const why = v.online ? null : h('p', { class: 'hint action-why', id: 'offline-why' },
    'Offline: actions that need a running server wait until it answers again.');
  return [
    can('admin') ? actionGroup('Power', powerButtons(v)) : null,
    actionGroup('World', worldButtons(v)),
    why && can('moderator') ? why : null,
  ];
}

/** Asks and removes the server from Tidewatch, then goes to the overview. */
async function removeServer(v) {
  const ok = await confirmDialog({
    title: 'Remove ' + (v.name || v.id) + '?',
    body: 'Tidewatch stops watching and managing this server, and turns off schedules that only target it. The server itself is not touched, and you can add it again.',
    confirm: 'Remove server',
  });
  if (!ok || (await call('DELETE', '/api/servers/' + enc(v.id))) === undefined) return;
  toast('Server removed');
  await reloadServers();
  window.location.hash = '#/';
}

/** The settings area at the end of a server page (admins): editing, and removal last. */
function serverSettings(id) {
  return h('section', { class: 'card server-settings' },
    h('h2', { class: 'card-title' }, icon('settings', 18), 'Server settings'),
    h('div', { class: 'settings-row' },
      h('p', { class: 'hint' }, 'The address, RCON password, query port and start command.'),
      button('Edit server', () => serverDialog(findServer(id)), null, { focus: 'edit-server' })),
    h('div', { class: 'settings-row danger-zone' },
      h('p', { class: 'hint' }, 'Stop watching this server. The server itself is not touched.'),
      button('Remove server', () => removeServer(findServer(id)), 'danger-soft', { focus: 'remove-server' })));
}

/** The body of the chosen tab. */
function tabBody(id, key) {
  if (key === 'chat') return chatTab(id);
  if (key === 'console') return consoleTab(id);
  if (key === 'events') return eventsTab(id);
  if (key === 'history') return historyTab(id);
  return playersTab(id);
}

/** The tab bar of a server page. */
function tabBar(id, tabs, current) {
  return h('nav', { class: 'tabs', 'aria-label': 'Server sections' },
    tabs.map((t) => h('a', {
      class: t.key === current ? 'tab current' : 'tab',
      href: '#/s/' + enc(id) + '/' + t.key,
      'aria-current': t.key === current ? 'page' : null,
    }, t.label)));
}

/** The page of one server with its head, summary, actions, chart, tabs and settings. */
function serverPage(id, tab) {
  if (!findServer(id)) return { el: h('div', { class: 'page' }, serverNotFound()) };
  const tabs = SERVER_TABS.filter((t) => can(t.role));
  const current = tabs.some((t) => t.key === tab) ? tab : 'players';
  const body = tabBody(id, current);
  const head = h('div');
  const strip = h('div');
  const notices = h('div', { class: 'notices' });
  const tools = h('div', { class: 'toolbar action-groups' });
  const chart = populationCard(id);
  const el = h('div', { class: 'page server-page' }, head, notices, strip, tools, chart.el, tabBar(id, tabs, current),
    h('div', { class: 'tab-body' }, body.el), can('admin') ? serverSettings(id) : null);
  let toolKey = null;
  let gone = false;

  /** Redraws the head, summary, notices and actions, then the chart's data and the tab. */
  function update() {
    const v = findServer(id);
    if (!v) {
      if (!gone) swap(el, serverNotFound());
      gone = true;
      return;
    }
    if (gone) return;
    swap(head, serverHead(v));
    swap(strip, summaryStrip(v));
    swap(notices, serverNotices(v));
    const key = toolbarKey(v);
    if (key !== toolKey) {
      toolKey = key;
      swap(tools, serverTools(v));
    }
    chart.update(v);
    if (body.update) body.update(v);
  }

  /** Passes on the events of this server only. */
  function onEvent(ev) {
    if (ev.server === id && body.onEvent && !gone) body.onEvent(ev);
  }

  return { el, update, onEvent };
}
