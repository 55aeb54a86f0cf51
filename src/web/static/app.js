'use strict';

// Tidewatch dashboard: one page, built entirely from elements by this script.
// Sections: state and roles, storage and theme, the toolkit (elements, icons,
// calls, toasts, formatters, widgets, dialogs), the shell (sign-in, boot, live
// data, sidebar, routing, drawer), the server pages (shared action runner and
// dialogs, overview, server page and its tabs) and the management pages
// (players, bans, schedules, settings).

// ---------------------------------------------------------------------------
// State and roles

/** Application state: who is signed in, the fleet, the live links and the page shown. */
const S = {
  me: null,
  servers: [],
  stream: null,
  timer: null,
  view: null,
  route: '',
  navState: new Map(),
};

/** Rank of each role; anything else ranks 0. */
const RANK = { viewer: 1, moderator: 2, admin: 3 };

/** The management pages with their titles and descriptions. */
const ROUTES = {
  players: {
    title: 'Players',
    description: 'Everyone who has joined any of your servers.',
  },
  bans: {
    title: 'Bans',
    description:
      'Bans are kept by Tidewatch and sent to every server. A banned player who shows up anywhere is removed again.',
  },
  schedules: {
    title: 'Schedules',
    description: 'Jobs that run on a timer, such as saving the world or restarting at a quiet hour.',
  },
  settings: {
    title: 'Settings',
    description: 'Notifications, welcome message, chat filter, macros, users and API tokens.',
  },
};

/** The text of the error thrown when the session has ended. */
const SIGNED_OUT = 'Your session ended. Sign in again to continue.';

/** Local storage keys. */
const THEME_KEY = 'theme';
const HISTORY_KEY = 'tidewatch.history';

/** Live data timing and list sizes. */
const POLL_MS = 4000;
const SAMPLES_MS = 60000;
const FEED_ROWS = 40;
const HISTORY_SIZE = 100;

/** True when somebody is signed in whose role ranks at least as high as `role`. */
function can(role) {
  return !!S.me && (RANK[S.me.role] || 0) >= (RANK[role] || 0);
}

// ---------------------------------------------------------------------------
// Storage and theme

/** Reads a local storage entry; null when storage is off or the key is missing. */
function storeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (err) {
    return null;
  }
}

/** Writes a local storage entry; does nothing when storage is off. */
function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (err) {
    // Storage switched off or full: the setting lasts for this page only.
  }
}

/** Applies the theme the person picked earlier, if any. */
function applyStoredTheme() {
  const theme = storeGet(THEME_KEY);
  if (theme === 'light' || theme === 'dark') document.documentElement.setAttribute('data-theme', theme);
}

/** The theme in force: the one picked, else the system's preference. */
function currentTheme() {
  const set = document.documentElement.getAttribute('data-theme');
  if (set === 'light' || set === 'dark') return set;
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

/** Switches between the light and dark theme and remembers the choice. */
function switchTheme() {
  const next = currentTheme() === 'dark' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', next);
  storeSet(THEME_KEY, next);
}

// ---------------------------------------------------------------------------
// Toolkit: elements

/** Appends kids to an element: flattened, null and false skipped, non-elements as text. */
function addKids(el, kids) {
  for (const kid of kids) {
    if (kid === null || kid === undefined || kid === false) continue;
    if (Array.isArray(kid)) addKids(el, kid);
    else if (kid instanceof Node) el.appendChild(kid);
    else el.appendChild(document.createTextNode(String(kid)));
  }
}

/** Builds one element with its properties and children. */
function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  let value;
  for (const [key, v] of Object.entries(props || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (key.startsWith('on')) el.addEventListener(key.slice(2), v);
    else if (key === 'class') el.className = v;
    else if (key === 'checked') el.checked = true;
    else if (key === 'value') value = v;
    else el.setAttribute(key, v === true ? '' : String(v));
  }
  addKids(el, kids);
  if (value !== undefined) el.value = value;
  return el;
}

/** Flattens kids into nodes, the way h() adds them. */
function nodes(...kids) {
  const frag = document.createDocumentFragment();
  addKids(frag, kids);
  return frag;
}

/**
 * Replaces a container's children. When focus was on an element inside it
 * that carries data-focus, the new element with the same key gets focus back,
 * so redraws by the poll do not throw keyboard users out.
 */
function swap(container, ...kids) {
  const active = document.activeElement;
  const key = active && container.contains(active) ? active.getAttribute('data-focus') : null;
  container.replaceChildren(nodes(kids));
  if (key) {
    const again = container.querySelector('[data-focus="' + CSS.escape(key) + '"]');
    if (again) again.focus();
  }
}

/** The text with its first character in upper case. */
function cap(text) {
  const s = String(text || '');
  if (!s) return '';
  const first = String.fromCodePoint(s.codePointAt(0));
  return first.toUpperCase() + s.slice(first.length);
}

/** Short for encodeURIComponent, used in every address with an id or name. */
function enc(text) {
  return encodeURIComponent(text);
}

// ---------------------------------------------------------------------------
// Toolkit: icons

/** Line drawings on a 24-unit square: each is a list of [tag, attributes]. */
const ICONS = {
  fin: [
    ['path', { d: 'M5 15.5C7 10 10.5 5.5 17 4c-1.6 3.4-2 7.2-.8 11.5' }],
    ['path', { d: 'M2.5 19.5c1.6 0 2.6-1.3 4.4-1.3s2.8 1.3 4.6 1.3 2.8-1.3 4.6-1.3 2.9 1.3 5.4 1.3' }],
  ],
  servers: [
    ['rect', { x: 3.5, y: 4, width: 17, height: 7, rx: 2 }],
    ['rect', { x: 3.5, y: 13, width: 17, height: 7, rx: 2 }],
    ['path', { d: 'M7.5 7.5h.01M7.5 16.5h.01M11 7.5h5.5M11 16.5h5.5' }],
  ],
  players: [
    ['circle', { cx: 9, cy: 8, r: 3.5 }],
    ['path', { d: 'M2.5 20c0-3.6 2.9-6.5 6.5-6.5s6.5 2.9 6.5 6.5' }],
    ['path', { d: 'M15.5 4.7a3.5 3.5 0 0 1 0 6.6M18 14.2c2.1.9 3.5 3 3.5 5.8' }],
  ],
  bans: [
    ['circle', { cx: 12, cy: 12, r: 8.5 }],
    ['path', { d: 'M6 6l12 12' }],
  ],
  schedules: [
    ['circle', { cx: 12, cy: 12, r: 8.5 }],
    ['path', { d: 'M12 7.5V12l3 2' }],
  ],
  settings: [
    ['path', { d: 'M4 7h9M17 7h3M4 17h3M11 17h9' }],
    ['circle', { cx: 15, cy: 7, r: 2 }],
    ['circle', { cx: 9, cy: 17, r: 2 }],
  ],
  activity: [['path', { d: 'M3 12h4l3-7.5 4 15 3-7.5h4' }]],
  out: [
    ['path', { d: 'M14 4h4.5A1.5 1.5 0 0 1 20 5.5v13a1.5 1.5 0 0 1-1.5 1.5H14' }],
    ['path', { d: 'M10 8l-4 4 4 4M6 12h10' }],
  ],
  menu: [['path', { d: 'M4 6.5h16M4 12h16M4 17.5h16' }]],
  close: [['path', { d: 'M6 6l12 12M18 6L6 18' }]],
  add: [['path', { d: 'M12 5v14M5 12h14' }]],
  check: [['path', { d: 'M5 12.5l4.5 4.5L19 7' }]],
  light: [
    ['circle', { cx: 12, cy: 12, r: 4 }],
    ['path', { d: 'M12 2.5v2M12 19.5v2M4.6 4.6 6 6M18 18l1.4 1.4M2.5 12h2M19.5 12h2M4.6 19.4 6 18M18 6l1.4-1.4' }],
  ],
  dark: [['path', { d: 'M19.5 14.5A7.5 7.5 0 0 1 9.5 4.5a7.5 7.5 0 1 0 10 10z' }]],
  alert: [
    ['path', { d: 'M10.3 4.2 2.8 17.5A2 2 0 0 0 4.5 20.5h15a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z' }],
    ['path', { d: 'M12 9.5v4M12 17h.01' }],
  ],
};

const SVG_NS = 'http://www.w3.org/2000/svg';

/** One icon at 16, 18 (default) or 22 pixels, hidden from screen readers. */
function icon(name, size) {
  const px = String(size || 18);
  const svg = document.createElementNS(SVG_NS, 'svg');
  const attrs = {
    viewBox: '0 0 24 24', width: px, height: px, fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.75', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    'aria-hidden': 'true', focusable: 'false', class: 'icon',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  for (const [tag, shape] of ICONS[name] || []) {
    const part = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(shape)) part.setAttribute(k, String(v));
    svg.appendChild(part);
  }
  return svg;
}

/** The fin mark and the word "Tidewatch". */
function brand() {
  return h('span', { class: 'brand' }, icon('fin', 22), h('span', { class: 'brand-word' }, 'Tidewatch'));
}

// ---------------------------------------------------------------------------
// Toolkit: calls to the system

/** Error thrown by api(); `signedOut` marks the session-ended case. */
class ApiError extends Error {
  constructor(message, status, signedOut) {
    super(message);
    this.status = status;
    this.signedOut = !!signedOut;
  }
}

/** True for the session-ended error, which is never shown as a toast. */
function isSignedOut(err) {
  return !!(err && err.signedOut);
}

