// The page bridge script in a real browser engine: Debian's chromium, headless,
// driven by playwright-core. The script is filled by the application's own
// code (the bridge-script tool), so escaping is tested end to end.
//
//   CORVANE_BRIDGE_SCRIPT_TOOL=build/bin/bridge-script node --test tests/bridge/

'use strict';

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const { launchChromium } = require('../support/chromium');

const TOOL = process.env.CORVANE_BRIDGE_SCRIPT_TOOL;

const ALL_MEMBERS = ['version', 'bridge', 'overlayTitleBar', 'platform', 'invoke',
  'syncSession', 'clearSession', 'checkUpdate', 'openShell', 'navigatePath'];
const EVENTS = ['corvane:desktop-new-chat', 'corvane:desktop-settings',
  'corvane:desktop-command-palette', 'corvane:stop-generation'];

// The script exactly as the application fills it.
function filled({ token = null, user = null, theme = 'default', version = '1.1.0', forget = false } = {}) {
  assert.ok(TOOL, 'CORVANE_BRIDGE_SCRIPT_TOOL must name the bridge-script program');
  return execFileSync(TOOL, { input: JSON.stringify({ token, user, theme, version, forget }) }).toString('utf8');
}

// A page of the web application; /inline embeds a script in the markup.
const inlineScripts = new Map();
const PAGE = '<!doctype html><html><head><title>app</title></head>' +
  '<body><input id="field"></body></html>';
let server;
let origin;
let browser;
let context;
let page;

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    if (url.pathname === '/inline') {
      const script = inlineScripts.get(url.searchParams.get('id')) || '';
      res.end('<!doctype html><html><head><script>' + script +
        '</script></head><body><p id="after">after</p></body></html>');
      return;
    }
    res.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await new Promise((resolve) => server.close(resolve));
});

afterEach(async () => {
  if (context) await context.close();
  context = null;
});

// Loads the app page in a fresh context; `setup` runs before the page's own
// scripts in every document of that context.
async function open(setup) {
  if (context) await context.close();
  context = await browser.newContext();
  page = await context.newPage();
  if (setup) await page.addInitScript(setup);
  await page.goto(origin + '/app');
}

// Evaluated as the web view evaluates it: a global script, not a function.
async function run(seed) {
  await page.evaluate((script) => { (0, eval)(script); }, filled(seed));
}

function storage() {
  return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
}

// Records the framework's invoke calls; each answers with a fresh promise.
function fakeFramework() {
  window.__calls = [];
  window.__promises = [];
  window.__CORVANE__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args]);
      const promise = Promise.resolve({ answered: cmd });
      window.__promises.push(promise);
      return promise;
    },
  };
}

// Records the four window events and whether keydowns ended up prevented.
function recordEvents() {
  window.__events = [];
  window.__prevented = [];
  for (const name of ['corvane:desktop-new-chat', 'corvane:desktop-settings',
    'corvane:desktop-command-palette', 'corvane:stop-generation']) {
    window.addEventListener(name, (e) => {
      window.__events.push([name, e instanceof CustomEvent, e.detail]);
    });
  }
  window.addEventListener('keydown', (e) => window.__prevented.push([e.key, e.defaultPrevented]));
}

test('seeds token, user and theme into empty storage', async () => {
  await open();
  const user = { id: 7, display_name: '张三', username: 'zhang' };
  await run({ token: 'tok-1', user, theme: 'dark' });
  assert.deepEqual(await storage(), {
    qm_token: 'tok-1', qm_user: JSON.stringify(user), 'tessel-theme': 'dark',
  });
  const root = await page.evaluate(() => [
    document.documentElement.getAttribute('data-corvane-desktop'),
    document.documentElement.getAttribute('data-overlay-titlebar')]);
  assert.deepEqual(root, ['1', '1']);
});

test('without a stored token only the theme and the bridge are set up', async () => {
  await open();
  for (const token of [null, '']) {
    await page.evaluate(() => localStorage.clear());
    await run({ token, user: null, theme: 'default' });
    assert.deepEqual(await storage(), { 'tessel-theme': 'default' });
    assert.equal(await page.evaluate(() => window.__CORVANE_DESKTOP__.bridge), true);
  }
});

