// A server's page: head, notices and toolbar by role, the players tab with
// its actions (whisper, kick, ban), the restart and shutdown countdowns, chat,
// the console with its history and macros, and the events tab.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USERS, LONG, until, pageAs, freeTcpPort, loadParts } from './harness.mjs';
import { visible, gone, text, toast, dialogTitled, navStatus, eventSeen, focused } from './checks.mjs';

const S1 = '76561198000000001';
const S2 = '76561198000000002';
const S3 = '76561198000000003';

/** The row of an online player in the players tab. */
function playerRow(page, steamID) {
  return page.locator('tr[data-steam-id="' + steamID + '"]');
}

/** The tab labels of a server page. */
async function tabLabels(page) {
  return page.locator('.tabs .tab').allTextContents();
}

/** The action groups' names with their button labels. */
async function toolbarLabels(page) {
  return page.locator('.action-groups .action-group').evaluateAll((groups) =>
    groups.map((g) => [g.getAttribute('aria-label'), ...Array.from(g.querySelectorAll('button')).map((b) => b.textContent)]));
}

/** The labels and values of the summary strip. */
async function figures(page) {
  return page.locator('.summary-strip .stat').evaluateAll((stats) =>
    Object.fromEntries(stats.map((s) => [s.querySelector('dt').textContent, s.querySelector('dd').textContent])));
}

/** The console's output lines. */
async function consoleLines(page) {
  return page.locator('.console-out .console-line').allTextContents();
}

