// The shell page (ui/) in Debian's chromium: boot and routing, the theme
// before the first paint, the hub and its actions. The page is served with
// the program's content-security policy and a scripted native side
// (tests/support/shell_page.js).
//   node --test tests/page/

"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { shellPage, settings, settled, calls, callArgs, view, errorLine, pressButton, texts } = require("../support/shell_page");

const { openShell } = shellPage();

const NO_UPDATE = { result: { status: "none", reason: null, info: null } };

test("start-up routing by query and start-up mode", async () => {
  const web = ["get_settings", "check_update", "open_web_app"];
  const hub = ["get_settings", "check_update"];
  const classic = ["get_settings", "check_update", "session"];
  const cases = [
    { query: "", mode: "web", view: "splash", calls: web },
    { query: "", mode: undefined, view: "splash", calls: web },
    { query: "", mode: "shell", view: "splash", calls: web },
    { query: "", mode: "hub", view: "hub", calls: hub },
    { query: "", mode: "classic", view: "login", error: "", calls: classic },
    { query: "?mode=classic", mode: "web", view: "login", error: "", calls: classic },
    { query: "?shell=1&mode=classic", mode: "hub", view: "login", error: "", calls: classic },
    { query: "?shell=1", mode: "web", view: "hub", calls: hub },
    { query: "?shell=1&check_update=1", mode: "classic", view: "hub", calls: [...hub, "check_update"] },
    { query: "?check_update=1", mode: "web", view: "splash", calls: web },
    { query: "?shell=yes", mode: "hub", view: "hub", calls: hub },
  ];
  for (const c of cases) {
    const s = settings({ startup_mode: c.mode });
    if (c.mode === undefined) delete s.startup_mode;
    const { page, finish } = await openShell({
      query: c.query,
      table: { get_settings: { result: s }, open_web_app: { result: null }, check_update: NO_UPDATE, session: { result: null } },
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
    buttons: ["设置", "打开完整应用", "进入应急对话", "复制诊断信息"],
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

test("复制诊断信息 asks the native side to copy and says how it went", async () => {
  const { page, finish } = await openShell({
    table: {
      get_settings: { result: settings({ startup_mode: "hub" }) },
      check_update: NO_UPDATE,
      copy_diagnostics: [{ result: { text: "Corvane 诊断信息" } }, { hang: true }],
    },
  });
  const row = () =>
    page.evaluate(() => {
      const support = document.querySelector(".hub > .support");
      const status = support.querySelector("[role=status]");
      return [support.querySelector("button").disabled, status.textContent, status.classList.contains("err-text")];
    });
  assert.deepEqual(await row(), [false, "", false]);
  await pressButton(page, "复制诊断信息");
  await settled(page);
  assert.deepEqual(await row(), [false, "诊断信息已复制，可粘贴给技术支持", false]);

  // Pressed again: nothing twice while the copy runs, then the failure in
  // place of the earlier success.
  await pressButton(page, "复制诊断信息");
  assert.deepEqual(await row(), [true, "", false]);
  await page.evaluate(() => window.__pending.copy_diagnostics.reject("剪贴板不可用"));
  await settled(page);
  assert.deepEqual(await row(), [false, "复制诊断信息失败：剪贴板不可用", true]);
  assert.equal(await view(page), "hub");
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "copy_diagnostics", "copy_diagnostics"]);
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
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "open_web_app", "open_web_app"]);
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
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "open_web_app"]);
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
  await page.waitForFunction(() => window.__calls.length === 4);
  await settled(page);
  assert.deepEqual(
    await page.evaluate(() => window.__calls.slice(2)),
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

const offline = (params) => "?" + new URLSearchParams({ shell: "1", offline: "1", retry: "1", ...params });
const ANSWERS = { result: { server_url: "https://corvane.example", status: 200 } };

test("the offline view retries the failed server address, else the entry, backing off", async () => {
  const table = {
    get_settings: { result: settings({ server_url: "https://corvane.example" }) },
    check_server: ANSWERS,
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
    // Beside the boot's get_settings and quiet update check, only the retry.
    const calls = await page.evaluate(() => window.__calls.filter((call) => !["get_settings", "check_update"].includes(call.cmd)));
    assert.deepEqual(calls, [c.call], c.url);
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
    await page.waitForFunction(() => window.__calls.some((call) => call.cmd === "navigate_web_path"), null,
      { timeout: 6000 });
  }
  await finish();
});

test("an automatic retry loads nothing while the server is away or someone works in the view", async () => {
  const loads = (page) => page.evaluate(() => window.__calls.filter((c) => ["navigate_web_path", "open_web_app"].includes(c.cmd)).length);
  const checks = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === "check_server").length);
  const base = { get_settings: { result: settings({ server_url: "https://corvane.example" }) }, check_update: NO_UPDATE,
    navigate_web_path: { result: null }, open_web_app: { result: null } };

  // Earlier failures of this tab would lengthen the first wait.
  const clean = async () => {
    const { page } = await openShell({ query: "?shell=1", table: base });
    await page.evaluate(() => sessionStorage.clear());
  };

  // The server still away: the view stays, and waits twice as long, here.
  await clean();
  const { page, finish } = await openShell({
    query: offline({ reason: "refused", url: "https://corvane.example/home" }),
    table: { ...base, check_server: [{ error: "无法连接服务器：Connection refused" }, ANSWERS] },
  });
  await page.waitForFunction(() => document.getElementById("offline-status").textContent === "2 秒后自动重试", null,
    { timeout: 5000 });
  assert.equal(await loads(page), 0, "nothing loaded while the server is away");
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "navigate_web_path"), null, { timeout: 6000 });
  assert.equal(await checks(page), 2);
  await finish();

  // An open settings dialog with the user's typing: nothing is checked or
  // loaded until it is closed.
  await clean();
  const second = await openShell({ query: offline({ reason: "refused", url: "https://corvane.example/home" }),
    table: { ...base, check_server: ANSWERS } });
  await pressButton(second.page, "设置");
  await second.page.fill("input[name=server_url]", "https://typed.example");
  await second.page.waitForFunction(() => document.getElementById("offline-status").textContent === "你正在操作，完成后自动重试",
    null, { timeout: 5000 });
  assert.equal(await loads(second.page), 0);
  assert.equal(await second.page.inputValue("input[name=server_url]"), "https://typed.example", "the typing is kept");
  await pressButton(second.page, "取消");
  await second.page.evaluate(() => document.activeElement?.blur());
  await second.page.waitForFunction(() => window.__calls.some((c) => c.cmd === "navigate_web_path"), null, { timeout: 5000 });
  await second.finish();
});