test("never overwrites the page's own sign-in", async () => {
  const user = { username: 'stored' };
  const cases = [
    // page storage before, seed, storage after
    [{ qm_token: 'page-token' }, { token: 'stored', user },
      { qm_token: 'page-token' }],
    [{ qm_token: 'page-token', qm_user: '{"username":"page"}' }, { token: 'stored', user },
      { qm_token: 'page-token', qm_user: '{"username":"page"}' }],
    // user top-up: same token, no user yet
    [{ qm_token: 'stored' }, { token: 'stored', user },
      { qm_token: 'stored', qm_user: JSON.stringify(user) }],
    // same token, the page's user record stays
    [{ qm_token: 'stored', qm_user: '{"username":"page"}' }, { token: 'stored', user },
      { qm_token: 'stored', qm_user: '{"username":"page"}' }],
    // a token without a user is seeded alone
    [{}, { token: 'stored', user: null }, { qm_token: 'stored' }],
    // an empty stored value counts as absent
    [{ qm_token: '' }, { token: 'stored', user },
      { qm_token: 'stored', qm_user: JSON.stringify(user) }],
    // nothing is ever removed
    [{ qm_user: '{"username":"page"}' }, { token: null, user: null },
      { qm_user: '{"username":"page"}' }],
  ];
  await open();
  for (const [before, seed, expected] of cases) {
    await page.evaluate((items) => {
      localStorage.clear();
      localStorage.setItem('tessel-theme', 'dark');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, before);
    await run({ ...seed, theme: 'default' });
    assert.deepEqual(await storage(), { ...expected, 'tessel-theme': 'dark' },
      `before ${JSON.stringify(before)}`);
  }
});

test('a copy of the sign-in that was given up goes first, and nothing else', async () => {
  const user = { username: 'new' };
  const cases = [
    // seed, storage after
    [{ forget: true, token: null }, {}],
    [{ forget: true, token: 'new', user }, { qm_token: 'new', qm_user: JSON.stringify(user) }],
    [{ forget: false, token: 'new', user }, { qm_token: 'old', qm_user: '{"username":"old"}' }],
  ];
  await open();
  for (const [seed, expected] of cases) {
    await page.evaluate(() => {
      localStorage.clear();
      localStorage.setItem('qm_token', 'old');
      localStorage.setItem('qm_user', '{"username":"old"}');
      localStorage.setItem('tessel-theme', 'dark');
      localStorage.setItem('drafts', '[1]');
    });
    await run({ ...seed, theme: 'default' });
    assert.deepEqual(await storage(), { ...expected, 'tessel-theme': 'dark', drafts: '[1]' },
      JSON.stringify(seed));
  }
});

test('theme seeding follows the setting and the colour scheme, never replacing a choice', async () => {
  const cases = [
    // theme, emulated colour scheme, stored before, stored after
    ['default', 'dark', null, 'default'],
    ['dark', 'light', null, 'dark'],
    ['system', 'dark', null, 'dark'],
    ['system', 'light', null, 'default'],
    ['system', 'dark', 'default', 'default'],
    ['dark', 'light', 'default', 'default'],
    ['sepia', 'dark', null, null],
  ];
  await open();
  for (const [theme, scheme, before, expected] of cases) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate(() => localStorage.clear());
    if (before !== null) await page.evaluate((v) => localStorage.setItem('tessel-theme', v), before);
    await run({ theme });
    assert.equal(await page.evaluate(() => localStorage.getItem('tessel-theme')), expected,
      `${theme} in ${scheme} with ${before}`);
  }
});

test('a failing theme step does not stop the bridge', async () => {
  await open(() => {
    window.matchMedia = () => { throw new Error('no media queries'); };
  });
  await run({ theme: 'system', token: 'tok' });
  assert.equal(await page.evaluate(() => localStorage.getItem('tessel-theme')), null);
  assert.equal(await page.evaluate(() => typeof window.__CORVANE_DESKTOP__), 'object');
  assert.equal(await page.evaluate(() => localStorage.getItem('qm_token')), 'tok');
});

test('the bridge object has its members in order', async () => {
  await open();
  await run({ version: '9.8.7' });
  const bridge = await page.evaluate(() => {
    const b = window.__CORVANE_DESKTOP__;
    return {
      keys: Object.keys(b), version: b.version, bridge: b.bridge,
      overlay: b.overlayTitleBar, platform: b.platform, invoke: b.invoke,
      arity: [b.syncSession.length, b.clearSession.length, b.checkUpdate.length,
        b.openShell.length, b.navigatePath.length],
    };
  });
  assert.deepEqual(bridge, {
    keys: ALL_MEMBERS, version: '9.8.7', bridge: true, overlay: true,
    platform: 'windows', invoke: null, arity: [2, 0, 0, 0, 1],
  });
});

