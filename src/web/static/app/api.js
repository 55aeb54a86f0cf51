// Toolkit: calls to Tidewatch's API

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

/**
 * What runs when the session starts or ends: a call that finds it ended, a
 * sign-in or a sign-out. The live part sets it to its boot, which starts the
 * application again; the toolkit and the sign-in screen sit below it.
 */
let sessionHook = () => {};

/** Sets what runs when the session starts or ends. */
function onSessionChange(fn) {
  sessionHook = fn;
}

/** Tells the application that the session started or ended. */
function sessionChanged() {
  sessionHook();
}

/** Sends one request to Tidewatch's API and answers the parsed JSON. */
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
      sessionChanged();
    }
    throw new ApiError(SIGNED_OUT, 401, true);
  }
  if (!res.ok) throw new ApiError(cap((data && data.error) || res.statusText), res.status, false);
  return data;
}

/**
 * Known failures of the network and the RCON link, in words staff understand.
 * Each entry matches the API's own text (kept as the detail line) and
 * says what it means; the first match wins.
 */
const PLAIN_ERRORS = [
  {
    re: /dial tcp (\S+): connect: connection refused/i,
    say: (m) => "Can't reach the RCON port " + m[1] + ' (connection refused). Is the server running and the port right?',
  },
  {
    re: /dial tcp (\S+): connect: (no route to host|network is unreachable|host is unreachable)/i,
    say: (m) => "Can't reach " + m[1] + ' (' + m[2] + '). Check the address and the network.',
  },
  { re: /i\/o timeout/i, say: () => 'The server did not answer within 6 s' },
  { re: /rcon: wrong password/i, say: () => 'RCON password rejected' },
  { re: /lookup (\S+): no such host/i, say: (m) => "Can't find the host " + m[1] + '. Is the name right?' },
  { re: /the server never answered the sign-in/i, say: () => 'The server never answered the RCON sign-in. Is this the RCON port?' },
  { re: /rcon: bad packet length/i, say: () => 'The answer was not RCON. Is this the RCON port?' },
  {
    re: /connection reset by peer|broken pipe|unexpected EOF|(^|: )EOF$|use of closed network connection/i,
    say: () => 'The server closed the connection',
  },
];

/**
 * An error text as staff read it: `text` in plain words, and `detail`, the
 * system's original text, when the words differ from it (else null).
 */
function plainError(message) {
  const original = cap(message);
  for (const p of PLAIN_ERRORS) {
    const m = original.match(p.re);
    if (m) return { text: p.say(m), detail: original };
  }
  return { text: original, detail: null };
}

/** Shows a thrown error as an error toast in plain words; the session-ended error shows nothing. */
function showError(err) {
  if (isSignedOut(err)) return;
  const words = plainError(err && err.message ? err.message : String(err));
  toast(words.text, true, words.detail);
}

/**
 * Wraps an operation so that its error becomes an error toast: the one path
 * from a failed request to what staff see. The wrapped operation answers
 * undefined after an error.
 */
function act(fn) {
  return async (...args) => {
    try {
      return await fn(...args);
    } catch (err) {
      showError(err);
      return undefined;
    }
  };
}

/** Calls the API (as api() does); a failure becomes an error toast and the answer undefined. */
const call = act(api);

/** The server view with this id from the current list, or undefined. */
function findServer(id) {
  return S.servers.find((v) => v.id === id);
}

/** A server's name from the current list, or its id when the list has no such server. */
function serverName(id) {
  const v = findServer(id);
  return v ? v.name || v.id : id;
}
