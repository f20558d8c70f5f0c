// The demo web application under /home, served by corvane-devserver, with a
// stand-in desktop bridge that records what the page hands over.
//
//   CORVANE_DEVSERVER=build/bin/corvane-devserver node --test tests/devserver/

'use strict';

const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { launchChromium } = require('../support/chromium');

const DEVSERVER = process.env.CORVANE_DEVSERVER;
const PASSWORD = 'webapp test pass';

let server;
let origin;
let browser;
let context;
let page;

// Records bridge calls in the page, as window.__bridgeCalls.
function fakeBridge() {
  window.__bridgeCalls = [];
  window.__CORVANE_DESKTOP__ = {
    version: '9.9.9',
    bridge: true,
    platform: 'macos',
    syncSession: (token, user) => { window.__bridgeCalls.push(['sync', token, user]); return Promise.resolve({ ok: true, has_token: true }); },
    clearSession: () => { window.__bridgeCalls.push(['clear']); return Promise.resolve({ ok: true }); },
  };
}

before(async () => {
  assert.ok(DEVSERVER, 'CORVANE_DEVSERVER must name the corvane-devserver program');
  server = spawn(DEVSERVER, ['--port', '0', '--password', PASSWORD, '--delay-ms', '1'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: server.stdout });
  origin = await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const found = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (found) resolve(found[1]);
    });
    server.on('exit', (code) => reject(new Error(`devserver exited with ${code}`)));
  });
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
});

beforeEach(async () => {
  context = await browser.newContext();
  page = await context.newPage();
});

afterEach(async () => {
  await context.close();
});

async function signInWithForm(password) {
  await page.fill('input[name=username]', 'demo');
  await page.fill('input[name=password]', password);
  await page.click('button[type=submit]');
}

test('signing in hands the token and user to the desktop bridge', async () => {
  await page.addInitScript(fakeBridge);
  await page.goto(`${origin}/home/`);
  assert.match(await page.textContent('#bridge-status'), /桌面端 9\.9\.9/);
  await signInWithForm(PASSWORD);
  await page.waitForSelector('#signed-in:not([hidden])');
  assert.equal(await page.textContent('#user-name'), '演示用户');

  const token = await page.evaluate(() => localStorage.getItem('qm_token'));
  assert.match(token, /^[0-9a-f]{40}$/);
  const calls = await page.evaluate(() => window.__bridgeCalls);
  assert.deepEqual(calls, [['sync', token, { id: 1, username: 'demo', display_name: '演示用户' }]]);

  await page.click('#logout');
  await page.waitForSelector('#signed-out:not([hidden])');
  assert.deepEqual((await page.evaluate(() => window.__bridgeCalls)).at(-1), ['clear']);
  assert.equal(await page.evaluate(() => localStorage.getItem('qm_token')), null);
});

test('a refused sign-in shows the server message and hands nothing over', async () => {
  await page.addInitScript(fakeBridge);
  await page.goto(`${origin}/home/`);
  await signInWithForm('wrong');
  await page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
  assert.equal(await page.textContent('#login-error'), '用户名或密码错误');
  assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), []);
});

test('a token seeded after the load is picked up; a stale one signs out', async () => {
  await page.addInitScript(fakeBridge);
  await page.goto(`${origin}/home/`);
  await page.waitForSelector('#signed-out:not([hidden])');
  const login = await page.evaluate(async (password) => {
    const r = await fetch('/api/v1/auth/login', { method: 'POST', body: JSON.stringify({ username: 'demo', password }) });
    return r.json();
  }, PASSWORD);
  // What the desktop's seeding script does once the load has finished.
  await page.evaluate((t) => localStorage.setItem('qm_token', t), login.access_token);
  await page.waitForSelector('#signed-in:not([hidden])');
  await page.waitForFunction(() => document.getElementById('user-name').textContent === '演示用户');

  await page.evaluate(() => localStorage.setItem('qm_token', 'stale'));
  await page.waitForSelector('#signed-out:not([hidden])');
  assert.deepEqual((await page.evaluate(() => window.__bridgeCalls)).at(-1), ['clear']);
});

test('without a bridge the page still works as a plain web page', async () => {
  await page.goto(`${origin}/home/`);
  assert.equal(await page.textContent('#bridge-status'), '浏览器（无桌面桥）');
  await signInWithForm(PASSWORD);
  await page.waitForSelector('#signed-in:not([hidden])');
});
