// Settings page: the chat relay groups and the ban list for game servers

/** The relayed line's form when a group sets none. */
const RELAY_FORMAT = '[{server}] {name}: {text}';

/** The relay group form; answers the group, or null when cancelled. */
async function relayDialog(old) {
  const v = await formDialog({
    title: old ? 'Edit ' + old.name : 'Add a relay group',
    submit: old ? 'Save group' : 'Add group',
    wide: true,
    fields: [
      { name: 'name', label: 'Name', required: true, value: old ? old.name : '' },
      {
        name: 'servers', label: 'Servers', kind: 'multi', value: old ? old.servers : [],
        options: serverOptions(old ? old.servers : []),
        hint: "Each player's chat on one of these servers is shown on the others that are online.",
      },
      {
        name: 'format', label: 'Format', value: old ? old.format || '' : '', placeholder: RELAY_FORMAT,
        hint: 'Leave empty for ' + RELAY_FORMAT + '. {server} is the name of the server the line came from.',
      },
    ],
  });
  if (!v) return null;
  const group = { ...(old || {}), name: v.name, servers: v.servers };
  if (v.format) group.format = v.format;
  else delete group.format;
  return group;
}

/** The chat relay section of the settings page. */
function relaySection(ctx) {
  const list = documentList(ctx, 'chat_relay', 'relay group', relayDialog,
    'Chat of these servers is no longer shared. This cannot be undone.');
  return listSection({
    title: 'Chat relay',
    hint: 'Share player chat between the servers of a group, at most 5 lines a second per server. ' +
      'To send chat to Discord, add a notification with the chat event instead.',
    add: 'Add relay group',
    onAdd: () => list.edit(null),
    entries: ctx.store.doc.chat_relay,
    columns: ['Name', 'Servers', 'Format'],
    cells: (g) => [
      g.servers.length ? g.servers.map(serverName).join(', ') : 'No servers',
      h('span', { class: 'mono' }, g.format || RELAY_FORMAT),
    ],
    actions: (g) => [
      button('Edit', () => list.edit(g), 'small', { focus: 'edit-relay:' + g.name }),
      button('Delete', () => list.remove(g), 'small', { focus: 'delete-relay:' + g.name }),
    ],
    empty: 'No relay groups yet.',
  });
}

/** The address game servers fetch the ban list from, on the address this page was reached on. */
function banListURL(key, server) {
  return location.origin + '/banlist/' + key + (server ? '/' + server : '') + '.txt';
}

/** The ban list section: the link to paste into the game servers' settings, made and removed here. */
function banListSection(ctx) {
  const create = async () => {
    if (ctx.banListKey && !(await confirmDialog({
      title: 'Make a new ban list link?',
      body: 'Game servers using the old link stop getting the list until you give them the new one.',
      confirm: 'Make a new link',
    }))) return;
    const answer = await call('POST', '/api/banlist/key');
    if (answer === undefined) return;
    ctx.banListKey = answer.key || '';
    toast('Ban list link created');
    ctx.redraw();
  };
  const turnOff = async () => {
    if (!(await confirmDialog({
      title: 'Turn the ban list off?',
      body: 'Game servers can no longer fetch it. Tidewatch still removes banned players when it sees them.',
      confirm: 'Turn off',
    }))) return;
    if ((await call('DELETE', '/api/banlist/key')) === undefined) return;
    ctx.banListKey = '';
    toast('Ban list turned off');
    ctx.redraw();
  };
  let content;
  if (ctx.banListKey) {
    const url = banListURL(ctx.banListKey);
    content = h('div', { class: 'banlist' },
      field('Ban list link', banListInput(url)),
      h('p', { class: 'hint' }, 'Put it in each server\'s GameUserSettings.ini under [ServerSettings] as BanListURL="' + url +
        '". The address must be reachable from the game servers. It lists the bans that cover every server; ' +
        'for bans limited to some servers give each server its own link, such as ' + banListURL(ctx.banListKey, 'SERVER_ID') + '.'),
      h('div', { class: 'row-actions' }, button('Turn off', turnOff, 'small', { focus: 'banlist-off' })));
  } else {
    content = h('p', { class: 'section-value' }, 'Off');
  }
  return settingsSection('Ban list for game servers',
    'Game servers fetch the bans themselves about every 10 minutes, so bans hold even while Tidewatch is down.',
    'Create ban list link', create, content);
}

/** The read-only ban list address, selected whole when focused so that it copies at once. */
function banListInput(url) {
  const control = h('input', { type: 'text', readonly: 'true', class: 'mono', value: url });
  control.addEventListener('focus', () => control.select());
  return control;
}