test('platform is macos only when the platform text mentions mac', async () => {
  const cases = [['MacIntel', 'macos'], ['Linux x86_64', 'windows'], ['', 'windows'],
    [undefined, 'windows'], ['iMAC', 'macos']];
  await open();
  for (const [text, expected] of cases) {
    await page.evaluate((value) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => value, configurable: true });
    }, text);
    await run();
    assert.equal(await page.evaluate(() => window.__CORVANE_DESKTOP__.platform), expected, String(text));
  }
});

test('without a caller, session calls resolve with null and the others reject', async () => {
  await open();
  await run();
  const outcome = await page.evaluate(async () => {
    const b = window.__CORVANE_DESKTOP__;
    const settle = (p) => p.then((v) => ['resolved', v],
      (e) => ['rejected', e instanceof Error, e && e.message]);
    return {
      sync: await settle(b.syncSession('t', {})),
      clear: await settle(b.clearSession()),
      check: await settle(b.checkUpdate()),
      shell: await settle(b.openShell()),
      nav: await settle(b.navigatePath('/x')),
    };
  });
  assert.deepEqual(outcome, {
    sync: ['resolved', null],
    clear: ['resolved', null],
    check: ['rejected', true, 'no bridge'],
    shell: ['rejected', true, 'no bridge'],
    nav: ['rejected', true, 'no bridge'],
  });
});

test("with the framework's invoke, members call the commands and return its promise", async () => {
  await open(fakeFramework);
  await run();
  const outcome = await page.evaluate(async () => {
    const b = window.__CORVANE_DESKTOP__;
    const returned = [
      b.syncSession('tok', { username: 'u' }),
      b.syncSession('tok'),
      b.clearSession(),
      b.checkUpdate(),
      b.openShell(),
      b.navigatePath('/cases/1'),
      b.invoke('get_desktop_bridge_info'),
      b.invoke('get_settings', null),
    ];
    const same = returned.every((p, i) => p === window.__promises[i]);
    return { calls: window.__calls, same, answer: await returned[2] };
  });
  assert.deepEqual(outcome.calls, [
    ['desktop_sync_session', { token: 'tok', user: { username: 'u' } }],
    ['desktop_sync_session', { token: 'tok', user: undefined }],
    ['desktop_clear_session', {}],
    ['check_update', {}],
    ['open_shell', {}],
    ['navigate_web_path', { path: '/cases/1' }],
    ['get_desktop_bridge_info', {}],
    ['get_settings', {}],
  ]);
  assert.equal(outcome.same, true);
  assert.deepEqual(outcome.answer, { answered: 'desktop_clear_session' });
});

test('a framework object without invoke counts as no caller', async () => {
  await open(() => { window.__CORVANE__ = { invoke: 'not a function' }; });
  await run();
  assert.equal(await page.evaluate(() => window.__CORVANE_DESKTOP__.invoke), null);
});

test('shortcuts with a caller navigate; Escape and Control+K only announce', async () => {
  await open();
  await page.evaluate(fakeFramework);
  await page.evaluate(recordEvents);
  await run();
  await page.focus('#field');
  for (const keys of ['Control+n', 'Meta+n', 'Control+Shift+N', 'Control+Comma',
    'Control+k', 'Escape', 'Control+Escape', 'n']) {
    await page.keyboard.press(keys);
  }
  const seen = await page.evaluate(() => ({
    calls: window.__calls, events: window.__events, prevented: window.__prevented,
    field: document.getElementById('field').value,
  }));
  assert.deepEqual(seen.calls, [
    ['navigate_web_path', { path: '/workspace' }],
    ['navigate_web_path', { path: '/workspace' }],
    ['navigate_web_path', { path: '/workspace' }],
    ['navigate_web_path', { path: '/profile' }],
  ]);
  assert.deepEqual(seen.events, [
    ['corvane:desktop-command-palette', true, null],
    ['corvane:stop-generation', true, null],
    ['corvane:stop-generation', true, null],
  ]);
  // Modifier presses are keydowns too; only the shortcut keys matter here.
  const relevant = seen.prevented.filter(([key]) => !['Control', 'Meta', 'Shift'].includes(key));
  assert.deepEqual(relevant, [
    ['n', true], ['n', true], ['N', true], [',', true],
    ['k', false], ['Escape', false], ['Escape', false], ['n', false],
  ]);
  // An unmodified key keeps its normal effect inside a text field.
  assert.equal(seen.field, 'n');
});

