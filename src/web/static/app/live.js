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
  closeAllDialogs();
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

// A call that finds the session ended, a sign-in and a sign-out start the application again.
onSessionChange(boot);
