// Server page: the events tab, and the events page of every server

/** The event types offered in the events tab, by role. */
function eventTabTypes() {
  const types = ['join', 'leave', 'chat', 'online', 'offline', 'restart', 'ban', 'kick', 'filter', 'watch', 'schedule',
    'admin_command', 'tribe'];
  return can('moderator') ? types.concat(['audit', 'error']) : types;
}

/**
 * A filtered, paged event history with live additions: a server's events
 * tab with its id, or the history of every server (with their names) without one.
 */
function eventsTab(id) {
  const typeSelect = h('select', { 'aria-label': 'Event type' },
    h('option', { value: '' }, 'All events'), eventTabTypes().map((t) => h('option', { value: t }, t)));
  const search = h('input', { type: 'search', placeholder: 'Search events', 'aria-label': 'Search events' });
  const feed = h('div', { class: 'feed' });
  const more = h('button', { type: 'button', class: 'btn', hidden: true, onclick: () => load(false) }, 'Show older events');
  const seen = new Set();
  let filter = { type: '', q: '' };
  let oldest = 0;
  let gen = 0;

  /** Loads from the start (fresh) or the next older page. */
  async function load(fresh) {
    gen += 1;
    const g = gen;
    if (fresh) {
      filter = { type: typeSelect.value, q: search.value.trim() };
      oldest = 0;
      seen.clear();
      feed.replaceChildren();
      more.hidden = true;
    }
    let url = '/api/events?limit=100' + (id ? '&server=' + enc(id) : '');
    if (filter.type) url += '&type=' + enc(filter.type);
    if (filter.q) url += '&q=' + enc(filter.q);
    if (!fresh && oldest) url += '&before=' + oldest;
    const list = await call('GET', url);
    if (g !== gen || list === undefined) return;
    const rows = Array.isArray(list) ? list : [];
    for (const ev of rows) {
      if (seen.has(ev.id)) continue;
      seen.add(ev.id);
      feed.appendChild(eventRow(ev, !id));
    }
    if (rows.length) oldest = rows[rows.length - 1].id;
    if (fresh && !rows.length && !feed.children.length) {
      feed.appendChild(emptyState('activity', 'No events',
        filter.type || filter.q ? 'Nothing matches these filters.'
          : 'Nothing has happened on ' + (id ? 'this server' : 'your servers') + ' yet.'));
    }
    more.hidden = rows.length !== 100;
  }

  /** Loads from the start when the filters differ from those shown. */
  function refilter() {
    if (typeSelect.value === filter.type && search.value.trim() === filter.q) return;
    load(true);
  }

  typeSelect.addEventListener('change', refilter);
  search.addEventListener('change', refilter);
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      refilter();
    }
  });
  load(true);

  /** A live event goes to the top when the filters let it through. */
  function onEvent(ev) {
    if (filter.q) return;
    if (filter.type && filter.type !== ev.type) return;
    if (seen.has(ev.id)) return;
    seen.add(ev.id);
    const empty = feed.querySelector('.empty');
    if (empty) empty.remove();
    feed.prepend(eventRow(ev, !id));
  }

  return {
    el: h('section', { class: 'card' }, h('div', { class: 'toolbar filters' }, typeSelect, search), feed,
      h('div', { class: 'more-row' }, more)),
    onEvent,
  };
}

/** Every server's events, newest first: where the overview's "Show all" leads. */
function eventsPage() {
  const feed = eventsTab(null);
  return {
    el: page(pageHeader('Events', 'Everything that happened on your servers, newest first.'), feed.el),
    onEvent: feed.onEvent,
  };
}