export default function serverPage(world) {
  describe('server page', () => {
    test('tabs, toolbar and player buttons follow the role', async () => {
      const cases = [
        { user: USERS.viewer, tabs: ['Players', 'Chat', 'Events'], tools: [], buttons: 0, broadcast: 0, settings: [] },
        {
          user: USERS.moderator, tabs: ['Players', 'Chat', 'Events', 'Who was online'], tools: [['World', 'Save world']], buttons: 4, broadcast: 1,
          settings: [],
        },
        {
          user: USERS.admin, tabs: ['Players', 'Chat', 'Console', 'Events', 'Who was online'], buttons: 4, broadcast: 1,
          tools: [['Power', 'Restart', 'Stop'], ['World', 'Save world', 'Set time', 'Message of the day', 'Remove wild creatures']],
          settings: ['Edit server', 'Remove server'],
        },
      ];
      const port = world.arks.alpha.rconPort;
      for (const c of cases) {
        const page = await pageAs(world, c.user);
        await page.goto('/#/s/alpha');
        await visible(playerRow(page, S1));
        assert.deepEqual(await tabLabels(page), c.tabs, c.user.role);
        assert.deepEqual(await toolbarLabels(page), c.tools, c.user.role);
        assert.deepEqual(await page.locator('.server-settings button').allTextContents(), c.settings, c.user.role);
        assert.equal(await page.locator('.action-groups button:disabled').count(), 0, 'an online server has every action');
        assert.equal(await playerRow(page, S1).locator('button').count(), c.buttons, c.user.role);
        assert.equal(await page.getByRole('button', { name: 'Broadcast', exact: true }).count(), c.broadcast, c.user.role);
        await text(page.locator('.server-meta'), new RegExp('^127\\.0\\.0\\.1:' + port + ' · 3 of 50 players · TheIsland · version 1\\.0\\.0 · up '));
        await text(page.locator('.title-row .badge'), 'Online');
        const f = await figures(page);
        assert.deepEqual(Object.keys(f), ['Players', 'Uptime', 'Map', 'Version', 'RCON round trip', 'Planned']);
        assert.equal(f.Players, '3 of 50');
        assert.match(f.Uptime, /^\d+ (s|min)$/);
        assert.equal(f.Map, 'TheIsland');
        assert.equal(f.Version, '1.0.0');
        assert.match(f['RCON round trip'], /^\d+ ms$/);
        assert.equal(f.Planned, 'Nothing');
        await text(page.locator('.tabs [aria-current="page"]'), 'Players');
        await text(page.locator('#sidebar [aria-current="page"]'), /^Alpha Island/);
        assert.match(await playerRow(page, S1).locator('td').nth(2).textContent(), /^(just now|\d+ min|\d+ h \d+ min)$/);
      }
      // Staff notes show to moderators and up only.
      await world.api('PUT', '/api/players/' + S1, { notes: 'asked about the tribe war', watch: false });
      await until('the notes in the server view', async () => (await world.view('alpha')).players.some((p) => p.notes));
      const notesFor = async (user) => {
        const p = await pageAs(world, user);
        await p.goto('/#/s/alpha');
        await visible(playerRow(p, S1));
        return p.locator('tr[data-steam-id="' + S1 + '"] .player-notes').allTextContents();
      };
      assert.deepEqual(await notesFor(USERS.moderator), ['asked about the tribe war']);
      assert.deepEqual(await notesFor(USERS.viewer), []);
      await world.api('PUT', '/api/players/' + S1, { notes: '', watch: false });

      // A viewer typing the console's address gets the players tab.
      const page = await pageAs(world, USERS.viewer);
      await page.goto('/#/s/alpha/console');
      await visible(playerRow(page, S1));
      await text(page.locator('.tabs [aria-current="page"]'), 'Players');
      assert.equal(await page.locator('.console-out').count(), 0);
    });

    test('a whisper goes to one player', async () => {
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/s/alpha');
      await playerRow(page, S1).getByRole('button', { name: 'Message' }).click();
      const d = await dialogTitled(page, 'Message Survivor 1');
      await visible(d.getByText('Only this player sees it.'));
      await d.getByRole('button', { name: 'Send message' }).click();
      await text(d.locator('[role="alert"]'), 'Message is required.');
      assert.equal((await focused(page)).name, 'message');
      await d.getByLabel('Message').fill('hello "there"');
      await d.getByLabel('Message').press('Enter');
      await toast(page, 'Message sent');
      await gone(d);
      await eventSeen(world, 'server=alpha&type=audit',
        (e) => e.message === 'whisper to ' + S1 + ': hello "there"' && e.actor === 'mo');
    });

    test('a kick goes through the confirmation, and the game removes the player', async () => {
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/s/alpha');
      const kick = playerRow(page, S3).getByRole('button', { name: 'Kick' });
      await kick.click();
      let d = await dialogTitled(page, 'Kick Survivor 3?');
      await visible(d.getByText('They are removed from the server now and can rejoin straight away.'));
      assert.equal((await focused(page)).text, 'Cancel');
      await d.getByRole('button', { name: 'Cancel' }).click();
      await gone(d);
      assert.equal((await focused(page)).focus, 'kick:' + S3);
      assert.match(await world.arks.alpha.rcon('ListPlayers'), /Survivor 3/);

      await kick.click();
      d = await dialogTitled(page, 'Kick Survivor 3?');
      assert.match(await d.getByRole('button', { name: 'Kick player' }).getAttribute('class'), /btn-danger/);
      await d.getByRole('button', { name: 'Kick player' }).click();
      await toast(page, 'Player kicked');
      await eventSeen(world, 'server=alpha&type=audit', (e) => e.message === 'kick ' + S3 && e.actor === 'mo');
      // The simulated game drops a kicked player from its list; the page follows.
      assert.doesNotMatch(await world.arks.alpha.rcon('ListPlayers'), /Survivor 3/);
      await gone(playerRow(page, S3));
      await eventSeen(world, 'server=alpha&type=leave', (e) => e.message.startsWith('Survivor 3 left after '));
    });

    test('a ban from the player list with the box unticked covers this server only', async () => {
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/s/alpha');
      await playerRow(page, S2).getByRole('button', { name: 'Ban' }).click();
      const d = await dialogTitled(page, 'Ban Survivor 2');
      assert.equal(await d.getByLabel('Steam ID').inputValue(), S2);
      assert.equal(await d.getByLabel('Length').inputValue(), '0');
      assert.equal(await d.getByLabel('Ban on every server').isChecked(), true);
      await d.getByLabel('Reason').fill('griefing');
      await d.getByLabel('Length').selectOption({ label: '1 day' });
      await d.getByLabel('Ban on every server').uncheck();
      await d.getByRole('button', { name: 'Ban player' }).click();
      await toast(page, 'Player banned');
      assert.equal(await page.locator('#toasts', { hasText: 'on 3 servers' }).count(), 0);
      const ban = (await world.api('GET', '/api/bans')).find((b) => b.steam_id === S2);
      assert.deepEqual(ban.servers, ['alpha']);
      assert.equal(ban.reason, 'griefing');
      assert.equal(ban.name, 'Survivor 2');
      assert.equal(ban.by, 'mo');
      const hours = (Date.parse(ban.expires) - Date.parse(ban.at)) / 3600000;
      assert.ok(Math.abs(hours - 24) < 0.01, String(hours));
      await gone(playerRow(page, S2));
    });

    test('the restart and shutdown countdowns, and their cancel', async () => {
      const cases = [
        { button: 'Restart', title: 'Restart the server', badge: 'Restarting soon', word: 'Restart', cancel: 'Cancel restart', done: 'Restart scheduled' },
        { button: 'Stop', title: 'Stop the server', badge: 'Shutting down soon', word: 'Shutdown', cancel: 'Cancel shutdown', done: 'Shutdown scheduled' },
      ];
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/s/alpha');
      for (const c of cases) {
        await page.getByRole('button', { name: c.button, exact: true }).click();
        const d = await dialogTitled(page, c.title);
        assert.equal(await d.getByLabel('Countdown in minutes').inputValue(), '5');
        await visible(d.getByText('Players get warnings along the way, and the world is saved first. Use 0 to go now.'));
        await d.getByLabel('Reason').fill('patch day');
        await d.getByRole('button', { name: 'Start countdown' }).click();
        await toast(page, c.done);
        await text(page.locator('.title-row .badge'), c.badge);
        await text(page.locator('.notice-warning'),
          new RegExp('^' + c.word + ' at \\d\\d:\\d\\d:\\d\\d, in [45] min\\. Started by ada\\. Reason: patch day$'));
        await text(navStatus(page, 'Alpha Island'), 'Restarting');
        assert.deepEqual((await toolbarLabels(page))[0], ['Power', c.cancel]);
        assert.match((await figures(page)).Planned, new RegExp('^' + c.word + ' in [45] min$'));
        assert.equal(await page.getByRole('button', { name: c.button, exact: true }).count(), 0);
        const plan = (await world.view('alpha')).restart;
        assert.equal(plan.stop, c.word === 'Shutdown');

        await page.getByRole('button', { name: c.cancel }).click();
        await toast(page, 'Countdown cancelled');
        await text(page.locator('.title-row .badge'), 'Online');
        await gone(page.locator('.notice-warning'));
        await text(navStatus(page, 'Alpha Island'), 'Online');
        await visible(page.getByRole('button', { name: c.button, exact: true }));
        assert.equal((await world.view('alpha')).restart, undefined);
      }
    });

    test('a restart that waits for an empty server, shown as such, and its cancel', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/s/alpha');
      assert.ok((await world.view('alpha')).players.length > 0, 'alpha must have players, or the restart goes at once');
      await page.getByRole('button', { name: 'Restart', exact: true }).click();
      const d = await dialogTitled(page, 'Restart the server');
      await d.getByLabel('Wait until the server is empty').check();
      assert.equal(await d.getByLabel('At the latest in \u2026 minutes').inputValue(), '60');
      await d.getByLabel('At the latest in \u2026 minutes').fill('30');
      await d.getByRole('button', { name: 'Start countdown' }).click();
      await toast(page, 'Restart scheduled');
      const plan = (await world.view('alpha')).restart;
      assert.equal(plan.when_empty, true);
      const minutes = (Date.parse(plan.latest) - Date.now()) / 60000;
      assert.ok(minutes > 29 && minutes <= 30, String(minutes));
      await text(page.locator('.notice-warning'), /^Restart when empty \(at the latest \d\d:\d\d\)\. Started by ada\.$/);
      assert.match((await figures(page)).Planned, /^Restart when empty \(at the latest \d\d:\d\d\)$/);
      await eventSeen(world, 'server=alpha&type=restart',
        (e) => /^Restart scheduled for when the server is empty \(at the latest \d\d:\d\d\)$/.test(e.message));
      await page.getByRole('button', { name: 'Cancel restart' }).click();
      await toast(page, 'Countdown cancelled');
      await gone(page.locator('.notice-warning'));
      assert.equal((await world.view('alpha')).restart, undefined);
    });

    test('a game whose RCON went deaf while its query answers: amber, and no Start', async () => {
      // Nobody listens on this RCON port, but the query port is a running game's.
      const port = await freeTcpPort();
      await world.api('POST', '/api/servers', {
        name: 'Deaf Console', host: '127.0.0.1', rcon_port: port, password: 'x',
        query_port: world.arks.alpha.queryPort, start_command: 'true',
      });
      try {
        await until('the deaf console seen', async () => (await world.view('deaf-console')).health === 'rcon_down');
        const page = await pageAs(world, USERS.admin);
        await page.goto('/#/s/deaf-console');
        await text(page.locator('.title-row .badge'), 'Game running \u00b7 RCON not answering');
        await text(page.locator('.notice-warning'), 'Game running \u00b7 RCON not answering.');
        assert.equal(await page.locator('.notice-danger').count(), 0);
        assert.deepEqual((await toolbarLabels(page))[0], ['Power', 'Restart', 'Stop']);
        await eventSeen(world, 'server=deaf-console&type=health',
          (e) => e.message === 'RCON is not answering, but the game still answers the query');
      } finally {
        await world.api('DELETE', '/api/servers/deaf-console');
      }
    });

    test('the admin forms and actions of the toolbar', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/s/alpha');
      await page.getByRole('button', { name: 'Set time' }).click();
      let d = await dialogTitled(page, 'Set time of day');
      assert.equal(await d.getByLabel('Time').inputValue(), '12:00');
      await d.getByLabel('Time').fill('06:30');
      await d.getByRole('button', { name: 'Set time' }).click();
      await toast(page, 'Time of day set');
      await eventSeen(world, 'server=alpha&type=audit', (e) => e.message === 'set time of day to 06:30');

      await page.getByRole('button', { name: 'Message of the day' }).click();
      d = await dialogTitled(page, 'Message of the day');
      await d.getByRole('button', { name: 'Set message' }).click();
      await text(d.locator('[role="alert"]'), 'Message is required.');
      await d.getByLabel('Message').fill('be nice');
      await d.getByRole('button', { name: 'Set message' }).click();
      await toast(page, 'Message of the day set');

      await page.getByRole('button', { name: 'Remove wild creatures' }).click();
      d = await dialogTitled(page, 'Remove wild creatures on Alpha Island?');
      await d.getByRole('button', { name: 'Remove wild creatures' }).click();
      await toast(page, 'Wild creatures removed');

      await page.getByRole('button', { name: 'Save world' }).click();
      await toast(page, 'World saved');
      await eventSeen(world, 'server=alpha&type=audit', (e) => e.message === 'destroy_wild_dinos' && e.actor === 'ada');
    });

    test('chat arrives live, follows only a reader at the bottom, and is sent as SERVER', async () => {
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/s/alpha/chat');
      const feed = page.locator('.chat-feed');
      await visible(feed);
      await world.arks.alpha.rcon('ServerChat', 'typed at the console');
      await text(feed.locator('.chat-line').last(), /^\d\d:\d\d:\d\d SERVER: typed at the console$/);

      for (let i = 1; i <= 30; i++) await world.api('POST', '/api/servers/alpha/action', { action: 'say', message: 'line ' + i });
      await text(feed.locator('.chat-line').last(), /SERVER: line 30$/);
      const atBottom = () => feed.evaluate((f) => f.scrollHeight - f.scrollTop - f.clientHeight < 2);
      assert.ok(await atBottom(), 'the feed follows new lines at the bottom');

      await feed.evaluate((f) => { f.scrollTop = 0; });
      await world.api('POST', '/api/servers/alpha/action', { action: 'say', message: 'while scrolled up' });
      await text(feed.locator('.chat-line').last(), /SERVER: while scrolled up$/);
      assert.equal(await feed.evaluate((f) => f.scrollTop), 0, 'a reader who scrolled up stays where he is');

      const input = page.getByPlaceholder('Message to everyone');
      assert.equal(await input.getAttribute('maxlength'), '300');
      await page.getByRole('button', { name: 'Send as SERVER' }).click();
      await input.fill('   ');
      await page.getByRole('button', { name: 'Send as SERVER' }).click();
      await input.fill('hello players');
      await page.getByRole('button', { name: 'Send as SERVER' }).click();
      await toast(page, 'Message sent');
      assert.equal(await input.inputValue(), '');
      await text(feed.locator('.chat-line').last(), /SERVER: hello players$/);
      await input.fill('big news');
      await page.getByRole('button', { name: 'Broadcast', exact: true }).last().click();
      await toast(page, 'Broadcast sent');
      assert.equal(await input.inputValue(), '');
      await eventSeen(world, 'server=alpha&type=audit', (e) => e.message === 'broadcast: big news' && e.actor === 'mo');
      const blank = await world.api('GET', '/api/events?server=alpha&type=audit&q=' + encodeURIComponent('say:   '));
      assert.deepEqual(blank, [], 'a blank message is not sent');

      // A reload shows the history oldest first.
      await page.reload();
      await text(feed.locator('.chat-line').last(), /SERVER: hello players$/);
      await text(feed.locator('.chat-line').first(), /SERVER: /);
    });

    test('the console prints replies and "(no reply)", keeps a history, and runs macros', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/s/alpha/console');
      await page.evaluate(() => localStorage.removeItem('tidewatch.history'));
      await page.reload();
      const input = page.getByLabel('Console command');
      await visible(input);
      assert.equal(await input.getAttribute('placeholder'), 'ListPlayers');
      const options = await page.locator('datalist option').evaluateAll((os) => os.map((o) => o.value));
      assert.equal(options.length, 21);
      assert.equal(options[6], 'ServerChatTo "<steamid>" ');

      await input.fill('ListPlayers');
      await input.press('Enter');
      await until('the player list in the console', async () => (await consoleLines(page)).length >= 2);
      let lines = await consoleLines(page);
      assert.equal(lines[0], '> ListPlayers');
      assert.match(lines[1], /^0\. Survivor 1, 76561198000000001(\n|$)/);
      assert.equal(await input.inputValue(), '');

      for (const cmd of ['Broadcast hi', '  Broadcast hi  ']) {
        await input.fill(cmd);
        await page.getByRole('button', { name: 'Run command' }).click();
      }
      await until('two replies', async () => (await consoleLines(page)).length >= 6);
      lines = await consoleLines(page);
      assert.deepEqual(lines.slice(2), ['> Broadcast hi', '(no reply)', '> Broadcast hi', '(no reply)']);
      assert.match(await page.locator('.console-line').first().getAttribute('class'), /console-cmd/);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tidewatch.history'))), ['ListPlayers', 'Broadcast hi']);

      // The arrows walk the history; past the newest entry the box is empty.
      const walk = [['ArrowUp', 'Broadcast hi'], ['ArrowUp', 'ListPlayers'], ['ArrowUp', 'ListPlayers'],
        ['ArrowDown', 'Broadcast hi'], ['ArrowDown', ''], ['ArrowDown', '']];
      for (const [key, want] of walk) {
        await input.press(key);
        assert.equal(await input.inputValue(), want, key);
      }

      // The history is kept across reloads and servers; the 101st entry pushes out the oldest.
      await page.evaluate(() => localStorage.setItem('tidewatch.history',
        JSON.stringify(Array.from({ length: 100 }, (_, i) => 'cmd ' + i))));
      await page.goto('/#/s/beta/console');
      await visible(page.getByLabel('Console command'));
      await page.getByLabel('Console command').press('ArrowUp');
      assert.equal(await page.getByLabel('Console command').inputValue(), 'cmd 99');
      await page.getByLabel('Console command').fill('SaveWorld');
      await page.getByLabel('Console command').press('Enter');
      await until('the save reply', async () => (await consoleLines(page)).includes('World Saved'));
      const hist = JSON.parse(await page.evaluate(() => localStorage.getItem('tidewatch.history')));
      assert.equal(hist.length, 100);
      assert.equal(hist[0], 'cmd 1');
      assert.equal(hist[99], 'SaveWorld');

      // A macro prints each command's reply; the select goes back to its first entry.
      const macro = page.getByLabel('Run a macro');
      assert.equal(await macro.locator('option').first().textContent(), 'Run a macro');
      await macro.selectOption('Save and list');
      await until('the macro replies', async () => (await consoleLines(page)).includes('> macro Save and list'));
      await until('the macro replies', async () => {
        const l = await consoleLines(page);
        const at = l.indexOf('> macro Save and list');
        return l.length >= at + 3 ? l.slice(at) : null;
      });
      lines = await consoleLines(page);
      const at = lines.indexOf('> macro Save and list');
      assert.equal(lines[at + 1], 'World Saved');
      assert.match(lines[at + 2], /^0\. Survivor 1, 76561198000000001(\n|$)/);
      assert.equal(await macro.inputValue(), '');
      await page.evaluate(() => localStorage.removeItem('tidewatch.history'));
    });

    test('the events tab filters by type and text, pages back, and takes live events', async () => {
      for (let i = 1; i <= 105; i++) {
        await world.api('POST', '/api/servers/gamma/action', { action: 'broadcast', message: 'page ' + i });
      }
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/s/gamma/events');
      const feed = page.locator('.tab-body .feed');
      const rows = feed.locator('.event');
      await until('a full first page', async () => (await rows.count()) === 100);
      const more = page.getByRole('button', { name: 'Show older events' });
      await visible(more);
      await text(rows.first().locator('.event-text'), 'token:browser-tests: broadcast: page 105');
      await more.click();
      await until('the older events', async () => (await rows.count()) > 100);
      // Both pages together are the server's history, newest first, each event once.
      const all = await feed.locator('.event-text').allTextContents();
      const history = (await world.api('GET', '/api/events?server=gamma&limit=1000'))
        .map((e) => (e.actor ? e.actor + ': ' : '') + e.message);
      assert.deepEqual(all, history.slice(0, all.length));
      assert.equal(all.length, history.length);
      assert.ok(all.includes('token:browser-tests: broadcast: page 1'));
      await gone(more);
      assert.equal(await rows.locator('.muted').count(), 0, 'no server names in a server\'s own feed');

      const types = page.getByLabel('Event type');
      assert.deepEqual(await types.locator('option').allTextContents(),
        ['All events', 'join', 'leave', 'chat', 'online', 'offline', 'restart', 'ban', 'kick', 'filter', 'watch', 'schedule', 'admin_command', 'tribe', 'audit', 'error']);
      await types.selectOption('online');
      await until('only online events', async () => {
        const b = await rows.locator('.badge').allTextContents();
        return b.length > 0 && b.every((t) => t === 'online');
      });
      await gone(more);

      await types.selectOption('');
      const search = page.getByLabel('Search events');
      await search.fill('page 7');
      await search.press('Enter');
      await until('only matching events', async () => {
        const t = await feed.locator('.event-text').allTextContents();
        return t.length === 11 && t.every((s) => /page 7\d?$/.test(s));
      });
      // With search text, live events stay out.
      await world.api('POST', '/api/servers/gamma/action', { action: 'save' });
      await eventSeen(world, 'server=gamma&type=audit', (e) => e.message === 'save');
      await search.fill('nothing like this');
      await search.press('Tab');
      await visible(feed.getByText('No events'));
      await visible(feed.getByText('Nothing matches these filters.'));

      // Without filters a live event goes to the top.
      await search.fill('');
      await search.press('Enter');
      await until('the feed again', async () => (await rows.count()) === 100);
      await world.api('POST', '/api/servers/gamma/action', { action: 'broadcast', message: 'live one' });
      await text(rows.first().locator('.event-text'), 'token:browser-tests: broadcast: live one');

      // A viewer is offered no audit or error events.
      const viewer = await pageAs(world, USERS.viewer);
      await viewer.goto('/#/s/gamma/events');
      const vt = await viewer.getByLabel('Event type').locator('option').allTextContents();
      assert.ok(!vt.includes('audit') && !vt.includes('error'));
    });

    test('an offline server: actions that need it running are disabled with the reason, Start stays, the words are plain', async () => {
      const port = await freeTcpPort();
      await world.api('POST', '/api/servers', { name: 'Zeta Down', host: '127.0.0.1', rcon_port: port, password: 'x', start_command: 'true' });
      try {
        await until('zeta\'s first failed poll', async () => (await world.view('zeta-down')).last_error);
        const page = await pageAs(world, USERS.admin);
        await page.goto('/#/s/zeta-down');
        await text(page.locator('.title-row .badge'), 'Offline');
        assert.deepEqual(await toolbarLabels(page),
          [['Power', 'Start', 'Restart', 'Stop'], ['World', 'Save world', 'Set time', 'Message of the day', 'Remove wild creatures']]);
        const why = page.locator('#offline-why');
        await text(why, 'Offline: actions that need a running server wait until it answers again.');
        for (const name of ['Restart', 'Stop', 'Save world', 'Set time', 'Message of the day', 'Remove wild creatures']) {
          const b = page.getByRole('button', { name, exact: true });
          assert.equal(await b.isDisabled(), true, name);
          assert.equal(await b.getAttribute('title'), 'Needs a running server: this one is offline.', name);
          assert.equal(await b.getAttribute('aria-describedby'), 'offline-why', name);
        }
        assert.equal(await page.getByRole('button', { name: 'Start', exact: true }).isDisabled(), false);
        await text(page.locator('.notice-danger'), new RegExp("^Not responding\\. Can't reach the RCON port 127\\.0\\.0\\.1:" + port +
          ' \\(connection refused\\)\\. Is the server running and the port right\\?( Down for .*\\.)?Dial tcp 127\\.0\\.0\\.1:' + port));
        const f = await figures(page);
        assert.equal(f.Players, '\u2014');
        assert.ok('Down for' in f, JSON.stringify(f));
        await page.getByRole('button', { name: 'Start', exact: true }).click();
        await toast(page, 'Start command run');
      } finally {
        await world.api('DELETE', '/api/servers/zeta-down');
      }
    });

    test('the 24-hour chart: both axes, the peak, gaps where the server was down, and the value under the pointer', async () => {
      const drawn = await pageAs(world, USERS.viewer);
      await loadParts(drawn, 'charts');
      const got = await drawn.evaluate(() => {
        const wrap = h('div');
        wrap.style.width = '700px';
        const el = document.createElementNS(SVG_NS, 'svg');
        wrap.appendChild(el);
        document.body.appendChild(wrap);
        const now = Math.floor(Date.now() / 1000);
        const samples = [];
        for (let t = now - 20 * 3600; t < now - 6 * 3600; t += 600) samples.push({ t, n: t === now - 20 * 3600 + 600 * 30 ? 9 : 4, up: true });
        for (let t = now - 6 * 3600; t < now - 5 * 3600; t += 60) samples.push({ t, n: 0, up: false });
        for (let t = now - 5 * 3600; t < now; t += 600) samples.push({ t, n: 2, up: true });
        drawChart(el, samples, 20);
        const texts = (sel) => Array.from(el.querySelectorAll(sel)).map((t) => t.textContent);
        const result = {
          players: texts('.chart-grid text'),
          hours: texts('.chart-tick text'),
          peak: texts('.chart-peak text'),
          pens: (el.querySelector('.chart-line').getAttribute('d').match(/M/g) || []).length,
          down: el.querySelectorAll('.chart-down').length,
          rest: chartRest(samples),
          empty: chartRest([]),
        };
        wrap.remove();
        return result;
      });
      assert.deepEqual(got.players, ['0', '10', '20'], 'the player axis goes up to the slots');
      assert.ok(got.hours.length >= 7 && got.hours.length <= 8, JSON.stringify(got.hours));
      for (const t of got.hours) assert.match(t, /^(00|03|06|09|12|15|18|21):00$/);
      assert.deepEqual(got.peak, ['Peak 9']);
      assert.equal(got.pens, 2, 'the line lifts where the server was down');
      assert.equal(got.down, 60);
      assert.match(got.rest, /^Peak 9 players at \d\d:\d\d$/);
      assert.equal(got.empty, 'No samples yet');

      // On the page: the value and time of the nearest sample under the pointer.
      const page = await pageAs(world, USERS.viewer);
      await page.goto('/#/s/alpha');
      const chart = page.getByRole('img', { name: 'Players on Alpha Island over the last 24 hours' });
      await visible(chart.locator('.chart-tick').first());
      const box = await chart.boundingBox();
      await page.mouse.move(box.x + box.width - 20, box.y + box.height / 2);
      await text(page.locator('.chart-readout'), /^\d\d:\d\d · \d+ players?$/);
      await page.mouse.move(box.x + box.width / 2, box.y - 40);
      await text(page.locator('.chart-readout'), /^(Peak \d+ players? at \d\d:\d\d|Nobody played in the last 24 hours)$/);

      // From the keyboard: the arrow keys, Home and End walk the samples.
      const samples = await world.api('GET', '/api/servers/alpha/samples');
      const at = (s) => {
        const d = new Date(s.t * 1000);
        return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0') + ' · ';
      };
      await page.getByRole('group', { name: /^Players over the last 24 hours: the arrow keys/ }).focus();
      await page.keyboard.press('Home');
      await text(page.locator('.chart-readout'), new RegExp('^' + at(samples[0])));
      // The newest sample, or the one before when a new one was kept after the page fetched them.
      await page.keyboard.press('End');
      const newest = samples.slice(-2).map(at).join('|');
      await text(page.locator('.chart-readout'), new RegExp('^(' + newest + ')'));
    });

    test('a ban from the player list with the box ticked covers every server', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/s/alpha');
      await playerRow(page, S1).getByRole('button', { name: 'Ban' }).click();
      const d = await dialogTitled(page, 'Ban Survivor 1');
      await d.getByRole('button', { name: 'Ban player' }).click();
      await toast(page, 'Player banned on 3 servers');
      const ban = (await world.api('GET', '/api/bans')).find((b) => b.steam_id === S1);
      assert.equal(ban.servers, undefined, 'a ban on every server names none');
      assert.equal(ban.expires, undefined, 'permanent by default');
      await visible(page.getByText('Nobody is online'));
      await visible(page.getByText('Players appear here as they join.'));
      await text(page.locator('.server-meta'), /· 0 of 50 players · TheIsland ·/);
    });
  });
}
