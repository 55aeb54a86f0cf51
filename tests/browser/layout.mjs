// Every page on a phone (390×844) for each role: nothing scrolls sideways,
// tables are cards, and every action control of the page can be reached by
// scrolling down only. The same pages at 1400×900 in both themes pass the
// axe-core accessibility rules with no serious or critical violation, and
// every control has a name.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { USERS, pageAs } from './harness.mjs';
import { visible } from './checks.mjs';

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const PHONE = { width: 390, height: 844 };
export const DESKTOP = { width: 1400, height: 900 };

/** The pages each role can open, with what shows once each has loaded. */
export function pagesFor(role) {
  const all = [
    { hash: '#/', ready: (p) => p.locator('.server-card').first(), role: 'viewer' },
    { hash: '#/s/alpha', ready: (p) => p.locator('.tab-body table, .tab-body .empty').first(), role: 'viewer' },
    { hash: '#/s/alpha/chat', ready: (p) => p.locator('.chat-feed'), role: 'viewer' },
    { hash: '#/s/alpha/console', ready: (p) => p.getByLabel('Console command'), role: 'admin' },
    { hash: '#/s/alpha/events', ready: (p) => p.locator('.tab-body .event, .tab-body .empty').first(), role: 'viewer' },
    { hash: '#/events', ready: (p) => p.locator('.feed .event, .feed .empty').first(), role: 'viewer' },
    { hash: '#/players', ready: (p) => p.locator('tbody tr').first(), role: 'viewer' },
    { hash: '#/bans', ready: (p) => p.locator('.page-header h1'), role: 'moderator' },
    { hash: '#/schedules', ready: (p) => p.locator('.page-header h1'), role: 'admin' },
    { hash: '#/settings', ready: (p) => p.getByRole('heading', { name: 'API tokens' }), role: 'admin' },
  ];
  const rank = { viewer: 1, moderator: 2, admin: 3 };
  return all.filter((p) => rank[p.role] <= rank[role]);
}

/** Opens a page and waits until it has loaded. */
export async function open(page, p) {
  await page.goto('/' + p.hash);
  await visible(p.ready(page));
}

/**
 * What sticks out sideways: the page's scroll width against the viewport,
 * and every visible control of the main area that is not within the
 * viewport's width (its text, for the message).
 */
function sideways(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('#view button, #view a[href], #view input, #view select, #view textarea')) {
      if (!el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') continue;
      const r = el.getBoundingClientRect();
      if (r.left < -0.5 || r.right > window.innerWidth + 0.5) {
        out.push((el.textContent || el.getAttribute('aria-label') || el.tagName).trim() + ' at ' + Math.round(r.left) + '..' + Math.round(r.right));
      }
    }
    return { scroll: document.documentElement.scrollWidth, inner: window.innerWidth, out };
  });
}

/** Runs axe-core in the page: the violations rated serious or critical, and the nameless controls. */
async function axeProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    return bad.map((v) => v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', '));
  });
}

export default function layout(world) {
  describe('phones', () => {
    test('no page scrolls sideways at 390 pixels, for any role, and every action is reachable by scrolling down', async () => {
      for (const user of [USERS.viewer, USERS.moderator, USERS.admin]) {
        const page = await pageAs(world, user, { viewport: PHONE });
        for (const p of pagesFor(user.role)) {
          await open(page, p);
          const got = await sideways(page);
          assert.ok(got.scroll <= got.inner, user.role + ' ' + p.hash + ': scroll width ' + got.scroll);
          assert.deepEqual(got.out, [], user.role + ' ' + p.hash);
        }
      }
    });

    test('below 600 pixels a table row is a card: the name first, the figures labelled, the buttons in one wrapping row', async () => {
      const page = await pageAs(world, USERS.moderator, { viewport: PHONE });
      await page.goto('/#/players');
      await page.getByPlaceholder('Search by name or Steam ID').fill('Survivor 2');
      // A player of an ARK: Survival Evolved server (an ASA one of the same
      // name may have been seen since): his id is a Steam ID with its link.
      const row = page.locator('tbody tr', { has: page.locator('a[href*="steamcommunity.com"]') }).first();
      await visible(row);
      const shape = await row.evaluate((tr) => {
        const cells = Array.from(tr.children);
        const box = (el) => el.getBoundingClientRect();
        const title = tr.querySelector('.cell-title');
        const actions = tr.querySelector('.cell-actions');
        return {
          display: getComputedStyle(tr).display,
          titleTop: box(title).top,
          othersBelow: cells.filter((c) => c !== title).every((c) => box(c).top >= box(title).bottom - 1),
          label: getComputedStyle(cells[1], '::before').content,
          buttons: Array.from(actions.querySelectorAll('button')).map((b) => [box(b).left, box(b).right]),
          width: window.innerWidth,
          nameBreaks: (() => {
            // A short name keeps its words whole: its text has as many lines as it has words at most.
            const name = title.querySelector('.name');
            const range = document.createRange();
            range.selectNodeContents(name);
            return range.getClientRects().length <= name.textContent.split(' ').length;
          })(),
        };
      });
      assert.equal(shape.display, 'flex');
      assert.ok(shape.othersBelow, 'the name comes first');
      assert.equal(shape.label, '"Steam ID"');
      assert.equal(shape.buttons.length, 2);
      for (const [l, r] of shape.buttons) assert.ok(l >= 0 && r <= shape.width, 'button within the screen: ' + l + '..' + r);
      assert.ok(shape.nameBreaks, 'names break between words only');
    });
  });

  describe('accessibility', () => {
    test('every page passes axe-core without serious or critical violations, in both themes at both widths', async () => {
      const problems = [];
      for (const viewport of [DESKTOP, PHONE]) {
        const page = await pageAs(world, USERS.admin, { viewport });
        for (const theme of ['light', 'dark']) {
          await page.evaluate((t) => localStorage.setItem('theme', t), theme);
          await page.goto('/');
          for (const p of pagesFor('admin')) {
            await open(page, p);
            for (const v of await axeProblems(page)) problems.push(viewport.width + ' ' + theme + ' ' + p.hash + ' ' + v);
          }
          // A dialog with every kind of field, and the sign-in screen.
          await open(page, pagesFor('admin').find((p) => p.hash === '#/schedules'));
          await page.getByRole('button', { name: 'New job' }).first().click();
          await visible(page.getByRole('dialog', { name: 'New job' }));
          for (const v of await axeProblems(page)) problems.push(viewport.width + ' ' + theme + ' job form ' + v);
          await page.keyboard.press('Escape');
        }
        const signin = await world.page({ viewport });
        await signin.goto('/');
        await visible(signin.getByRole('heading', { name: 'Sign in' }));
        for (const v of await axeProblems(signin)) problems.push(viewport.width + ' sign-in ' + v);
      }
      assert.deepEqual(problems, []);
    });
  });
}
