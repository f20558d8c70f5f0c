// The page's update check and the update dialog: which checks offer a found
// version, what the dialog shows, the install progress and a failed install.
//   node --test tests/page/

"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { shellPage, settings, settled, calls, errorLine, texts, pressButton } = require("../support/shell_page");

const { openShell } = shellPage();

const info = (changes = {}) => ({
  version: "1.2.0",
  current_version: "1.1.0",
  notes: "修复若干问题",
  pub_date: "2026-11-02 08:30:00 +00:00",
  forced: false,
  ...changes,
});
const available = (changes) => ({ result: { status: "available", reason: null, info: info(changes) } });
const NONE = { result: { status: "none", reason: null, info: null } };
const HUB = { result: settings({ startup_mode: "hub" }) };

// Runs checkForUpdate in the page (the same module instance the page uses).
const check = (page, force) =>
  page.evaluate(async (force) => {
    const { checkForUpdate } = await import("/app.js");
    try {
      return { result: await checkForUpdate(force) };
    } catch (failure) {
      return { failure };
    }
  }, force);

const dialogs = (page) => page.evaluate(() => document.querySelectorAll("dialog#update-dlg").length);

const dialog = (page) =>
  page.evaluate(() => {
    const d = document.getElementById("update-dlg");
    if (!d) return null;
    const bar = d.querySelector("progress");
    return {
      open: d.open,
      modal: d.matches(":modal"),
      lines: [...d.querySelector("form").children]
        .filter((n) => !["PROGRESS", "DIV"].includes(n.tagName))
        .map((n) => `${n.tagName.toLowerCase()}${n.className ? "." + n.className.replace(/ /g, ".") : ""}: ${n.textContent}`),
      buttons: [...d.querySelectorAll("button")].map((b) => [b.textContent, b.disabled]),
      bar: { hidden: bar.hidden, value: bar.hasAttribute("value") ? bar.value : null, max: bar.max },
    };
  });

test("the dialog's texts: heading, version and date, forced warning, trimmed notes", async () => {
  const cases = [
    {
      info: {},
      lines: ["h2: 发现新版本", "p.muted: 当前 1.1.0 → 新版本 1.2.0 · 2026-11-02", "pre.notes: 修复若干问题",
        "p.muted.status: ", "p.err: "],
      buttons: [["稍后", false], ["立即更新", false]],
    },
    {
      info: { forced: true, pub_date: null, notes: "  \n  必须更新：<b>安全</b>修复\n\n " },
      lines: ["h2: 需要更新后才能继续使用", "p.muted: 当前 1.1.0 → 新版本 1.2.0",
        "p.warn: 当前版本已低于服务端要求的最低支持版本，请更新。", "pre.notes: 必须更新：<b>安全</b>修复",
        "p.muted.status: ", "p.err: "],
      buttons: [["立即更新", false]],
    },
    { info: { notes: " \n\t " }, notes: "（无更新说明）" },
    { info: { notes: null }, notes: "（无更新说明）" },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({ table: { get_settings: HUB, check_update: available(c.info) } });
    const shown = await dialog(page);
    const label = JSON.stringify(c.info);
    assert.equal(shown.open && shown.modal, true, label);
    if (c.lines) assert.deepEqual(shown.lines, c.lines, label);
    if (c.buttons) assert.deepEqual(shown.buttons, c.buttons, label);
    if (c.notes) assert.deepEqual(await texts(page, "#update-dlg .notes"), [c.notes], label);
    assert.deepEqual(shown.bar, { hidden: true, value: null, max: 1 }, label);
    assert.equal(await page.locator("#update-dlg b").count(), 0, "notes are text");
    await finish();
  }
});

test("a version is offered once per page life; forced and explicit checks always offer it", async () => {
  const { page, finish } = await openShell({
    table: {
      get_settings: HUB,
      check_update: [available(), available(), available(), available({ forced: true }), available({ forced: true }),
        available({ version: "1.3.0" }), NONE],
    },
  });
  assert.equal(await dialogs(page), 1, "the start-up check offers 1.2.0");
  await pressButton(page, "稍后");
  await settled(page);
  assert.equal(await dialogs(page), 0, "稍后 closes and removes the dialog");

  const after = [];
  for (const force of [false, true, false, false, false, false]) {
    const { result } = await check(page, force);
    after.push([force, result.info?.version ?? result.status, result.info?.forced ?? null, await dialogs(page)]);
    await page.evaluate(() => document.getElementById("update-dlg")?.remove());
  }
  assert.deepEqual(after, [
    [false, "1.2.0", false, 0], // the six-hourly check: already offered
    [true, "1.2.0", false, 1], // asked for explicitly
    [false, "1.2.0", true, 1], // forced by the server: every check
    [false, "1.2.0", true, 1],
    [false, "1.3.0", false, 1], // a newer version
    [false, "none", null, 0],
  ]);
  await finish();
});

