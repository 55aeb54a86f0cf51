// The overview: server cards, the activity feed, servers going down and
// coming up, the fleet-wide toolbar, and the server form.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USERS, LONG, until, pageAs, freeTcpPort, loadParts } from './harness.mjs';
import { visible, gone, text, toast, dialogTitled, serverCard, navStatus, eventSeen } from './checks.mjs';

/** The feed of the "Recent activity" card. */
function feed(page) {
  return page.locator('section.card', { has: page.getByRole('heading', { name: 'Recent activity' }) }).locator('.feed');
}

/** The type badges of the feed's rows, top first. */
async function feedTypes(page) {
  return feed(page).locator('.event .badge').allTextContents();
}

export default function overview(world) {
  describe('overview', () => {
    test('each server has a card with its status badge, summary line and footer', async () => {
      const page = await pageAs(world, USERS.admin);
      const gamma = await until('gamma\'s first failed poll', async () => {
        const v = await world.view('gamma');
        return v && v.last_error ? v : null;
      });
      const cases = [
        {
          id: 'alpha', name: 'Alpha Island', badge: 'Online', tone: 'tone-success',
          summary: /^3 of 50 players · TheIsland · version 1\.0\.0 · up \d+ (s|min)$/, foot: /^RCON \d+ ms · peak 3 players$/,
        },
        {
          id: 'beta', name: 'Beta Scorched', badge: 'Online', tone: 'tone-success',
          summary: /^1 of 50 players · TheIsland · version 1\.0\.0 · up \d+ (s|min)$/, foot: /^RCON \d+ ms · peak 1 players$/,
        },
        {
          id: 'gamma', name: 'Gamma Center', badge: 'Offline', tone: 'tone-danger', foot: '',
          // Plain words on the card, and the API's own text under them.
          summary: "Can't reach the RCON port 127.0.0.1:" + world.arks.gamma.rconPort +
            ' (connection refused). Is the server running and the port right?',
          detail: gamma.last_error.charAt(0).toUpperCase() + gamma.last_error.slice(1),
        },
      ];
      assert.equal(gamma.last_error, 'dial tcp 127.0.0.1:' + world.arks.gamma.rconPort + ': connect: connection refused');
      for (const c of cases) {
        const card = serverCard(page, c.id);
        await visible(card);
        await text(card.getByRole('link', { name: c.name }), c.name);
        assert.equal(await card.getByRole('link', { name: c.name }).getAttribute('href'), '#/s/' + c.id);
        await text(card.locator('.badge'), c.badge);
        await text(card.locator('.server-card-summary'), c.summary);
        await text(card.locator('.server-card-foot'), c.foot);
        if (c.detail) await text(card.locator('.detail'), c.detail);
        else assert.equal(await card.locator('.detail').count(), 0);
        assert.match(await card.getAttribute('class'), new RegExp(c.tone));
        assert.equal(await card.locator('canvas').getAttribute('aria-label'), 'Players on ' + c.name + ' over the last 24 hours');
        await text(navStatus(page, c.name), c.badge);
      }
      // The line is drawn at the screen's density as wide as the card.
      const size = await serverCard(page, 'alpha').locator('canvas').evaluate((c) => [c.width, c.clientWidth, c.height]);
      assert.ok(size[1] > 0 && size[0] === Math.round(size[1] * 1) && size[2] === 48, JSON.stringify(size));
    });

    test('the population line: the base line alone without samples, a gap and red marks where the server was down', async () => {
      const page = await pageAs(world, USERS.viewer);
      await visible(serverCard(page, 'alpha').locator('canvas'));
      await loadParts(page, 'charts');
      const got = await page.evaluate(() => {
        const canvas = h('canvas', { height: 48 });
        canvas.style.width = '480px';
        canvas.style.height = '48px';
        document.body.appendChild(canvas);
        const ctx = canvas.getContext('2d');
        const column = (x) => Array.from({ length: 48 }, (_, y) => Array.from(ctx.getImageData(x, y, 1, 1).data));
        const painted = () => {
          const rows = new Set();
          const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
          for (let i = 3; i < data.length; i += 4) if (data[i] > 0) rows.add(Math.floor((i - 3) / 4 / canvas.width));
          return [...rows];
        };
        spark(canvas, []);
        const empty = { rows: painted(), base: column(200)[47] };
        // Up with 4 players from 12 to 6 hours ago, down from 6 to 5 hours ago, up again since.
        const now = Math.floor(Date.now() / 1000);
        const samples = [];
        for (let t = now - 12 * 3600; t < now - 6 * 3600; t += 600) samples.push({ t, n: 4, up: true });
        for (let t = now - 6 * 3600; t < now - 5 * 3600; t += 60) samples.push({ t, n: 0, up: false });
        for (let t = now - 5 * 3600; t < now; t += 600) samples.push({ t, n: 2, up: true });
        spark(canvas, samples);
        const x = (hoursAgo) => Math.round((24 - hoursAgo) / 24 * 480);
        const danger = cssColor('--danger');
        const result = { empty, danger, down: column(x(5.5)), up: column(x(9)), width: canvas.width };
        canvas.remove();
        return result;
      });
      assert.equal(got.width, 480);
      assert.deepEqual(got.empty.rows, [47], 'without samples only the base line');
      assert.equal(got.empty.base[3], 255);
      const [r, g, b] = got.danger.match(/\d+/g).map(Number);
      const near = (px, want) => px[3] === 255 && want.every((v, i) => Math.abs(px[i] - v) <= 2);
      for (let y = 44; y < 48; y++) assert.ok(near(got.down[y], [r, g, b]), 'red mark at row ' + y + ': ' + got.down[y]);
      for (let y = 0; y < 44; y++) assert.equal(got.down[y][3], 0, 'no line across the gap at row ' + y);
      // Four players at the top of a scale of at least 4: y = 48 - 3 - 42 = 3.
      assert.ok(got.up[3][3] > 0, 'the line at the top of the scale');
      assert.equal(got.up[30][3], 0);
    });

    test('the activity feed holds no chat and receives a live join', async () => {
      await world.arks.alpha.rcon('ServerChat', 'chat that stays off the overview');
      await eventSeen(world, 'server=alpha&type=chat', (e) => e.message === 'chat that stays off the overview');
      const page = await pageAs(world, USERS.admin);
      await visible(feed(page).locator('.event').first());
      assert.ok(!(await feedTypes(page)).includes('chat'));
      const statusLabel = await navStatus(page, 'Gamma Center').elementHandle();

      await world.arks.gamma.start();
      const join = feed(page).locator('.event', { hasText: 'Survivor 1' }).filter({ has: page.locator('.badge', { hasText: /^join$/ }) });
      await visible(join);
      await text(join.locator('.event-text'), /^Gamma Center · .*Survivor 1/);
      await visible(feed(page).locator('.event', { hasText: 'Gamma Center' }).filter({ has: page.locator('.badge', { hasText: /^online$/ }) }));
      await text(serverCard(page, 'gamma').locator('.badge'), 'Online');
      // The poll relabels the sidebar in place.
      await until('gamma online in the sidebar', async () => (await statusLabel.textContent()) === 'Online');
      assert.ok(await statusLabel.evaluate((el) => el.isConnected && el.classList.contains('good')));

      // Chat from the stream stays out: a later event arrives, the chat does not.
      await world.arks.alpha.rcon('ServerChat', 'live chat that stays off the overview');
      await eventSeen(world, 'server=alpha&type=chat', (e) => e.message === 'live chat that stays off the overview');
      await world.api('POST', '/api/servers/alpha/action', { action: 'save' });
      await visible(feed(page).locator('.event', { hasText: 'token:browser-tests: save' }));
      assert.ok(!(await feedTypes(page)).includes('chat'));
      assert.equal(await feed(page).locator('.event', { hasText: 'stays off the overview' }).count(), 0);
    });

    test('the feed keeps at most 10 rows, and "Show all" leads to every event', async () => {
      const page = await pageAs(world, USERS.moderator);
      await visible(feed(page).locator('.event').first());
      for (let i = 1; i <= 15; i++) {
        await world.api('POST', '/api/servers/beta/action', { action: 'broadcast', message: 'feed row ' + i });
      }
      await text(feed(page).locator('.event').first().locator('.event-text'), 'Beta Scorched · token:browser-tests: broadcast: feed row 15');
      assert.equal(await feed(page).locator('.event').count(), 10);
      const texts = await feed(page).locator('.event-text').allTextContents();
      assert.equal(texts[9], 'Beta Scorched · token:browser-tests: broadcast: feed row 6');

      // A reload fills it from the history with the same 10 at most.
      await page.reload();
      await text(feed(page).locator('.event').first().locator('.event-text'), 'Beta Scorched · token:browser-tests: broadcast: feed row 15');
      assert.equal(await feed(page).locator('.event').count(), 10);

      await page.getByRole('link', { name: 'Show all' }).click();
      await visible(page.getByRole('heading', { name: 'Events', exact: true }));
      const all = page.locator('.feed .event');
      await text(all.first().locator('.event-text'), 'Beta Scorched · token:browser-tests: broadcast: feed row 15');
      assert.ok((await all.count()) > 10);
      await visible(page.getByLabel('Event type'));
    });

    test('a server that stops answering turns its card red within the poll time, and back', async () => {
      const page = await pageAs(world, USERS.viewer);
      const card = serverCard(page, 'beta');
      await text(card.locator('.badge'), 'Online');
      await world.arks.beta.stop();
      await text(card.locator('.badge'), 'Offline', LONG);
      assert.match(await card.getAttribute('class'), /tone-danger/);
      await text(navStatus(page, 'Beta Scorched'), 'Offline');
      assert.match(await navStatus(page, 'Beta Scorched').getAttribute('class'), /bad/);
      const view = await world.view('beta');
      await loadParts(page, 'api');
      await text(card.locator('.server-card-summary'), await page.evaluate((e) => plainError(e).text, view.last_error));
      await visible(feed(page).locator('.event', { hasText: 'Server went offline' }));

      await world.arks.beta.start();
      await text(card.locator('.badge'), 'Online', LONG);
      assert.match(await card.getAttribute('class'), /tone-success/);
      await text(navStatus(page, 'Beta Scorched'), 'Online');
    });

    test('the toolbar follows the role', async () => {
      const cases = [
        { user: USERS.viewer, toolbar: false, add: false },
        { user: USERS.moderator, toolbar: true, add: false },
        { user: USERS.admin, toolbar: true, add: true },
      ];
      for (const c of cases) {
        const page = await pageAs(world, c.user);
        await visible(serverCard(page, 'alpha'));
        assert.equal(await page.getByRole('button', { name: 'Broadcast to all servers' }).count(), c.toolbar ? 1 : 0, c.user.role);
        assert.equal(await page.getByRole('button', { name: 'Save all worlds' }).count(), c.toolbar ? 1 : 0, c.user.role);
        assert.equal(await page.getByRole('button', { name: 'Add server' }).count(), c.add ? 1 : 0, c.user.role);
      }
    });

    test('a broadcast and a save on all servers report the number of servers', async () => {
      const page = await pageAs(world, USERS.moderator);
      await text(serverCard(page, 'gamma').locator('.badge'), 'Online');
      await page.getByRole('button', { name: 'Broadcast to all servers' }).click();
      const d = await dialogTitled(page, 'Broadcast to all servers');
      await visible(d.getByText("Shown in the middle of every player's screen."));
      await d.getByRole('button', { name: 'Send broadcast' }).click();
      await text(d.locator('[role="alert"]'), 'Message is required.');
      await d.getByLabel('Message').fill('storm coming');
      await d.getByRole('button', { name: 'Send broadcast' }).click();
      await toast(page, 'Broadcast sent on 3 servers');
      await gone(d);
      for (const id of ['alpha', 'beta', 'gamma']) {
        await eventSeen(world, 'server=' + id + '&type=audit', (e) => e.message === 'broadcast: storm coming' && e.actor === 'mo');
      }
      await page.getByRole('button', { name: 'Save all worlds' }).click();
      await toast(page, 'World saved on 3 servers');
    });

    test('one failing server out of three shows only the failure, naming that server', async () => {
      const page = await pageAs(world, USERS.moderator);
      await world.arks.gamma.stop();
      await text(serverCard(page, 'gamma').locator('.badge'), 'Offline', LONG);
      await page.getByRole('button', { name: 'Save all worlds' }).click();
      const t = await toast(page, 'Gamma Center: ', true);
      assert.match(await t.first().textContent(), /^Gamma Center: [A-Z]/);
      // The failure in plain words, and the API's own words under them.
      assert.match(await t.first().locator('.toast-detail').textContent(), /^Gamma Center: [A-Z]/);
      assert.equal(await page.locator('#toasts [role="status"]', { hasText: 'World saved' }).count(), 0);
      await world.arks.gamma.start();
      await text(serverCard(page, 'gamma').locator('.badge'), 'Online', LONG);
    });

    test('a server added, edited and removed through the forms', async () => {
      const page = await pageAs(world, USERS.admin);
      const port = await freeTcpPort();
      await page.getByRole('button', { name: 'Add server' }).first().click();
      let d = await dialogTitled(page, 'Add a server');
      assert.equal(await d.getByLabel('RCON port').inputValue(), '27020');
      assert.equal(await d.getByLabel('Query port').inputValue(), '27015');
      await d.getByRole('button', { name: 'Add server' }).click();
      await text(d.locator('[role="alert"]'), 'Name is required.');
      assert.equal(await d.getByLabel('Name').getAttribute('aria-invalid'), 'true');
      await d.getByLabel('Name').fill('Delta Test');
      await d.getByLabel('Host or IP address').fill('127.0.0.1');
      await d.getByLabel('RCON port').fill(String(port));
      await d.getByRole('button', { name: 'Add server' }).click();
      await text(d.locator('[role="alert"]'), 'RCON password is required.');
      await d.getByLabel('RCON password').fill('whatever');
      await d.getByLabel('Query port').fill('');
      await d.getByLabel('Start command').fill('true');
      await d.getByRole('button', { name: 'Add server' }).click();
      await toast(page, 'Server added');
      await visible(page.locator('#sidebar .nav-item', { hasText: 'Delta Test' }));
      await text(serverCard(page, 'delta-test').locator('.badge'), 'Offline');
      const added = await world.view('delta-test');
      assert.equal(added.rcon_port, port);
      assert.equal(added.query_port, 0);
      assert.equal(added.can_start, true);

      await page.locator('#sidebar .nav-item', { hasText: 'Delta Test' }).click();
      await visible(page.getByRole('heading', { name: 'Delta Test' }));
      await page.getByRole('button', { name: 'Edit server' }).click();
      d = await dialogTitled(page, 'Edit Delta Test');
      assert.equal(await d.getByLabel('Host or IP address').inputValue(), '127.0.0.1');
      await visible(d.getByText('Leave empty to keep the current password.'));
      // The stored command is not shown, and an empty field keeps it.
      assert.equal(await d.getByLabel('Start command').inputValue(), '');
      await visible(d.getByText('Leave empty to keep the current command.'));
      await d.getByLabel('Name').fill('Delta Renamed');
      await d.getByRole('button', { name: 'Save server' }).click();
      await toast(page, 'Server saved');
      await visible(page.getByRole('heading', { name: 'Delta Renamed' }));
      assert.equal((await world.view('delta-test')).can_start, true);
      await visible(page.locator('#sidebar .nav-item', { hasText: 'Delta Renamed' }));

      await page.getByRole('button', { name: 'Remove server' }).click();
      d = await dialogTitled(page, 'Remove Delta Renamed?');
      await visible(d.getByText('Tidewatch stops watching and managing this server, and turns off schedules that only target it. The server itself is not touched, and you can add it again.'));
      await d.getByRole('button', { name: 'Remove server' }).click();
      await toast(page, 'Server removed');
      await visible(page.getByRole('heading', { name: 'Servers', exact: true }));
      assert.equal(page.url().endsWith('#/'), true);
      await gone(page.locator('#sidebar .nav-item', { hasText: 'Delta' }));

      await page.goto('/#/s/delta-test');
      await visible(page.getByRole('heading', { name: 'Server not found' }));
      await visible(page.getByText('No such server'));
      await visible(page.getByText('It may have been removed.'));
      await page.getByRole('link', { name: 'Back to servers' }).click();
      await visible(page.getByRole('heading', { name: 'Servers', exact: true }));
    });
  });
}
