// What holds on every page: dialogs (focus, trap, Escape, the shade), the
// theme switch, the narrow-screen drawer, the poll pausing in a hidden tab and
// under dialogs, storage switched off, and the security policy.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USERS, until, pageAs, signIn } from './harness.mjs';
import { visible, gone, text, toast, dialogTitled, focused, serverCard } from './checks.mjs';
import { topLevelNames } from './layers.mjs';

const CSP = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; " +
  "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

/** The page's background colour. */
function background(page) {
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

/** Counts the poll requests of a page, and waits for requests in their order. */
function requestLog(page) {
  const log = [];
  page.on('request', (r) => log.push(new URL(r.url()).pathname + (r.method() === 'GET' ? '' : ' ' + r.method())));
  return {
    log,
    polls: () => log.filter((p) => p === '/api/servers').length,
    /** Makes a request of its own and waits until it is seen: every earlier request has been seen too. */
    async marker() {
      const mark = '/api/me';
      const before = log.filter((p) => p === mark).length;
      await page.evaluate(() => fetch('/api/me', { headers: { 'X-Tidewatch': '1' } }).then((r) => r.json()));
      await until('the marker request', () => log.filter((p) => p === mark).length > before);
    },
  };
}

export default function throughout(world) {
  describe('dialogs', () => {
    test('focus goes in, Tab stays in the dialog, Escape closes, focus comes back', async () => {
      const page = await pageAs(world, USERS.moderator);
      const opener = page.getByRole('button', { name: 'Broadcast to all servers' });
      await opener.click();
      const d = await dialogTitled(page, 'Broadcast to all servers');
      // The browser's own modal dialog: everything behind it is inert.
      assert.ok(await d.evaluate((el) => el.tagName === 'DIALOG' && el.matches(':modal')));
      assert.ok(await page.locator('#app').evaluate((el) => el.matches(':not(:focus-within)')));
      const titleId = await d.getAttribute('aria-labelledby');
      assert.match(titleId, /^dialog-title-\d+$/);
      await text(page.locator('#' + titleId), 'Broadcast to all servers');
      assert.equal((await focused(page)).name, 'message');

      // Focus stays in the dialog: past its last control it leaves the page
      // (to the browser itself) and comes back to the first; Shift+Tab on
      // the first goes round to the last. It never reaches the page behind.
      const walk = [['Tab', 'Cancel'], ['Tab', 'Send broadcast'], ['Tab', 'outside'], ['Tab', 'message'],
        ['Shift+Tab', 'Send broadcast'], ['Shift+Tab', 'Cancel'], ['Shift+Tab', 'message']];
      for (const [key, want] of walk) {
        await page.keyboard.press(key);
        const f = await focused(page);
        const where = f.inDialog ? f.name || f.text : f.tag === 'body' ? 'outside' : 'the page behind: ' + JSON.stringify(f);
        assert.equal(where, want, key);
      }

      // A form is not closed by a press on the shade.
      await page.mouse.click(5, 5);
      await visible(d);
      await page.keyboard.press('Escape');
      await gone(d);
      assert.equal((await focused(page)).focus, 'broadcast-all');
      assert.equal(await page.locator('#toasts [role="status"]').count(), 0, 'a cancelled form sends nothing');
    });

    test('a confirmation: Cancel has focus first; the shade and Escape answer no', async () => {
      const page = await pageAs(world, USERS.admin);
      await page.goto('/#/s/beta');
      const opener = page.getByRole('button', { name: 'Remove wild creatures' });
      for (const close of ['shade', 'Escape']) {
        await opener.click();
        const d = await dialogTitled(page, 'Remove wild creatures on Beta Scorched?');
        assert.equal((await focused(page)).text, 'Cancel');
        const labels = await d.getByRole('button').allTextContents();
        assert.deepEqual(labels, ['Cancel', 'Remove wild creatures']);
        if (close === 'shade') await page.mouse.click(5, 5);
        else await page.keyboard.press('Escape');
        await gone(d);
        assert.equal((await focused(page)).focus, 'dinos', close);
      }
      const sent = await world.api('GET', '/api/events?server=beta&type=audit&q=destroy_wild_dinos');
      assert.deepEqual(sent, []);
    });
  });

  describe('theme', () => {
    test('the switch goes from the browser\'s dark to light and keeps it after a reload', async () => {
      const page = await world.page({ colorScheme: 'dark' });
      await signIn(page, USERS.viewer);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), null);
      assert.equal(await background(page), 'rgb(19, 19, 18)');
      await page.getByRole('button', { name: 'Switch theme' }).click();
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
      assert.equal(await background(page), 'rgb(246, 245, 243)');
      assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'light');
      await page.reload();
      await visible(page.locator('#sidebar'));
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
      assert.equal(await background(page), 'rgb(246, 245, 243)');
      await page.getByRole('button', { name: 'Switch theme' }).click();
      assert.equal(await background(page), 'rgb(19, 19, 18)');

      const light = await world.page({ colorScheme: 'light' });
      await light.goto('/');
      await visible(light.getByRole('heading', { name: 'Sign in' }));
      assert.equal(await background(light), 'rgb(246, 245, 243)');
    });

    test('with storage switched off the theme, the console and everything else still work', async () => {
      const context = await world.browser.newContext({ baseURL: world.base });
      world.contexts.push(context);
      await world.watch(context);
      await context.addInitScript(() => {
        Object.defineProperty(window, 'localStorage', { get() { throw new Error('storage is switched off'); } });
      });
      const page = await context.newPage();
      await signIn(page, USERS.admin);
      await page.getByRole('button', { name: 'Switch theme' }).click();
      assert.notEqual(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), null);
      await page.goto('/#/s/beta/console');
      const input = page.getByLabel('Console command');
      await input.fill('SaveWorld');
      await input.press('Enter');
      await visible(page.locator('.console-line', { hasText: 'World Saved' }));
      await input.press('ArrowUp');
      assert.equal(await input.inputValue(), 'SaveWorld');
    });
  });

  describe('narrow screens', () => {
    test('at 390 pixels the sidebar is a drawer behind the menu button', async () => {
      const page = await world.page({ viewport: { width: 390, height: 844 } });
      await signIn(page, USERS.admin);
      const menu = page.getByRole('button', { name: 'Menu', exact: true });
      const sidebar = page.locator('#sidebar');
      await visible(menu);
      assert.equal(await sidebar.isVisible(), false);
      assert.equal(await menu.getAttribute('aria-expanded'), 'false');

      await menu.click();
      await visible(sidebar);
      assert.equal(await menu.getAttribute('aria-expanded'), 'true');
      assert.equal((await focused(page)).label, 'Close menu');
      const box = await sidebar.boundingBox();
      assert.ok(Math.round(box.width) <= 280 && box.width >= 200, String(box.width));
      await page.keyboard.press('Escape');
      await gone(sidebar);
      assert.equal((await focused(page)).label, 'Menu');
      assert.equal(await menu.getAttribute('aria-expanded'), 'false');

      await menu.click();
      await visible(sidebar);
      await page.mouse.click(370, 420);
      await gone(sidebar);
      assert.equal((await focused(page)).label, 'Menu');

      await menu.click();
      await page.getByRole('button', { name: 'Close menu' }).click();
      await gone(sidebar);

      await menu.click();
      await sidebar.getByRole('link', { name: 'Players' }).click();
      await visible(page.getByRole('heading', { name: 'Players', exact: true }));
      await gone(page.locator('#sidebar'));
      assert.equal((await focused(page)).label, 'Menu');

      // Event rows drop their badge; dialogs take the whole width.
      await page.goto('/#/s/beta/events');
      await visible(page.locator('.event').first());
      assert.equal(await page.locator('.event .badge').first().isVisible(), false);
      await page.goto('/#/');
      await page.getByRole('button', { name: 'Broadcast to all servers' }).click();
      const d = await dialogTitled(page, 'Broadcast to all servers');
      assert.equal((await d.boundingBox()).width, 390);
      await page.keyboard.press('Escape');
      await gone(d);
    });
  });

  describe('live data', () => {
    test('no polls in a hidden tab, and no redraw under a dialog', async () => {
      const page = await world.page();
      await page.clock.install();
      // Counts the server lists the page has read. The poll's remaining work
      // (labels, redraw, its end) runs in the same turn as that read, so a
      // later evaluate sees the poll finished.
      await page.addInitScript(() => {
        const fetchAnswer = window.fetch;
        window.serverListsRead = 0;
        window.fetch = async (...args) => {
          const res = await fetchAnswer(...args);
          const json = res.json.bind(res);
          res.json = async () => {
            try {
              return await json();
            } finally {
              if (String(args[0]) === '/api/servers') window.serverListsRead += 1;
            }
          };
          return res;
        };
      });
      const req = requestLog(page);
      await signIn(page, USERS.moderator);
      await visible(serverCard(page, 'alpha'));

      /** One poll period of the page's clock; waits until that poll has finished. */
      const tick = async () => {
        const before = req.polls();
        const read = await page.evaluate(() => window.serverListsRead);
        await page.clock.runFor(4000);
        await until('a poll', () => req.polls() > before);
        await until('the poll finished', () => page.evaluate((n) => window.serverListsRead > n, read));
      };
      await tick();
      await tick();

      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      });
      const hidden = req.polls();
      await page.clock.runFor(16000);
      await req.marker();
      assert.equal(req.polls(), hidden, 'no poll while the tab is hidden');

      await page.evaluate(() => {
        delete document.hidden;
        delete document.visibilityState;
      });
      assert.equal(await page.evaluate(() => document.hidden), false);
      const old = await serverCard(page, 'alpha').elementHandle();
      await tick();
      assert.equal(await old.evaluate((el) => el.isConnected), false, 'a visible page is redrawn after a poll');

      // Under a dialog the poll still runs but the page is not redrawn.
      const card = await serverCard(page, 'alpha').elementHandle();
      await page.getByRole('button', { name: 'Broadcast to all servers' }).click();
      const d = await dialogTitled(page, 'Broadcast to all servers');
      await tick();
      await tick();
      assert.ok(await card.evaluate((el) => el.isConnected), 'the card was not redrawn under the dialog');
      await page.keyboard.press('Escape');
      await gone(d);
      await tick();
      assert.equal(await card.evaluate((el) => el.isConnected), false, 'redrawn once the dialog is closed');
    });
  });

  describe('script scope', () => {
    test('the served script keeps its names to itself: none is global in the page', async () => {
      const names = topLevelNames();
      // An element's id is a global of its own (the sidebar's): such names are left out.
      const probe = '[' + names.map((n) => `document.getElementById('${n}') ? 'undefined' : typeof ${n}`).join(', ') + ']';
      const page = await pageAs(world, USERS.admin);
      await visible(serverCard(page, 'alpha'));
      const shown = await page.evaluate(probe);
      const blank = await (await page.context().newPage()).evaluate(probe);
      assert.deepEqual(names.filter((n, i) => shown[i] !== blank[i]), []);
    });
  });

  describe('security policy', () => {
    test('every page runs under the strict policy without a violation', async () => {
      const res = await fetch(world.base + '/');
      assert.equal(res.headers.get('content-security-policy'), CSP);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
      const page = await pageAs(world, USERS.admin);
      const visits = [
        ['#/', () => serverCard(page, 'beta').locator('.badge')],
        ['#/s/beta', () => page.locator('.server-head h1')],
        ['#/s/beta/chat', () => page.locator('.chat-feed')],
        ['#/s/beta/console', () => page.getByLabel('Console command')],
        ['#/s/beta/events', () => page.locator('.tab-body .event').first()],
        ['#/players', () => page.locator('tbody tr').first()],
        ['#/bans', () => page.getByText('No bans')],
        ['#/schedules', () => page.locator('tbody tr').first()],
        ['#/settings', () => page.getByRole('heading', { name: 'API tokens' })],
      ];
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => localStorage.setItem('theme', t), theme);
        for (const [hash, what] of visits) {
          await page.goto('/' + hash);
          await visible(what());
        }
      }
      // The job form and the server form hold every kind of field.
      await page.goto('/#/schedules');
      await page.getByRole('button', { name: 'New job' }).first().click();
      await page.keyboard.press('Escape');
      await page.goto('/#/s/beta');
      await page.getByRole('button', { name: 'Edit server' }).click();
      await page.keyboard.press('Escape');
      await toast(page, 'World saved').catch(() => {});
    });

    test('the checks would see a violation', async () => {
      const page = await pageAs(world, USERS.viewer);
      await page.evaluate(() => document.body.setAttribute('style', 'color: red'));
      await until('the violation report', () => world.problems.some((p) => p.startsWith('CSP violation')));
      await page.evaluate(() => { throw new Error('a script error'); }).catch(() => {});
      await page.evaluate(() => setTimeout(() => { throw new Error('an uncaught error'); }, 0));
      await until('the script error report', () => world.problems.some((p) => p.includes('an uncaught error')));
      world.problems.splice(0);
    });
  });
}
