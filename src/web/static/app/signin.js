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

/** Sends the sign-in; on success starts again signed in, else shows Tidewatch's message. */
async function signIn(username, password) {
  if (await call('POST', '/api/login', { username, password }) === undefined) return;
  clearToasts();
  sessionChanged();
}

/** Signs out and starts again. */
async function signOut() {
  try {
    await api('POST', '/api/logout');
  } catch (err) {
    // Signed out either way: a failed sign-out leaves nothing to keep.
  }
  S.me = null;
  sessionChanged();
}
