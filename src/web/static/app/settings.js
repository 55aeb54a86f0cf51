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

/** Notifications, welcome message, chat filter, macros, users and API tokens. */
function settingsPage() {
  const body = h('div', { class: 'settings' }, skeleton());
  const ctx = { users: [], tokens: [] };
  ctx.store = settingsStore(() => {
    toast('Settings saved');
    draw();
  }, () => load());

  /** Fetches the users and tokens together; answers false after an error. */
  async function loadAccounts() {
    const both = await act(() => Promise.all([api('GET', '/api/users'), api('GET', '/api/tokens')]))();
    if (!both) return false;
    ctx.users = listOf(both[0]);
    ctx.tokens = listOf(both[1]);
    return true;
  }

  /** Fetches the settings, then the users and tokens, and draws. */
  async function load() {
    if ((await ctx.store.load()) && (await loadAccounts())) draw();
  }

  /** Draws the six sections from the local copy. */
  function draw() {
    swap(body, notifySection(ctx), welcomeSection(ctx), filterSection(ctx), macroSection(ctx), userSection(ctx),
      tokenSection(ctx));
  }

  ctx.save = () => ctx.store.save();
  ctx.reloadAccounts = async () => {
    await loadAccounts();
    draw();
  };
  load();
  return { el: page(pageHeader(ROUTES.settings.title, ROUTES.settings.description), body) };
}
