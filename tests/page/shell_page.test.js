// The shell page (ui/) in Debian's chromium: boot and routing, the theme
// before the first paint, the hub and its actions. The page is served by a
// local static server with the program's content-security policy, and the
// native side is a scripted double of window.__CORVANE__ that records calls.
//   node --test tests/page/

"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { launchChromium } = require("../support/chromium");

const UI_DIR = path.join(__dirname, "..", "..", "ui");

// The policy the program sends with its embedded pages: inline scripts and
// styles are admitted by hash only (a hash makes 'unsafe-inline' ignored).
function contentSecurityPolicy(html) {
  const hashes = (tag) => {
    let sources = "";
    const re = new RegExp(`<${tag}([^>]*)>([\\s\\S]*?)</${tag}`, "g");
    for (const [, attributes, body] of html.matchAll(re)) {
      if (/\ssrc\s*=/.test(attributes)) continue;
      sources += ` 'sha256-${crypto.createHash("sha256").update(body, "utf8").digest("base64")}'`;
    }
    return sources;
  };
  return (
    `default-src 'self'; script-src 'self'${hashes("script")}; ` +
    `style-src 'self' 'unsafe-inline'${hashes("style")}; img-src 'self' data:; connect-src 'none'`
  );
}

const MIME = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

let server;
let origin;
let browser;

before(async () => {
  const csp = contentSecurityPolicy(fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8"));
  server = http.createServer((req, res) => {
    if (req.url === "/favicon.ico") {
      res.writeHead(204).end(); // the browser's own request, not the page's
      return;
    }
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    const file = path.join(UI_DIR, name);
    if (!file.startsWith(UI_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": MIME[path.extname(file)] || "application/octet-stream",
      "Content-Security-Policy": csp,
      "Cache-Control": "no-store",
    });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
  page = await (await browser.newContext()).newPage();
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.on("console", (m) => m.type() === "error" && pageErrors.push(m.text()));
  await page.addInitScript(installDouble);
});

after(async () => {
  await browser?.close();
  server?.close();
});

const SETTINGS = {
  server_url: "https://corvane.example",
  default_server_url: "https://corvane.example",
  cleartext: false,
  deploy_mode: "saas",
  has_token: false,
  auto_update: false,
  update_reason: "未配置更新公钥",
  update_endpoint: null,
  update_default_url: "https://updates.corvane.example/desktop/latest.json",
  update_override_url: null,
  update_user_enabled: null,
  update_has_pubkey: false,
  version: "1.1.0",
  startup_mode: "web",
  web_entry_path: "/home",
  web_app_url: "https://corvane.example/home",
  shell_theme: "system",
  overlay_title_bar: true,
};

const settings = (changes = {}) => ({ ...SETTINGS, ...changes });

// Runs in the page before its own scripts; its configuration travels in the
// address's fragment, which the page itself never reads. `table` maps a
// command to its answer: {result}, {error} or {hang: true} (settled later
// through window.__pending); an array gives one answer per call, the last one
// repeating.
function installDouble() {
  if (location.protocol !== "http:") return;
  const { table, storedTheme, storageFails } = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  window.__calls = [];
  window.__violations = [];
  window.__pending = {};
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__violations.push(`${e.violatedDirective}: ${e.blockedURI}`));
  if (storageFails) {
    Object.defineProperty(window, "localStorage", {
      get() {
        throw new DOMException("storage disabled", "SecurityError");
      },
    });
  } else if (storedTheme !== undefined) {
    localStorage.setItem("corvane-shell-theme", storedTheme);
  } else {
    localStorage.clear();
  }
  window.__CORVANE__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
      let answer = table[cmd];
      if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
      if (!answer) return Promise.reject("未知命令：" + cmd);
      if (answer.hang) return new Promise((resolve, reject) => (window.__pending[cmd] = { resolve, reject }));
      if ("error" in answer) return Promise.reject(answer.error);
      return Promise.resolve(answer.result);
    },
  };
}

// One page serves every case (creating pages is the slow part); each case
// navigates it afresh.
let page;
const pageErrors = [];

// Opens the shell page with a scripted native side. Returns the page and a
// check to run at the end (no policy violation, no uncaught error).
async function openShell({ query = "", table, storedTheme, storageFails, colorScheme = "light", wait = true }) {
  pageErrors.length = 0;
  await page.goto("about:blank");
  await page.emulateMedia({ colorScheme });
  const config = encodeURIComponent(JSON.stringify({ table, storedTheme, storageFails }));
  await page.goto(`${origin}/index.html${query}#${config}`);
  if (wait) await settled(page);
  const finish = async () => {
    assert.deepEqual(await page.evaluate(() => window.__violations), [], "content-security policy");
    assert.deepEqual(pageErrors, [], "page errors");
  };
  return { page, finish };
}

