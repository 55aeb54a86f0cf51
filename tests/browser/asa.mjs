// ARK: Survival Ascended in the dashboard: the game and the installation
// folder in the server form (no query port for ASA), players' ids by their
// kind (an EOS ID is shown as text, a Steam ID links to its profile), the
// platform beside a player, and the tones and filters of the admin-command
// and tribe events. The last test watches a simulated ASA server end to end
// and runs once Tidewatch reports the game of a server.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { USERS, RCON_PASSWORD, FakeArk, until, pageAs, freeTcpPort, loadParts } from './harness.mjs';
import { visible, gone, text, toast, dialogTitled } from './checks.mjs';

const STEAM_ID = '76561198000000042';
const EOS_ID = '0002a1b2c3d4e5f60718293a4b5c6d7e';

/** Waits for the page's next request of this method to this API path; answers its JSON body. */
function nextBody(page, method, pathname) {
  return page.waitForRequest((r) => r.method() === method && new URL(r.url()).pathname === pathname)
    .then((r) => r.postDataJSON());
}

export default function asa(world) {
  describe('ARK: Survival Ascended', () => {
    test('the server form: the game and the folder are sent, and an ASA server has no query port', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.getByRole('button', { name: 'Add server' }).first().click();
      let d = await dialogTitled(page, 'Add a server');
      const game = d.getByLabel('Game');
      assert.equal(await game.inputValue(), 'ase');
      assert.deepEqual(await game.locator('option').allTextContents(), ['ARK: Survival Evolved', 'ARK: Survival Ascended']);
      await visible(d.getByLabel('Query port'));
      assert.equal(await d.getByLabel('Installation folder').inputValue(), '');
      await game.selectOption('asa');
      await gone(d.getByLabel('Query port'));
      await d.getByLabel('Name').fill('Epsilon Ascended');
      await d.getByLabel('Host or IP address').fill('127.0.0.1');
      await d.getByLabel('RCON port').fill(String(await freeTcpPort()));
      await d.getByLabel('RCON password').fill('whatever');
      await d.getByLabel('Installation folder').fill('/srv/ark-asa');
      let sent = nextBody(page, 'POST', '/api/servers');
      await d.getByRole('button', { name: 'Add server' }).click();
      let body = await sent;
      assert.equal(body.game, 'asa');
      assert.equal(body.install_dir, '/srv/ark-asa');
      assert.equal('query_port' in body, false, 'no query port for ASA');
      await toast(page, 'Server added');

      // The edit form starts from what Tidewatch stored; going back to ASE
      // brings the query port back, and the edit names the game and the
      // emptied folder, since Tidewatch keeps what an edit leaves out.
      const id = 'epsilon-ascended';
      const stored = await world.view(id);
      await page.goto('/#/s/' + id);
      await page.getByRole('button', { name: 'Edit server' }).click();
      d = await dialogTitled(page, 'Edit Epsilon Ascended');
      assert.equal(await d.getByLabel('Game').inputValue(), stored.game || 'ase');
      assert.equal(await d.getByLabel('Installation folder').inputValue(), stored.install_dir || '');
      await d.getByLabel('Game').selectOption('asa');
      await gone(d.getByLabel('Query port'));
      await d.getByLabel('Game').selectOption('ase');
      await visible(d.getByLabel('Query port'));
      await d.getByLabel('Query port').fill('27015');
      await d.getByLabel('Installation folder').fill('');
      sent = nextBody(page, 'PUT', '/api/servers/' + id);
      await d.getByRole('button', { name: 'Save server' }).click();
      body = await sent;
      assert.equal(body.game, 'ase');
      assert.equal(body.install_dir, '');
      assert.equal(body.query_port, 27015);
      await toast(page, 'Server saved');
      const edited = await world.view(id);
      assert.equal('game' in edited, false, 'ASE is the default and is not shown');
      await world.api('DELETE', '/api/servers/' + id);
    });

    test('ids by their kind, the heading of a column of ids, and the platform', async () => {
      const page = await pageAs(world, USERS.viewer);
      await loadParts(page, 'widgets');
      const got = await page.evaluate(({ steam, eos }) => {
        const cell = (p) => {
          const td = idCell(p);
          const a = td.querySelector('a');
          return { label: td.getAttribute('data-label'), text: td.textContent, href: a ? a.getAttribute('href') : null };
        };
        return {
          steam: cell({ steam_id: steam, id_kind: 'steam' }),
          unnamed: cell({ steam_id: steam }),
          eos: cell({ steam_id: eos, id_kind: 'eos' }),
          headings: [[], [{ id_kind: 'steam' }], [{}, { id_kind: 'steam' }], [{ id_kind: 'eos' }], [{ id_kind: 'eos' }, {}]]
            .map(idHeading),
          platforms: [{}, { platform: 'PS5' }, { platform: 'None' }].map((p) => {
            const b = platformBadge(p);
            return b ? b.textContent : null;
          }),
        };
      }, { steam: STEAM_ID, eos: EOS_ID });
      const profile = 'https://steamcommunity.com/profiles/' + STEAM_ID;
      assert.deepEqual(got.steam, { label: 'Steam ID', text: STEAM_ID, href: profile });
      assert.deepEqual(got.unnamed, { label: 'Steam ID', text: STEAM_ID, href: profile }, 'a record without a kind is Steam');
      assert.deepEqual(got.eos, { label: 'EOS ID', text: EOS_ID, href: null });
      assert.deepEqual(got.headings, ['Steam ID', 'Steam ID', 'Steam ID', 'EOS ID', 'Steam ID or EOS ID']);
      assert.deepEqual(got.platforms, [null, 'Platform PS5', 'Platform None']);
    });

    test('admin commands and tribe lines have tones of their own in both themes', async () => {
      const page = await pageAs(world, USERS.viewer);
      await loadParts(page, 'actions');
      const types = ['admin_command', 'tribe', 'chat', 'restart', 'join', 'offline', 'leave'];
      const got = await page.evaluate((list) => {
        const rows = list.map((type) => eventRow({ id: 1, time: new Date().toISOString(), type, actor: 'Alice', message: 'x' }));
        const box = document.createElement('div');
        box.append(...rows);
        document.body.append(box);
        const colours = {};
        for (const theme of ['light', 'dark']) {
          document.documentElement.dataset.theme = theme;
          colours[theme] = rows.map((r) => {
            const s = getComputedStyle(r.querySelector('.badge'));
            return s.color + ' on ' + s.backgroundColor;
          });
        }
        box.remove();
        return { classes: rows.map((r) => r.querySelector('.badge').className), colours };
      }, types);
      assert.deepEqual(got.classes.slice(0, 2), ['badge badge-admin', 'badge badge-tribe']);
      for (const theme of ['light', 'dark']) {
        assert.equal(new Set(got.colours[theme]).size, types.length, theme + ': every tone differs: ' + got.colours[theme]);
      }
      for (const i of [0, 1]) assert.notEqual(got.colours.light[i], got.colours.dark[i], types[i] + ' follows the theme');
    });

    test('admin commands and tribe lines are in the event filter and the notification form', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/events');
      const types = page.getByLabel('Event type');
      await visible(types);
      const offered = await types.locator('option').allTextContents();
      assert.ok(offered.includes('admin_command') && offered.includes('tribe'), 'offered: ' + offered);
      const asked = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/events' &&
        new URL(r.url()).searchParams.get('type') === 'admin_command');
      await types.selectOption('admin_command');
      await asked;

      await page.goto('/#/settings');
      const sec = page.locator('section.card', { has: page.getByRole('heading', { name: 'Notifications' }) });
      await sec.getByRole('button', { name: 'Add notification' }).click();
      const d = await dialogTitled(page, 'Add a notification');
      const events = d.getByRole('group', { name: 'Events' });
      for (const type of ['admin_command', 'tribe']) {
        const box = events.getByLabel(type, { exact: true });
        await visible(box);
        assert.equal(await box.isChecked(), false);
      }
      await d.getByRole('button', { name: 'Cancel' }).click();
    });

    test('a simulated ASA server: EOS IDs without a profile link, the platform, the game on its page', async (t) => {
      const installDir = path.join(world.dir, 'asa-zeta');
      fs.mkdirSync(installDir, { recursive: true });
      const ark = new FakeArk({ name: 'Zeta Ascended', players: 2, rconPort: await freeTcpPort(), game: 'asa', installDir });
      await ark.start();
      let id = null;
      try {
        const added = await world.api('POST', '/api/servers', {
          name: 'Zeta Ascended', host: '127.0.0.1', rcon_port: ark.rconPort, password: RCON_PASSWORD,
          game: 'asa', install_dir: installDir,
        });
        id = added.id;
        if ((await world.view(id)).game !== 'asa') {
          t.skip('this Tidewatch does not report the game of a server yet');
          return;
        }
        const v = await until('both ASA players listed', async () => {
          const view = await world.view(id);
          return view.online && (view.players || []).length === 2 ? view : null;
        });
        const eos = v.players[0].steam_id;
        assert.match(eos, /^[0-9a-f]{32}$/);

        const page = await pageAs(world, USERS.moderator);
        await page.goto('/#/s/' + id);
        await visible(page.locator('.server-meta', { hasText: 'ARK: Survival Ascended' }));
        const table = page.locator('.tab-body table');
        await text(table.locator('thead th').nth(1), 'EOS ID');
        const row = table.locator('tr[data-steam-id="' + eos + '"]');
        await text(row.locator('td[data-label="EOS ID"]'), eos);
        assert.equal(await table.locator('tbody a[href*="steamcommunity"]').count(), 0);
        const withPlatform = await until('the platform from the log', async () =>
          ((await world.view(id)).players || []).find((p) => p.steam_id === eos && p.platform));
        await visible(row.locator('.badge', { hasText: 'Platform ' + withPlatform.platform }));

        // The players page finds an EOS ID typed in upper case; the player's page names its kind.
        await page.goto('/#/players');
        await page.getByPlaceholder('Search by name or Steam ID').fill(eos.toUpperCase());
        await text(page.locator('tr[data-steam-id="' + eos + '"] td[data-label="EOS ID"]'), eos);
        await page.goto('/#/players/' + eos);
        await text(page.locator('.player-head .server-meta'), new RegExp('^EOS ID ' + eos + ' · first seen '));
        assert.equal(await page.locator('.player-head a[href*="steamcommunity"]').count(), 0);
      } finally {
        if (id) await world.api('DELETE', '/api/servers/' + id);
        await ark.stop();
      }
    });
  });
}
