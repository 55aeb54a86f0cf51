// Settings page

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

/** Replaces `old` in a list by `entry`, or adds the entry when `old` is not in it. */
function replaceOrAdd(list, old, entry) {
  const i = old ? list.indexOf(old) : -1;
  if (i >= 0) list[i] = entry;
  else list.push(entry);
}

/** Notifications, welcome message, chat filter, chat relay, macros, users, API tokens and the ban list. */
function settingsPage() {
  const body = h('div', { class: 'settings' }, skeleton());
  const ctx = { users: [], tokens: [], banListKey: '' };
  ctx.store = settingsStore(() => {
    toast('Settings saved');
    draw();
  }, () => load());

  /** Fetches the users, tokens and the ban list key together; answers false after an error. */
  async function loadAccounts() {
    const all = await act(() => Promise.all([api('GET', '/api/users'), api('GET', '/api/tokens'),
      api('GET', '/api/banlist/key')]))();
    if (!all) return false;
    ctx.users = listOf(all[0]);
    ctx.tokens = listOf(all[1]);
    ctx.banListKey = (all[2] && all[2].key) || '';
    return true;
  }

  /** Fetches the settings, then the users and tokens, and draws. */
  async function load() {
    if ((await ctx.store.load()) && (await loadAccounts())) draw();
  }

  /** Draws the sections from the local copy. */
  function draw() {
    swap(body, notifySection(ctx), welcomeSection(ctx), filterSection(ctx), relaySection(ctx), macroSection(ctx),
      userSection(ctx), tokenSection(ctx), banListSection(ctx));
  }

  ctx.save = () => ctx.store.save();
  ctx.redraw = draw;
  ctx.reloadAccounts = async () => {
    await loadAccounts();
    draw();
  };
  load();
  return { el: page(pageHeader(ROUTES.settings.title, ROUTES.settings.description), body) };
}
