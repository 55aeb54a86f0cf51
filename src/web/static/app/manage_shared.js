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
  'watch', 'schedule', 'health', 'error', 'audit', 'chat', 'admin_command', 'tribe'];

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
    chat_relay: listOf(d.chat_relay).map((g) => ({ ...g, servers: listOf(g.servers) })),
  };
}

/**
 * The local copy of the settings document, shared by the schedules and
 * settings pages: one loader and one saver. The copy is always sent back
 * whole, and the answer replaces it. `onSaved` runs after a save was
 * stored; `onRefused` after a refusal, which loads what is stored again.
 */
function settingsStore(onSaved, onRefused) {
  const store = { doc: null };

  /** Loads the stored document; answers false (after the error toast) when that fails. */
  store.load = async () => {
    const doc = await call('GET', '/api/settings');
    if (doc === undefined) return false;
    store.doc = normalizeSettings(doc);
    return true;
  };

  /** Sends the whole copy; a refusal shows the error and loads the stored document again. */
  store.save = async () => {
    const doc = await call('PUT', '/api/settings', store.doc);
    if (doc === undefined) {
      await onRefused();
      return false;
    }
    store.doc = normalizeSettings(doc);
    onSaved();
    return true;
  };

  return store;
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