/** Sends one request to the system and answers the parsed JSON. */
async function api(method, url, body) {
  const init = { method, credentials: 'same-origin', headers: { 'X-Tidewatch': '1' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(url, init);
  let data;
  try {
    data = await res.json();
  } catch (err) {
    data = {};
  }
  if (data === null || data === undefined) data = {};
  if (res.status === 401 && url !== '/api/login' && url !== '/api/me') {
    if (S.me) {
      S.me = null;
      boot();
    }
    throw new ApiError(SIGNED_OUT, 401, true);
  }
  if (!res.ok) throw new ApiError(cap((data && data.error) || res.statusText), res.status, false);
  return data;
}

/** Wraps an operation so that its error becomes an error toast. */
function act(fn) {
  return async (...args) => {
    try {
      return await fn(...args);
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      return undefined;
    }
  };
}

/** Fetches the server list again and refreshes the sidebar; errors are ignored. */
async function reloadServers() {
  try {
    const list = await api('GET', '/api/servers');
    if (Array.isArray(list)) S.servers = list;
    refreshNav();
  } catch (err) {
    // The next poll tries again; a 401 has already been handled by api().
  }
}

/** The server view with this id from the current list, or undefined. */
function findServer(id) {
  return S.servers.find((v) => v.id === id);
}

/** A server's name from the current list, or its id when the list has no such server. */
function serverName(id) {
  const v = findServer(id);
  return v ? v.name || v.id : id;
}

// ---------------------------------------------------------------------------
// Toolkit: toasts

/** Shows a short message at the bottom right; `bad` makes it an error. */
function toast(message, bad) {
  let box = document.getElementById('toasts');
  if (!box) {
    box = h('div', { id: 'toasts', class: 'toasts', 'aria-live': 'polite' });
    document.body.appendChild(box);
  }
  const t = h('div', { class: bad ? 'toast toast-bad' : 'toast', role: bad ? 'alert' : 'status' },
    bad ? icon('alert', 16) : icon('check', 16), h('span', { class: 'toast-text' }, message));
  box.appendChild(t);
  setTimeout(() => t.remove(), bad ? 7000 : 3000);
}

/** Removes every toast, for example after a successful sign-in. */
function clearToasts() {
  const box = document.getElementById('toasts');
  if (box) box.replaceChildren();
}

// ---------------------------------------------------------------------------
// Toolkit: formatters

/** Two digits with a leading zero. */
function pad2(n) {
  return String(n).padStart(2, '0');
}

/** Local time of day as HH:MM:SS. */
function clock(time) {
  const d = new Date(time);
  if (isNaN(d.getTime())) return '';
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

/** Local date and time with the short month name. */
function fmtTime(time) {
  const d = new Date(time);
  if (isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, {
    month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit',
  });
}

/** A length of time in words: 2 d 5 h, 3 h 12 min, 7 min or 42 s. */
function fmtDur(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s >= 86400) return Math.floor(s / 86400) + ' d ' + Math.floor((s % 86400) / 3600) + ' h';
  if (s >= 3600) return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
  if (s >= 60) return Math.floor(s / 60) + ' min';
  return s + ' s';
}

/** The time passed since then, in words; empty without a time. */
function since(time) {
  if (!time) return '';
  const t = Date.parse(time);
  if (isNaN(t)) return '';
  return fmtDur((Date.now() - t) / 1000);
}

/** Seconds from now until then (negative when past). */
function secondsUntil(time) {
  return (Date.parse(time) - Date.now()) / 1000;
}

// ---------------------------------------------------------------------------
// Toolkit: widgets

let uid = 0;

/** A fresh id for linking labels, hints and controls. */
function nextId(prefix) {
  uid += 1;
  return prefix + '-' + uid;
}

/**
 * A label holding its text, the control and an optional hint line. The
 * control is named by the text alone and described by the hint, so that a
 * screen reader does not read the hint as part of the name.
 */
function field(label, control, hint) {
  const labelId = nextId('label');
  if (!control.hasAttribute('aria-label') && !control.hasAttribute('aria-labelledby')) {
    control.setAttribute('aria-labelledby', labelId);
  }
  let hintEl = null;
  if (hint) {
    const id = nextId('hint');
    hintEl = h('span', { class: 'hint', id }, hint);
    control.setAttribute('aria-describedby', id);
  }
  return h('label', { class: 'field' }, h('span', { class: 'field-label', id: labelId }, label), control, hintEl);
}

/** A checkbox with its label; the box itself is at `.input`. */
function chk(label, ticked) {
  const input = h('input', { type: 'checkbox', checked: !!ticked });
  const el = h('label', { class: 'check' }, input, h('span', null, label));
  el.input = input;
  return el;
}

/** A pill-shaped label that always carries text; tone success, warning, danger or accent. */
function badge(text, tone) {
  return h('span', { class: tone ? 'badge badge-' + tone : 'badge' }, text);
}

/** A centred note for an empty list, with an optional action button. */
function emptyState(iconName, title, text, action) {
  return h('div', { class: 'empty' },
    iconName ? h('span', { class: 'empty-icon' }, icon(iconName, 22)) : null,
    h('p', { class: 'empty-title' }, title),
    text ? h('p', { class: 'empty-text' }, text) : null,
    action || null);
}

/** A loading card: five grey bars, marked busy. */
function skeleton() {
  return h('div', { class: 'skeleton', 'aria-busy': 'true' },
    h('span', { class: 'visually-hidden' }, 'Loading'),
    ['w60', 'w100', 'w90', 'w100', 'w75'].map((w) => h('span', { class: 'bar ' + w, 'aria-hidden': 'true' })));
}

/** A card with an optional title. */
function card(title, ...kids) {
  return h('section', { class: 'card' }, title ? h('h2', { class: 'card-title' }, title) : null, kids);
}

/** A button; `variant` primary, danger, ghost or plain; `opts.icon` and `opts.focus` optional. */
function button(label, onclick, variant, opts) {
  const o = opts || {};
  return h('button', {
    type: 'button',
    class: 'btn' + (variant ? ' btn-' + variant : ''),
    onclick,
    'data-focus': o.focus || null,
    'aria-label': o.ariaLabel || null,
  }, o.icon ? icon(o.icon, 16) : null, label);
}

/** A page heading with its description line and an optional primary button. */
function pageHeader(title, description, primary) {
  return h('header', { class: 'page-header' },
    h('div', { class: 'page-heading' },
      h('h1', null, title),
      description ? h('p', { class: 'page-description' }, description) : null),
    primary ? button(primary.label, primary.onclick, 'primary', { icon: primary.icon || 'add' }) : null);
}

/** The Steam ID in monospace, linked to the player's public profile in a new tab. */
function steamLink(id) {
  return h('a', {
    class: 'mono',
    href: 'https://steamcommunity.com/profiles/' + enc(id),
    target: '_blank',
    rel: 'noopener noreferrer',
    referrerpolicy: 'no-referrer',
  }, id);
}

/** A table with its headings and rows of cells. */
function table(headings, rows) {
  return h('div', { class: 'table-wrap' },
    h('table', { class: 'table' },
      h('thead', null, h('tr', null, headings.map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', null, rows)));
}

/** A row of buttons at the end of a table row. */
function rowActions(...buttons) {
  return h('td', { class: 'cell-actions' }, h('div', { class: 'row-actions' }, buttons));
}

/** A notice strip in a tone (danger or warning). */
function notice(tone, ...kids) {
  return h('div', { class: 'notice notice-' + tone, role: 'status' }, icon('alert', 18), h('p', null, kids));
}

// ---------------------------------------------------------------------------
// Toolkit: dialogs

/** Open dialogs, the topmost last. */
const dialogs = [];
let dialogCount = 0;

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
  'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The visible focusable elements inside an element, in order. */
function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

/** True while a dialog is open. */
function dialogOpen() {
  return dialogs.length > 0;
}

/**
 * Shows a dialog over a dimmed shade and answers its close operation.
 * Options: wide, sticky (a press on the shade does not close it), onClose.
 */
function modal(title, body, options) {
  const opts = options || {};
  dialogCount += 1;
  const titleId = 'dialog-title-' + dialogCount;
  const opener = document.activeElement;
  const box = h('div', {
    class: opts.wide ? 'dialog dialog-wide' : 'dialog',
    role: 'dialog',
    'aria-modal': 'true',
    'aria-labelledby': titleId,
    tabindex: '-1',
  }, h('h2', { class: 'dialog-title', id: titleId }, title), h('div', { class: 'dialog-body' }, body));
  const shade = h('div', { class: 'shade' }, box);
  let open = true;
  const entry = { box, close };

  /** Removes the dialog and gives focus back to where it was. */
  function close() {
    if (!open) return;
    open = false;
    shade.remove();
    const i = dialogs.indexOf(entry);
    if (i >= 0) dialogs.splice(i, 1);
    if (opts.onClose) opts.onClose();
    if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
      opener.focus();
    }
  }

  shade.addEventListener('mousedown', (e) => {
    if (e.target !== shade) return;
    // The press must not move focus: it goes back to the opener on closing.
    e.preventDefault();
    if (!opts.sticky) close();
  });
  document.body.appendChild(shade);
  dialogs.push(entry);
  const firstInput = Array.from(box.querySelectorAll('input, select, textarea'))
    .find((el) => !el.disabled && el.type !== 'hidden' && el.getClientRects().length > 0);
  (firstInput || focusables(box)[0] || box).focus();
  return close;
}

/** Keeps Tab and Shift+Tab inside the topmost dialog. */
function trapTab(e, box) {
  const items = focusables(box);
  if (!items.length) {
    e.preventDefault();
    box.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (!box.contains(active)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (e.shiftKey && (active === first || active === box)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

/** Keys for the whole page: the topmost dialog first, then the drawer. */
function onGlobalKey(e) {
  const top = dialogs[dialogs.length - 1];
  if (top) {
    if (e.key === 'Escape') {
      e.preventDefault();
      top.close();
    } else if (e.key === 'Tab') {
      trapTab(e, top.box);
    }
    return;
  }
  if (e.key === 'Escape' && drawerIsOpen()) {
    e.preventDefault();
    closeDrawer();
  }
}

/** Asks a yes-or-no question; resolves true only when the confirm button is pressed. */
function confirmDialog({ title, body, confirm = 'Confirm', cancel = 'Cancel', danger = true }) {
  return new Promise((resolve) => {
    let answer = false;
    const close = modal(title, [
      body ? h('p', { class: 'dialog-text' }, body) : null,
      h('div', { class: 'dialog-actions' },
        button(cancel, () => close()),
        button(confirm, () => {
          answer = true;
          close();
        }, danger ? 'danger' : 'primary')),
    ], { onClose: () => resolve(answer) });
  });
}

/** The value or label of a select or multi option given as text or as {value, label}. */
function optValue(o) {
  return typeof o === 'object' && o !== null ? String(o.value) : String(o);
}
function optLabel(o) {
  return typeof o === 'object' && o !== null ? String(o.label) : String(o);
}

/** Builds the control of one form field; answers {el, read, focusEl, mark}. */
function formControl(f) {
  const kind = f.kind || 'text';
  const label = f.label || '';
  const required = f.required ? 'true' : null;
  if (kind === 'note') {
    return { el: h('p', { class: 'dialog-text form-note' }, label), read: null };
  }
  if (kind === 'checkbox') {
    const box = chk(label, !!f.value);
    let hintEl = null;
    if (f.hint) {
      const id = nextId('hint');
      hintEl = h('span', { class: 'hint', id }, f.hint);
      box.input.setAttribute('aria-describedby', id);
    }
    return {
      el: h('div', { class: 'field field-check' }, box, hintEl),
      read: () => box.input.checked,
      focusEl: box.input,
      mark: () => box.input.setAttribute('aria-invalid', 'true'),
    };
  }
  if (kind === 'multi') {
    const picked = new Set((f.value || []).map(String));
    const boxes = (f.options || []).map((o) => {
      const c = chk(optLabel(o), picked.has(optValue(o)));
      c.input.value = optValue(o);
      return c;
    });
    const set = h('fieldset', { class: 'field multi' },
      h('legend', { class: 'field-label' }, label),
      h('div', { class: 'multi-options' }, boxes),
      f.hint ? h('span', { class: 'hint' }, f.hint) : null);
    return {
      el: set,
      read: () => boxes.filter((c) => c.input.checked).map((c) => c.input.value),
      focusEl: boxes.length ? boxes[0].input : set,
      mark: () => set.classList.add('invalid'),
    };
  }
  let control;
  let read;
  if (kind === 'select') {
    const options = f.options || [];
    const values = options.map(optValue);
    const chosen = f.value !== undefined && f.value !== null && values.includes(String(f.value))
      ? String(f.value) : null;
    control = h('select', { name: f.name, 'aria-required': required, value: chosen },
      options.map((o) => h('option', { value: optValue(o) }, optLabel(o))));
    read = () => control.value;
  } else if (kind === 'textarea' || kind === 'lines') {
    const text = Array.isArray(f.value) ? f.value.join('\n') : (f.value ?? '');
    control = h('textarea', {
      name: f.name, rows: 5, placeholder: f.placeholder || null, 'aria-required': required, value: String(text),
    });
    read = kind === 'lines'
      ? () => control.value.split('\n').map((s) => s.trim()).filter((s) => s !== '')
      : () => control.value.trim();
  } else if (kind === 'number') {
    control = h('input', {
      type: 'number', step: 'any', name: f.name, placeholder: f.placeholder || null, 'aria-required': required,
      value: f.value === null || f.value === undefined ? '' : String(f.value),
    });
    read = () => (control.value === '' ? null : Number(control.value));
  } else {
    control = h('input', {
      type: kind === 'password' ? 'password' : 'text',
      name: f.name,
      autocomplete: kind === 'password' ? 'new-password' : 'off',
      placeholder: f.placeholder || null,
      'aria-required': required,
      readonly: f.readonly || null,
      class: f.mono ? 'mono' : null,
      value: f.value === null || f.value === undefined ? '' : String(f.value),
    });
    if (f.readonly) control.addEventListener('focus', () => control.select());
    read = () => control.value.trim();
  }
  return {
    el: field(label, control, f.hint),
    read,
    focusEl: control,
    mark: () => control.setAttribute('aria-invalid', 'true'),
  };
}

/** True for a value that a required field may not have. */
function isEmptyValue(v) {
  return v === '' || v === null || v === undefined || (Array.isArray(v) && v.length === 0);
}

/** Shows a form; resolves with the field values by name, or null when cancelled. */
function formDialog({ title, intro, fields, submit = 'Save', wide }) {
  return new Promise((resolve) => {
    let result = null;
    const controls = (fields || []).map((f) => ({ f, ...formControl(f) }));
    const error = h('p', { class: 'form-error', role: 'alert' });

    /** Checks the required fields in order and closes with the values. */
    function trySubmit() {
      const values = {};
      for (const c of controls) if (c.read) values[c.f.name] = c.read();
      for (const c of controls) {
        if (c.focusEl) c.focusEl.removeAttribute('aria-invalid');
        if (c.el.classList) c.el.classList.remove('invalid');
      }
      for (const c of controls) {
        if (c.read && c.f.required && isEmptyValue(values[c.f.name])) {
          error.textContent = c.f.label + ' is required.';
          c.mark();
          c.focusEl.focus();
          return;
        }
      }
      result = values;
      close();
    }

    const form = h('form', {
      class: 'form',
      novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        trySubmit();
      },
    },
    intro ? h('p', { class: 'dialog-text' }, intro) : null,
    controls.map((c) => c.el),
    error,
    h('div', { class: 'dialog-actions' },
      button('Cancel', () => close()),
      h('button', { type: 'submit', class: 'btn btn-primary' }, submit)));
    const close = modal(title, form, { wide, sticky: true, onClose: () => resolve(result) });
  });
}

// ---------------------------------------------------------------------------
// Shell: sign-in

/** The sign-in screen: brand, user name, password and the button. */
function showSignIn() {
  S.view = null;
  const user = h('input', { name: 'username', autocomplete: 'username', autocapitalize: 'none', spellcheck: 'false' });
  const pass = h('input', { name: 'password', type: 'password', autocomplete: 'current-password' });
  const form = h('form', {
    class: 'signin-card',
    novalidate: true,
    onsubmit: (e) => {
      e.preventDefault();
      signIn(user.value, pass.value);
    },
  },
  brand(),
  h('h1', null, 'Sign in'),
  field('Username', user),
  field('Password', pass),
  h('button', { type: 'submit', class: 'btn btn-primary btn-block' }, 'Sign in'));
  document.getElementById('app').replaceChildren(h('main', { class: 'signin' }, form));
  user.focus();
}

/** Sends the sign-in; on success starts again signed in, else shows the system's message. */
async function signIn(username, password) {
  try {
    await api('POST', '/api/login', { username, password });
  } catch (err) {
    toast(err.message, true);
    return;
  }
  clearToasts();
  boot();
}

/** Signs out and starts again. */
async function signOut() {
  try {
    await api('POST', '/api/logout');
  } catch (err) {
    // Signed out either way: a failed sign-out leaves nothing to keep.
  }
  S.me = null;
  boot();
}

// ---------------------------------------------------------------------------
// Shell: boot and live data

let bootGen = 0;
let polling = false;

/** Stops the poll and the event stream and forgets the page. */
function stopLive() {
  if (S.timer) clearInterval(S.timer);
  S.timer = null;
  if (S.stream) S.stream.close();
  S.stream = null;
  S.view = null;
}

/** Starts the application: the sign-in screen, or the shell with its live data. */
async function boot() {
  bootGen += 1;
  const gen = bootGen;
  stopLive();
  let me;
  try {
    me = await api('GET', '/api/me');
  } catch (err) {
    if (gen !== bootGen) return;
    S.me = null;
    showSignIn();
    return;
  }
  if (gen !== bootGen) return;
  S.me = me;
  let list = [];
  try {
    list = await api('GET', '/api/servers');
  } catch (err) {
    list = [];
  }
  if (gen !== bootGen) return;
  S.servers = Array.isArray(list) ? list : [];
  openStream();
  S.timer = setInterval(poll, POLL_MS);
  render();
}

/** Opens the event stream; each message goes to the current page's onEvent. */
function openStream() {
  const stream = new EventSource('/api/stream');
  stream.onmessage = (msg) => {
    let ev;
    try {
      ev = JSON.parse(msg.data);
    } catch (err) {
      return;
    }
    if (!ev || typeof ev !== 'object') return;
    if (S.view && S.view.onEvent) S.view.onEvent(ev);
  };
  stream.onerror = () => {
    // The browser reconnects by itself after a drop. When it gives up (an
    // answer that is not a stream, such as a 401), check the session now.
    if (stream.readyState === EventSource.CLOSED && S.stream === stream) reloadServers();
  };
  S.stream = stream;
}

/** One poll: the server list, the sidebar labels and the page, unless hidden or under a dialog. */
async function poll() {
  if (!S.me || document.hidden || polling) return;
  polling = true;
  try {
    const list = await api('GET', '/api/servers');
    if (!S.me || !Array.isArray(list)) return;
    S.servers = list;
    refreshNav();
    // A stream the browser gave up on (a refused answer) is opened again
    // once the session is known to be good.
    if (S.stream && S.stream.readyState === EventSource.CLOSED) {
      S.stream.close();
      openStream();
    }
    if (!dialogOpen() && S.view && S.view.update) S.view.update();
  } catch (err) {
    // Ignored: the next poll tries again; a 401 has already been handled.
  } finally {
    polling = false;
  }
}

// ---------------------------------------------------------------------------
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

/** The page the fragment picks, falling back to the overview where the role does not reach. */
function pickPage() {
  const parts = fragmentParts();
  switch (parts[0]) {
    case 's':
      return { key: 's/' + decodePart(parts[1]), make: () => serverPage(decodePart(parts[1]), parts[2] || 'players') };
    case 'players':
      return { key: 'players', make: playersPage };
    case 'bans':
      if (can('moderator')) return { key: 'bans', make: bansPage };
      break;
    case 'schedules':
      if (can('admin')) return { key: 'schedules', make: schedulesPage };
      break;
    case 'settings':
      if (can('admin')) return { key: 'settings', make: settingsPage };
      break;
    default:
      break;
  }
  return { key: 'overview', make: overview };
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

// ---------------------------------------------------------------------------
// Server pages: the action runner, shared dialogs, event rows and the population line

/** The success message of each action. */
const DONE = {
  save: 'World saved',
  broadcast: 'Broadcast sent',
  say: 'Message sent',
  whisper: 'Message sent',
  kick: 'Player kicked',
  ban: 'Player banned',
  unban: 'Player unbanned',
  allow: 'Player allowed to join',
  disallow: 'Player no longer allowed to join',
  destroy_wild_dinos: 'Wild creatures removed',
  set_time: 'Time of day set',
  motd: 'Message of the day set',
  restart: 'Restart scheduled',
  stop: 'Shutdown scheduled',
  cancel_restart: 'Countdown cancelled',
  start: 'Start command run',
};

/** The badge tone of each event type; others are neutral. */
const TONE = {
  join: 'success', online: 'success', start: 'success',
  offline: 'danger', ban: 'danger', kick: 'danger', error: 'danger',
  restart: 'warning', filter: 'warning', watch: 'warning', schedule: 'warning',
  unban: 'accent', chat: 'accent',
};

/**
 * Runs an action on one server (with an id) or on the servers the body names
 * (without one); shows the outcome and answers the results, or null after an error.
 */
async function run(server, body, quiet) {
  let results;
  try {
    const url = server ? '/api/servers/' + enc(server) + '/action' : '/api/actions';
    results = await api('POST', url, body);
  } catch (err) {
    if (!isSignedOut(err)) toast(err.message, true);
    return null;
  }
  if (!Array.isArray(results)) results = [];
  const failed = results.filter((r) => !r.ok);
  if (failed.length) {
    toast(failed.map((r) => serverName(r.server) + ': ' + cap(r.error)).join('\n'), true);
  } else if (!quiet) {
    if (body.action === 'exec' && results.length === 1 && results[0].output) {
      toast(results[0].output);
    } else {
      const done = DONE[body.action] || 'Done';
      toast(results.length > 1 ? done + ' on ' + results.length + ' servers' : done);
    }
  }
  await reloadServers();
  if (S.view && S.view.update) S.view.update();
  return results;
}

/** The ban form; answers true when a ban was sent, false when cancelled. */
async function banDialog(steamID, name, server) {
  const v = await formDialog({
    title: name ? 'Ban ' + name : 'Ban a player',
    submit: 'Ban player',
    fields: [
      {
        name: 'steam_id', label: 'Steam ID', required: true, value: steamID || '', mono: true,
        hint: "The 17-digit number from the player's Steam profile.",
      },
      { name: 'reason', label: 'Reason' },
      {
        name: 'minutes', label: 'Length', kind: 'select', value: '0',
        options: [
          { value: '60', label: '1 hour' },
          { value: '1440', label: '1 day' },
          { value: '10080', label: '7 days' },
          { value: '43200', label: '30 days' },
          { value: '0', label: 'Permanent' },
        ],
      },
      {
        name: 'all', label: 'Ban on every server', kind: 'checkbox', value: true,
        hint: 'Recommended when your servers form a cluster, so the player cannot move to another map.',
      },
    ],
  });
  if (!v) return false;
  const body = { action: 'ban', steam_id: v.steam_id, player: name || '', reason: v.reason, minutes: Number(v.minutes) };
  if (!v.all && server) {
    body.servers = [server];
    await run(server, body);
  } else {
    body.servers = [];
    await run(null, body);
  }
  return true;
}

/** The notes form of a player; answers true when the notes were saved. */
async function noteDialog(steamID, name, notes, watch) {
  const v = await formDialog({
    title: 'Notes on ' + (name || steamID),
    fields: [
      { name: 'notes', label: 'Notes', kind: 'textarea', value: notes || '', hint: 'Only moderators and admins can see these.' },
      { name: 'watch', label: 'Alert me when this player joins', kind: 'checkbox', value: !!watch },
    ],
  });
  if (!v) return false;
  try {
    await api('PUT', '/api/players/' + enc(steamID), { notes: v.notes, watch: v.watch });
  } catch (err) {
    if (!isSignedOut(err)) toast(err.message, true);
    return false;
  }
  toast('Notes saved');
  return true;
}

/** The server's name in muted text and a separator, in front of an event's text. */
function serverLabel(id) {
  return [h('span', { class: 'muted' }, serverName(id)), ' \u00b7 '];
}

/** An event's text: the chat sender in bold, or the actor, then the message. */
function eventText(ev) {
  if (ev.type === 'chat') return [h('b', null, ev.actor || 'SERVER'), ': ', ev.message];
  return [ev.actor ? ev.actor + ': ' : null, ev.message];
}

/** One row of an event feed. */
function eventRow(ev, withServer) {
  return h('div', { class: 'event' },
    h('time', { datetime: ev.time, title: fmtTime(ev.time) }, clock(ev.time)),
    badge(ev.type, TONE[ev.type]),
    h('span', { class: 'event-text' }, withServer && ev.server ? serverLabel(ev.server) : null, eventText(ev)));
}

/** The computed colour of a custom property, as the canvas needs it. */
function cssColor(name) {
  const probe = h('span', { class: 'visually-hidden' });
  probe.style.color = 'var(' + name + ')';
  document.body.appendChild(probe);
  const color = getComputedStyle(probe).color;
  probe.remove();
  return color;
}

/** Draws the 24-hour population line of a server on its canvas. */
function spark(canvas, samples) {
  const width = canvas.clientWidth;
  if (!width) return;
  const height = 48;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const list = Array.isArray(samples) ? samples : [];
  const t0 = Date.now() / 1000 - 86400;
  const x = (t) => ((t - t0) / 86400) * width;
  let top = 4;
  for (const s of list) top = Math.max(top, s.n || 0);
  const y = (n) => height - 3 - (n / top) * (height - 6);

  ctx.fillStyle = cssColor('--border');
  ctx.fillRect(0, height - 1, width, 1);

  ctx.fillStyle = cssColor('--danger');
  const markWidth = Math.max(2, width / 1440);
  for (const s of list) if (!s.up) ctx.fillRect(x(s.t), height - 4, markWidth, 4);

  ctx.strokeStyle = cssColor('--accent-text');
  ctx.lineWidth = 1.6;
  ctx.lineJoin = 'round';
  ctx.beginPath();
  let pen = false;
  for (const s of list) {
    if (!s.up) {
      pen = false;
      continue;
    }
    if (pen) ctx.lineTo(x(s.t), y(s.n || 0));
    else ctx.moveTo(x(s.t), y(s.n || 0));
    pen = true;
  }
  ctx.stroke();
}

/** A server's status badge: planned shutdown or restart, online, stopped or offline. */
function statusBadge(v) {
  if (v.restart) return badge(v.restart.stop ? 'Shutting down soon' : 'Restarting soon', 'warning');
  if (v.online) return badge('Online', 'success');
  return badge(v.held ? 'Stopped' : 'Offline', 'danger');
}

/** The tone of a server's state, for its card. */
function statusTone(v) {
  if (v.restart) return 'warning';
  return v.online ? 'success' : 'danger';
}

/** A server's summary line: its last error when offline, its numbers when online. */
function summary(v) {
  if (!v.online) return v.last_error ? cap(v.last_error) : 'Waiting for a response.';
  const info = v.info || null;
  const count = (v.players || []).length;
  const parts = [count + (info && info.max_players ? ' of ' + info.max_players : '') + ' players'];
  if (info && info.map) parts.push(info.map);
  if (info && info.version) parts.push('version ' + info.version);
  if (v.since) parts.push('up ' + since(v.since));
  return parts.join(' \u00b7 ');
}

/** The form to add a server or change one. */
async function serverDialog(existing) {
  const ex = existing || null;
  const v = await formDialog({
    title: ex ? 'Edit ' + ex.name : 'Add a server',
    submit: ex ? 'Save server' : 'Add server',
    wide: true,
    fields: [
      { name: 'name', label: 'Name', required: true, value: ex ? ex.name : '' },
      {
        name: 'host', label: 'Host or IP address', required: true, value: ex ? ex.host : '',
        hint: 'Where Tidewatch can reach the server. Keep RCON off the public internet.',
      },
      { name: 'rcon_port', label: 'RCON port', kind: 'number', required: true, value: ex ? ex.rcon_port : 27020 },
      {
        name: 'password', label: 'RCON password', kind: 'password', required: !ex,
        hint: ex ? 'Leave empty to keep the current password.' : null,
      },
      {
        name: 'query_port', label: 'Query port', kind: 'number', value: ex ? ex.query_port : 27015,
        hint: 'UDP, usually 27015. Gives the map, version and player limit. Use 0 to turn it off.',
      },
      {
        name: 'start_command', label: 'Start command',
        hint: ex && ex.can_start
          ? 'Leave empty to keep the current command.'
          : 'Optional. Runs on this machine to start the server after a restart or crash.',
      },
      {
        name: 'auto_start', label: 'Start it automatically when it has been down for a while', kind: 'checkbox',
        value: ex ? !!ex.auto_start : false,
      },
    ],
  });
  if (!v) return;
  const body = {
    ...v,
    rcon_port: v.rcon_port ? v.rcon_port : 27020,
    query_port: v.query_port === null ? 0 : v.query_port,
  };
  // The list never carries the stored command, so an edit left empty names
  // none and the server keeps the one it has.
  if (ex && !body.start_command) delete body.start_command;
  try {
    if (ex) await api('PUT', '/api/servers/' + enc(ex.id), body);
    else await api('POST', '/api/servers', body);
  } catch (err) {
    if (!isSignedOut(err)) toast(err.message, true);
    return;
  }
  toast(ex ? 'Server saved' : 'Server added');
  await reloadServers();
  render();
}

/** The broadcast form; sends to one server, or to all without an id. */
async function broadcastDialog(server, title) {
  const v = await formDialog({
    title,
    submit: 'Send broadcast',
    fields: [{ name: 'message', label: 'Message', required: true, hint: "Shown in the middle of every player's screen." }],
  });
  if (!v) return;
  if (server) await run(server, { action: 'broadcast', message: v.message });
  else await run(null, { action: 'broadcast', message: v.message, servers: [] });
}

/** The countdown form of a restart or a shutdown. */
async function restartDialog(id, stop) {
  const v = await formDialog({
    title: stop ? 'Stop the server' : 'Restart the server',
    submit: 'Start countdown',
    fields: [
      {
        name: 'minutes', label: 'Countdown in minutes', kind: 'number', value: 5, required: true,
        hint: 'Players get warnings along the way, and the world is saved first. Use 0 to go now.',
      },
      { name: 'reason', label: 'Reason', hint: 'Shown to players. Optional.' },
    ],
  });
  if (!v) return;
  await run(id, { action: stop ? 'stop' : 'restart', minutes: v.minutes, reason: v.reason });
}

// ---------------------------------------------------------------------------
// Overview

/** The query of the overview's activity feed: everything but chat. */
const ACTIVITY_QUERY = '/api/events?limit=40&type=join,leave,online,offline,restart,start,ban,unban,kick,filter,watch,schedule,audit,error';

/** One server's card: name, status, summary, population line and footer. */
function serverCard(v, canvas) {
  const name = v.name || v.id;
  const foot = [];
  if (v.online) foot.push('RCON ' + v.rtt_ms + ' ms');
  if (v.peak) foot.push('peak ' + v.peak + ' players');
  return h('article', { class: 'card server-card tone-' + statusTone(v), 'data-server': v.id },
    h('div', { class: 'server-card-head' },
      h('a', { class: 'server-card-name', href: '#/s/' + enc(v.id), 'data-focus': 'card:' + v.id }, name),
      statusBadge(v)),
    h('p', { class: 'server-card-summary' }, summary(v)),
    canvas,
    h('p', { class: 'server-card-foot' }, foot.join(' \u00b7 ')));
}

/** The overview: every server's card and the recent activity. */
function overview() {
  const grid = h('div', { class: 'server-grid' });
  const feed = h('div', { class: 'feed' });
  const samples = new Map();
  let canvases = new Map();
  let fetchedAt = 0;
  let loaded = false;
  const early = [];
  const seen = new Set();

  const tools = can('moderator')
    ? h('div', { class: 'toolbar' },
      button('Broadcast to all servers', () => broadcastDialog(null, 'Broadcast to all servers'), null, { focus: 'broadcast-all' }),
      button('Save all worlds', () => run(null, { action: 'save', servers: [] }), null, { focus: 'save-all' }))
    : null;

  const el = h('div', { class: 'page' },
    pageHeader('Servers', 'Every server Tidewatch watches, and what is happening on it.',
      can('admin') ? { label: 'Add server', onclick: () => serverDialog(null) } : null),
    tools,
    grid,
    h('section', { class: 'card' },
      h('h2', { class: 'card-title' }, icon('activity', 18), 'Recent activity'),
      feed));

  /** Puts one event at the top of the feed, keeping at most 40 rows. */
  function addRow(ev) {
    if (ev.id !== undefined && seen.has(ev.id)) return;
    if (ev.id !== undefined) seen.add(ev.id);
    const empty = feed.querySelector('.empty');
    if (empty) empty.remove();
    feed.prepend(eventRow(ev, true));
    while (feed.children.length > FEED_ROWS) feed.lastChild.remove();
  }

  api('GET', ACTIVITY_QUERY).then((list) => {
    const rows = Array.isArray(list) ? list : [];
    for (const ev of rows.slice(0, FEED_ROWS)) {
      seen.add(ev.id);
      feed.appendChild(eventRow(ev, true));
    }
    if (!rows.length && !early.length) {
      feed.appendChild(emptyState('activity', 'No activity yet', 'Joins, leaves, restarts and actions appear here as they happen.'));
    }
  }).catch(() => {
    // A failure leaves the feed empty; live events still arrive.
  }).finally(() => {
    loaded = true;
    for (const ev of early.splice(0)) addRow(ev);
  });

  /** Draws every card's line with the samples known so far. */
  function drawLines() {
    for (const [id, canvas] of canvases) if (canvas.isConnected) spark(canvas, samples.get(id) || []);
  }

  /** Fetches every server's samples, at most once a minute. */
  function fetchSamples() {
    if (Date.now() - fetchedAt <= SAMPLES_MS) return;
    fetchedAt = Date.now();
    for (const v of S.servers) {
      api('GET', '/api/servers/' + enc(v.id) + '/samples').then((list) => {
        samples.set(v.id, Array.isArray(list) ? list : []);
        const canvas = canvases.get(v.id);
        if (canvas && canvas.isConnected) spark(canvas, samples.get(v.id));
      }).catch(() => {});
    }
  }

  /** Rebuilds the cards from the current server list. */
  function update() {
    canvases = new Map();
    if (!S.servers.length) {
      grid.classList.add('is-empty');
      swap(grid, emptyState('servers', 'No servers yet', 'Add a server with its RCON address and password to start watching it.',
        can('admin') ? button('Add server', () => serverDialog(null), 'primary', { icon: 'add', focus: 'add-empty' }) : null));
    } else {
      grid.classList.remove('is-empty');
      swap(grid, S.servers.map((v) => {
        const canvas = h('canvas', {
          class: 'spark', role: 'img', height: 48,
          'aria-label': 'Players on ' + (v.name || v.id) + ' over the last 24 hours',
        });
        canvases.set(v.id, canvas);
        return serverCard(v, canvas);
      }));
    }
    requestAnimationFrame(drawLines);
    fetchSamples();
  }

  /** Every event but chat goes to the top of the feed. */
  function onEvent(ev) {
    if (ev.type === 'chat') return;
    if (!loaded) early.push(ev);
    else addRow(ev);
  }

  return { el, update, onEvent };
}

// ---------------------------------------------------------------------------
// Server page

/** The tabs of a server page with the least role that shows each. */
const SERVER_TABS = [
  { key: 'players', label: 'Players', role: 'viewer' },
  { key: 'chat', label: 'Chat', role: 'viewer' },
  { key: 'console', label: 'Console', role: 'admin' },
  { key: 'events', label: 'Events', role: 'viewer' },
];

/** What a server page shows when no server has the id. */
function serverNotFound() {
  return [
    pageHeader('Server not found'),
    card(null, emptyState('servers', 'No such server', 'It may have been removed.',
      h('a', { class: 'btn', href: '#/' }, 'Back to servers'))),
  ];
}

/** The head of a server page: back link, name and status, address and summary, Broadcast. */
function serverHead(v) {
  const name = v.name || v.id;
  return h('div', { class: 'server-head' },
    h('a', { class: 'back-link', href: '#/', 'data-focus': 'back' }, 'All servers'),
    h('div', { class: 'server-title' },
      h('div', { class: 'server-title-text' },
        h('div', { class: 'title-row' }, h('h1', null, name), statusBadge(v)),
        h('p', { class: 'server-meta' }, h('span', { class: 'mono' }, v.host + ':' + v.rcon_port),
          v.online ? ' \u00b7 ' + summary(v) : null)),
      can('moderator')
        ? button('Broadcast', () => broadcastDialog(v.id, 'Broadcast to ' + name), 'primary', { focus: 'broadcast' })
        : null));
}

/** The notices under the head: offline, and a planned shutdown or restart. */
function serverNotices(v) {
  const out = [];
  if (!v.online) {
    let text = v.held ? 'Stopped from Tidewatch.' : 'Not responding.';
    if (v.last_error) text += ' ' + cap(v.last_error) + '.';
    if (v.offline_since) text += ' Down for ' + since(v.offline_since) + '.';
    out.push(notice('danger', text));
  }
  if (v.restart) {
    const p = v.restart;
    let text = (p.stop ? 'Shutdown' : 'Restart') + ' at ' + clock(p.at) + ', in ' + fmtDur(secondsUntil(p.at)) +
      '. Started by ' + p.by + '.';
    if (p.reason) text += ' Reason: ' + p.reason;
    out.push(notice('warning', text));
  }
  return out;
}

/** What the toolbar depends on; it is redrawn only when this changes. */
function toolbarKey(v) {
  return JSON.stringify([v.name, !!v.restart, v.restart ? !!v.restart.stop : false, !!v.can_start, !!v.online]);
}

/** The toolbar of a server page, by role. */
function serverTools(id) {
  const v = findServer(id);
  const name = v.name || v.id;
  const items = [];
  if (can('moderator')) items.push(button('Save world', () => run(id, { action: 'save' }), null, { focus: 'save' }));
  if (can('admin')) {
    if (v.restart) {
      items.push(button('Cancel ' + (v.restart.stop ? 'shutdown' : 'restart'), () => run(id, { action: 'cancel_restart' }),
        null, { focus: 'cancel-restart' }));
    } else {
      items.push(button('Restart', () => restartDialog(id, false), null, { focus: 'restart' }));
      items.push(button('Stop', () => restartDialog(id, true), null, { focus: 'stop' }));
    }
    if (v.can_start && !v.online) items.push(button('Start', () => run(id, { action: 'start' }), null, { focus: 'start' }));
    items.push(button('Set time', async () => {
      const f = await formDialog({
        title: 'Set time of day', submit: 'Set time',
        fields: [{ name: 'time', label: 'Time', required: true, value: '12:00', hint: 'Hours and minutes, such as 06:30.' }],
      });
      if (f) await run(id, { action: 'set_time', time: f.time });
    }, null, { focus: 'set-time' }));
    items.push(button('Message of the day', async () => {
      const f = await formDialog({
        title: 'Message of the day', submit: 'Set message',
        fields: [{ name: 'message', label: 'Message', required: true, hint: 'Players see it when they join.' }],
      });
      if (f) await run(id, { action: 'motd', message: f.message });
    }, null, { focus: 'motd' }));
    items.push(button('Remove wild creatures', async () => {
      const ok = await confirmDialog({
        title: 'Remove wild creatures on ' + name + '?',
        body: 'Every wild creature on the map is removed and respawns over time. Tamed creatures are not affected. This cannot be undone.',
        confirm: 'Remove wild creatures',
      });
      if (ok) await run(id, { action: 'destroy_wild_dinos' });
    }, 'danger-soft', { focus: 'dinos' }));
    items.push(button('Edit server', () => serverDialog(findServer(id) || v), null, { focus: 'edit-server' }));
    items.push(button('Remove server', async () => {
      const ok = await confirmDialog({
        title: 'Remove ' + name + '?',
        body: 'Tidewatch stops watching and managing this server, and turns off schedules that only target it. The server itself is not touched, and you can add it again.',
        confirm: 'Remove server',
      });
      if (!ok) return;
      try {
        await api('DELETE', '/api/servers/' + enc(id));
      } catch (err) {
        if (!isSignedOut(err)) toast(err.message, true);
        return;
      }
      toast('Server removed');
      await reloadServers();
      window.location.hash = '#/';
    }, 'danger-soft', { focus: 'remove-server' }));
  }
  return items;
}

/** The page of one server with its head, notices, toolbar and tabs. */
function serverPage(id, tab) {
  if (!findServer(id)) return { el: h('div', { class: 'page' }, serverNotFound()) };
  const tabs = SERVER_TABS.filter((t) => can(t.role));
  const current = tabs.some((t) => t.key === tab) ? tab : 'players';
  let body;
  if (current === 'chat') body = chatTab(id);
  else if (current === 'console') body = consoleTab(id);
  else if (current === 'events') body = eventsTab(id);
  else body = playersTab(id);

  const head = h('div');
  const notices = h('div', { class: 'notices' });
  const tools = h('div', { class: 'toolbar' });
  const tabBar = h('nav', { class: 'tabs', 'aria-label': 'Server sections' },
    tabs.map((t) => h('a', {
      class: t.key === current ? 'tab current' : 'tab',
      href: '#/s/' + enc(id) + '/' + t.key,
      'aria-current': t.key === current ? 'page' : null,
    }, t.label)));
  const el = h('div', { class: 'page server-page' }, head, notices, tools, tabBar, h('div', { class: 'tab-body' }, body.el));
  let toolKey = null;
  let gone = false;

  /** Redraws the head, notices and toolbar, then the tab. */
  function update() {
    const v = findServer(id);
    if (!v) {
      if (!gone) swap(el, serverNotFound());
      gone = true;
      return;
    }
    if (gone) return;
    swap(head, serverHead(v));
    swap(notices, serverNotices(v));
    const key = toolbarKey(v);
    if (key !== toolKey) {
      toolKey = key;
      swap(tools, serverTools(id));
    }
    if (body.update) body.update(v);
  }

  /** Passes on the events of this server only. */
  function onEvent(ev) {
    if (ev.server === id && body.onEvent && !gone) body.onEvent(ev);
  }

  return { el, update, onEvent };
}

/** "just now" for a player who joined less than a minute ago, else the time online. */
function onlineFor(p) {
  if (!p.joined_at) return 'just now';
  const secs = (Date.now() - Date.parse(p.joined_at)) / 1000;
  return isNaN(secs) || secs < 60 ? 'just now' : fmtDur(secs);
}

/** The players tab: who is online now, with the moderators' buttons. */
function playersTab(id) {
  const box = h('section', { class: 'card table-card' });

  /** The buttons of one online player. */
  function playerButtons(p) {
    const name = p.name || p.steam_id;
    const sid = p.steam_id;
    return rowActions(
      button('Message', async () => {
        const f = await formDialog({
          title: 'Message ' + name, submit: 'Send message',
          fields: [{ name: 'message', label: 'Message', required: true, hint: 'Only this player sees it.' }],
        });
        if (f) await run(id, { action: 'whisper', steam_id: sid, message: f.message });
      }, 'small', { focus: 'message:' + sid }),
      button('Kick', async () => {
        const ok = await confirmDialog({
          title: 'Kick ' + name + '?',
          body: 'They are removed from the server now and can rejoin straight away.',
          confirm: 'Kick player',
        });
        if (ok) await run(id, { action: 'kick', steam_id: sid });
      }, 'small', { focus: 'kick:' + sid }),
      button('Ban', () => banDialog(sid, p.name, id), 'small', { focus: 'ban:' + sid }),
      button('Notes', async () => {
        if (await noteDialog(sid, p.name, p.notes, p.watch)) {
          await reloadServers();
          if (S.view && S.view.update && !dialogOpen()) S.view.update();
        }
      }, 'small', { focus: 'notes:' + sid }));
  }

  /** Redraws the table from the server's view. */
  function update(v) {
    const players = v.players || [];
    if (!players.length) {
      swap(box, v.online
        ? emptyState('players', 'Nobody is online', 'Players appear here as they join.')
        : emptyState('players', 'The server is offline', 'Players appear here once it is back.'));
      return;
    }
    const mod = can('moderator');
    const headings = ['Player', 'Steam ID', 'Online for'];
    if (mod) headings.push(h('span', { class: 'visually-hidden' }, 'Actions'));
    swap(box, table(headings, players.map((p) => h('tr', { 'data-steam-id': p.steam_id },
      h('td', null,
        h('div', { class: 'player-name' }, h('span', { class: 'name' }, p.name || 'Unknown'),
          p.banned ? badge('Banned', 'danger') : null,
          p.watch ? badge('Watched', 'warning') : null),
        mod && p.notes ? h('p', { class: 'player-notes' }, p.notes) : null),
      h('td', null, steamLink(p.steam_id)),
      h('td', null, onlineFor(p)),
      mod ? playerButtons(p) : null))));
  }

  return { el: box, update };
}

/** One line of the chat feed. */
function chatLine(ev) {
  return h('div', { class: 'chat-line' },
    h('time', { datetime: ev.time, title: fmtTime(ev.time) }, clock(ev.time)), ' ',
    h('b', null, ev.actor || 'SERVER'),
    ev.detail ? h('span', { class: 'muted' }, ' (' + ev.detail + ')') : null,
    ': ', ev.message);
}

/** The chat tab: the chat so far, new lines as they arrive, and the send row. */
function chatTab(id) {
  const feed = h('div', { class: 'chat-feed', role: 'log', 'aria-label': 'Chat', tabindex: '0' });
  const seen = new Set();
  const early = [];
  let loaded = false;

  /** Adds a line at the bottom; follows it only when the reader was near the bottom. */
  function append(ev) {
    if (ev.id !== undefined && seen.has(ev.id)) return;
    if (ev.id !== undefined) seen.add(ev.id);
    const atBottom = feed.scrollHeight - feed.scrollTop - feed.clientHeight <= 60;
    const empty = feed.querySelector('.empty');
    if (empty) empty.remove();
    feed.appendChild(chatLine(ev));
    if (atBottom) feed.scrollTop = feed.scrollHeight;
  }

  api('GET', '/api/events?server=' + enc(id) + '&type=chat&limit=200').then((list) => {
    const rows = (Array.isArray(list) ? list : []).slice().reverse();
    for (const ev of rows) {
      seen.add(ev.id);
      feed.appendChild(chatLine(ev));
    }
    if (!rows.length && !early.length) {
      feed.appendChild(emptyState('activity', 'No chat yet', 'Player chat appears here while the server is online.'));
    }
  }).catch((err) => {
    if (!isSignedOut(err)) toast(err.message, true);
  }).finally(() => {
    loaded = true;
    for (const ev of early.splice(0)) append(ev);
    feed.scrollTop = feed.scrollHeight;
  });

  let sendRow = null;
  if (can('moderator')) {
    const input = h('input', {
      type: 'text', maxlength: 300, placeholder: 'Message to everyone', 'aria-label': 'Message to everyone', autocomplete: 'off',
    });
    /** Sends the text quietly; clears the box when every server took it. */
    const send = async (action) => {
      const text = input.value.trim();
      if (!text) return;
      const results = await run(id, { action, message: text }, true);
      if (results && results.every((r) => r.ok)) {
        input.value = '';
        toast(DONE[action]);
      }
    };
    sendRow = h('form', {
      class: 'send-row',
      onsubmit: (e) => {
        e.preventDefault();
        send('say');
      },
    }, input, h('button', { type: 'submit', class: 'btn btn-primary' }, 'Send as SERVER'), button('Broadcast', () => send('broadcast')));
  }

  /** Chat events of this server go to the bottom. */
  function onEvent(ev) {
    if (ev.type !== 'chat') return;
    if (!loaded) early.push(ev);
    else append(ev);
  }

  return { el: h('section', { class: 'card chat-card' }, feed, sendRow), onEvent };
}

/** The console history from local storage: a list of texts. */
function loadHistory() {
  try {
    const list = JSON.parse(storeGet(HISTORY_KEY) || '[]');
    return Array.isArray(list) ? list.filter((s) => typeof s === 'string') : [];
  } catch (err) {
    return [];
  }
}

/** The console tab: commands, their replies, the history and the macros. */
function consoleTab(id) {
  const out = h('div', { class: 'console-out mono', role: 'log', 'aria-live': 'polite', 'aria-label': 'Console output', tabindex: '0' });
  const listId = nextId('commands');
  const input = h('input', {
    type: 'text', class: 'mono', list: listId, placeholder: 'ListPlayers', autocomplete: 'off',
    spellcheck: 'false', 'aria-label': 'Console command',
  });
  const reference = h('datalist', { id: listId }, ((S.me && S.me.reference) || []).map((c) => h('option', { value: c })));
  let hist = loadHistory();
  let pos = hist.length;

  /** Prints one line; kind cmd (the accent colour) or bad (the danger colour). */
  function print(text, kind) {
    out.appendChild(h('div', { class: kind ? 'console-line console-' + kind : 'console-line' }, text));
    out.scrollTop = out.scrollHeight;
  }

  /** Prints each result: its output, "(no reply)", or its error. */
  function printResults(results) {
    for (const r of Array.isArray(results) ? results : []) {
      if (r.ok) print(r.output ? r.output : '(no reply)');
      else print(cap(r.error), 'bad');
    }
  }

  /** Runs the typed command and keeps it in the history. */
  async function exec() {
    const cmd = input.value.trim();
    if (!cmd) return;
    hist = loadHistory();
    if (hist[hist.length - 1] !== cmd) hist.push(cmd);
    hist = hist.slice(-HISTORY_SIZE);
    storeSet(HISTORY_KEY, JSON.stringify(hist));
    pos = hist.length;
    input.value = '';
    print('> ' + cmd, 'cmd');
    try {
      printResults(await api('POST', '/api/servers/' + enc(id) + '/action', { action: 'exec', command: cmd }));
    } catch (err) {
      print(err.message, 'bad');
    }
  }

  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (pos > 0) {
        pos -= 1;
        input.value = hist[pos];
      }
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (pos < hist.length) {
        pos += 1;
        input.value = pos === hist.length ? '' : hist[pos];
      }
    }
  });

  const macros = (S.me && S.me.macros) || [];
  let macroSelect = null;
  if (macros.length) {
    macroSelect = h('select', {
      'aria-label': 'Run a macro',
      onchange: async () => {
        const name = macroSelect.value;
        if (!name) return;
        macroSelect.value = '';
        print('> macro ' + name, 'cmd');
        try {
          printResults(await api('POST', '/api/servers/' + enc(id) + '/macro', { name }));
        } catch (err) {
          print(err.message, 'bad');
        }
      },
    }, h('option', { value: '' }, 'Run a macro'), macros.map((m) => h('option', { value: m.name }, m.name)));
  }

  const form = h('form', {
    class: 'console-row',
    onsubmit: (e) => {
      e.preventDefault();
      exec();
    },
  }, input, reference, h('button', { type: 'submit', class: 'btn btn-primary' }, 'Run command'), macroSelect);

  return {
    el: h('section', { class: 'card console-card' }, out, form,
      h('p', { class: 'hint' }, "Commands go straight to the server's console and are recorded in the event log.")),
  };
}

/** The event types offered in the events tab, by role. */
function eventTabTypes() {
  const types = ['join', 'leave', 'chat', 'online', 'offline', 'restart', 'ban', 'kick', 'filter', 'watch', 'schedule'];
  return can('moderator') ? types.concat(['audit', 'error']) : types;
}

/** The events tab: a filtered, paged history of this server with live additions. */
function eventsTab(id) {
  const typeSelect = h('select', { 'aria-label': 'Event type' },
    h('option', { value: '' }, 'All events'), eventTabTypes().map((t) => h('option', { value: t }, t)));
  const search = h('input', { type: 'search', placeholder: 'Search events', 'aria-label': 'Search events' });
  const feed = h('div', { class: 'feed' });
  const more = h('button', { type: 'button', class: 'btn', hidden: true, onclick: () => load(false) }, 'Show older events');
  const seen = new Set();
  let filter = { type: '', q: '' };
  let oldest = 0;
  let gen = 0;

  /** Loads from the start (fresh) or the next older page. */
  async function load(fresh) {
    gen += 1;
    const g = gen;
    if (fresh) {
      filter = { type: typeSelect.value, q: search.value.trim() };
      oldest = 0;
      seen.clear();
      feed.replaceChildren();
      more.hidden = true;
    }
    let url = '/api/events?server=' + enc(id) + '&limit=100';
    if (filter.type) url += '&type=' + enc(filter.type);
    if (filter.q) url += '&q=' + enc(filter.q);
    if (!fresh && oldest) url += '&before=' + oldest;
    let list;
    try {
      list = await api('GET', url);
    } catch (err) {
      if (g === gen && !isSignedOut(err)) toast(err.message, true);
      return;
    }
    if (g !== gen) return;
    const rows = Array.isArray(list) ? list : [];
    for (const ev of rows) {
      if (seen.has(ev.id)) continue;
      seen.add(ev.id);
      feed.appendChild(eventRow(ev, false));
    }
    if (rows.length) oldest = rows[rows.length - 1].id;
    if (fresh && !rows.length && !feed.children.length) {
      feed.appendChild(emptyState('activity', 'No events',
        filter.type || filter.q ? 'Nothing matches these filters.' : 'Nothing has happened on this server yet.'));
    }
    more.hidden = rows.length !== 100;
  }

  /** Loads from the start when the filters differ from those shown. */
  function refilter() {
    if (typeSelect.value === filter.type && search.value.trim() === filter.q) return;
    load(true);
  }

  typeSelect.addEventListener('change', refilter);
  search.addEventListener('change', refilter);
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      refilter();
    }
  });
  load(true);

  /** A live event goes to the top when the filters let it through. */
  function onEvent(ev) {
    if (filter.q) return;
    if (filter.type && filter.type !== ev.type) return;
    if (seen.has(ev.id)) return;
    seen.add(ev.id);
    const empty = feed.querySelector('.empty');
    if (empty) empty.remove();
    feed.prepend(eventRow(ev, false));
  }

  return {
    el: h('section', { class: 'card' }, h('div', { class: 'toolbar filters' }, typeSelect, search), feed,
      h('div', { class: 'more-row' }, more)),
    onEvent,
  };
}

// ---------------------------------------------------------------------------
// Management pages: shared parts

/** The job actions offered in the job form, with their labels. */
const ACTIONS = [
  { action: 'save', label: 'Save the world' },
  { action: 'broadcast', label: 'Broadcast a message' },
  { action: 'restart', label: 'Restart with warnings' },
  { action: 'command', label: 'Run a console command' },
  { action: 'destroy_wild_dinos', label: 'Remove wild creatures' },
  { action: 'motd', label: 'Set the message of the day' },
];

/** Weekdays as jobs name them. */
const DAYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];

/** The event types offered for a notification. */
const EVENT_TYPES = ['join', 'leave', 'online', 'offline', 'restart', 'start', 'ban', 'unban', 'kick', 'filter',
  'watch', 'schedule', 'error', 'audit', 'chat'];

/** Notification kinds and chat filter measures with their labels. */
const NOTIFY_KINDS = [
  { value: 'discord', label: 'Discord webhook' },
  { value: 'ntfy', label: 'ntfy topic URL' },
  { value: 'json', label: 'Generic webhook (JSON)' },
];
const FILTER_ACTIONS = [
  { value: 'warn', label: 'Only warn' },
  { value: 'kick', label: 'Kick' },
  { value: 'ban', label: 'Temporary ban' },
];
const ROLES = ['viewer', 'moderator', 'admin'];

/** The label of a value in a list of {value, label}, or the value itself. */
function labelOf(list, value) {
  const found = list.find((o) => o.value === value);
  return found ? found.label : value;
}

/** A list, or an empty one for anything that is not. */
function listOf(v) {
  return Array.isArray(v) ? v : [];
}

/** The settings document with every list present, so the pages need no null tests. */
function normalizeSettings(doc) {
  const d = doc && typeof doc === 'object' ? doc : {};
  const filter = d.chat_filter && typeof d.chat_filter === 'object' ? d.chat_filter : {};
  return {
    jobs: listOf(d.jobs).map((j) => ({ ...j, servers: listOf(j.servers), at: listOf(j.at), days: listOf(j.days) })),
    macros: listOf(d.macros).map((m) => ({ ...m, commands: listOf(m.commands) })),
    notify: listOf(d.notify).map((n) => ({ ...n, events: listOf(n.events), servers: listOf(n.servers) })),
    welcome: d.welcome && typeof d.welcome === 'object' ? d.welcome : { enabled: false, message: '' },
    chat_filter: { ...filter, words: listOf(filter.words) },
  };
}

/** The servers as multi options, with any other ids the record names kept as options too. */
function serverOptions(named) {
  const opts = S.servers.map((v) => ({ value: v.id, label: v.name || v.id }));
  for (const id of listOf(named)) if (!opts.some((o) => o.value === id)) opts.push({ value: id, label: id });
  return opts;
}

/** A page's root element. */
function page(...kids) {
  return h('div', { class: 'page' }, kids);
}

// ---------------------------------------------------------------------------
// Players page

/** Everyone ever seen, searchable, with notes and bans for moderators. */
function playersPage() {
  const search = h('input', {
    type: 'search', class: 'search', placeholder: 'Search by name or Steam ID', 'aria-label': 'Search by name or Steam ID',
  });
  const box = h('section', { class: 'card table-card' }, skeleton());
  let players = null;

  /** Fetches the list and draws it. */
  async function load() {
    try {
      players = listOf(await api('GET', '/api/players'));
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      if (!players) box.replaceChildren();
      return;
    }
    draw();
  }

  /** The buttons of one player for moderators. */
  function buttons(p) {
    return rowActions(
      button('Notes', async () => {
        if (await noteDialog(p.steam_id, p.name, p.notes, p.watch)) setTimeout(load, 300);
      }, 'small', { focus: 'notes:' + p.steam_id }),
      button('Ban', () => banDialog(p.steam_id, p.name, null), 'small', { focus: 'ban:' + p.steam_id }));
  }

  /** Draws the players that match the search, the first 500 at most. */
  function draw() {
    if (!players) return;
    if (!players.length) {
      swap(box, emptyState('players', 'No players yet', 'Players are recorded the first time they join a server.'));
      return;
    }
    const q = search.value.trim();
    const lower = q.toLowerCase();
    const matches = q
      ? players.filter((p) => (p.name || '').toLowerCase().includes(lower) || (p.steam_id || '').includes(q))
      : players;
    if (!matches.length) {
      swap(box, emptyState('players', 'No matching players', 'Try a different name or Steam ID.'));
      return;
    }
    const mod = can('moderator');
    const headings = ['Player', 'Steam ID', 'Last seen', 'Play time', 'Joins'];
    if (mod) headings.push(h('span', { class: 'visually-hidden' }, 'Actions'));
    swap(box, table(headings, matches.slice(0, 500).map((p) => h('tr', { 'data-steam-id': p.steam_id },
      h('td', null,
        h('div', { class: 'player-name' }, h('span', { class: 'name' }, p.name || 'Unknown'),
          p.watch ? badge('Watched', 'warning') : null),
        p.notes ? h('p', { class: 'player-notes' }, p.notes) : null),
      h('td', null, steamLink(p.steam_id)),
      h('td', null, fmtTime(p.last_seen),
        p.last_server ? h('span', { class: 'sub' }, serverName(p.last_server)) : null),
      h('td', null, fmtDur(p.seconds)),
      h('td', { class: 'num' }, String(p.joins || 0)),
      mod ? buttons(p) : null))));
  }

  search.addEventListener('input', draw);
  load();
  return { el: page(pageHeader(ROUTES.players.title, ROUTES.players.description), h('div', { class: 'toolbar' }, search), box) };
}

// ---------------------------------------------------------------------------
// Bans page

/** Every ban with its reason and end, and the unban button. */
function bansPage() {
  const box = h('section', { class: 'card table-card' }, skeleton());

  /** Fetches the bans and draws them. */
  async function load() {
    let bans;
    try {
      bans = listOf(await api('GET', '/api/bans'));
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      return;
    }
    draw(bans);
  }

  /** Asks and lifts one ban on every server. */
  async function unban(b) {
    const ok = await confirmDialog({
      title: 'Unban ' + (b.name || b.steam_id) + '?',
      body: 'They can join every server again. You can ban them again later.',
      confirm: 'Unban player',
      danger: false,
    });
    if (!ok) return;
    await run(null, { action: 'unban', steam_id: b.steam_id, servers: [] });
    await load();
  }

  /** Draws the table of bans. */
  function draw(bans) {
    if (!bans.length) {
      swap(box, emptyState('bans', 'No bans', 'Banned players are listed here, with the reason and when the ban ends.'));
      return;
    }
    swap(box, table(['Player', 'Steam ID', 'Reason', 'Banned by', 'Until', h('span', { class: 'visually-hidden' }, 'Actions')],
      bans.map((b) => h('tr', { 'data-steam-id': b.steam_id },
        h('td', null, b.name || 'Unknown'),
        h('td', null, steamLink(b.steam_id)),
        h('td', null, b.reason || ''),
        h('td', null, b.by || '', h('span', { class: 'sub' }, fmtTime(b.at))),
        h('td', null, b.expires ? fmtTime(b.expires) : badge('Permanent', 'danger'),
          listOf(b.servers).length ? h('span', { class: 'sub' }, b.servers.map(serverName).join(', ')) : null),
        rowActions(button('Unban', () => unban(b), 'small', { focus: 'unban:' + b.steam_id }))))));
  }

  load();
  return {
    el: page(pageHeader(ROUTES.bans.title, ROUTES.bans.description, {
      label: 'Ban a player',
      icon: 'bans',
      onclick: async () => {
        if (await banDialog('', '', null)) setTimeout(load, 500);
      },
    }), box),
  };
}

// ---------------------------------------------------------------------------
// Schedules page

/** A job in words: what it does, when, and where. */
function describeJob(job) {
  const what = ACTIONS.find((a) => a.action === job.action);
  let when;
  if (job.every) {
    when = 'every ' + job.every;
  } else {
    when = 'at ' + listOf(job.at).join(', ') + (listOf(job.days).length ? ' on ' + job.days.join(', ') : ' every day');
  }
  const where = listOf(job.servers).length ? job.servers.map(serverName).join(', ') : 'all servers';
  return [what ? what.label : job.action, when, where].join(', ');
}

/** The scheduled jobs: a table with the On box, and the job form. */
function schedulesPage() {
  let doc = null;
  const box = h('section', { class: 'card table-card' }, skeleton());

  /** Fetches the settings and draws the jobs. */
  async function load() {
    try {
      doc = normalizeSettings(await api('GET', '/api/settings'));
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      return;
    }
    draw();
  }

  /** Sends the whole document; a refusal reloads what is stored. */
  async function save() {
    try {
      doc = normalizeSettings(await api('PUT', '/api/settings', doc));
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      await load();
      return;
    }
    draw();
  }

  /** The form of a new job or of an existing one. */
  async function jobDialog(old) {
    if (!doc) return;
    const base = old || { enabled: true, action: 'save', every: '1h', at: [], days: [], servers: [] };
    const actions = ACTIONS.map((a) => ({ value: a.action, label: a.label }));
    if (base.action && !actions.some((a) => a.value === base.action)) actions.push({ value: base.action, label: base.action });
    const v = await formDialog({
      title: old ? 'Edit ' + old.name : 'New job',
      submit: old ? 'Save job' : 'Create job',
      wide: true,
      fields: [
        { name: 'name', label: 'Name', required: true, value: base.name || '' },
        { name: 'action', label: 'Action', kind: 'select', value: base.action, options: actions },
        {
          name: 'servers', label: 'Servers', kind: 'multi', value: base.servers, options: serverOptions(base.servers),
          hint: 'Leave all unticked to run on every server.',
        },
        {
          name: 'every', label: 'Repeat every', value: base.every || '',
          hint: 'For example 30m or 6h. Leave empty to use times of day instead.',
        },
        {
          name: 'at', label: 'Times of day', value: listOf(base.at).join(', '), placeholder: '04:00, 16:00',
          hint: 'Separate times with commas, such as 04:00, 16:00. Times use the clock of the machine running Tidewatch.',
        },
        {
          name: 'days', label: 'Only on these days', kind: 'multi', value: base.days, options: DAYS,
          hint: 'Applies to times of day. Leave all unticked for every day.',
        },
        { name: 'message', label: 'Message', value: base.message || '', hint: 'For broadcasts and the message of the day.' },
        { name: 'command', label: 'Console command', value: base.command || '', mono: true },
        { name: 'countdown', label: 'Restart countdown', value: base.countdown || '', hint: 'For example 10m.' },
        { name: 'reason', label: 'Restart reason', value: base.reason || '' },
        { name: 'enabled', label: 'Enabled', kind: 'checkbox', value: !!base.enabled },
      ],
    });
    if (!v) return;
    const at = v.at.split(',').map((s) => s.trim()).filter((s) => s !== '');
    const job = { ...(old || {}), ...v, at };
    if (old) {
      const i = doc.jobs.findIndex((j) => j === old || (old.id && j.id === old.id));
      if (i >= 0) doc.jobs[i] = job;
      else doc.jobs.push(job);
    } else {
      delete job.id;
      doc.jobs.push(job);
    }
    await save();
  }

  /** Runs a job by hand and says on how many servers it ran. */
  const runNow = act(async (job) => {
    const results = listOf(await api('POST', '/api/jobs/' + enc(job.id) + '/run'));
    toast('Ran on ' + results.length + ' server' + (results.length === 1 ? '' : 's'));
  });

  /** Asks and removes a job. */
  async function remove(job) {
    const ok = await confirmDialog({
      title: 'Delete ' + job.name + '?',
      body: 'The job is removed and will not run again. This cannot be undone.',
      confirm: 'Delete job',
    });
    if (!ok) return;
    doc.jobs = doc.jobs.filter((j) => j !== job);
    await save();
  }

  /** Draws the table of jobs. */
  function draw() {
    if (!doc.jobs.length) {
      swap(box, emptyState('schedules', 'No jobs yet', 'Try a world save every 30 minutes, or a daily restart at a quiet hour.',
        button('New job', () => jobDialog(null), 'primary', { icon: 'add', focus: 'new-job-empty' })));
      return;
    }
    swap(box, table(['On', 'Job', 'What and when', h('span', { class: 'visually-hidden' }, 'Actions')],
      doc.jobs.map((job) => {
        const on = h('input', {
          type: 'checkbox', checked: !!job.enabled, 'aria-label': 'On: ' + job.name, 'data-focus': 'on:' + job.id,
          onchange: () => {
            job.enabled = on.checked;
            save();
          },
        });
        return h('tr', { 'data-job-id': job.id || '' },
          h('td', { class: 'cell-check' }, on),
          h('td', null, h('span', { class: 'name' }, job.name), h('span', { class: 'sub mono' }, job.id || '')),
          h('td', null, describeJob(job)),
          rowActions(
            button('Run now', () => runNow(job), 'small', { focus: 'run:' + job.id }),
            button('Edit', () => jobDialog(job), 'small', { focus: 'edit:' + job.id }),
            button('Delete', () => remove(job), 'small', { focus: 'delete:' + job.id })));
      })));
  }

  load();
  const description = ROUTES.schedules.description +
    ' Restarts warn players at 30, 15, 10, 5, 2 and 1 minute, then 30 and 10 seconds, and save the world first.';
  return { el: page(pageHeader('Schedules', description, { label: 'New job', onclick: () => jobDialog(null) }), box) };
}

// ---------------------------------------------------------------------------
// Settings page

/** One settings section: a card with its title, hint line and button. */
function settingsSection(title, hint, buttonLabel, onclick, content) {
  return h('section', { class: 'card settings-section' },
    h('div', { class: 'section-head' },
      h('div', null, h('h2', { class: 'card-title' }, title), h('p', { class: 'hint' }, hint)),
      button(buttonLabel, onclick, null, { focus: 'section:' + title })),
    content);
}

/** Notifications, welcome message, chat filter, macros, users and API tokens. */
function settingsPage() {
  let doc = null;
  let users = [];
  let tokens = [];
  const body = h('div', { class: 'settings' }, skeleton());

  /** Fetches the settings, then the users and tokens together, and draws. */
  async function load() {
    try {
      doc = normalizeSettings(await api('GET', '/api/settings'));
      const both = await Promise.all([api('GET', '/api/users'), api('GET', '/api/tokens')]);
      users = listOf(both[0]);
      tokens = listOf(both[1]);
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      return;
    }
    draw();
  }

  /** Fetches the users and tokens again and draws. */
  async function reloadAccounts() {
    try {
      const both = await Promise.all([api('GET', '/api/users'), api('GET', '/api/tokens')]);
      users = listOf(both[0]);
      tokens = listOf(both[1]);
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
    }
    draw();
  }

  /** Sends the whole settings document; a refusal loads everything again. */
  async function saveSettings() {
    try {
      doc = normalizeSettings(await api('PUT', '/api/settings', doc));
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      await load();
      return;
    }
    toast('Settings saved');
    draw();
  }

  /** The danger confirmation of every Delete button here. */
  function confirmDelete(kind, name, text) {
    return confirmDialog({ title: 'Delete ' + kind + ' ' + name + '?', body: text, confirm: 'Delete ' + kind });
  }

  /** The notification form. */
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
    if (!v) return;
    const entry = { name: v.name, kind: v.kind, url: v.url, events: v.events, servers: v.servers };
    const i = old ? doc.notify.indexOf(old) : -1;
    if (i >= 0) doc.notify[i] = entry;
    else doc.notify.push(entry);
    await saveSettings();
  }

  /** Sends the test message to one notification target. */
  const testNotify = act(async (n) => {
    await api('POST', '/api/notify/test', { name: n.name });
    toast('Test message sent');
  });

  /** The notifications section. */
  function notifySection() {
    const content = doc.notify.length
      ? table(['Name', 'Kind', 'Events', h('span', { class: 'visually-hidden' }, 'Actions')], doc.notify.map((n) => h('tr', null,
        h('td', null, n.name),
        h('td', null, labelOf(NOTIFY_KINDS, n.kind)),
        h('td', null, n.events.length ? n.events.join(', ') : 'Default events'),
        rowActions(
          button('Send test', () => testNotify(n), 'small', { focus: 'test:' + n.name }),
          button('Edit', () => notifyDialog(n), 'small', { focus: 'edit-notify:' + n.name }),
          button('Delete', async () => {
            if (!(await confirmDelete('notification', n.name, 'No more events are sent there. This cannot be undone.'))) return;
            doc.notify = doc.notify.filter((x) => x !== n);
            await saveSettings();
          }, 'small', { focus: 'delete-notify:' + n.name })))))
      : h('p', { class: 'muted section-empty' }, 'No notifications yet.');
    return settingsSection('Notifications', 'Send events to Discord, ntfy or any webhook.', 'Add notification',
      () => notifyDialog(null), content);
  }

  /** The welcome message section. */
  function welcomeSection() {
    const w = doc.welcome;
    return settingsSection('Welcome message',
      'Whispered to each player a few seconds after they join. {name}, {server} and {players} are filled in.',
      'Edit message', async () => {
        const v = await formDialog({
          title: 'Welcome message',
          fields: [
            { name: 'enabled', label: 'Send a welcome message', kind: 'checkbox', value: !!w.enabled },
            { name: 'message', label: 'Message', value: w.message || '' },
          ],
        });
        if (!v) return;
        doc.welcome = { ...doc.welcome, enabled: v.enabled, message: v.message };
        await saveSettings();
      },
      h('p', { class: 'section-value' }, w.enabled ? w.message : 'Off'));
  }

  /** The chat filter section. */
  function filterSection() {
    const f = doc.chat_filter;
    const words = f.words.length;
    const state = f.enabled
      ? words + (words === 1 ? ' word' : ' words') + ', ' + labelOf(FILTER_ACTIONS, f.action) + ' after ' + f.strikes + ' strikes'
      : 'Off';
    return settingsSection('Chat filter',
      'Watches player chat for the words you list. Players are warned, and after enough strikes kicked or banned.',
      'Edit filter', async () => {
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
        if (!v) return;
        doc.chat_filter = {
          ...doc.chat_filter,
          enabled: v.enabled,
          words: v.words,
          action: v.action,
          strikes: v.strikes === null ? 0 : v.strikes,
          ban_minutes: v.ban_minutes === null ? 0 : v.ban_minutes,
        };
        await saveSettings();
      },
      h('p', { class: 'section-value' }, state));
  }

  /** The macro form. */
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
    if (!v) return;
    const entry = { ...(old || {}), name: v.name, commands: v.commands, role: v.role };
    const i = old ? doc.macros.indexOf(old) : -1;
    if (i >= 0) doc.macros[i] = entry;
    else doc.macros.push(entry);
    await saveSettings();
  }

  /** The macros section. */
  function macroSection() {
    const content = doc.macros.length
      ? table(['Name', 'Commands', 'Who may run it', h('span', { class: 'visually-hidden' }, 'Actions')],
        doc.macros.map((m) => h('tr', null,
          h('td', null, m.name),
          h('td', null, h('span', { class: 'mono' }, m.commands.join('; '))),
          h('td', null, m.role || 'admin'),
          rowActions(
            button('Edit', () => macroDialog(m), 'small', { focus: 'edit-macro:' + m.name }),
            button('Delete', async () => {
              if (!(await confirmDelete('macro', m.name, 'The macro is removed. This cannot be undone.'))) return;
              doc.macros = doc.macros.filter((x) => x !== m);
              await saveSettings();
            }, 'small', { focus: 'delete-macro:' + m.name })))))
      : h('p', { class: 'muted section-empty' }, 'No macros yet.');
    return settingsSection('Macros', "Named lists of console commands you can run from a server's Console tab.", 'Add macro',
      () => macroDialog(null), content);
  }

  /** The user form: a new user, or a role and password change. */
  async function userDialog(old) {
    const fields = [];
    if (!old) fields.push({ name: 'name', label: 'Username', required: true });
    fields.push({
      name: 'role', label: 'Role', kind: 'select', value: old ? old.role : 'viewer', options: ROLES,
      hint: 'Viewers look, moderators handle players, admins run everything.',
    });
    fields.push({
      name: 'password', label: 'Password', kind: 'password', required: !old,
      hint: old ? 'Leave empty to keep the current password. At least 8 characters.' : 'At least 8 characters.',
    });
    const v = await formDialog({
      title: old ? 'Edit ' + old.name : 'Add a user',
      submit: old ? 'Save user' : 'Add user',
      fields,
    });
    if (!v) return;
    try {
      await api('POST', '/api/users', { name: old ? old.name : v.name, role: v.role, password: v.password });
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      return;
    }
    toast('User saved');
    await reloadAccounts();
  }

  /** The users section. */
  function userSection() {
    const content = users.length
      ? table(['User', 'Role', h('span', { class: 'visually-hidden' }, 'Actions')], users.map((u) => h('tr', null,
        h('td', null, u.name),
        h('td', null, u.role),
        rowActions(
          button('Edit', () => userDialog(u), 'small', { focus: 'edit-user:' + u.name }),
          button('Delete', async () => {
            if (!(await confirmDelete('user', u.name, 'They can no longer sign in. What they did stays in the event log.'))) return;
            try {
              await api('DELETE', '/api/users/' + enc(u.name));
            } catch (err) {
              if (!isSignedOut(err)) toast(err.message, true);
              return;
            }
            toast('User deleted');
            await reloadAccounts();
          }, 'small', { focus: 'delete-user:' + u.name })))))
      : h('p', { class: 'muted section-empty' }, 'No users.');
    return settingsSection('Users', 'People who can sign in to this dashboard.', 'Add user', () => userDialog(null), content);
  }

  /** Creates a token and shows it once. */
  async function newToken() {
    const v = await formDialog({
      title: 'Create an API token',
      submit: 'Create token',
      fields: [
        { name: 'name', label: 'Name', required: true, hint: 'What will use it, such as prometheus.' },
        { name: 'role', label: 'Role', kind: 'select', value: 'viewer', options: ROLES },
      ],
    });
    if (!v) return;
    let answer;
    try {
      answer = await api('POST', '/api/tokens', { name: v.name, role: v.role });
    } catch (err) {
      if (!isSignedOut(err)) toast(err.message, true);
      return;
    }
    await formDialog({
      title: 'Copy your token now',
      submit: 'Done',
      fields: [
        {
          kind: 'note',
          label: 'It is shown only once. Send it as "Authorization: Bearer" followed by a space and the token.',
        },
        { name: 'token', label: 'Token', value: answer.token || '', readonly: true, mono: true },
      ],
    });
    await reloadAccounts();
  }

  /** The API tokens section. */
  function tokenSection() {
    const content = tokens.length
      ? table(['Name', 'Role', h('span', { class: 'visually-hidden' }, 'Actions')], tokens.map((t) => h('tr', null,
        h('td', null, t.name),
        h('td', null, t.role),
        rowActions(button('Delete', async () => {
          if (!(await confirmDelete('token', t.name, 'Anything using it stops working. This cannot be undone.'))) return;
          try {
            await api('DELETE', '/api/tokens/' + enc(t.name));
          } catch (err) {
            if (!isSignedOut(err)) toast(err.message, true);
            return;
          }
          toast('Token deleted');
          await reloadAccounts();
        }, 'small', { focus: 'delete-token:' + t.name })))))
      : h('p', { class: 'muted section-empty' }, 'No tokens yet.');
    return settingsSection('API tokens', 'For scripts and monitoring. Prometheus can scrape /metrics with a viewer token.',
      'Create token', newToken, content);
  }

  /** Draws the six sections from the local copy. */
  function draw() {
    swap(body, notifySection(), welcomeSection(), filterSection(), macroSection(), userSection(), tokenSection());
  }

  load();
  return { el: page(pageHeader(ROUTES.settings.title, ROUTES.settings.description), body) };
}

// ---------------------------------------------------------------------------
// Start

applyStoredTheme();
document.addEventListener('keydown', onGlobalKey);
window.addEventListener('hashchange', () => {
  if (S.me) render();
});
boot();
