// Player page: one player's record, sessions, 30-day strip and play time per server

/** Days shown in a player's strip, and the sessions one page of the list asks for. */
const STRIP_DAYS = 30;
const SESSION_PAGE = 200;

/** The local midnight that starts the day of `t` (milliseconds). */
function dayStart(t) {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/**
 * Seconds played on each of the last STRIP_DAYS local days, oldest first,
 * as [{ start, seconds }]: every session is split at midnight, and an open
 * one counts up to now.
 */
function daySeconds(sessions, now) {
  const today = dayStart(now);
  const days = [];
  for (let i = STRIP_DAYS - 1; i >= 0; i--) {
    const d = new Date(today);
    d.setDate(d.getDate() - i);
    days.push({ start: d.getTime(), seconds: 0 });
  }
  for (const s of sessions) {
    const from = Date.parse(s.joined);
    const to = s.left ? Date.parse(s.left) : now;
    for (let i = 0; i < days.length; i++) {
      const end = i + 1 < days.length ? days[i + 1].start : today + 86400000 * 2;
      const overlap = Math.min(to, end) - Math.max(from, days[i].start);
      if (overlap > 0) days[i].seconds += overlap / 1000;
    }
  }
  return days;
}

/** The shade of a day in the strip: 0 for none, then up to 4 with the hours played. */
function dayLevel(seconds) {
  if (seconds <= 0) return 0;
  if (seconds < 3600) return 1;
  if (seconds < 3 * 3600) return 2;
  if (seconds < 6 * 3600) return 3;
  return 4;
}

/** The strip of the last 30 days: which days the player was on, and how long. */
function dayStrip(sessions) {
  const days = daySeconds(sessions, Date.now());
  const played = days.filter((d) => d.seconds > 0).length;
  return h('div', { class: 'day-strip-wrap' },
    h('ol', { class: 'day-strip', 'aria-label': 'Play time on each of the last 30 days' }, days.map((d) => {
      const label = new Date(d.start).toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }) +
        ': ' + (d.seconds > 0 ? fmtDur(d.seconds) : 'not on');
      return h('li', { class: 'day level-' + dayLevel(d.seconds), title: label },
        h('span', { class: 'visually-hidden' }, label));
    })),
    h('p', { class: 'hint' }, 'On ' + played + ' of the last 30 days.'));
}

/** One session's row: the server, when the player joined and left, how long, and the name used. */
function sessionRow(s) {
  const from = Date.parse(s.joined);
  const to = s.left ? Date.parse(s.left) : Date.now();
  return h('tr', null,
    h('td', { class: 'cell-title' }, serverName(s.server)),
    h('td', null, fmtTime(s.joined)),
    h('td', null, s.left ? fmtTime(s.left) : badge('Online now', 'success')),
    h('td', null, fmtDur((to - from) / 1000)),
    h('td', null, s.name || ''));
}

/** The page of one player: their record, play time per server, the 30-day strip, sessions and chat. */
function playerPage(steamId) {
  const body = h('div', { class: 'player-page' }, skeleton());
  const sessions = [];
  let record = null;
  let more = false;

  /** Loads the first page (fresh) or the next older one. */
  async function load(fresh) {
    let url = '/api/players/' + enc(steamId);
    if (!fresh && sessions.length) url += '?before=' + enc(sessions[sessions.length - 1].joined);
    const answer = await call('GET', url);
    if (answer === undefined) {
      if (fresh) swap(body, card(null, emptyState('players', 'No such player', 'Tidewatch has not seen this player ID.',
        h('a', { class: 'btn', href: '#/players' }, 'Back to players'))));
      return;
    }
    if (fresh) record = answer;
    const page = listOf(answer.sessions);
    sessions.push(...page);
    more = page.length === SESSION_PAGE;
    draw();
  }

  /** Draws the page from what has been loaded. */
  function draw() {
    const r = record;
    const play = listOf(r.play_time);
    swap(body,
      h('div', { class: 'player-head' },
        h('a', { class: 'back-link', href: '#/players', 'data-focus': 'back' }, 'All players'),
        h('div', { class: 'title-row' }, h('h1', null, r.name || 'Unknown'), platformBadge(r),
          r.watch ? badge('Watched', 'warning') : null),
        h('p', { class: 'server-meta' }, idLabel(r.id_kind) + ' ', playerId(r), ' \u00b7 first seen ', fmtTime(r.first_seen),
          ' \u00b7 ', fmtDur(r.seconds), ' in all'),
        r.notes ? h('p', { class: 'player-notes' }, r.notes) : null),
      card('Last 30 days', dayStrip(sessions)),
      card('Play time by server', play.length
        ? table(['Server', 'Play time'], play.map((p) => h('tr', null,
          h('td', { class: 'cell-title' }, serverName(p.server)), h('td', null, fmtDur(p.seconds)))))
        : h('p', { class: 'muted section-empty' }, 'No sessions in the last 90 days.')),
      card('Sessions', sessions.length
        ? [table(['Server', 'Joined', 'Left', 'Stayed', 'Name used'], sessions.map(sessionRow)),
          more ? button('Show older sessions', () => load(false), null, { focus: 'older-sessions' }) : null]
        : emptyState('players', 'No sessions', 'Sessions are kept for 90 days.')),
      playerChat(steamId));
  }

  load(true);
  return { el: page(body) };
}

/** The player's chat lines that the event history still holds. */
function playerChat(steamId) {
  const feed = h('div', { class: 'chat-feed', role: 'log', 'aria-label': 'Chat lines' }, skeleton());
  call('GET', '/api/events?type=chat&limit=200&steam_id=' + enc(steamId)).then((list) => {
    if (list === undefined) return;
    const rows = listOf(list).slice().reverse();
    if (!rows.length) {
      swap(feed, emptyState('activity', 'No chat lines', 'Only chat still in the event history is shown.'));
      return;
    }
    swap(feed, rows.map((ev) => h('div', { class: 'chat-line' },
      h('time', { datetime: ev.time, title: fmtTime(ev.time) }, fmtTime(ev.time)), ' ',
      h('b', null, serverName(ev.server)), ': ', ev.message)));
  });
  return card('Chat', feed);
}
