// Server page: the chat tab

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

  call('GET', '/api/events?server=' + enc(id) + '&type=chat&limit=200').then((list) => {
    if (list === undefined) return;
    const rows = (Array.isArray(list) ? list : []).slice().reverse();
    for (const ev of rows) {
      seen.add(ev.id);
      feed.appendChild(chatLine(ev));
    }
    if (!rows.length && !early.length) {
      feed.appendChild(emptyState('activity', 'No chat yet', 'Player chat appears here while the server is online.'));
    }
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
