// Words staff understand: the dashboard's mapping of known failures to plain
// words, with the API's own text kept as the detail line.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USERS, pageAs, loadParts } from './harness.mjs';

const REFUSED = "Can't reach the RCON port 127.0.0.1:33914 (connection refused). Is the server running and the port right?";

const CASES = [
  { error: 'dial tcp 127.0.0.1:33914: connect: connection refused', text: REFUSED },
  { error: 'dial tcp 127.0.0.1:33914: i/o timeout', text: 'The server did not answer within 6 s' },
  { error: 'read tcp 127.0.0.1:40022->127.0.0.1:27020: i/o timeout', text: 'The server did not answer within 6 s' },
  { error: 'rcon: wrong password', text: 'RCON password rejected' },
  { error: 'rcon: sign-in: rcon: wrong password', text: 'RCON password rejected' },
  { error: 'dial tcp: lookup ark.example: no such host', text: "Can't find the host ark.example. Is the name right?" },
  {
    error: 'dial tcp 10.1.1.1:27020: connect: no route to host',
    text: "Can't reach 10.1.1.1:27020 (no route to host). Check the address and the network.",
  },
  { error: 'read tcp 127.0.0.1:5->127.0.0.1:6: connection reset by peer', text: 'The server closed the connection' },
  { error: 'rcon: sign-in: unexpected EOF', text: 'The server closed the connection' },
  { error: 'EOF', text: 'The server closed the connection' },
  { error: 'rcon: the server never answered the sign-in', text: 'The server never answered the RCON sign-in. Is this the RCON port?' },
  { error: 'rcon: bad packet length 1195725856', text: 'The answer was not RCON. Is this the RCON port?' },
  // Anything else is shown as the API says it, first letter upper-case, with no detail line.
  { error: 'wrong username or password', text: 'Wrong username or password', detail: null },
  { error: 'job "x": every must be a duration', text: 'Job "x": every must be a duration', detail: null },
  { error: 'unknown server "zeta"', text: 'Unknown server "zeta"', detail: null },
];

export default function words(world) {
  describe('plain words', () => {
    test('known failures read as plain words, with the original as the detail line', async () => {
      const page = await pageAs(world, USERS.viewer);
      await loadParts(page, 'api');
      const got = await page.evaluate((errors) => errors.map((e) => plainError(e)), CASES.map((c) => c.error));
      CASES.forEach((c, i) => {
        const want = c.detail === null ? null : c.error.charAt(0).toUpperCase() + c.error.slice(1);
        assert.deepEqual(got[i], { text: c.text, detail: want }, c.error);
      });
    });

    test('an error toast shows the plain words with the original under them', async () => {
      const page = await pageAs(world, USERS.viewer);
      await loadParts(page, 'api');
      await page.evaluate(() => showError(new Error('dial tcp 127.0.0.1:33914: connect: connection refused')));
      const t = page.locator('#toasts [role="alert"]').last();
      assert.equal(await t.locator('.toast-text').evaluate((el) => el.firstChild.textContent), REFUSED);
      assert.equal(await t.locator('.toast-detail').textContent(), 'Dial tcp 127.0.0.1:33914: connect: connection refused');
    });
  });
}