// Lets pending promise chains and renders run out.
async function settled(page) {
  await page.waitForFunction(() => !document.getElementById("boot-splash"));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
}

const calls = (page) => page.evaluate(() => window.__calls.map((c) => c.cmd));
const view = (page) => page.evaluate(() => document.getElementById("app").firstElementChild?.className ?? null);
const errorLine = (page) => page.evaluate(() => document.querySelector("#app .err")?.textContent ?? null);

const pressButton = (page, name) => page.getByRole("button", { name, exact: true }).click();

const CLASSIC_STUB = "经典对话在此版本中尚不可用";

test("start-up routing by query and start-up mode", async () => {
  const cases = [
    { query: "", mode: "web", view: "splash", calls: ["get_settings", "open_web_app"] },
    { query: "", mode: undefined, view: "splash", calls: ["get_settings", "open_web_app"] },
    { query: "", mode: "shell", view: "splash", calls: ["get_settings", "open_web_app"] },
    { query: "", mode: "hub", view: "hub", calls: ["get_settings"] },
    { query: "", mode: "classic", view: "hub", error: CLASSIC_STUB, calls: ["get_settings"] },
    { query: "?mode=classic", mode: "web", view: "hub", error: CLASSIC_STUB, calls: ["get_settings"] },
    { query: "?shell=1&mode=classic", mode: "hub", view: "hub", error: CLASSIC_STUB, calls: ["get_settings"] },
    { query: "?shell=1", mode: "web", view: "hub", calls: ["get_settings"] },
    { query: "?shell=1&check_update=1", mode: "classic", view: "hub", calls: ["get_settings"] },
    { query: "?check_update=1", mode: "web", view: "splash", calls: ["get_settings", "open_web_app"] },
    { query: "?shell=yes", mode: "hub", view: "hub", calls: ["get_settings"] },
  ];
  for (const c of cases) {
    const s = settings({ startup_mode: c.mode });
    if (c.mode === undefined) delete s.startup_mode;
    const { page, finish } = await openShell({
      query: c.query,
      table: { get_settings: { result: s }, open_web_app: { result: null } },
    });
    const label = `${c.query || "(no query)"} with start-up mode ${c.mode}`;
    assert.equal(await view(page), c.view, label);
    assert.deepEqual(await calls(page), c.calls, label);
    assert.equal(await errorLine(page), c.error ?? null, label);
    assert.equal(await page.isVisible("#app"), true, label);
    await finish();
  }
});

test("a failing get_settings shows only the start-up failure", async () => {
  for (const [error, text] of [
    ["应用尚未就绪", "启动失败：应用尚未就绪"],
    [{ message: "boom" }, "启动失败：boom"],
    [{}, "启动失败：操作失败"],
  ]) {
    const { page, finish } = await openShell({ table: { get_settings: { error } } });
    assert.equal(await page.evaluate(() => document.getElementById("app").innerHTML), text);
    assert.equal(await page.isVisible("#app"), true);
    assert.deepEqual(await calls(page), ["get_settings"]);
    await finish();
  }
});

test("the stored theme colours the boot splash before get_settings answers", async () => {
  const { page, finish } = await openShell({
    table: { get_settings: { hang: true } },
    storedTheme: "dark",
    wait: false,
  });
  await page.waitForFunction(() => window.__pending.get_settings);
  const before = await page.evaluate(() => ({
    splash: !!document.getElementById("boot-splash"),
    background: getComputedStyle(document.body).backgroundColor,
    colour: getComputedStyle(document.getElementById("boot-splash")).color,
    attributes: ["data-theme", "data-dark", "data-corvane-desktop", "data-overlay-titlebar"].map((a) =>
      document.documentElement.getAttribute(a)),
  }));
  assert.deepEqual(before, {
    splash: true,
    background: "rgb(18, 24, 36)",
    colour: "rgb(226, 232, 240)",
    attributes: ["dark", "1", "1", "1"],
  });

  // The native setting wins once it is known, and is mirrored for next time.
  await page.evaluate((s) => window.__pending.get_settings.resolve(s), settings({ shell_theme: "default", startup_mode: "hub" }));
  await settled(page);
  assert.deepEqual(
    await page.evaluate(() => [
      document.documentElement.getAttribute("data-theme"),
      document.documentElement.hasAttribute("data-dark"),
      localStorage.getItem("corvane-shell-theme"),
      getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.body).paddingTop,
    ]),
    ["default", false, "default", "rgb(248, 250, 252)", "36px"],
  );
  await finish();
});

