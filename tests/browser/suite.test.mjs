// The dashboard in a real browser: one world (simulated servers, serve, one
// Chromium) for the whole suite, a fresh browser context per test. After every
// test, no page may have had a Content-Security-Policy violation, a script
// error or a console error.
//
// First a check without a browser: the script parts are layered (layers.mjs).
// The groups run in this order and build on each other's changes to the
// fleet: the overview brings gamma up and takes beta down and up again; the
// server page kicks and bans alpha's players; the management pages lift those
// bans.

import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { World } from './harness.mjs';
import signin from './signin.mjs';
import overview from './overview.mjs';
import serverPage from './server_page.mjs';
import manage from './manage.mjs';
import cluster from './cluster.mjs';
import asa from './asa.mjs';
import throughout from './throughout.mjs';
import words from './words.mjs';
import layout from './layout.mjs';
import layers from './layers.mjs';

const world = new World();

before(async () => {
  await world.start();
});

after(async () => {
  await world.stop();
});

afterEach(async () => {
  assert.deepEqual(await world.settle(), [], 'no CSP violations, script errors or console errors');
});

layers();
signin(world);
overview(world);
serverPage(world);
manage(world);
cluster(world);
asa(world);
throughout(world);
words(world);
layout(world);
