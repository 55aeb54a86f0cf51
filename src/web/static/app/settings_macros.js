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
  const list = documentList(ctx, 'macros', 'macro', macroDialog, 'The macro is removed. This cannot be undone.');
  return listSection({
    title: 'Macros',
    hint: "Named lists of console commands you can run from a server's Console tab.",
    add: 'Add macro',
    onAdd: () => list.edit(null),
    entries: ctx.store.doc.macros,
    columns: ['Name', 'Commands', 'Who may run it'],
    cells: (m) => [h('span', { class: 'mono' }, m.commands.join('; ')), m.role || 'admin'],
    actions: (m) => [
      button('Edit', () => list.edit(m), 'small', { focus: 'edit-macro:' + m.name }),
      button('Delete', () => list.remove(m), 'small', { focus: 'delete-macro:' + m.name }),
    ],
    empty: 'No macros yet.',
  });
}
