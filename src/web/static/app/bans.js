// Bans page

/** Every ban with its reason and end, and the unban button. */
function bansPage() {
  const box = h('section', { class: 'card table-card' }, skeleton());

  /** Fetches the bans and draws them. */
  async function load() {
    const bans = await call('GET', '/api/bans');
    if (bans !== undefined) draw(listOf(bans));
  }

  /** Asks and lifts one ban on every server. */
  async function unban(b) {
    const ok = await confirmDialog({
      title: 'Unban ' + (b.name || b.steam_id) + '?',
      body: 'They can join every server again. You can ban them again later.',
      confirm: 'Unban player',
      danger: false,
    });
    if (!ok) return;
    await run(null, { action: 'unban', steam_id: b.steam_id, servers: [] });
    await load();
  }

  /** Draws the table of bans. */
  function draw(bans) {
    if (!bans.length) {
      swap(box, emptyState('bans', 'No bans', 'Banned players are listed here, with the reason and when the ban ends.'));
      return;
    }
    swap(box, table(['Player', idHeading(bans), 'Reason', 'Banned by', 'Until', actionsHeading()],
      bans.map((b) => h('tr', { 'data-steam-id': b.steam_id },
        h('td', { class: 'cell-title' }, b.name || 'Unknown'),
        idCell(b),
        h('td', null, b.reason || ''),
        h('td', null, b.by || '', h('span', { class: 'sub' }, fmtTime(b.at))),
        h('td', null, b.expires ? fmtTime(b.expires) : badge('Permanent', 'danger'),
          listOf(b.servers).length ? h('span', { class: 'sub' }, b.servers.map(serverName).join(', ')) : null),
        rowActions(button('Unban', () => unban(b), 'small', { focus: 'unban:' + b.steam_id }))))));
  }

  load();
  return {
    el: page(pageHeader(ROUTES.bans.title, ROUTES.bans.description, {
      label: 'Ban a player',
      icon: 'bans',
      onclick: async () => {
        if (await banDialog('', '', null)) setTimeout(load, 500);
      },
    }), box),
  };
}
