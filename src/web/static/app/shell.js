// Shell: routing, sidebar and drawer

/** The parts of the address fragment after "#/". */
function fragmentParts() {
  const hash = window.location.hash || '';
  const rest = hash.startsWith('#/') ? hash.slice(2) : '';
  return rest.split('/');
}

/** Decodes one part of the fragment; a malformed escape is kept as it is. */
function decodePart(part) {
  try {
    return decodeURIComponent(part || '');
  } catch (err) {
    return part || '';
  }
}

/**
 * The page makers by route: each page part sits above the shell, so the start
 * hands them over once every part is joined (registerPages).
 */
const pages = {
  overview: null,
  server: null,
  player: null,
  players: null,
  events: null,
  bans: null,
  schedules: null,
  settings: null,
};

/** Hands the shell the page makers it routes to. */
function registerPages(makers) {
  Object.assign(pages, makers);
}

/** The page the fragment picks, falling back to the overview where the role does not reach. */
function pickPage() {
  const parts = fragmentParts();
  switch (parts[0]) {
    case 's':
      return { key: 's/' + decodePart(parts[1]), make: () => pages.server(decodePart(parts[1]), parts[2] || 'players') };
    case 'players':
      if (parts[1]) return { key: 'players/' + decodePart(parts[1]), make: () => pages.player(decodePart(parts[1])) };
      return { key: 'players', make: pages.players };
    case 'events':
      return { key: 'events', make: pages.events };
    case 'bans':
      if (can('moderator')) return { key: 'bans', make: pages.bans };
      break;
    case 'schedules':
      if (can('admin')) return { key: 'schedules', make: pages.schedules };
      break;
    case 'settings':
      if (can('admin')) return { key: 'settings', make: pages.settings };
      break;
    default:
      break;
  }
  return { key: 'overview', make: pages.overview };
}

/** A server's sidebar status: Restarting, Online or Offline, and whether it is good. */
function navStatus(v) {
  if (v.restart) return { text: 'Restarting', good: false };
  return v.online ? { text: 'Online', good: true } : { text: 'Offline', good: false };
}

/** One sidebar entry. */
function navItem(key, href, iconName, label, extra) {
  const current = S.route === key;
  return h('a', {
    class: current ? 'nav-item current' : 'nav-item',
    href,
    'aria-current': current ? 'page' : null,
    'data-focus': 'nav:' + key,
    onclick: () => closeDrawer(),
  }, iconName ? icon(iconName, 18) : h('span', { class: 'nav-dot', 'aria-hidden': 'true' }),
  h('span', { class: 'nav-label' }, label), extra || null);
}

/** The server entries of the sidebar, remembering each status label. */
function navServers() {
  S.navState = new Map();
  return S.servers.map((v) => {
    const st = navStatus(v);
    const label = h('span', { class: st.good ? 'nav-status good' : 'nav-status bad' }, st.text);
    S.navState.set(v.id, label);
    return navItem('s/' + v.id, '#/s/' + enc(v.id), null, v.name || v.id, label);
  });
}

/** Refreshes the sidebar's status labels in place; redraws only the server entries when the list changed. */
function refreshNav() {
  const list = document.getElementById('nav-servers');
  if (!list) return;
  const ids = S.servers.map((v) => v.id + '\u0000' + (v.name || ''));
  const known = list.getAttribute('data-ids');
  if (known !== JSON.stringify(ids)) {
    swap(list, navServers());
    list.setAttribute('data-ids', JSON.stringify(ids));
    return;
  }
  for (const v of S.servers) {
    const label = S.navState.get(v.id);
    if (!label) continue;
    const st = navStatus(v);
    label.textContent = st.text;
    label.className = st.good ? 'nav-status good' : 'nav-status bad';
  }
}

