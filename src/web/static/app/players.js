// Players page

/** Players shown on one page of the list. */
const PLAYERS_PER_PAGE = 50;

/** Players fetched by one request (the API's own page size); "Load more" fetches the next ones. */
const PLAYERS_PER_FETCH = 1000;

/** The columns the players list sorts by: the label, the value compared, and the first direction. */
const PLAYER_SORTS = {
  name: { label: 'Player', value: (p) => (p.name || '').toLowerCase(), first: 1 },
  last_seen: { label: 'Last seen', value: (p) => Date.parse(p.last_seen) || 0, first: -1 },
  seconds: { label: 'Play time', value: (p) => Number(p.seconds) || 0, first: -1 },
};

/** Who is online now: player id → the id of the server they are on. */
function onlineNow() {
  const where = new Map();
  for (const v of S.servers) if (v.online) for (const p of v.players || []) where.set(p.steam_id, v.id);
  return where;
}

/** The players that match the search: any part of the name or of the Steam or EOS ID, in any case. */
function matchPlayers(players, query) {
  const q = query.trim();
  if (!q) return players;
  const lower = q.toLowerCase();
  return players.filter((p) => (p.name || '').toLowerCase().includes(lower) || (p.steam_id || '').includes(lower));
}

/** The players in the chosen order; without one, in the order of the answer. */
function sortPlayers(players, sort) {
  if (!sort.key) return players;
  const value = PLAYER_SORTS[sort.key].value;
  return players.slice().sort((a, b) => {
    const x = value(a);
    const y = value(b);
    return (x < y ? -1 : x > y ? 1 : 0) * sort.dir;
  });
}

/** A column heading that sorts the list, with its state for screen readers. */
function sortHeading(key, sort, onSort) {
  const current = sort.key === key;
  const arrow = current ? (sort.dir > 0 ? ' \u2191' : ' \u2193') : ' \u2195';
  return h('th', {
    scope: 'col', 'data-label': PLAYER_SORTS[key].label,
    'aria-sort': current ? (sort.dir > 0 ? 'ascending' : 'descending') : null,
  }, h('button', { type: 'button', class: 'sort', 'data-focus': 'sort:' + key, onclick: () => onSort(key) },
    PLAYER_SORTS[key].label, h('span', { 'aria-hidden': 'true' }, arrow)));
}

/** One player's row; `online` is the id of the server they are on now, if any. */
function playerRecordRow(p, online, buttons) {
  return h('tr', { 'data-steam-id': p.steam_id, class: online ? 'is-online' : null },
    h('td', { class: 'cell-title' },
      h('div', { class: 'player-name' },
        h('a', { class: 'name', href: '#/players/' + enc(p.steam_id), 'data-focus': 'player:' + p.steam_id },
          p.name || 'Unknown'),
        platformBadge(p),
        online ? badge('Online on ' + serverName(online), 'success') : null,
        p.watch ? badge('Watched', 'warning') : null),
      p.notes ? h('p', { class: 'player-notes' }, p.notes) : null),
    idCell(p),
    h('td', null, fmtTime(p.last_seen), p.last_server ? h('span', { class: 'sub' }, serverName(p.last_server)) : null),
    h('td', null, fmtDur(p.seconds)),
    h('td', { class: 'num' }, String(p.joins || 0)),
    buttons);
}

/** The pager under the list: which players are shown, and the buttons to the pages before and after. */
function pager(pageNo, total, go) {
  const pages = Math.ceil(total / PLAYERS_PER_PAGE);
  if (pages <= 1) return null;
  const from = pageNo * PLAYERS_PER_PAGE + 1;
  const to = Math.min(total, from + PLAYERS_PER_PAGE - 1);
  return h('div', { class: 'pager' },
    h('p', { class: 'muted', 'aria-live': 'polite' }, from + '\u2013' + to + ' of ' + total),
    button('Previous', () => go(pageNo - 1), 'small', { focus: 'page-prev', disabled: pageNo === 0 }),
    button('Next', () => go(pageNo + 1), 'small', { focus: 'page-next', disabled: pageNo >= pages - 1 }));
}

