// The management pages: players (search, notes), bans (list, unban, ban by
// Steam ID), schedules (jobs, the On box, run now) and settings
// (notifications, welcome, chat filter, macros, users, tokens).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USERS, RCON_PASSWORD, FakeArk, until, pageAs, freeTcpPort, freeUdpPort } from './harness.mjs';
import { visible, gone, text, toast, dialogTitled } from './checks.mjs';

const S1 = '76561198000000001';
const S2 = '76561198000000002';
const S3 = '76561198000000003';
const S4 = '76561198000000004';

/** The Steam IDs of the table's rows, in order. */
async function rowIDs(page) {
  return page.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-steam-id')));
}

/** A settings section by its title. */
function section(page, title) {
  return page.locator('section.settings-section', { has: page.getByRole('heading', { name: title, exact: true }) });
}

/** The settings document as stored. */
async function settings(world) {
  return world.api('GET', '/api/settings');
}

export default function manage(world) {
  describe('players page', () => {
    test('the search finds players by any part of the name or Steam ID', async () => {
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/players');
      await visible(page.getByRole('heading', { name: 'Players', exact: true }));
      await visible(page.getByText('Everyone who has joined any of your servers.'));
      await until('the three players', async () => (await rowIDs(page)).length === 3);
      const search = page.getByPlaceholder('Search by name or Steam ID');
      const cases = [
        { q: 'SURVIVOR 2', want: [S2] },
        { q: 'vivor', want: [S1, S2, S3] },
        { q: '0000003', want: [S3] },
        { q: '', want: [S1, S2, S3] },
      ];
      for (const c of cases) {
        await search.fill(c.q);
        assert.deepEqual((await rowIDs(page)).sort(), c.want.slice().sort(), JSON.stringify(c.q));
      }
      await search.fill('nobody-here');
      await visible(page.getByText('No matching players'));
      await visible(page.getByText('Try a different name or Steam ID.'));
      await search.fill('');
      const row = page.locator('tr[data-steam-id="' + S1 + '"]');
      await text(row.locator('td').nth(1), S1);
      assert.equal(await row.locator('td').nth(1).locator('a').getAttribute('href'), 'https://steamcommunity.com/profiles/' + S1);
      assert.equal(await row.locator('td').nth(1).locator('a').getAttribute('target'), '_blank');
      assert.match(await row.locator('td').nth(1).locator('a').getAttribute('rel'), /noopener/);
      await text(row.locator('td').nth(2).locator('.sub'), /^(Alpha Island|Beta Scorched|Gamma Center)$/);
      await text(row.locator('td').nth(3), /^\d+ (s|min)$/);
    });

    test('notes and the watch mark, and what a viewer sees', async () => {
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/players');
      const row = page.locator('tr[data-steam-id="' + S3 + '"]');
      await row.getByRole('button', { name: 'Notes' }).click();
      const d = await dialogTitled(page, 'Notes on Survivor 3');
      await visible(d.getByText('Only moderators and admins can see these.'));
      await d.getByLabel('Notes').fill('plays at night\nfriendly');
      await d.getByLabel('Alert me when this player joins').check();
      await d.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'Notes saved');
      // The system keeps notes on one line.
      await text(row.locator('.player-notes'), 'plays at night friendly');
      await text(row.locator('.badge'), 'Watched');
      const rec = (await world.api('GET', '/api/players')).find((p) => p.steam_id === S3);
      assert.equal(rec.notes, 'plays at night friendly');
      assert.equal(rec.watch, true);

      const viewer = await pageAs(world, USERS.viewer);
      await viewer.goto('/#/players');
      const vrow = viewer.locator('tr[data-steam-id="' + S3 + '"]');
      await text(vrow.locator('.badge'), 'Watched');
      assert.equal(await vrow.locator('.player-notes').count(), 0);
      assert.equal(await viewer.locator('tbody button').count(), 0);
    });

    test('the list comes in pages of 50 and sorts by name, last seen and play time', async () => {
      for (let i = 0; i < 120; i++) {
        await world.api('PUT', '/api/players/765611990' + String(i).padStart(8, '0'), { notes: 'bulk', watch: false });
      }
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/players');
      await until('the list', async () => (await rowIDs(page)).length > 3);
      const search = page.getByPlaceholder('Search by name or Steam ID');
      await search.fill('765611990');
      const all = await world.api('GET', '/api/players');
      const stored = all.map((p) => p.steam_id).filter((id) => id.includes('765611990'));
      assert.equal(stored.length, 120);
      assert.deepEqual(await rowIDs(page), stored.slice(0, 50), 'the first page in the order of the list');
      await text(page.locator('.pager p'), '1\u201350 of 120');
      assert.equal(await page.getByRole('button', { name: 'Previous' }).isDisabled(), true);
      await page.getByRole('button', { name: 'Next' }).click();
      await text(page.locator('.pager p'), '51\u2013100 of 120');
      assert.deepEqual(await rowIDs(page), stored.slice(50, 100));
      await page.getByRole('button', { name: 'Next' }).click();
      assert.deepEqual(await rowIDs(page), stored.slice(100));
      assert.equal(await page.getByRole('button', { name: 'Next' }).isDisabled(), true);
      await text(page.locator('tbody tr').first().locator('.name'), 'Unknown');
      // A new search starts at the first page again.
      await search.fill('765611990000000');
      await text(page.locator('.pager p'), '1\u201350 of 100');

      await search.fill('');
      const byName = (a, b) => (a.name || '').toLowerCase() < (b.name || '').toLowerCase() ? -1
        : (a.name || '').toLowerCase() > (b.name || '').toLowerCase() ? 1 : 0;
      const order = (sorted) => sorted.slice(0, 50).map((p) => p.steam_id);
      const cases = [
        { column: 'Player', sort: 'ascending', want: order(all.slice().sort(byName)) },
        { column: 'Player', sort: 'descending', want: order(all.slice().sort((a, b) => -byName(a, b))) },
        { column: 'Last seen', sort: 'descending', want: order(all.slice().sort((a, b) => (Date.parse(b.last_seen) || 0) - (Date.parse(a.last_seen) || 0))) },
        { column: 'Play time', sort: 'descending', want: order(all.slice().sort((a, b) => (b.seconds || 0) - (a.seconds || 0))) },
        { column: 'Play time', sort: 'ascending', want: order(all.slice().sort((a, b) => (a.seconds || 0) - (b.seconds || 0))) },
      ];
      for (const c of cases) {
        await page.locator('thead').getByRole('button', { name: c.column }).click();
        const th = page.locator('thead th', { hasText: c.column });
        assert.equal(await th.getAttribute('aria-sort'), c.sort, c.column);
        assert.deepEqual(await rowIDs(page), c.want, c.column + ' ' + c.sort);
      }
    });

    test('who is online now is marked, with the server they are on', async () => {
      // A fourth player, on a server of its own; the banned ones are removed by Tidewatch there.
      const ark = new FakeArk({ name: 'Eta Test', players: 4, rconPort: await freeTcpPort(), queryPort: await freeUdpPort() });
      await ark.start();
      await world.api('POST', '/api/servers', { name: 'Eta Test', host: '127.0.0.1', rcon_port: ark.rconPort, password: RCON_PASSWORD, query_port: 0 });
      try {
        const page = await pageAs(world, USERS.viewer);
        await page.goto('/#/players');
        const row = page.locator('tr[data-steam-id="' + S4 + '"]');
        await text(row.locator('.badge'), 'Online on Eta Test');
        assert.match(await row.getAttribute('class'), /is-online/);
        await page.getByPlaceholder('Search by name or Steam ID').fill('76561199000000000');
        const never = page.locator('tr[data-steam-id="76561199000000000"]');
        assert.equal(await never.locator('.badge', { hasText: 'Online' }).count(), 0, 'a player who is not on any server');
        assert.equal(await never.getAttribute('class'), null);
      } finally {
        await world.api('DELETE', '/api/servers/eta-test');
        await ark.stop();
      }
    });

    test('players beyond the first thousand are reached with Load more players', async () => {
      // A thousand players noted now are newer than the 120 of the paging test, so those come past the first fetch.
      const ids = Array.from({ length: 1000 }, (_, i) => '765611991' + String(i).padStart(8, '0'));
      for (let i = 0; i < ids.length; i += 25) {
        await Promise.all(ids.slice(i, i + 25).map((id) => world.api('PUT', '/api/players/' + id, { notes: 'later', watch: false })));
      }
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/players');
      const more = page.locator('.pager', { has: page.getByRole('button', { name: 'Load more players' }) });
      await text(more.locator('p'), 'The 1000 players seen most recently are loaded.');
      const search = page.getByPlaceholder('Search by name or Steam ID');
      await search.fill('765611990');
      await visible(page.getByText('No matching players'));
      await more.getByRole('button', { name: 'Load more players' }).click();
      await text(page.locator('.pager p'), '1\u201350 of 120');
      await gone(more);
      await search.fill('765611991');
      await text(page.locator('.pager p'), '1\u201350 of 1000');
    });
  });

  describe('bans page', () => {
    test('the list, an unban, and a ban by Steam ID', async () => {
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/bans');
      await visible(page.getByText('Bans are kept by Tidewatch and sent to every server. A banned player who shows up anywhere is removed again.'));
      const limited = page.locator('tr[data-steam-id="' + S2 + '"]');
      const forever = page.locator('tr[data-steam-id="' + S1 + '"]');
      await text(limited.locator('td').nth(0), 'Survivor 2');
      await text(limited.locator('td').nth(2), 'griefing');
      await text(limited.locator('td').nth(3).locator('.sub'), /\d/);
      await text(limited.locator('td').nth(4).locator('.sub'), 'Alpha Island');
      await text(forever.locator('td').nth(4).locator('.badge'), 'Permanent');
      assert.equal(await forever.locator('td').nth(4).locator('.sub').count(), 0);
      await text(forever.locator('td').nth(3), /^ada/);

      await limited.getByRole('button', { name: 'Unban' }).click();
      const d = await dialogTitled(page, 'Unban Survivor 2?');
      await visible(d.getByText('They can join every server again. You can ban them again later.'));
      assert.match(await d.getByRole('button', { name: 'Unban player' }).getAttribute('class'), /btn-primary/);
      await d.getByRole('button', { name: 'Unban player' }).click();
      await toast(page, 'Player unbanned on 3 servers');
      await gone(limited);
      assert.equal((await world.api('GET', '/api/bans')).some((b) => b.steam_id === S2), false);

      await page.getByRole('button', { name: 'Ban a player' }).click();
      const b = await dialogTitled(page, 'Ban a player');
      await b.getByRole('button', { name: 'Ban player' }).click();
      await text(b.locator('[role="alert"]'), 'Steam ID or EOS ID is required.');
      await b.getByLabel('Steam ID').fill('76561198000000099');
      await b.getByLabel('Length').selectOption({ label: '7 days' });
      await b.getByRole('button', { name: 'Ban player' }).click();
      await toast(page, 'Player banned on 3 servers');
      const added = page.locator('tr[data-steam-id="76561198000000099"]');
      await text(added.locator('td').nth(0), 'Unknown');

      for (const row of [added, forever]) {
        await row.getByRole('button', { name: 'Unban' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Unban player' }).click();
        await gone(row);
      }
      await visible(page.getByText('No bans'));
      await visible(page.getByText('Banned players are listed here, with the reason and when the ban ends.'));
    });
  });

  describe('schedules page', () => {
    test('a new job gets an id from Tidewatch, and the On box saves at once', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/schedules');
      await visible(page.getByText('Jobs that run on a timer, such as saving the world or restarting at a quiet hour. Restarts warn players at 30, 15, 10, 5, 2 and 1 minute, then 30 and 10 seconds, and save the world first.'));
      await visible(page.getByText('No jobs yet'));
      await page.getByRole('button', { name: 'New job' }).first().click();
      let d = await dialogTitled(page, 'New job');
      assert.equal(await d.getByLabel('Action').inputValue(), 'save');
      assert.equal(await d.getByLabel('Repeat every').inputValue(), '1h');
      assert.equal(await d.getByLabel('Enabled').isChecked(), true);
      assert.deepEqual(await d.getByLabel('Action').locator('option').allTextContents(), ['Save the world', 'Broadcast a message',
        'Restart with warnings', 'Run a console command', 'Remove wild creatures', 'Set the message of the day']);
      await d.getByRole('button', { name: 'Create job' }).click();
      await text(d.locator('[role="alert"]'), 'Name is required.');
      await d.getByLabel('Name').fill('Hourly save');
      await d.getByRole('button', { name: 'Create job' }).click();
      await gone(d);

      const row = page.locator('tbody tr', { hasText: 'Hourly save' });
      await text(row.locator('td').nth(2), 'Save the world, every 1h, all servers');
      const stored = (await settings(world)).jobs;
      assert.equal(stored.length, 1);
      assert.match(stored[0].id, /^[0-9a-f]{8}$/);
      await text(row.locator('.sub'), stored[0].id);
      assert.equal(await row.getAttribute('data-job-id'), stored[0].id);

      await row.getByRole('checkbox').uncheck();
      await until('the job saved as off', async () => (await settings(world)).jobs[0].enabled === false);
      assert.equal(await row.getByRole('checkbox').isChecked(), false);

      // A refused change shows the error and the stored job again.
      await row.getByRole('button', { name: 'Edit' }).click();
      d = await dialogTitled(page, 'Edit Hourly save');
      await d.getByLabel('Repeat every').fill('10s');
      await d.getByRole('button', { name: 'Save job' }).click();
      await toast(page, 'Job "Hourly save": every must be a duration of at least 1m, such as 30m or 6h', true);
      await text(row.locator('td').nth(2), 'Save the world, every 1h, all servers');
      assert.equal((await settings(world)).jobs[0].every, '1h');

      await row.getByRole('button', { name: 'Run now' }).click();
      await toast(page, 'Ran on 3 servers');

      await page.getByRole('button', { name: 'New job' }).first().click();
      d = await dialogTitled(page, 'New job');
      await d.getByLabel('Name').fill('Weekend message');
      await d.getByLabel('Action').selectOption('broadcast');
      await d.getByRole('group', { name: 'Servers' }).getByLabel('Alpha Island').check();
      await d.getByLabel('Repeat every').fill('');
      await d.getByLabel('Times of day').fill('04:00, ,16:30');
      await d.getByRole('group', { name: 'Only on these days' }).getByLabel('sat').check();
      await d.getByRole('group', { name: 'Only on these days' }).getByLabel('sun').check();
      await d.getByLabel('Message').fill('weekend event tonight');
      await d.getByRole('button', { name: 'Create job' }).click();
      const weekend = page.locator('tbody tr', { hasText: 'Weekend message' });
      await text(weekend.locator('td').nth(2), 'Broadcast a message, at 04:00, 16:30 on sat, sun, Alpha Island');
      const job = (await settings(world)).jobs.find((j) => j.name === 'Weekend message');
      assert.deepEqual(job.at, ['04:00', '16:30']);
      assert.deepEqual(job.servers, ['alpha']);

      await weekend.getByRole('button', { name: 'Delete' }).click();
      d = await dialogTitled(page, 'Delete Weekend message?');
      await visible(d.getByText('The job is removed and will not run again. This cannot be undone.'));
      await d.getByRole('button', { name: 'Delete job' }).click();
      await gone(weekend);
      assert.deepEqual((await settings(world)).jobs.map((j) => j.name), ['Hourly save']);
    });

    test('a restart job that waits for an empty server keeps its wait; other jobs store none', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/schedules');
      const hourly = (await settings(world)).jobs.find((j) => j.name === 'Hourly save');
      assert.equal(hourly.when_empty, undefined);
      assert.equal(hourly.latest_minutes, undefined);

      await page.getByRole('button', { name: 'New job' }).first().click();
      const d = await dialogTitled(page, 'New job');
      await d.getByLabel('Name').fill('Quiet restart');
      await d.getByLabel('Action').selectOption('restart');
      await d.getByLabel('Repeat every').fill('');
      await d.getByLabel('Times of day').fill('04:30');
      assert.equal(await d.getByLabel('Wait until the server is empty').isChecked(), false);
      await d.getByLabel('Wait until the server is empty').check();
      assert.equal(await d.getByLabel('At the latest in \u2026 minutes').inputValue(), '60');
      await d.getByLabel('At the latest in \u2026 minutes').fill('45');
      await d.getByRole('button', { name: 'Create job' }).click();
      await gone(d);
      const row = page.locator('tbody tr', { hasText: 'Quiet restart' });
      await visible(row);
      const job = (await settings(world)).jobs.find((j) => j.name === 'Quiet restart');
      assert.equal(job.when_empty, true);
      assert.equal(job.latest_minutes, 45);

      await row.getByRole('button', { name: 'Delete' }).click();
      await (await dialogTitled(page, 'Delete Quiet restart?')).getByRole('button', { name: 'Delete job' }).click();
      await gone(row);
      assert.deepEqual((await settings(world)).jobs.map((j) => j.name), ['Hourly save']);
    });
  });

  describe('schedules page, refused saves', () => {
    test('a refused save of the On box shows the stored state again', async () => {
      const port = await freeTcpPort();
      await world.api('POST', '/api/servers', { name: 'Epsilon', host: '127.0.0.1', rcon_port: port, password: 'x' });
      const doc = await settings(world);
      doc.jobs.push({ name: 'Epsilon save', enabled: false, action: 'save', every: '30m', servers: ['epsilon'] });
      await world.api('PUT', '/api/settings', doc);

      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/schedules');
      const row = page.locator('tbody tr', { hasText: 'Epsilon save' });
      await text(row.locator('td').nth(2), 'Save the world, every 30m, Epsilon');
      assert.equal(await row.getByRole('checkbox').isChecked(), false);

      // Somebody removes the server meanwhile; this page's copy still names it.
      await world.api('DELETE', '/api/servers/epsilon');
      await row.getByRole('checkbox').check();
      await toast(page, 'Job "Epsilon save": unknown server "epsilon"', true);
      await text(row.locator('td').nth(2), 'Save the world, every 30m, all servers');
      await until('the box back to the stored state', async () => !(await row.getByRole('checkbox').isChecked()));
      const stored = (await settings(world)).jobs.find((j) => j.name === 'Epsilon save');
      assert.equal(stored.enabled, false);
      assert.deepEqual(stored.servers ?? [], []);

      const cleaned = await settings(world);
      cleaned.jobs = cleaned.jobs.filter((j) => j.name !== 'Epsilon save');
      await world.api('PUT', '/api/settings', cleaned);
    });
  });

  describe('settings page', () => {
    test('a notification: add, send a test to a capture server, edit and delete', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/settings');
      const sec = section(page, 'Notifications');
      await visible(sec.getByText('No notifications yet.'));
      await sec.getByRole('button', { name: 'Add notification' }).click();
      let d = await dialogTitled(page, 'Add a notification');
      assert.equal(await d.getByLabel('Kind').inputValue(), 'discord');
      await d.getByLabel('Name').fill('capture');
      await d.getByRole('button', { name: 'Add notification' }).click();
      await text(d.locator('[role="alert"]'), 'URL is required.');
      await d.getByLabel('Kind').selectOption('json');
      await d.getByLabel('URL').fill(world.capture.url + '/hook');
      await d.getByRole('group', { name: 'Events' }).getByLabel('join').check();
      await d.getByRole('button', { name: 'Add notification' }).click();
      await toast(page, 'Settings saved');
      const row = sec.locator('tbody tr', { hasText: 'capture' });
      await text(row.locator('td').nth(1), 'Generic webhook (JSON)');
      await text(row.locator('td').nth(2), 'join');
      assert.deepEqual((await settings(world)).notify, [{ name: 'capture', kind: 'json', url: world.capture.url + '/hook', events: ['join'], servers: [] }]);

      const before = world.capture.requests.length;
      await row.getByRole('button', { name: 'Send test' }).click();
      await toast(page, 'Test message sent');
      await until('the test message at the capture server', () => world.capture.requests.length > before);
      const got = world.capture.requests[before];
      assert.equal(got.method, 'POST');
      assert.equal(got.url, '/hook');
      assert.doesNotThrow(() => JSON.parse(got.body));

      await row.getByRole('button', { name: 'Edit' }).click();
      d = await dialogTitled(page, 'Edit capture');
      await d.getByRole('group', { name: 'Events' }).getByLabel('join').uncheck();
      await d.getByRole('button', { name: 'Save notification' }).click();
      await toast(page, 'Settings saved');
      await text(sec.locator('tbody tr', { hasText: 'capture' }).locator('td').nth(2), 'Default events');

      await sec.locator('tbody tr', { hasText: 'capture' }).getByRole('button', { name: 'Delete' }).click();
      d = await dialogTitled(page, 'Delete notification capture?');
      await visible(d.getByText('No more events are sent there. This cannot be undone.'));
      await d.getByRole('button', { name: 'Delete notification' }).click();
      await visible(section(page, 'Notifications').getByText('No notifications yet.'));
      assert.deepEqual((await settings(world)).notify, []);
    });

    test('the welcome and chat filter cards', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/settings');
      const welcome = section(page, 'Welcome message');
      await text(welcome.locator('.section-value'), 'Off');
      await welcome.getByRole('button', { name: 'Edit message' }).click();
      let d = await dialogTitled(page, 'Welcome message');
      await d.getByLabel('Send a welcome message').check();
      await d.getByLabel('Message', { exact: true }).fill('Hi {name}, welcome to {server}');
      await d.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'Settings saved');
      await text(section(page, 'Welcome message').locator('.section-value'), 'Hi {name}, welcome to {server}');
      assert.deepEqual((await settings(world)).welcome, { enabled: true, message: 'Hi {name}, welcome to {server}' });

      const filter = section(page, 'Chat filter');
      await text(filter.locator('.section-value'), 'Off');
      await filter.getByRole('button', { name: 'Edit filter' }).click();
      d = await dialogTitled(page, 'Chat filter');
      await d.getByLabel('Filter chat').check();
      await d.getByLabel('Words').fill('darn\n\n  heck  \n');
      await d.getByLabel('After the strikes').selectOption('kick');
      await d.getByLabel('Strikes before the action').fill('2');
      await d.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'Settings saved');
      await text(section(page, 'Chat filter').locator('.section-value'), '2 words, Kick after 2 strikes');
      const stored = (await settings(world)).chat_filter;
      assert.deepEqual(stored.words, ['darn', 'heck']);
      assert.equal(stored.action, 'kick');
      assert.equal(stored.strikes, 2);
      assert.equal(stored.ban_minutes, 60);
    });

    test('macros: a form without commands stays open, then add and delete', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/settings');
      const sec = section(page, 'Macros');
      const existing = sec.locator('tbody tr', { hasText: 'Save and list' });
      await text(existing.locator('td').nth(1), 'SaveWorld; ListPlayers');
      await text(existing.locator('td').nth(2), 'moderator');
      await sec.getByRole('button', { name: 'Add macro' }).click();
      const d = await dialogTitled(page, 'Add a macro');
      assert.equal(await d.getByLabel('Who may run it').inputValue(), 'admin');
      await d.getByLabel('Name').fill('Night');
      await d.getByLabel('Console commands').fill('  \n ');
      await d.getByRole('button', { name: 'Add macro' }).click();
      await text(d.locator('[role="alert"]'), 'Console commands is required.');
      assert.equal(await d.getByLabel('Console commands').getAttribute('aria-invalid'), 'true');
      await d.getByLabel('Console commands').fill('SetTimeOfDay 22:00\nBroadcast good night');
      await d.getByRole('button', { name: 'Add macro' }).click();
      await toast(page, 'Settings saved');
      const night = sec.locator('tbody tr', { hasText: 'Night' });
      await text(night.locator('td').nth(1), 'SetTimeOfDay 22:00; Broadcast good night');
      await text(night.locator('td').nth(2), 'admin');

      await night.getByRole('button', { name: 'Delete' }).click();
      const c = await dialogTitled(page, 'Delete macro Night?');
      await visible(c.getByText('The macro is removed. This cannot be undone.'));
      await c.getByRole('button', { name: 'Delete macro' }).click();
      await gone(section(page, 'Macros').locator('tbody tr', { hasText: 'Night' }));
      assert.deepEqual((await settings(world)).macros.map((m) => m.name), ['Save and list']);
    });

    test('users: add, the password rule, the last-admin refusal and delete', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/settings');
      const sec = section(page, 'Users');
      const names = () => sec.locator('tbody tr td:first-child').allTextContents();
      await until('the users', async () => (await names()).length === 4);
      assert.deepEqual(await names(), ['ada', 'grace', 'mo', 'vi']);

      await sec.getByRole('button', { name: 'Add user' }).click();
      let d = await dialogTitled(page, 'Add a user');
      assert.equal(await d.getByLabel('Role').inputValue(), 'viewer');
      await d.getByLabel('Username').fill('newbie');
      await d.getByLabel('Password').fill('1234567');
      await d.getByRole('button', { name: 'Add user' }).click();
      await toast(page, 'The password must be at least 8 characters', true);
      assert.deepEqual(await names(), ['ada', 'grace', 'mo', 'vi']);
      await sec.getByRole('button', { name: 'Add user' }).click();
      d = await dialogTitled(page, 'Add a user');
      await d.getByLabel('Username').fill('newbie');
      await d.getByLabel('Password').fill('12345678');
      await d.getByRole('button', { name: 'Add user' }).click();
      await toast(page, 'User saved');
      await until('newbie in the list', async () => (await names()).includes('newbie'));

      // With two admins one may step down; the last one may not.
      const grace = sec.locator('tbody tr', { hasText: 'grace' });
      await grace.getByRole('button', { name: 'Delete' }).click();
      d = await dialogTitled(page, 'Delete user grace?');
      await visible(d.getByText('They can no longer sign in. What they did stays in the event log.'));
      await d.getByRole('button', { name: 'Delete user' }).click();
      await toast(page, 'User deleted');
      await until('grace gone', async () => !(await names()).includes('grace'));

      await sec.locator('tbody tr', { hasText: 'ada' }).getByRole('button', { name: 'Edit' }).click();
      d = await dialogTitled(page, 'Edit ada');
      assert.equal(await d.getByLabel('Username').count(), 0);
      assert.equal(await d.getByLabel('Role').inputValue(), 'admin');
      await visible(d.getByText('Leave empty to keep the current password. At least 8 characters.'));
      await d.getByLabel('Role').selectOption('moderator');
      await d.getByRole('button', { name: 'Save user' }).click();
      await toast(page, 'There must be at least one admin', true);
      await text(sec.locator('tbody tr', { hasText: 'ada' }).locator('td').nth(1), 'admin');
      assert.equal((await world.api('GET', '/api/users')).find((u) => u.name === 'ada').role, 'admin');

      await sec.locator('tbody tr', { hasText: 'newbie' }).getByRole('button', { name: 'Delete' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete user' }).click();
      await toast(page, 'User deleted');
      await until('newbie gone', async () => !(await names()).includes('newbie'));
    });

    test('a token is shown once and works', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/settings');
      const sec = section(page, 'API tokens');
      await visible(sec.getByText('For scripts and monitoring. Prometheus can scrape /metrics with a viewer token.'));
      await sec.getByRole('button', { name: 'Create token' }).click();
      let d = await dialogTitled(page, 'Create an API token');
      assert.equal(await d.getByLabel('Role').inputValue(), 'viewer');
      await d.getByLabel('Name').fill('prometheus');
      await d.getByRole('button', { name: 'Create token' }).click();
      d = await dialogTitled(page, 'Copy your token now');
      await visible(d.getByText(/^It is shown only once\. .*Authorization: Bearer/));
      const field = d.getByLabel('Token');
      const token = await field.inputValue();
      assert.ok(token.length >= 20, token);
      assert.equal(await field.getAttribute('readonly'), '');
      const res = await fetch(world.base + '/metrics', { headers: { Authorization: 'Bearer ' + token } });
      assert.equal(res.status, 200);
      await d.getByRole('button', { name: 'Done' }).click();
      await gone(d);
      const row = sec.locator('tbody tr', { hasText: 'prometheus' });
      await text(row.locator('td').nth(1), 'viewer');
      const html = await page.content();
      assert.ok(!html.includes(token), 'the token is not on the page any more');
      const listed = await world.api('GET', '/api/tokens');
      assert.ok(!JSON.stringify(listed).includes(token));

      await row.getByRole('button', { name: 'Delete' }).click();
      d = await dialogTitled(page, 'Delete token prometheus?');
      await visible(d.getByText('Anything using it stops working. This cannot be undone.'));
      await d.getByRole('button', { name: 'Delete token' }).click();
      await toast(page, 'Token deleted');
      await gone(section(page, 'API tokens').locator('tbody tr', { hasText: 'prometheus' }));
      const after = await fetch(world.base + '/metrics', { headers: { Authorization: 'Bearer ' + token } });
      assert.equal(after.status, 401);
    });
  });
}