/** The sidebar: brand, servers, manage entries and the user box. */
function sidebar() {
  const list = h('div', { id: 'nav-servers', class: 'nav-group' }, navServers());
  list.setAttribute('data-ids', JSON.stringify(S.servers.map((v) => v.id + '\u0000' + (v.name || ''))));
  const themeIcon = currentTheme() === 'dark' ? 'light' : 'dark';
  return h('aside', { id: 'sidebar', class: 'sidebar', 'aria-label': 'Main' },
    h('div', { class: 'sidebar-head' }, brand(),
      button('', () => closeDrawer(), 'ghost', { icon: 'close', ariaLabel: 'Close menu' })),
    h('nav', { class: 'nav', 'aria-label': 'Pages' },
      h('p', { class: 'nav-section' }, 'Servers'),
      navItem('overview', '#/', 'servers', 'Overview'),
      list,
      h('p', { class: 'nav-section' }, 'Manage'),
      navItem('players', '#/players', 'players', 'Players'),
      can('moderator') ? navItem('bans', '#/bans', 'bans', 'Bans') : null,
      can('admin') ? navItem('schedules', '#/schedules', 'schedules', 'Schedules') : null,
      can('admin') ? navItem('settings', '#/settings', 'settings', 'Settings') : null),
    h('div', { class: 'sidebar-fill' }),
    h('div', { class: 'userbox' },
      h('p', { class: 'userbox-name' }, S.me.name + ' (' + S.me.role + ')'),
      h('div', { class: 'userbox-actions' },
        button('Switch theme', () => {
          switchTheme();
          const b = document.querySelector('[data-focus="theme"]');
          if (b) b.replaceChildren(icon(currentTheme() === 'dark' ? 'light' : 'dark', 16), 'Switch theme');
          // The population lines take their colours from the theme when drawn.
          if (S.view && S.view.update && !dialogOpen()) S.view.update();
        }, 'ghost', { icon: themeIcon, focus: 'theme' }),
        button('Sign out', () => signOut(), 'ghost', { icon: 'out', focus: 'signout' }))));
}

/** Draws the shell around the current page. */
function render() {
  if (!S.me) return;
  const active = document.activeElement;
  const focusKey = active && active.getAttribute ? active.getAttribute('data-focus') : null;
  const page = pickPage();
  S.route = page.key;
  const main = h('main', { id: 'view', class: 'view', tabindex: '-1' });
  const menu = h('button', {
    type: 'button', class: 'btn btn-ghost menu-button', 'aria-label': 'Menu', 'aria-expanded': 'false',
    'aria-controls': 'sidebar', 'data-focus': 'menu', onclick: openDrawer,
  }, icon('menu', 22));
  const shell = h('div', { class: 'shell', id: 'shell' },
    h('a', {
      class: 'skip-link', href: '#view',
      onclick: (e) => {
        e.preventDefault();
        main.focus();
      },
    }, 'Skip to content'),
    h('header', { class: 'topbar' }, menu, brand()),
    sidebar(),
    h('div', { class: 'backdrop', onclick: () => closeDrawer() }),
    main);
  document.getElementById('app').replaceChildren(shell);
  show(page);
  if (focusKey) {
    const again = shell.querySelector('[data-focus="' + CSS.escape(focusKey) + '"]');
    if (again) again.focus();
  }
}

/** Puts the picked page into the main area and runs its update once. */
function show(picked) {
  const page = (picked || pickPage()).make();
  S.view = page;
  const main = document.getElementById('view');
  if (main) main.replaceChildren(page.el);
  if (page.update) page.update();
}

/** True while the sidebar is open as a drawer. */
function drawerIsOpen() {
  const shell = document.getElementById('shell');
  return !!shell && shell.classList.contains('drawer-open');
}

/** Opens the sidebar as a drawer and moves focus into it. */
function openDrawer() {
  const shell = document.getElementById('shell');
  if (!shell) return;
  shell.classList.add('drawer-open');
  const menu = shell.querySelector('.menu-button');
  if (menu) menu.setAttribute('aria-expanded', 'true');
  const first = shell.querySelector('#sidebar a[href], #sidebar button');
  if (first) first.focus();
}

/**
 * Closes the drawer and gives focus back to the menu button. After a press on
 * an entry the shell is drawn again, and render() carries the focus over to
 * the new menu button by its focus key.
 */
function closeDrawer() {
  const shell = document.getElementById('shell');
  if (!shell || !shell.classList.contains('drawer-open')) return;
  shell.classList.remove('drawer-open');
  const menu = shell.querySelector('.menu-button');
  if (menu) {
    menu.setAttribute('aria-expanded', 'false');
    menu.focus();
  }
}

/** Keys for the whole page: Escape closes the drawer when no dialog has it. */
function onGlobalKey(e) {
  if (dialogOpen()) return;
  if (e.key === 'Escape' && drawerIsOpen()) {
    e.preventDefault();
    closeDrawer();
  }
}
