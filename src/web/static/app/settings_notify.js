// Settings page: notifications

/** The notification form; answers the entry (exactly the form's five values), or null when cancelled. */
async function notifyDialog(old) {
  const v = await formDialog({
    title: old ? 'Edit ' + old.name : 'Add a notification',
    submit: old ? 'Save notification' : 'Add notification',
    wide: true,
    fields: [
      { name: 'name', label: 'Name', required: true, value: old ? old.name : '' },
      { name: 'kind', label: 'Kind', kind: 'select', value: old ? old.kind : 'discord', options: NOTIFY_KINDS },
      {
        name: 'url', label: 'URL', required: true, value: old ? old.url : '', mono: true,
        hint: 'Anyone who has a Discord webhook URL can post to that channel, so keep it private.',
      },
      {
        name: 'events', label: 'Events', kind: 'multi', value: old ? old.events : [], options: EVENT_TYPES,
        hint: 'Leave all unticked for joins, leaves, up and down, restarts, starts, bans and errors.',
      },
      {
        name: 'servers', label: 'Servers', kind: 'multi', value: old ? old.servers : [],
        options: serverOptions(old ? old.servers : []), hint: 'Leave all unticked for every server.',
      },
    ],
  });
  if (!v) return null;
  return { name: v.name, kind: v.kind, url: v.url, events: v.events, servers: v.servers };
}

/** Sends the test message to one notification target. */
const testNotify = act(async (n) => {
  await api('POST', '/api/notify/test', { name: n.name });
  toast('Test message sent');
});

/** The notifications section of the settings page. */
function notifySection(ctx) {
  const list = documentList(ctx, 'notify', 'notification', notifyDialog,
    'No more events are sent there. This cannot be undone.');
  return listSection({
    title: 'Notifications',
    hint: 'Send events to Discord, ntfy or any webhook.',
    add: 'Add notification',
    onAdd: () => list.edit(null),
    entries: ctx.store.doc.notify,
    columns: ['Name', 'Kind', 'Events'],
    cells: (n) => [labelOf(NOTIFY_KINDS, n.kind), n.events.length ? n.events.join(', ') : 'Default events'],
    actions: (n) => [
      button('Send test', () => testNotify(n), 'small', { focus: 'test:' + n.name }),
      button('Edit', () => list.edit(n), 'small', { focus: 'edit-notify:' + n.name }),
      button('Delete', () => list.remove(n), 'small', { focus: 'delete-notify:' + n.name }),
    ],
    empty: 'No notifications yet.',
  });
}
