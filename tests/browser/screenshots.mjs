// Screenshots of the dashboard for review: the overview, a server page, the
// players page and the settings page, at 1400×900 and 390×844, in the light
// and the dark theme, written as PNG files to the folder named on the
// command line (make screenshots: build/screenshots). The world is the one
// of the browser tests, with a day of population samples written before
// serve starts so that the charts have something to show.
//
//   TIDEWATCH_BIN_DIR=build/default node screenshots.mjs build/screenshots

import fs from 'node:fs';
import path from 'node:path';
import { World, USERS, pageAs } from './harness.mjs';
import { visible } from './checks.mjs';

const OUT = path.resolve(process.argv[2] || 'screenshots');
const SIZES = [{ width: 1400, height: 900 }, { width: 390, height: 844 }];
const THEMES = ['light', 'dark'];
const PAGES = [
  { name: 'overview', hash: '#/', ready: (p) => p.locator('.server-card canvas').first() },
  { name: 'server', hash: '#/s/alpha', ready: (p) => p.locator('.chart-line').first() },
  { name: 'players', hash: '#/players', ready: (p) => p.locator('tbody tr').first() },
  { name: 'settings', hash: '#/settings', ready: (p) => p.getByRole('heading', { name: 'API tokens' }) },
];

/** A day of samples, one every 10 minutes: an evening crowd, and an hour down in the morning. */
function daySamples() {
  const now = Math.floor(Date.now() / 1000);
  const lines = [];
  for (let t = now - 86400 + 600; t < now; t += 600) {
    const hour = new Date(t * 1000).getHours();
    const down = hour === 6;
    const n = down ? 0 : Math.max(0, Math.round(3 + 9 * Math.sin(((hour - 8) / 24) * Math.PI * 2) + ((t / 600) % 3)));
    lines.push(JSON.stringify({ t, n, up: !down }));
  }
  return lines.join('\n') + '\n';
}

/** The test world with population samples in place before serve reads them. */
class ShowWorld extends World {
  async startServe() {
    const data = path.join(this.dir, 'data');
    fs.mkdirSync(data, { recursive: true });
    for (const id of ['alpha', 'beta']) fs.writeFileSync(path.join(data, 'samples-' + id + '.jsonl'), daySamples());
    await super.startServe();
  }
}

/** A little life on the fleet: some events, notes on a player, a notification and a job. */
async function liven(world) {
  await world.api('POST', '/api/servers/alpha/action', { action: 'broadcast', message: 'Boss fight at the volcano tonight' });
  await world.api('POST', '/api/servers/beta/action', { action: 'save' });
  await world.api('PUT', '/api/players/76561198000000002', { notes: 'Builds near the river; asked about tribe limits', watch: true });
  const doc = await world.api('GET', '/api/settings');
  doc.notify = [{ name: 'staff-discord', kind: 'discord', url: 'https://discord.com/api/webhooks/1/x', events: [], servers: [] }];
  doc.jobs = [{ name: 'Nightly restart', enabled: true, action: 'restart', at: ['04:00'], countdown: '10m' }];
  doc.welcome = { enabled: true, message: 'Welcome {name}! {players} survivors are online on {server}.' };
  await world.api('PUT', '/api/settings', doc);
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const world = new ShowWorld();
  await world.start();
  try {
    await liven(world);
    for (const viewport of SIZES) {
      for (const theme of THEMES) {
        const page = await pageAs(world, USERS.admin, { viewport, colorScheme: theme });
        for (const p of PAGES) {
          await page.goto('/' + p.hash);
          await visible(p.ready(page));
          await page.waitForTimeout(300);
          const file = path.join(OUT, p.name + '-' + viewport.width + 'x' + viewport.height + '-' + theme + '.png');
          await page.screenshot({ path: file, fullPage: true });
          console.log(file);
        }
      }
    }
    await world.settle();
  } finally {
    await world.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
