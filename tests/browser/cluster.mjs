// The cluster parts of the dashboard: the "Chat relay" settings section, the
// ban list link, a player's page (sessions and the 30-day strip) and a
// server page's "Who was online" tab.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { USERS, RCON_PASSWORD, FakeArk, until, pageAs, freeTcpPort, freeUdpPort } from './harness.mjs';
import { visible, gone, text, toast, dialogTitled } from './checks.mjs';

/** A settings section by its title. */
function section(page, title) {
  return page.locator('section.settings-section', { has: page.getByRole('heading', { name: title, exact: true }) });
}

/** A player online on server `id` and the server's name, as the server list shows them. */
async function onlinePlayer(world, id) {
  let found = null;
  await until('a player online on ' + id, async () => {
    const v = (await world.api('GET', '/api/servers')).find((s) => s.id === id);
    found = v && v.online && v.players.length ? { ...v.players[0], server: v.id, serverName: v.name } : null;
    return found !== null;
  });
  return found;
}

export default function cluster(world) {
  describe('cluster', () => {
    // A server of its own with two players online (the earlier groups kick
    // the others' players), removed again at the end.
    const delta = { ark: null, id: 'delta' };
    before(async () => {
      delta.ark = new FakeArk({ name: 'Delta Cluster', players: 2, rconPort: await freeTcpPort(), queryPort: await freeUdpPort() });
      await delta.ark.start();
      const made = await world.api('POST', '/api/servers', {
        id: delta.id, name: 'Delta Cluster', host: '127.0.0.1', rcon_port: delta.ark.rconPort, password: RCON_PASSWORD,
      });
      delta.id = made.id;
    });
    after(async () => {
      await world.api('DELETE', '/api/servers/' + delta.id).catch(() => {});
      if (delta.ark) await delta.ark.stop();
    });

    test('chat relay groups are added, shown and deleted in the settings', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/settings');
      const relay = section(page, 'Chat relay');
      await visible(relay.getByText('add a notification with the chat event instead', { exact: false }));
      await visible(relay.getByText('No relay groups yet.'));
      await relay.getByRole('button', { name: 'Add relay group' }).click();
      const d = await dialogTitled(page, 'Add a relay group');
      await d.getByLabel('Name').fill('cluster');
      await d.getByRole('group', { name: 'Servers' }).getByLabel('Alpha Island').check();
      await d.getByRole('group', { name: 'Servers' }).getByLabel('Beta Scorched').check();
      await d.getByRole('button', { name: 'Add group' }).click();
      await toast(page, 'Settings saved');
      const row = relay.locator('tbody tr');
      await text(row.locator('td').nth(0), 'cluster');
      await text(row.locator('td').nth(1), 'Alpha Island, Beta Scorched');
      await text(row.locator('td').nth(2), '[{server}] {name}: {text}');
      const stored = (await world.api('GET', '/api/settings')).chat_relay;
      assert.deepEqual(stored, [{ name: 'cluster', servers: ['alpha', 'beta'] }]);

      await row.getByRole('button', { name: 'Delete' }).click();
      const c = await dialogTitled(page, 'Delete relay group cluster?');
      await c.getByRole('button', { name: 'Delete relay group' }).click();
      await visible(relay.getByText('No relay groups yet.'));
      assert.equal((await world.api('GET', '/api/settings')).chat_relay, undefined);
    });

    test('the ban list link is made, shown in full, fetched and turned off', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/settings');
      const list = section(page, 'Ban list for game servers');
      await text(list.locator('.section-value'), 'Off');
      await list.getByRole('button', { name: 'Create ban list link' }).click();
      await toast(page, 'Ban list link created');
      const input = list.getByLabel('Ban list link');
      await visible(input);
      const url = await input.inputValue();
      assert.match(url, new RegExp('^' + world.base.replace(/[.]/g, '\\.') + '/banlist/[A-Za-z0-9_-]{43}\\.txt$'));
      await visible(list.getByText('must be reachable from the game servers', { exact: false }));
      const res = await fetch(url);
      assert.equal(res.status, 200);
      assert.match(res.headers.get('content-type'), /^text\/plain/);

      await list.getByRole('button', { name: 'Turn off' }).click();
      const c = await dialogTitled(page, 'Turn the ban list off?');
      await c.getByRole('button', { name: 'Turn off' }).click();
      await toast(page, 'Ban list turned off');
      await text(list.locator('.section-value'), 'Off');
      assert.equal((await fetch(url)).status, 404);
    });

    test("a player's page shows the sessions and the 30-day strip", async () => {
      const p = await onlinePlayer(world, delta.id);
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/players');
      await page.locator('tr[data-steam-id="' + p.steam_id + '"]').getByRole('link', { name: p.name }).click();
      await visible(page.getByRole('heading', { name: p.name, exact: true }));
      const strip = page.locator('ol.day-strip li');
      await until('30 days in the strip', async () => (await strip.count()) === 30);
      assert.match(await strip.last().getAttribute('class'), /level-[1-4]/, 'today was played');
      const sessions = page.locator('section.card', { has: page.getByRole('heading', { name: 'Sessions' }) });
      await visible(sessions.locator('tbody tr').first());
      await visible(sessions.getByText('Online now'));
      const play = page.locator('section.card', { has: page.getByRole('heading', { name: 'Play time by server' }) });
      await visible(play.getByText(p.serverName));
    });

    test('"Who was online" lists who was on a server at a time, for moderators', async () => {
      const p = await onlinePlayer(world, delta.id);
      const page = await pageAs(world, USERS.moderator);
      await page.goto('/#/s/' + p.server + '/history');
      await page.getByRole('button', { name: 'Show who was online' }).click();
      const row = page.locator('.history-result tbody tr', { hasText: p.name });
      await visible(row);
      await visible(row.getByText('Still online'));
      // Long before anyone joined, nobody.
      await page.getByLabel('Time').fill('2001-01-01T12:00:00');
      await page.getByRole('button', { name: 'Show who was online' }).click();
      await visible(page.getByText('Nobody was online'));

      const viewer = await pageAs(world, USERS.viewer);
      await viewer.goto('/#/s/' + p.server);
      await visible(viewer.getByRole('link', { name: 'Events' }));
      await gone(viewer.getByRole('link', { name: 'Who was online' }));
    });
  });
}
