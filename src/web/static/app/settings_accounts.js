// Settings page: users and API tokens

/** The user form: a new user, or a role and password change. Answers the body to send, or null. */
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
  const v = await formDialog({ title: old ? 'Edit ' + old.name : 'Add a user', submit: old ? 'Save user' : 'Add user', fields });
  if (!v) return null;
  return { name: old ? old.name : v.name, role: v.role, password: v.password };
}

/** The users section of the settings page. */
function userSection(ctx) {
  const edit = async (old) => {
    const body = await userDialog(old);
    if (!body || (await call('POST', '/api/users', body)) === undefined) return;
    toast('User saved');
    await ctx.reloadAccounts();
  };
  const remove = async (u) => {
    if (!(await confirmDelete('user', u.name, 'They can no longer sign in. What they did stays in the event log.'))) return;
    if ((await call('DELETE', '/api/users/' + enc(u.name))) === undefined) return;
    toast('User deleted');
    await ctx.reloadAccounts();
  };
  return listSection({
    title: 'Users',
    hint: 'People who can sign in to this dashboard.',
    add: 'Add user',
    onAdd: () => edit(null),
    entries: ctx.users,
    columns: ['User', 'Role'],
    cells: (u) => [u.role],
    actions: (u) => [
      button('Edit', () => edit(u), 'small', { focus: 'edit-user:' + u.name }),
      button('Delete', () => remove(u), 'small', { focus: 'delete-user:' + u.name }),
    ],
    empty: 'No users.',
  });
}

/** Creates a token and shows it once. */
async function newToken(ctx) {
  const v = await formDialog({
    title: 'Create an API token',
    submit: 'Create token',
    fields: [
      { name: 'name', label: 'Name', required: true, hint: 'What will use it, such as prometheus.' },
      { name: 'role', label: 'Role', kind: 'select', value: 'viewer', options: ROLES },
    ],
  });
  if (!v) return;
  const answer = await call('POST', '/api/tokens', { name: v.name, role: v.role });
  if (answer === undefined) return;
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
  await ctx.reloadAccounts();
}

/** The API tokens section of the settings page. */
function tokenSection(ctx) {
  const remove = async (t) => {
    if (!(await confirmDelete('token', t.name, 'Anything using it stops working. This cannot be undone.'))) return;
    if ((await call('DELETE', '/api/tokens/' + enc(t.name))) === undefined) return;
    toast('Token deleted');
    await ctx.reloadAccounts();
  };
  return listSection({
    title: 'API tokens',
    hint: 'For scripts and monitoring. Prometheus can scrape /metrics with a viewer token.',
    add: 'Create token',
    onAdd: () => newToken(ctx),
    entries: ctx.tokens,
    columns: ['Name', 'Role'],
    cells: (t) => [t.role],
    actions: (t) => [button('Delete', () => remove(t), 'small', { focus: 'delete-token:' + t.name })],
    empty: 'No tokens yet.',
  });
}
