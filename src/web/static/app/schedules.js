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

/** The fields of the job form, filled from a job. */
function jobFields(base) {
  const actions = ACTIONS.map((a) => ({ value: a.action, label: a.label }));
  if (base.action && !actions.some((a) => a.value === base.action)) actions.push({ value: base.action, label: base.action });
  return [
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
    {
      name: 'when_empty', label: 'Wait until the server is empty', kind: 'checkbox', value: !!base.when_empty,
      hint: 'For restarts: goes at once, without a countdown, as soon as nobody is online.',
    },
    {
      name: 'latest_minutes', label: 'At the latest in \u2026 minutes', kind: 'number', value: base.latest_minutes || 60,
      hint: 'With the wait: if players are still online then, the countdown begins. 1 to 1440.',
    },
    { name: 'enabled', label: 'Enabled', kind: 'checkbox', value: !!base.enabled },
  ];
}

/** The job form; answers the old job with the form's values laid over it, or null when cancelled. */
async function jobDialog(old) {
  const base = old || { enabled: true, action: 'save', every: '1h', at: [], days: [], servers: [] };
  const v = await formDialog({
    title: old ? 'Edit ' + old.name : 'New job',
    submit: old ? 'Save job' : 'Create job',
    wide: true,
    fields: jobFields(base),
  });
  if (!v) return null;
  const at = v.at.split(',').map((t) => t.trim()).filter((t) => t !== '');
  const job = { ...(old || {}), ...v, at };
  // The wait is stored only for a restart that uses it; otherwise both keys are left out.
  if (job.action !== 'restart' || !job.when_empty) {
    delete job.when_empty;
    delete job.latest_minutes;
  }
  if (!old) delete job.id;
  return job;
}

/** Runs a job by hand and says on how many servers it ran. */
const runJobNow = act(async (job) => {
  const results = listOf(await api('POST', '/api/jobs/' + enc(job.id) + '/run'));
  toast('Ran on ' + results.length + ' server' + (results.length === 1 ? '' : 's'));
});

/** The scheduled jobs: a table with the On box, and the job form. */
function schedulesPage() {
  const box = h('section', { class: 'card table-card' }, skeleton());
  const store = settingsStore(() => draw(), () => load());

  /** Fetches the settings and draws the jobs. */
  async function load() {
    if (await store.load()) draw();
  }

  /** Adds a new job or replaces the one edited, then saves. */
  async function edit(old) {
    if (!store.doc) return;
    const job = await jobDialog(old);
    if (!job) return;
    const jobs = store.doc.jobs;
    const i = old ? jobs.findIndex((j) => j === old || (old.id && j.id === old.id)) : -1;
    if (i >= 0) jobs[i] = job;
    else jobs.push(job);
    await store.save();
  }

  /** Asks and removes a job. */
  async function remove(job) {
    const ok = await confirmDialog({
      title: 'Delete ' + job.name + '?',
      body: 'The job is removed and will not run again. This cannot be undone.',
      confirm: 'Delete job',
    });
    if (!ok) return;
    store.doc.jobs = store.doc.jobs.filter((j) => j !== job);
    await store.save();
  }

  /** One job's row: the On box, its name and id, its description and its buttons. */
  function jobRow(job) {
    const on = h('input', {
      type: 'checkbox', checked: !!job.enabled, 'aria-label': 'On: ' + job.name, 'data-focus': 'on:' + job.id,
      onchange: () => {
        job.enabled = on.checked;
        store.save();
      },
    });
    return h('tr', { 'data-job-id': job.id || '' },
      h('td', { class: 'cell-check' }, on),
      h('td', { class: 'cell-title' }, h('span', { class: 'name' }, job.name), h('span', { class: 'sub mono' }, job.id || '')),
      h('td', null, describeJob(job)),
      rowActions(
        button('Run now', () => runJobNow(job), 'small', { focus: 'run:' + job.id }),
        button('Edit', () => edit(job), 'small', { focus: 'edit:' + job.id }),
        button('Delete', () => remove(job), 'small', { focus: 'delete:' + job.id })));
  }

  /** Draws the table of jobs. */
  function draw() {
    if (!store.doc.jobs.length) {
      swap(box, emptyState('schedules', 'No jobs yet', 'Try a world save every 30 minutes, or a daily restart at a quiet hour.',
        button('New job', () => edit(null), 'primary', { icon: 'add', focus: 'new-job-empty' })));
      return;
    }
    swap(box, table(['On', 'Job', 'What and when', actionsHeading()], store.doc.jobs.map(jobRow)));
  }

  load();
  const description = ROUTES.schedules.description +
    ' Restarts warn players at 30, 15, 10, 5, 2 and 1 minute, then 30 and 10 seconds, and save the world first.';
  return { el: page(pageHeader('Schedules', description, { label: 'New job', onclick: () => edit(null) }), box) };
}
