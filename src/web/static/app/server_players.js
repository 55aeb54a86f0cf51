// Server page: the players tab

/** "just now" for a player who joined less than a minute ago, else the time online. */
function onlineFor(p) {
  if (!p.joined_at) return 'just now';
  const secs = (Date.now() - Date.parse(p.joined_at)) / 1000;
  return isNaN(secs) || secs < 60 ? 'just now' : fmtDur(secs);
}

/** The players tab: who is online now, with the moderators' buttons. */
function playersTab(id) {
  const box = h('section', { class: 'card table-card' });

  /** The buttons of one online player. */
  function playerButtons(p) {
    const name = p.name || p.steam_id;
    const sid = p.steam_id;
    return rowActions(
      button('Message', async () => {
        const f = await formDialog({
          title: 'Message ' + name, submit: 'Send message',
          fields: [{ name: 'message', label: 'Message', required: true, hint: 'Only this player sees it.' }],
        });
        if (f) await run(id, { action: 'whisper', steam_id: sid, message: f.message });
      }, 'small', { focus: 'message:' + sid }),
      button('Kick', async () => {
        const ok = await confirmDialog({
          title: 'Kick ' + name + '?',
          body: 'They are removed from the server now and can rejoin straight away.',
          confirm: 'Kick player',
        });
        if (ok) await run(id, { action: 'kick', steam_id: sid });
      }, 'small', { focus: 'kick:' + sid }),
      button('Ban', () => banDialog(sid, p.name, id), 'small', { focus: 'ban:' + sid }),
      button('Notes', async () => {
        if (await noteDialog(sid, p.name, p.notes, p.watch)) {
          await reloadServers();
          if (S.view && S.view.update && !dialogOpen()) S.view.update();
        }
      }, 'small', { focus: 'notes:' + sid }));
  }

  /** Redraws the table from the server's view. */
  function update(v) {
    const players = v.players || [];
    if (!players.length) {
      swap(box, v.online
        ? emptyState('players', 'Nobody is online', 'Players appear here as they join.')
        : emptyState('players', 'The server is offline', 'Players appear here once it is back.'));
      return;
    }
    const mod = can('moderator');
    const headings = ['Player', idHeading(players), 'Online for'];
    if (mod) headings.push(actionsHeading());
    swap(box, table(headings, players.map((p) => h('tr', { 'data-steam-id': p.steam_id },
      h('td', { class: 'cell-title' },
        h('div', { class: 'player-name' }, h('span', { class: 'name' }, p.name || 'Unknown'),
          platformBadge(p),
          p.banned ? badge('Banned', 'danger') : null,
          p.watch ? badge('Watched', 'warning') : null),
        mod && p.notes ? h('p', { class: 'player-notes' }, p.notes) : null),
      idCell(p),
      h('td', null, onlineFor(p)),
      mod ? playerButtons(p) : null))));
  }

  return { el: box, update };
}