test('shortcuts without a caller dispatch the window events', async () => {
  await open();
  await page.evaluate(recordEvents);
  await run();
  for (const keys of ['Control+n', 'Meta+Comma', 'Meta+k', 'Escape']) await page.keyboard.press(keys);
  const seen = await page.evaluate(() => window.__events.map(([name]) => name));
  assert.deepEqual(seen, EVENTS);
});

test('a second run in the same document adds no second listener', async () => {
  await open(fakeFramework);
  await page.evaluate(recordEvents);
  await run({ token: 'a' });
  // The second run sees another framework object; the listener keeps the first.
  await page.evaluate(() => {
    window.__second = [];
    window.__CORVANE__ = { invoke: (cmd, args) => { window.__second.push([cmd, args]); return Promise.resolve(null); } };
  });
  await run({ token: 'a' });
  await page.keyboard.press('Control+n');
  await page.keyboard.press('Control+k');
  const seen = await page.evaluate(() => ({
    first: window.__calls, second: window.__second, events: window.__events.length,
    flag: window.__CORVANE_DESKTOP_KEYS__,
    bridgeCalls: (window.__CORVANE_DESKTOP__.clearSession(), window.__second.length),
  }));
  assert.deepEqual(seen, {
    first: [['navigate_web_path', { path: '/workspace' }]],
    second: [['desktop_clear_session', {}]],
    events: 1,
    flag: true,
    bridgeCalls: 1,
  });
});

test('a full load gives a new document and so a new listener', async () => {
  await open();
  await page.evaluate(recordEvents);
  await run();
  await page.reload();
  await page.evaluate(recordEvents);
  assert.equal(await page.evaluate(() => window.__CORVANE_DESKTOP_KEYS__), undefined);
  await run();
  await page.keyboard.press('Control+k');
  assert.equal(await page.evaluate(() => window.__events.length), 1);
});

const HOSTILE_TOKEN = 'a"b\'c\\d</script><script>window.__pwned=1</script>\u2028e\u2029f<!--g&h';
const HOSTILE_USER = { name: '</script><script>window.__pwned=2</script>', note: 'x\u2028y', back: '\\"' };

test('hostile token and user texts stay inert data when evaluated', async () => {
  await open();
  await run({ token: HOSTILE_TOKEN, user: HOSTILE_USER });
  const seen = await page.evaluate(() => ({
    token: localStorage.getItem('qm_token'),
    user: JSON.parse(localStorage.getItem('qm_user')),
    pwned: window.__pwned,
  }));
  assert.deepEqual(seen, { token: HOSTILE_TOKEN, user: HOSTILE_USER, pwned: undefined });
});

test('hostile texts stay inert even when the script sits inside markup', async () => {
  const script = filled({ token: HOSTILE_TOKEN, user: HOSTILE_USER });
  assert.ok(!script.includes('</script>') && !script.includes('\u2028') && !script.includes('\u2029'));
  inlineScripts.set('hostile', script);
  await open();
  await page.goto(origin + '/inline?id=hostile');
  const seen = await page.evaluate(() => ({
    token: localStorage.getItem('qm_token'),
    user: JSON.parse(localStorage.getItem('qm_user')),
    pwned: window.__pwned,
    scripts: document.scripts.length,
    bridge: typeof window.__CORVANE_DESKTOP__,
  }));
  assert.deepEqual(seen, { token: HOSTILE_TOKEN, user: HOSTILE_USER, pwned: undefined,
    scripts: 1, bridge: 'object' });
});

test('an exception is reported once on the console and ends the run', async () => {
  await open(() => {
    Object.defineProperty(window, 'localStorage', {
      get() { throw new Error('storage refused'); }, configurable: true,
    });
  });
  const warnings = [];
  page.on('console', (msg) => { if (msg.type() === 'warning') warnings.push(msg); });
  await run({ token: 'tok' });
  assert.equal(warnings.length, 1);
  const args = await Promise.all(warnings[0].args().map((a) => a.evaluate((v) => String(v))));
  assert.equal(args[0], '[Corvane desktop bridge]');
  assert.match(args[1], /storage refused/);
  assert.equal(await page.evaluate(() => typeof window.__CORVANE_DESKTOP__), 'undefined');
});
