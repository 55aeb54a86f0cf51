// Server page: the console tab

/** Lines of console output kept per server while the page is loaded, so that a return to the tab shows them again. */
const CONSOLE_LINES = 500;
const consoleLogs = new Map();

/** The console history from local storage: a list of texts. */
function loadHistory() {
  try {
    const list = JSON.parse(storeGet(HISTORY_KEY) || '[]');
    return Array.isArray(list) ? list.filter((s) => typeof s === 'string') : [];
  } catch (err) {
    return [];
  }
}

/** Adds a command to the stored history unless it repeats the last one; answers the new history. */
function rememberCommand(cmd) {
  let hist = loadHistory();
  if (hist[hist.length - 1] !== cmd) hist.push(cmd);
  hist = hist.slice(-HISTORY_SIZE);
  storeSet(HISTORY_KEY, JSON.stringify(hist));
  return hist;
}

/**
 * The console's output pane for one server: prints lines (kind cmd in the
 * accent colour, bad in the danger colour, detail for Tidewatch's own
 * words under an error), keeps them for the server, and shows a hint while empty.
 */
function consoleOutput(id) {
  const out = h('div', { class: 'console-out mono', role: 'log', 'aria-live': 'polite', 'aria-label': 'Console output', tabindex: '0' });
  const log = consoleLogs.get(id) || [];
  consoleLogs.set(id, log);
  const line = (l) => h('div', { class: l.kind ? 'console-line console-' + l.kind : 'console-line' }, l.text);
  const empty = h('p', { class: 'console-empty' }, 'No output yet \u2014 type a command below');

  const print = (text, kind) => {
    const l = { text, kind };
    log.push(l);
    if (log.length > CONSOLE_LINES) log.splice(0, log.length - CONSOLE_LINES);
    empty.remove();
    out.appendChild(line(l));
    out.scrollTop = out.scrollHeight;
  };
  const printError = (message) => {
    const words = plainError(message);
    print(words.text, 'bad');
    if (words.detail) print(words.detail, 'detail');
  };
  const printResults = (results) => {
    for (const r of Array.isArray(results) ? results : []) {
      if (r.ok) print(r.output ? r.output : '(no reply)');
      else printError(r.error);
    }
  };
  /** Sends one request and prints what comes back; a thrown error is printed too. */
  const send = async (url, body) => {
    try {
      printResults(await api('POST', url, body));
    } catch (err) {
      printError(err.message);
    }
  };

  if (log.length) out.append(...log.map(line));
  else out.appendChild(empty);
  requestAnimationFrame(() => { out.scrollTop = out.scrollHeight; });
  return { el: out, print, send };
}

/** Arrow Up and Arrow Down walk through the history; past the newest entry the input is empty. */
function walkHistory(input) {
  const state = { hist: loadHistory(), pos: 0 };
  state.pos = state.hist.length;
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (state.pos > 0) {
        state.pos -= 1;
        input.value = state.hist[state.pos];
      }
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (state.pos < state.hist.length) {
        state.pos += 1;
        input.value = state.pos === state.hist.length ? '' : state.hist[state.pos];
      }
    }
  });
  return state;
}

/** The macro select, when the user may run any; it goes back to its first entry after each run. */
function macroSelect(id, output) {
  const macros = (S.me && S.me.macros) || [];
  if (!macros.length) return null;
  const select = h('select', {
    'aria-label': 'Run a macro',
    onchange: async () => {
      const name = select.value;
      if (!name) return;
      select.value = '';
      output.print('> macro ' + name, 'cmd');
      await output.send('/api/servers/' + enc(id) + '/macro', { name });
    },
  }, h('option', { value: '' }, 'Run a macro'), macros.map((m) => h('option', { value: m.name }, m.name)));
  return select;
}

/** The console tab: a terminal with the commands, their replies, the history and the macros. */
function consoleTab(id) {
  const output = consoleOutput(id);
  const listId = nextId('commands');
  const input = h('input', {
    type: 'text', class: 'mono', list: listId, placeholder: 'ListPlayers', autocomplete: 'off',
    spellcheck: 'false', 'aria-label': 'Console command',
  });
  const reference = h('datalist', { id: listId }, ((S.me && S.me.reference) || []).map((c) => h('option', { value: c })));
  const history = walkHistory(input);

  /** Runs the typed command and keeps it in the history. */
  async function exec() {
    const cmd = input.value.trim();
    if (!cmd) return;
    history.hist = rememberCommand(cmd);
    history.pos = history.hist.length;
    input.value = '';
    output.print('> ' + cmd, 'cmd');
    await output.send('/api/servers/' + enc(id) + '/action', { action: 'exec', command: cmd });
  }

  const form = h('form', {
    class: 'console-row',
    onsubmit: (e) => {
      e.preventDefault();
      exec();
    },
  }, h('span', { class: 'console-prompt mono', 'aria-hidden': 'true' }, '>'), input, reference,
  h('button', { type: 'submit', class: 'btn btn-primary' }, 'Run command'), macroSelect(id, output));

  return {
    el: h('section', { class: 'card console-card' }, h('div', { class: 'terminal' }, output.el, form),
      h('p', { class: 'hint' }, "Commands go straight to the server's console and are recorded in the event log.")),
  };
}
