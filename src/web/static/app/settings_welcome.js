// Settings page: the welcome message and the chat filter

/** The welcome message section of the settings page. */
function welcomeSection(ctx) {
  const w = ctx.store.doc.welcome;
  const edit = async () => {
    const v = await formDialog({
      title: 'Welcome message',
      fields: [
        { name: 'enabled', label: 'Send a welcome message', kind: 'checkbox', value: !!w.enabled },
        { name: 'message', label: 'Message', value: w.message || '' },
      ],
    });
    if (!v) return;
    ctx.store.doc.welcome = { ...w, enabled: v.enabled, message: v.message };
    await ctx.save();
  };
  return settingsSection('Welcome message',
    'Whispered to each player a few seconds after they join. {name}, {server} and {players} are filled in.',
    'Edit message', edit, h('p', { class: 'section-value' }, w.enabled ? w.message : 'Off'));
}

/** The chat filter in words: the number of words, the action and the strikes, or "Off". */
function describeFilter(f) {
  if (!f.enabled) return 'Off';
  const words = f.words.length;
  return words + (words === 1 ? ' word' : ' words') + ', ' + labelOf(FILTER_ACTIONS, f.action) + ' after ' + f.strikes + ' strikes';
}

/** The chat filter form; answers the new filter, or null when cancelled. */
async function filterDialog(f) {
  const v = await formDialog({
    title: 'Chat filter',
    fields: [
      { name: 'enabled', label: 'Filter chat', kind: 'checkbox', value: !!f.enabled },
      { name: 'words', label: 'Words', kind: 'lines', value: f.words, hint: 'One per line. Matches inside longer words too.' },
      { name: 'action', label: 'After the strikes', kind: 'select', value: f.action || 'warn', options: FILTER_ACTIONS },
      { name: 'strikes', label: 'Strikes before the action', kind: 'number', value: f.strikes },
      { name: 'ban_minutes', label: 'Ban length in minutes', kind: 'number', value: f.ban_minutes },
    ],
  });
  if (!v) return null;
  return {
    ...f,
    enabled: v.enabled,
    words: v.words,
    action: v.action,
    strikes: v.strikes === null ? 0 : v.strikes,
    ban_minutes: v.ban_minutes === null ? 0 : v.ban_minutes,
  };
}

/** The chat filter section of the settings page. */
function filterSection(ctx) {
  const f = ctx.store.doc.chat_filter;
  const edit = async () => {
    const next = await filterDialog(f);
    if (!next) return;
    ctx.store.doc.chat_filter = next;
    await ctx.save();
  };
  return settingsSection('Chat filter',
    'Watches player chat for the words you list. Players are warned, and after enough strikes kicked or banned.',
    'Edit filter', edit, h('p', { class: 'section-value' }, describeFilter(f)));
}