test("a first start without a chosen server connects before anything else", async () => {
  const first = settings({ server_chosen: false, server_url: "https://corvane.example" });
  const chosen = settings({ server_chosen: true, server_url: "https://work.corp.cn" });
  const { page, finish } = await openShell({
    table: {
      get_settings: [{ result: first }, { result: chosen }],
      check_update: NO_UPDATE,
      check_server: [
        { error: "该服务器不支持加密连接（TLS），只提供明文 http。如确认要以明文连接，请在地址前写上 http://" },
        { result: { server_url: "https://work.corp.cn", status: 200 } },
      ],
      set_server_url: { result: { server_url: "https://work.corp.cn", cleartext: false, web_app_url: "https://work.corp.cn/home" } },
      open_web_app: { hang: true },
    },
  });
  assert.equal(await page.textContent("#connect h1"), "连接到服务器");
  assert.equal(await page.evaluate(() => document.activeElement.id), "connect-url");
  assert.deepEqual(await calls(page), ["get_settings", "check_update"], "nothing opened before a server is chosen");

  await page.fill("#connect-url", "work.corp.cn:80");
  await pressButton(page, "连接");
  await settled(page);
  assert.match(await page.textContent("#connect-error"), /不支持加密连接/);
  assert.equal(await page.getAttribute("#connect-url", "aria-invalid"), "true");
  assert.deepEqual(await callArgs(page, "set_server_url"), [], "an address that did not answer is not saved");

  await page.fill("#connect-url", "work.corp.cn");
  await page.press("#connect-url", "Enter");
  await page.waitForFunction(() => window.__pending.open_web_app);
  assert.deepEqual(await callArgs(page, "check_server"), [{ url: "work.corp.cn:80" }, { url: "work.corp.cn" }]);
  assert.deepEqual(await callArgs(page, "set_server_url"), [{ url: "https://work.corp.cn" }], "saved as the rule gave it");
  await finish();
});

test("the crash view reloads the page that crashed, or opens the hub", async () => {
  const crashed = (url) => "?" + new URLSearchParams({ shell: "1", crashed: "1", url });
  const table = {
    get_settings: { result: settings({ server_url: "https://corvane.example" }) },
    navigate_web_path: { result: null },
    open_web_app: { result: null },
  };
  const ignored = ["get_settings", "check_update"];
  const cases = [
    { url: "https://corvane.example/cases/7?tab=2", call: { cmd: "navigate_web_path", args: { path: "/cases/7?tab=2" } } },
    { url: "https://sso.other.example/login", call: { cmd: "open_web_app", args: {} } },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({ query: crashed(c.url), table });
    assert.deepEqual(await texts(page, "#crashed button"), ["重新加载", "打开枢纽"]);
    assert.equal(await page.textContent("#crashed .offline-detail"), c.url);
    await pressButton(page, "重新加载");
    await settled(page);
    const made = await page.evaluate((ignored) => window.__calls.filter((call) => !ignored.includes(call.cmd)), ignored);
    assert.deepEqual(made, [c.call], c.url);
    await pressButton(page, "打开枢纽");
    assert.equal(await view(page), "hub");
    await finish();
  }

  // One of our own pages crashed: the page itself goes there again.
  const { page } = await openShell({ query: crashed("about:blank"), table });
  const own = await page.evaluate(() => window.location.origin + "/index.html?shell=1");
  await openShell({ query: crashed(own), table });
  await pressButton(page, "重新加载");
  await page.waitForURL(own);
});
