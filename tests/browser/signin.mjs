// Signing in and out, the sidebar by role, and a session ending elsewhere.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USERS, LONG, signIn, pageAs } from './harness.mjs';
import { visible, gone, text, toast, focused, dialogTitled } from './checks.mjs';

/** The labels of the sidebar's entries, in order. */
async function navLabels(page) {
  return page.locator('#sidebar .nav-item .nav-label').allTextContents();
}

export default function signin(world) {
  describe('signing in', () => {
    test('without a session only the sign-in screen shows, and no stream is opened', async () => {
      const page = await world.page();
      const streams = [];
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/api/stream') streams.push(r.url());
      });
      await page.goto('/');
      await visible(page.getByRole('heading', { name: 'Sign in' }));
      assert.equal(await page.locator('#sidebar').count(), 0);
      assert.equal(await page.getByLabel('Username').getAttribute('autocomplete'), 'username');
      assert.equal(await page.getByLabel('Password').getAttribute('autocomplete'), 'current-password');
      assert.equal((await focused(page)).name, 'username');
      assert.deepEqual(streams, []);
    });

    test('a wrong password shows the error toast; the next sign-in clears it', async () => {
      const page = await world.page();
      await page.goto('/');
      await page.getByLabel('Username').fill(USERS.admin.name);
      await page.getByLabel('Password').fill('not-the-password');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await toast(page, 'Wrong username or password', true);
      await visible(page.getByRole('heading', { name: 'Sign in' }));

      // Enter in the password field signs in as well.
      await page.getByLabel('Password').fill(USERS.admin.password);
      await page.getByLabel('Password').press('Enter');
      await visible(page.locator('#sidebar'));
      await gone(page.locator('#toasts > *'));
      await text(page.locator('.userbox-name'), 'ada (admin)');
      await visible(page.getByRole('heading', { name: 'Servers' }));
    });

    test('the sidebar shows what each role may use', async () => {
      const servers = ['Alpha Island', 'Beta Scorched', 'Gamma Center'];
      const cases = [
        { user: USERS.viewer, want: ['Overview', ...servers, 'Players'] },
        { user: USERS.moderator, want: ['Overview', ...servers, 'Players', 'Bans'] },
        { user: USERS.admin, want: ['Overview', ...servers, 'Players', 'Bans', 'Schedules', 'Settings'] },
      ];
      for (const c of cases) {
        const page = await pageAs(world, c.user);
        assert.deepEqual(await navLabels(page), c.want, c.user.role);
        await text(page.locator('.userbox-name'), c.user.name + ' (' + c.user.role + ')');
        const current = page.locator('#sidebar [aria-current="page"]');
        await text(current, 'Overview');
        await visible(page.getByRole('button', { name: 'Switch theme' }));
        await visible(page.getByRole('button', { name: 'Sign out' }));
      }
    });

    test('pages above the role show the overview instead', async () => {
      const cases = [
        { user: USERS.viewer, hashes: ['#/settings', '#/schedules', '#/bans'] },
        { user: USERS.moderator, hashes: ['#/settings', '#/schedules'] },
      ];
      for (const c of cases) {
        const page = await pageAs(world, c.user);
        for (const hash of c.hashes) {
          await page.goto('/' + hash);
          await visible(page.getByRole('heading', { name: 'Servers', exact: true }));
          await text(page.locator('#sidebar [aria-current="page"]'), 'Overview');
          assert.equal(await page.getByRole('heading', { name: 'Settings' }).count(), 0, c.user.role + ' ' + hash);
        }
      }
    });

    test('signing out shows the sign-in screen and ends the session', async () => {
      const page = await pageAs(world, USERS.viewer);
      await page.getByRole('button', { name: 'Sign out' }).click();
      await visible(page.getByRole('heading', { name: 'Sign in' }));
      await page.reload();
      await visible(page.getByRole('heading', { name: 'Sign in' }));
      assert.equal(await page.locator('#sidebar').count(), 0);
    });

    test('a session ended elsewhere brings back the sign-in screen without a toast', async () => {
      const page = await pageAs(world, USERS.moderator);
      // A dialog left open goes with the shell.
      await page.getByRole('button', { name: 'Broadcast to all servers' }).click();
      await dialogTitled(page, 'Broadcast to all servers');
      const other = await world.page();
      await other.context().addCookies(await page.context().cookies());
      await other.goto('/');
      await visible(other.locator('#sidebar'));
      await other.getByRole('button', { name: 'Sign out' }).click();
      await visible(other.getByRole('heading', { name: 'Sign in' }));

      // The first page learns at its next poll (every 4 seconds).
      await visible(page.getByRole('heading', { name: 'Sign in' }), LONG);
      assert.equal(await page.locator('#sidebar').count(), 0);
      await gone(page.locator('dialog'));
      assert.equal((await focused(page)).name, 'username');
      assert.equal(await page.locator('#toasts > *').count(), 0);

      await signIn(page, USERS.moderator);
      await text(page.locator('.userbox-name'), 'mo (moderator)');
    });
  });
}
