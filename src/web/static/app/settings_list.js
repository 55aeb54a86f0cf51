// Settings page: the shared look of its sections and the editing of its lists

/** One settings section: a card with its title, hint line and button. */
function settingsSection(title, hint, buttonLabel, onclick, content) {
  return h('section', { class: 'card settings-section' },
    h('div', { class: 'section-head' },
      h('div', null, h('h2', { class: 'card-title' }, title), h('p', { class: 'hint' }, hint)),
      button(buttonLabel, onclick, null, { focus: 'section:' + title })),
    content);
}

/** The danger confirmation of every Delete button of the settings page. */
function confirmDelete(kind, name, text) {
  return confirmDialog({ title: 'Delete ' + kind + ' ' + name + '?', body: text, confirm: 'Delete ' + kind });
}

/**
 * A settings section that lists named entries: a table with the name first,
 * then `cells(entry)` (one cell content each) under `columns`, and the row's
 * buttons from `actions(entry)`; or the `empty` line when there are none.
 */
function listSection({ title, hint, add, onAdd, entries, columns, cells, actions, empty }) {
  const content = entries.length
    ? table([...columns, actionsHeading()], entries.map((entry) => h('tr', null,
      h('td', { class: 'cell-title' }, entry.name),
      cells(entry).map((cell) => h('td', null, cell)),
      rowActions(...actions(entry)))))
    : h('p', { class: 'muted section-empty' }, empty);
  return settingsSection(title, hint, add, onAdd, content);
}

/**
 * Editing of one list of the settings document (`key`): `edit(old)` asks
 * `dialog` for the entry and puts it in place of `old` (or adds it when `old`
 * is null), `remove(entry)` deletes after the confirmation with `deleteText`;
 * both save the document.
 */
function documentList(ctx, key, kind, dialog, deleteText) {
  const doc = ctx.store.doc;
  return {
    edit: async (old) => {
      const entry = await dialog(old);
      if (!entry) return;
      const i = old ? doc[key].indexOf(old) : -1;
      if (i >= 0) doc[key][i] = entry;
      else doc[key].push(entry);
      await ctx.save();
    },
    remove: async (entry) => {
      if (!(await confirmDelete(kind, entry.name, deleteText))) return;
      doc[key] = doc[key].filter((x) => x !== entry);
      await ctx.save();
    },
  };
}
