// Overview

/** The query of the overview's activity feed: everything but chat. */
const ACTIVITY_QUERY = '/api/events?limit=' + FEED_ROWS +
  '&type=join,leave,online,offline,restart,start,ban,unban,kick,filter,watch,schedule,audit,error';

/** One server's card: name, status, summary, population line and footer. */
function serverCard(v, canvas) {
  const name = v.name || v.id;
  const foot = [];
  if (v.online) foot.push('RCON ' + v.rtt_ms + ' ms');
  if (v.peak) foot.push('peak ' + v.peak + ' players');
  const detail = summaryDetail(v);
  return h('article', { class: 'card server-card tone-' + statusTone(v), 'data-server': v.id },
    h('div', { class: 'server-card-head' },
      h('a', { class: 'server-card-name', href: '#/s/' + enc(v.id), 'data-focus': 'card:' + v.id }, name),
      statusBadge(v)),
    h('p', { class: 'server-card-summary' }, v.online ? summaryPieces(summary(v)) : summary(v)),
    detail ? h('p', { class: 'detail' }, detail) : null,
    canvas,
    h('p', { class: 'server-card-foot' }, foot.join(' \u00b7 ')));
}

/**
 * The overview's "Recent activity" feed: filled once from the history, then
 * every event from the stream but chat at the top, at most FEED_ROWS rows.
 */
function activityFeed() {
  const feed = h('div', { class: 'feed' });
  const early = [];
  const seen = new Set();
  let loaded = false;

  /** Puts one event at the top of the feed, keeping at most FEED_ROWS rows. */
  function addRow(ev) {
    if (ev.id !== undefined && seen.has(ev.id)) return;
    if (ev.id !== undefined) seen.add(ev.id);
    const empty = feed.querySelector('.empty');
    if (empty) empty.remove();
    feed.prepend(eventRow(ev, true));
    while (feed.children.length > FEED_ROWS) feed.lastChild.remove();
  }

  api('GET', ACTIVITY_QUERY).then((list) => {
    const rows = Array.isArray(list) ? list : [];
    for (const ev of rows.slice(0, FEED_ROWS)) {
      seen.add(ev.id);
      feed.appendChild(eventRow(ev, true));
    }
    if (!rows.length && !early.length) {
      feed.appendChild(emptyState('activity', 'No activity yet', 'Joins, leaves, restarts and actions appear here as they happen.'));
    }
  }).catch(() => {
    // A failure leaves the feed empty; live events still arrive.
  }).finally(() => {
    loaded = true;
    for (const ev of early.splice(0)) addRow(ev);
  });

  const el = h('section', { class: 'card' },
    h('div', { class: 'section-head' },
      h('h2', { class: 'card-title' }, icon('activity', 18), 'Recent activity'),
      h('a', { class: 'btn btn-small', href: '#/events', 'data-focus': 'show-all' }, 'Show all')),
    feed);
  return {
    el,
    onEvent: (ev) => {
      if (ev.type === 'chat') return;
      if (!loaded) early.push(ev);
      else addRow(ev);
    },
  };
}

/** The grid of server cards with their population lines; samples are fetched at most once a minute. */
function serverGrid() {
  const grid = h('div', { class: 'server-grid' });
  const samples = new Map();
  let canvases = new Map();
  let fetchedAt = 0;

  /** Draws every card's line with the samples known so far. */
  function drawLines() {
    for (const [id, canvas] of canvases) if (canvas.isConnected) spark(canvas, samples.get(id) || []);
  }

  /** Fetches every server's samples, at most once a minute. */
  function fetchSamples() {
    if (Date.now() - fetchedAt <= SAMPLES_MS) return;
    fetchedAt = Date.now();
    for (const v of S.servers) {
      api('GET', '/api/servers/' + enc(v.id) + '/samples').then((list) => {
        samples.set(v.id, Array.isArray(list) ? list : []);
        const canvas = canvases.get(v.id);
        if (canvas && canvas.isConnected) spark(canvas, samples.get(v.id));
      }).catch(() => {});
    }
  }

  /** Rebuilds the cards from the current server list. */
  function update() {
    canvases = new Map();
    grid.classList.toggle('is-empty', !S.servers.length);
    if (!S.servers.length) {
      swap(grid, emptyState('servers', 'No servers yet', 'Add a server with its RCON address and password to start watching it.',
        can('admin') ? button('Add server', () => serverDialog(null), 'primary', { icon: 'add', focus: 'add-empty' }) : null));
    } else {
      swap(grid, S.servers.map((v) => {
        const canvas = h('canvas', {
          class: 'spark', role: 'img', height: 48,
          'aria-label': 'Players on ' + (v.name || v.id) + ' over the last 24 hours',
        });
        canvases.set(v.id, canvas);
        return serverCard(v, canvas);
      }));
    }
    requestAnimationFrame(drawLines);
    fetchSamples();
  }

  return { el: grid, update };
}

/** The overview: every server's card and the recent activity. */
function overview() {
  const grid = serverGrid();
  const feed = activityFeed();
  const tools = can('moderator')
    ? h('div', { class: 'toolbar' },
      button('Broadcast to all servers', () => broadcastDialog(null, 'Broadcast to all servers'), null, { focus: 'broadcast-all' }),
      button('Save all worlds', () => run(null, { action: 'save', servers: [] }), null, { focus: 'save-all' }))
    : null;
  const el = h('div', { class: 'page' },
    pageHeader('Servers', 'Every server Tidewatch watches, and what is happening on it.',
      can('admin') ? { label: 'Add server', onclick: () => serverDialog(null) } : null),
    tools, grid.el, feed.el);
  return { el, update: grid.update, onEvent: feed.onEvent };
}
