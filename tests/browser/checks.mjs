// Waiting checks on pages: each waits for a condition (never for a fixed
// time) and fails with a message that says what was expected and what the
// page showed instead.

import assert from 'node:assert/strict';
import { LONG, until } from './harness.mjs';

/** Waits until the locator is visible. */
export async function visible(locator, timeout = LONG) {
  await locator.first().waitFor({ state: 'visible', timeout });
  return locator;
}

/** Waits until nothing matches the locator, or nothing matching is visible. */
export async function gone(locator, timeout = LONG) {
  await until('no ' + locator, async () => {
    const n = await locator.count();
    for (let i = 0; i < n; i++) if (await locator.nth(i).isVisible()) return false;
    return true;
  }, timeout);
}

/** Waits until the locator's text (trimmed) matches a string exactly or a regular expression. */
export async function text(locator, want, timeout = LONG) {
  let seen = '';
  try {
    await until('text ' + want, async () => {
      seen = ((await locator.first().textContent({ timeout: 1000 })) || '').trim();
      return typeof want === 'string' ? seen === want : want.test(seen);
    }, timeout);
  } catch (err) {
    assert.fail('expected ' + locator + ' to read ' + want + ', it read ' + JSON.stringify(seen));
  }
}

/** Waits for a toast with this text; `bad` asks for an error toast (role alert). */
export async function toast(page, message, bad = false) {
  const role = bad ? 'alert' : 'status';
  const box = page.locator('#toasts [role="' + role + '"]', { hasText: message });
  try {
    await box.first().waitFor({ state: 'visible', timeout: LONG });
  } catch (err) {
    const all = await page.locator('#toasts > *').allTextContents().catch(() => []);
    assert.fail('expected the ' + (bad ? 'error ' : '') + 'toast ' + JSON.stringify(message) + ', toasts: ' + JSON.stringify(all));
  }
  return box;
}

/** The open dialog (the topmost one). */
export function dialog(page) {
  return page.locator('dialog[open]').last();
}

/** Waits for a dialog with this title and answers it. */
export async function dialogTitled(page, title) {
  const d = page.getByRole('dialog', { name: title, exact: true });
  await d.waitFor({ state: 'visible', timeout: LONG });
  return d;
}

/** The element that has focus, described for assertions. */
export async function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el) return null;
    return {
      tag: el.tagName.toLowerCase(),
      text: (el.textContent || '').trim(),
      name: el.getAttribute('name'),
      label: el.getAttribute('aria-label'),
      focus: el.getAttribute('data-focus'),
      inDialog: !!el.closest('dialog[open]'),
    };
  });
}

/** The server card of an id on the overview. */
export function serverCard(page, id) {
  return page.locator('.server-card[data-server="' + id + '"]');
}

/** The sidebar status label of a server. */
export function navStatus(page, name) {
  return page.locator('#sidebar .nav-item', { hasText: name }).locator('.nav-status');
}

/** Events of Tidewatch's history, newest first, via the admin token. */
export async function events(world, query) {
  return world.api('GET', '/api/events?' + query);
}

/** Waits until Tidewatch's history has an event that passes the test. */
export async function eventSeen(world, query, test, what) {
  return until(what || 'an event for ' + query, async () => (await events(world, query)).find(test));
}
