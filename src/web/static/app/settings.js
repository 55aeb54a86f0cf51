// Settings page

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
