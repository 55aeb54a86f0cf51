// Settings page: macros

/** The macro form; answers the macro, or null when cancelled. */
async function macroDialog(old) {
  const v = await formDialog({
    title: old ? 'Edit ' + old.name : 'Add a macro',
    submit: old ? 'Save macro' : 'Add macro',
    fields: [
      { name: 'name', label: 'Name', required: true, value: old ? old.name : '' },
      {
        name: 'commands', label: 'Console commands', kind: 'lines', required: true, value: old ? old.commands : [],
        hint: 'One command per line, sent in order.',
      },
      { name: 'role', label: 'Who may run it', kind: 'select', value: old ? old.role : 'admin', options: ['moderator', 'admin'] },
    ],
  });
  if (!v) return null;
  return { ...(old || {}), name: v.name, commands: v.commands, role: v.role };
}

/** The macros section of the settings page. */
function macroSection(ctx) {
  const doc = ctx.store.doc;
  const edit = async (old) => {
    const entry = await macroDialog(old);
    if (!entry) return;
    replaceOrAdd(doc.macros, old, entry);
    await ctx.save();
  };
  const remove = async (m) => {
    if (!(await confirmDelete('macro', m.name, 'The macro is removed. This cannot be undone.'))) return;
    doc.macros = doc.macros.filter((x) => x !== m);
    await ctx.save();
  };
  const content = doc.macros.length
    ? table(['Name', 'Commands', 'Who may run it', actionsHeading()], doc.macros.map((m) => h('tr', null,
      h('td', { class: 'cell-title' }, m.name),
      h('td', null, h('span', { class: 'mono' }, m.commands.join('; '))),
      h('td', null, m.role || 'admin'),
      rowActions(
        button('Edit', () => edit(m), 'small', { focus: 'edit-macro:' + m.name }),
        button('Delete', () => remove(m), 'small', { focus: 'delete-macro:' + m.name })))))
    : h('p', { class: 'muted section-empty' }, 'No macros yet.');
  return settingsSection('Macros', "Named lists of console commands you can run from a server's Console tab.", 'Add macro',
    () => edit(null), content);
}