test("a forced dialog has no 稍后 and cannot be left with Escape; only one update dialog exists", async () => {
  const { page, finish } = await openShell({
    table: { get_settings: HUB, check_update: available({ forced: true }) },
  });
  for (let i = 0; i < 3; i++) await page.keyboard.press("Escape");
  await settled(page);
  assert.equal((await dialog(page))?.open, true, "still open after Escape");
  assert.equal(await page.getByRole("button", { name: "稍后" }).count(), 0);
  await check(page, true);
  await check(page, false);
  assert.equal(await dialogs(page), 1);

  // An ordinary dialog closes with Escape and leaves the page.
  const other = await openShell({ table: { get_settings: HUB, check_update: available() } });
  await other.page.keyboard.press("Escape");
  await settled(other.page);
  assert.equal(await dialogs(other.page), 0);
  await finish();
});

test("install progress: bar and status per message, MB with one decimal", async () => {
  const { page, finish } = await openShell({
    table: { get_settings: HUB, check_update: available(), install_update: { hang: true } },
  });
  await pressButton(page, "立即更新");
  assert.deepEqual(await dialog(page).then((d) => [d.buttons, d.bar, d.lines[3]]), [
    [["稍后", true], ["立即更新", true]],
    { hidden: false, value: null, max: 1 },
    "p.muted.status: 正在下载…",
  ]);
  const steps = [
    [{ event: "started", downloaded: 0, total: null }, "正在下载…", { value: null, max: 1 }],
    [{ event: "progress", downloaded: 5767168, total: 10485760 }, "正在下载… 5.5 / 10.0 MB", { value: 5767168, max: 10485760 }],
    [{ event: "progress", downloaded: 6000000, total: 0 }, "正在下载… 5.7 MB", { value: 5767168, max: 10485760 }],
    [{ event: "progress", downloaded: 104857, total: null }, "正在下载… 0.1 MB", { value: 5767168, max: 10485760 }],
    [{ event: "progress", downloaded: 10485760, total: 10485760 }, "正在下载… 10.0 / 10.0 MB", { value: 10485760, max: 10485760 }],
    [{ event: "downloaded", downloaded: 0, total: null }, "已下载，正在校验签名并安装…", { value: null, max: 10485760 }],
    [{ event: "something-new", downloaded: 0, total: null }, "已下载，正在校验签名并安装…", { value: null, max: 10485760 }],
    [{ event: "installed", downloaded: 0, total: null }, "安装完成，正在重启…", { value: null, max: 10485760 }],
  ];
  for (const [message, status, bar] of steps) {
    await page.evaluate((m) => window.__send("install_update", m), message);
    const d = await dialog(page);
    assert.deepEqual([d.lines[3], { value: d.bar.value, max: d.bar.max }], [`p.muted.status: ${status}`, bar], message.event);
  }
  // No check while the install runs, so nothing replaces this dialog.
  assert.deepEqual(await check(page, true), { result: null });
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "install_update"]);
  await finish();
});

test("a failed install offers 重试 and allows checks again", async () => {
  for (const forced of [false, true]) {
    const { page, finish } = await openShell({
      table: {
        get_settings: HUB,
        check_update: available({ forced }),
        install_update: [{ events: [{ event: "started", downloaded: 0, total: null },
          { event: "progress", downloaded: 1048576, total: 2097152 }], error: "更新失败（未改动当前版本）：签名无效" },
        { hang: true }],
      },
    });
    await pressButton(page, "立即更新");
    await settled(page);
    const d = await dialog(page);
    assert.deepEqual(d.lines.slice(-2), ["p.muted.status: ", "p.err: 更新失败（未改动当前版本）：签名无效"], `forced ${forced}`);
    assert.deepEqual(d.buttons, forced ? [["重试", false]] : [["稍后", false], ["重试", false]]);
    assert.equal(d.bar.hidden, true);
    assert.deepEqual(await page.evaluate(() => typeof window.__calls.at(-1).args.onEvent.__corvane_channel__), "number");

    // The retry installs again without a new check and clears the error.
    await pressButton(page, "重试");
    assert.deepEqual((await dialog(page)).lines.slice(-2), ["p.muted.status: 正在下载…", "p.err: "]);
    assert.deepEqual(await calls(page), ["get_settings", "check_update", "install_update", "install_update"]);
    await page.evaluate(() => window.__pending.install_update.reject("失败"));
    await settled(page);
    assert.equal((await check(page, false)).result.status, "available", "checks run again after a failure");
    await finish();
  }
});

test("check failures: silent when quiet, passed on when forced, shown on the hub for ?check_update=1", async () => {
  const { page, finish } = await openShell({
    query: "?shell=1&check_update=1",
    table: { get_settings: HUB, check_update: { error: "检查更新失败：连接超时" } },
  });
  assert.equal(await errorLine(page), "检查更新失败：连接超时");
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "check_update"]);
  assert.deepEqual(await check(page, false), { result: null });
  assert.deepEqual(await check(page, true), { failure: { code: "failed", text: "检查更新失败：连接超时" } });
  assert.equal(await dialogs(page), 0);
  await finish();
});