test("applyShellTheme normalises, stores and applies the theme", async () => {
  const cases = [
    { theme: "dark", scheme: "light", stored: "dark", dark: true },
    { theme: "system", scheme: "dark", stored: "system", dark: true },
    { theme: "system", scheme: "light", stored: "system", dark: false },
    { theme: "default", scheme: "dark", stored: "default", dark: false },
    { theme: "Dark", scheme: "light", stored: "system", dark: false },
    { theme: "sepia", scheme: "dark", stored: "system", dark: true },
    { theme: "", scheme: "light", stored: "system", dark: false },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      colorScheme: c.scheme,
      storedTheme: "dark",
      table: { get_settings: { result: settings({ shell_theme: c.theme, startup_mode: "hub" }) } },
    });
    const label = `theme "${c.theme}" with a ${c.scheme} system`;
    assert.deepEqual(
      await page.evaluate(() => [
        localStorage.getItem("corvane-shell-theme"),
        document.documentElement.getAttribute("data-theme"),
        document.documentElement.getAttribute("data-dark"),
        getComputedStyle(document.body).backgroundColor,
      ]),
      [c.stored, c.dark ? "dark" : "default", c.dark ? "1" : null, c.dark ? "rgb(18, 24, 36)" : "rgb(248, 250, 252)"],
      label,
    );
    await finish();
  }
});

test("without local storage the page starts light and still boots", async () => {
  const { page, finish } = await openShell({
    storageFails: true,
    colorScheme: "light",
    table: { get_settings: { result: settings({ shell_theme: "dark", startup_mode: "hub" }) } },
  });
  assert.equal(await view(page), "hub");
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-dark")), "1");
  await finish();
});

test("the hub shows the settings as text", async () => {
  const { page, finish } = await openShell({
    table: {
      get_settings: {
        result: settings({
          startup_mode: "hub",
          server_url: "https://corp.example/<img src=x>",
          web_app_url: "https://corp.example/<b>home</b>",
          deploy_mode: "saas",
          version: "1.1.0",
        }),
      },
    },
  });
  const hub = await page.evaluate(() => {
    const q = (s) => [...document.querySelectorAll(s)].map((n) => n.textContent);
    return {
      heading: q(".hub > h1"),
      lead: q(".hub > .lead"),
      server: document.querySelector(".hub > .server").textContent,
      buttons: q(".hub button"),
      cards: [...document.querySelectorAll(".cards > .card")].map((c) => [c.className, c.querySelector("h2").textContent]),
      url: q(".card .url"),
      markup: document.querySelectorAll("#app img, #app b").length,
      label: q(".mode label"),
      select: document.querySelector(".mode select").value,
      options: [...document.querySelectorAll(".mode option")].map((o) => [o.value, o.textContent]),
      footer: q(".hub > .footer"),
      err: document.querySelectorAll(".hub .err").length,
    };
  });
  assert.deepEqual(hub, {
    heading: ["Corvane"],
    lead: ["桌面工作台：默认进入与网页端同一套完整应用。本页仅用于服务器与更新设置。"],
    server: "服务器：https://corp.example/<img src=x>设置",
    buttons: ["设置", "打开完整应用", "进入应急对话"],
    cards: [["card", "完整应用"], ["card emergency", "经典对话（应急）"]],
    url: ["https://corp.example/<b>home</b>"],
    markup: 0,
    label: ["启动时默认"],
    select: "hub",
    options: [["web", "完整应用（推荐）"], ["hub", "桌面壳枢纽"], ["classic", "经典对话（应急）"]],
    footer: ["版本 1.1.0 · saas · Overlay 标题栏 · 菜单「检查更新」不打断会话"],
    err: 0,
  });
  // The title-bar strip stays a drag region above everything.
  assert.deepEqual(
    await page.evaluate(() => {
      const strip = document.getElementById("titlebar-drag");
      const style = getComputedStyle(strip);
      return [strip.hasAttribute("data-corvane-drag-region"), style.position, style.zIndex, style.height];
    }),
    [true, "fixed", "1000", "36px"],
  );
  await finish();
});

test("opening the full application from the hub: splash, then the hub with the failure", async () => {
  const { page, finish } = await openShell({
    table: {
      get_settings: { result: settings({ startup_mode: "hub" }) },
      open_web_app: [{ hang: true }, { error: { message: "窗口不存在" } }],
    },
  });
  await pressButton(page, "打开完整应用");
  assert.equal(await view(page), "splash");
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll(".splash > *")].map((n) => [n.tagName, n.className, n.textContent])),
    [
      ["DIV", "orb", ""],
      ["H1", "", "Corvane"],
      ["P", "muted", "正在打开完整应用…"],
      ["DIV", "skeleton", ""],
      ["P", "muted url", "https://corvane.example/home"],
      ["BUTTON", "", "改用桌面壳"],
    ],
  );
  assert.equal(await page.locator(".skeleton i").count(), 3);
  await page.evaluate(() => window.__pending.open_web_app.reject("无法打开完整应用：地址无效"));
  await settled(page);
  assert.equal(await view(page), "hub");
  assert.equal(await errorLine(page), "无法打开完整应用：地址无效");

  // Not a string: errorText takes its message.
  await pressButton(page, "打开完整应用");
  await settled(page);
  assert.equal(await errorLine(page), "窗口不存在");
  assert.deepEqual(await calls(page), ["get_settings", "open_web_app", "open_web_app"]);
  await finish();
});

