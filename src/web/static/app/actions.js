// Server pages: the action runner, the ban and notes dialogs, and event rows

/** The success message of each action. */
const DONE = {
  save: 'World saved',
  broadcast: 'Broadcast sent',
  say: 'Message sent',
  whisper: 'Message sent',
  kick: 'Player kicked',
  ban: 'Player banned',
  unban: 'Player unbanned',
  allow: 'Player allowed to join',
  disallow: 'Player no longer allowed to join',
  destroy_wild_dinos: 'Wild creatures removed',
  set_time: 'Time of day set',
  motd: 'Message of the day set',
  restart: 'Restart scheduled',
  stop: 'Shutdown scheduled',
  cancel_restart: 'Countdown cancelled',
  start: 'Start command run',
};

/** The badge tone of each event type; others are neutral. */
const TONE = {
  join: 'success', online: 'success', start: 'success',
  offline: 'danger', ban: 'danger', kick: 'danger', error: 'danger',
  restart: 'warning', filter: 'warning', watch: 'warning', schedule: 'warning', health: 'warning',
  unban: 'accent', chat: 'accent',
  admin_command: 'admin', tribe: 'tribe',
};

/** One error toast with a line per failed result: the server's name and the failure in plain words. */
function failureToast(failed) {
  const lines = [];
  const details = [];
  for (const r of failed) {
    const words = plainError(r.error);
    lines.push(serverName(r.server) + ': ' + words.text);
    if (words.detail) details.push(serverName(r.server) + ': ' + words.detail);
  }
  toast(lines.join('\n'), true, details.join('\n') || null);
}

/**
 * Runs an action on one server (with an id) or on the servers the body names
 * (without one); shows the outcome and answers the results, or null after an error.
 */
async function run(server, body, quiet) {
  const url = server ? '/api/servers/' + enc(server) + '/action' : '/api/actions';
  const answer = await call('POST', url, body);
  if (answer === undefined) return null;
  const results = Array.isArray(answer) ? answer : [];
  const failed = results.filter((r) => !r.ok);
  if (failed.length) {
    failureToast(failed);
  } else if (!quiet) {
    if (body.action === 'exec' && results.length === 1 && results[0].output) {
      toast(results[0].output);
    } else {
      const done = DONE[body.action] || 'Done';
      toast(results.length > 1 ? done + ' on ' + results.length + ' servers' : done);
    }
  }
  await reloadServers();
  if (S.view && S.view.update) S.view.update();
  return results;
}

/** The ban form; answers true when a ban was sent, false when cancelled. */
async function banDialog(steamID, name, server) {
  const v = await formDialog({
    title: name ? 'Ban ' + name : 'Ban a player',
    submit: 'Ban player',
    fields: [
      {
        name: 'steam_id', label: 'Steam ID or EOS ID', required: true, value: steamID || '', mono: true,
        hint: "The 17-digit number from the player's Steam profile, or an ARK: Survival Ascended player's " +
          '32-character EOS ID.',
      },
      { name: 'reason', label: 'Reason' },
      {
        name: 'minutes', label: 'Length', kind: 'select', value: '0',
        options: [
          { value: '60', label: '1 hour' },
          { value: '1440', label: '1 day' },
          { value: '10080', label: '7 days' },
          { value: '43200', label: '30 days' },
          { value: '0', label: 'Permanent' },
        ],
      },
      {
        name: 'all', label: 'Ban on every server', kind: 'checkbox', value: true,
        hint: 'Recommended when your servers form a cluster, so the player cannot move to another map.',
      },
    ],
  });
  if (!v) return false;
  const body = { action: 'ban', steam_id: v.steam_id, player: name || '', reason: v.reason, minutes: Number(v.minutes) };
  if (!v.all && server) {
    body.servers = [server];
    await run(server, body);
  } else {
    body.servers = [];
    await run(null, body);
  }
  return true;
}

/** The notes form of a player; answers true when the notes were saved. */
async function noteDialog(steamID, name, notes, watch) {
  const v = await formDialog({
    title: 'Notes on ' + (name || steamID),
    fields: [
      { name: 'notes', label: 'Notes', kind: 'textarea', value: notes || '', hint: 'Only moderators and admins can see these.' },
      { name: 'watch', label: 'Alert me when this player joins', kind: 'checkbox', value: !!watch },
    ],
  });
  if (!v) return false;
  if (await call('PUT', '/api/players/' + enc(steamID), { notes: v.notes, watch: v.watch }) === undefined) return false;
  toast('Notes saved');
  return true;
}

/** The server's name in muted text and a separator, in front of an event's text. */
function serverLabel(id) {
  return [h('span', { class: 'muted' }, serverName(id)), ' \u00b7 '];
}

/** An event's text: the chat sender in bold, or the actor, then the message. */
function eventText(ev) {
  if (ev.type === 'chat') return [h('b', null, ev.actor || 'SERVER'), ': ', ev.message];
  return [ev.actor ? ev.actor + ': ' : null, ev.message];
}

/** One row of an event feed. */
function eventRow(ev, withServer) {
  return h('div', { class: 'event' },
    h('time', { datetime: ev.time, title: fmtTime(ev.time) }, clock(ev.time)),
    badge(ev.type, TONE[ev.type]),
    h('span', { class: 'event-text' }, withServer && ev.server ? serverLabel(ev.server) : null, eventText(ev)));
}
