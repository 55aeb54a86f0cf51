// Server page: the "Who was online" tab

/** A time as the value of a datetime-local input with seconds, in local time. */
function localInputValue(t) {
  const d = new Date(t);
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + 'T' + pad2(d.getHours()) + ':' +
    pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

/** The tab that asks for a time and lists everyone online on the server then. */
function historyTab(id) {
  const when = h('input', { type: 'datetime-local', name: 'when', step: '1', value: localInputValue(Date.now()) });
  const result = h('div', { class: 'history-result', 'aria-live': 'polite' });

  /** Asks who was online at the chosen moment and draws the answer. */
  async function look() {
    const t = new Date(when.value);
    if (Number.isNaN(t.getTime())) {
      toast('Choose a date and time', true);
      return;
    }
    const at = t.toISOString();
    const list = await call('GET', '/api/sessions?server=' + enc(id) + '&from=' + enc(at) + '&to=' + enc(at));
    if (list === undefined) return;
    const rows = listOf(list);
    swap(result, rows.length
      ? table(['Player', idHeading(rows), 'Joined', 'Left'], rows.map((s) => h('tr', null,
        h('td', { class: 'cell-title' }, h('a', { href: '#/players/' + enc(s.steam_id) }, s.name || 'Unknown')),
        idCell(s),
        h('td', null, fmtTime(s.joined)),
        h('td', null, s.left ? fmtTime(s.left) : badge('Still online', 'success')))))
      : emptyState('players', 'Nobody was online', 'Nobody was on this server at ' + fmtTime(at) + '.'));
  }

  const form = h('form', { class: 'history-form', onsubmit: (e) => { e.preventDefault(); look(); } },
    field('Time', when, 'Sessions are kept for 90 days.'),
    h('button', { type: 'submit', class: 'btn primary', 'data-focus': 'history-look' }, 'Show who was online'));
  return { el: h('div', { class: 'history-tab' }, form, result) };
}