test("改用桌面壳 shows the hub without waiting for open_web_app", async () => {
  const { page, finish } = await openShell({
    table: { get_settings: { result: settings() }, open_web_app: { hang: true } },
  });
  assert.equal(await view(page), "splash");
  await pressButton(page, "改用桌面壳");
  assert.equal(await view(page), "hub");
  assert.equal(await errorLine(page), null);
  assert.deepEqual(await calls(page), ["get_settings", "open_web_app"]);
  await finish();
});

test("the start-up mode select saves, refetches and does not redraw", async () => {
  const { page, finish } = await openShell({
    table: {
      get_settings: [
        { result: settings({ startup_mode: "hub" }) },
        { result: settings({ startup_mode: "web" }) },
      ],
      set_startup_mode: [{ result: { startup_mode: "web" } }, { error: "保存设置失败：只读文件系统" }],
      open_web_app: { error: "打不开" },
    },
  });
  await page.evaluate(() => (window.__hub = document.querySelector(".hub")));
  await page.selectOption(".mode select", "classic");
  await page.waitForFunction(() => window.__calls.length === 3);
  await settled(page);
  assert.deepEqual(
    await page.evaluate(() => window.__calls.slice(1)),
    [{ cmd: "set_startup_mode", args: { mode: "classic" } }, { cmd: "get_settings", args: {} }],
  );
  assert.equal(await page.evaluate(() => document.querySelector(".hub") === window.__hub), true, "hub redrawn");
  assert.equal(await page.inputValue(".mode select"), "classic");

  // The next redraw shows what get_settings answered.
  await pressButton(page, "打开完整应用");
  await settled(page);
  assert.equal(await errorLine(page), "打不开");
  assert.equal(await page.inputValue(".mode select"), "web");

  // A failed save renders the hub with the failure.
  await page.selectOption(".mode select", "hub");
  await settled(page);
  assert.equal(await errorLine(page), "保存设置失败：只读文件系统");
  assert.deepEqual((await calls(page)).slice(-1), ["set_startup_mode"]);
  await finish();
});

test("the offline view retries the failed server address, else the entry, backing off", async () => {
  const offline = (params) => "?" + new URLSearchParams({ shell: "1", offline: "1", retry: "1", ...params });
  const table = {
    get_settings: { result: settings({ server_url: "https://corvane.example" }) },
    navigate_web_path: { result: null },
    open_web_app: { result: null },
  };
  const cases = [
    // the failed address, its query and fragment kept, when on the server
    { url: "https://corvane.example/cases/7?tab=2#notes", call: { cmd: "navigate_web_path", args: { path: "/cases/7?tab=2#notes" } } },
    // anywhere else (a sign-in host), or no address: the web application's entry
    { url: "https://sso.other.example/login", call: { cmd: "open_web_app", args: {} } },
    { url: "", call: { cmd: "open_web_app", args: {} } },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({ query: offline({ reason: "refused", url: c.url }), table });
    await page.evaluate(() => sessionStorage.clear());
    await pressButton(page, "重试");
    await settled(page);
    assert.deepEqual(await page.evaluate(() => window.__calls.slice(1)), [c.call], c.url);
    await finish();
  }

  // Texts come from the query as text; an unknown reason reads as a general failure.
  const { page, finish } = await openShell({
    query: offline({ reason: "bogus", detail: '<img src=x id="injected">', url: "https://corvane.example/home" }),
    table,
  });
  assert.equal(await page.textContent("#offline h1"), "无法打开完整应用");
  assert.equal(await page.locator("#injected").count(), 0);
  assert.match(await page.textContent(".offline-detail"), /<img src=x id="injected">/);
  await page.evaluate(() => sessionStorage.clear());

  // Each automatic retry that ends here again waits twice as long.
  for (const seconds of [1, 2, 4]) {
    await openShell({ query: offline({ reason: "timeout", url: "https://corvane.example/home" }), table });
    assert.equal(await page.textContent("#offline-status"), `${seconds} 秒后自动重试`);
    await page.waitForFunction(() => window.__calls.length === 2, null, { timeout: 6000 });
  }
  await finish();
});
