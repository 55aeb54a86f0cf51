// Tidewatch dashboard: one page, built entirely from elements by this script.
// The script is written in parts (this folder) that the build joins, in the
// order CMakeLists.txt lists them, into the one app.js it serves, wrapped in
// one strict-mode function so that nothing leaks into the page's globals:
// this part (state, roles, storage and theme) first, then the toolkit
// (elements, icons, toasts, calls, formatters, widgets, dialogs, forms), the
// shell (sign-in, routing, sidebar and drawer, live data), the server pages
// (shared lists and forms, action runner and shared dialogs, charts,
// overview, the server page's tabs and the page) and the management pages
// (players, bans, schedules, the settings sections and page), and last the
// start. The parts share the one function's scope and are layered: a part
// uses only names of the parts before it (tests/browser/layers.mjs checks
// this); where a lower part needs a higher one, it offers a hook that the
// higher part sets (onSessionChange, registerPages).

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
    description: 'Notifications, welcome message, chat filter, chat relay, macros, users, API tokens and the ban list.',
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
const FEED_ROWS = 10;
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

/** The theme in force: the one picked, else the browser's preference. */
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