/** The line under the list while older players are still to be fetched, with the button that fetches them. */
function loadMoreLine(count, onMore) {
  return h('div', { class: 'pager' },
    h('p', { class: 'muted' }, 'The ' + count + ' players seen most recently are loaded.'),
    button('Load more players', onMore, 'small', { focus: 'players-more' }));
}

/** Everyone ever seen: searchable, sortable, in pages of 50, marked when online now. */
function playersPage() {
  const search = h('input', {
    type: 'search', class: 'search', placeholder: 'Search by name or Steam ID', 'aria-label': 'Search by name or Steam ID',
  });
  const box = h('section', { class: 'card table-card' }, skeleton());
  const view = { players: null, sort: { key: null, dir: 1 }, page: 0, more: false, fetching: false };

  /** Fetches the players seen most recently (fresh) or the next older ones after those loaded, and draws them. */
  async function load(fresh) {
    if (view.fetching) return;
    const last = !fresh && view.players && view.players[view.players.length - 1];
    let url = '/api/players?limit=' + PLAYERS_PER_FETCH;
    if (last) url += '&before=' + enc(last.last_seen) + '&before_id=' + enc(last.steam_id);
    view.fetching = true;
    const list = await call('GET', url);
    view.fetching = false;
    if (list === undefined) {
      if (!view.players) box.replaceChildren();
      return;
    }
    const got = listOf(list);
    view.players = last ? view.players.concat(got) : got;
    view.more = got.length === PLAYERS_PER_FETCH;
    draw();
  }

  /** Fetches one player's record again (their notes changed) and draws the list. */
  async function reloadPlayer(steamId) {
    const answer = await call('GET', '/api/players/' + enc(steamId));
    if (answer === undefined) return;
    const record = { ...answer };
    delete record.sessions;
    delete record.play_time;
    const i = view.players.findIndex((p) => p.steam_id === steamId);
    if (i >= 0) view.players[i] = record;
    draw();
  }

  /** The buttons of one player for moderators. */
  function buttons(p) {
    return rowActions(
      button('Notes', async () => {
        if (await noteDialog(p.steam_id, p.name, p.notes, p.watch)) setTimeout(() => reloadPlayer(p.steam_id), 300);
      }, 'small', { focus: 'notes:' + p.steam_id }),
      button('Ban', () => banDialog(p.steam_id, p.name, null), 'small', { focus: 'ban:' + p.steam_id }));
  }

  /** Sorts by a column; a second press turns the order round. */
  function onSort(key) {
    view.sort = view.sort.key === key ? { key, dir: -view.sort.dir } : { key, dir: PLAYER_SORTS[key].first };
    view.page = 0;
    draw();
  }

  /** Draws the page of players that match the search. */
  function draw() {
    if (!view.players) return;
    if (!view.players.length) {
      swap(box, emptyState('players', 'No players yet', 'Players are recorded the first time they join a server.'));
      return;
    }
    const more = view.more ? loadMoreLine(view.players.length, () => load(false)) : null;
    const matches = sortPlayers(matchPlayers(view.players, search.value), view.sort);
    if (!matches.length) {
      swap(box, emptyState('players', 'No matching players', 'Try a different name or Steam ID.'), more);
      return;
    }
    const pages = Math.ceil(matches.length / PLAYERS_PER_PAGE);
    view.page = Math.min(view.page, pages - 1);
    const shown = matches.slice(view.page * PLAYERS_PER_PAGE, (view.page + 1) * PLAYERS_PER_PAGE);
    const mod = can('moderator');
    const online = onlineNow();
    const headings = [sortHeading('name', view.sort, onSort), idHeading(shown), sortHeading('last_seen', view.sort, onSort),
      sortHeading('seconds', view.sort, onSort), 'Joins'];
    if (mod) headings.push(actionsHeading());
    swap(box, table(headings, shown.map((p) => playerRecordRow(p, online.get(p.steam_id), mod ? buttons(p) : null))),
      pager(view.page, matches.length, (n) => {
        view.page = n;
        draw();
      }), more);
  }

  search.addEventListener('input', () => {
    view.page = 0;
    draw();
  });
  load(true);
  return {
    el: page(pageHeader(ROUTES.players.title, ROUTES.players.description), h('div', { class: 'toolbar' }, search), box),
    update: draw,
  };
}
