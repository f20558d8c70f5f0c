// Settings faults as the shell page tells them: a settings file the native
// side could not read (said in the hub and the offline view until closed),
// a cookie store it set aside or could not use, web processes no sandbox
// confines (said in the hub), and a save that failed (a Chinese sentence,
// the system's text as detail).
//   node --test tests/page/

"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { shellPage, settings, settled, calls, texts, pressButton } = require("../support/shell_page");

const { openShell } = shellPage();

const NONE = { result: { status: "none", reason: null, info: null } };
const PATH = "/home/u/.config/corvane/settings.json";
const KEPT = PATH + ".unreadable-20261215T123456Z";
const offline = "?" + new URLSearchParams({ shell: "1", offline: "1", reason: "dns", retry: "300", url: "https://corvane.example/home" });

const noticeLines = (page) => texts(page, "#settings-file-notice strong, #settings-file-notice p");

test("a cookie store set aside or left unused is told in the hub until closed", async () => {
  const STORE = "/home/u/.local/share/corvane/cookies.sqlite";
  const cases = [
    {
      what: "set aside",
      notice: { path: STORE, kept_copy: STORE + ".broken-20261218T064952Z", problem: "不是 SQLite 数据库", persistent: true },
      lines: ["Cookie 存储已损坏，已换用新的存储；网站可能需要重新登录。", "原因：不是 SQLite 数据库", "文件位置：" + STORE,
              "原文件已保留为：" + STORE + ".broken-20261218T064952Z"],
    },
    {
      what: "locked by another process",
      notice: { path: STORE, kept_copy: null, problem: "正被其他程序占用", persistent: false },
      lines: ["Cookie 存储无法使用，本次运行的 Cookie 不会保存。", "原因：正被其他程序占用", "文件位置：" + STORE],
    },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      query: "?shell=1",
      table: {
        get_settings: { result: settings({ cookie_store_notice: c.notice }) },
        check_update: NONE,
        dismiss_cookie_store_notice: { result: null },
      },
    });
    assert.deepEqual(await texts(page, "#cookie-store-notice strong, #cookie-store-notice p"), c.lines, c.what);
    await pressButton(page, "知道了");
    await settled(page);
    assert.equal(await page.locator("#cookie-store-notice").count(), 0, c.what);
    assert.equal((await calls(page)).filter((cmd) => cmd === "dismiss_cookie_store_notice").length, 1, c.what);
    await finish();
  }
});

test("an unreadable settings file is told in the hub and the offline view until closed", async () => {
  const cases = [
    {
      where: "hub",
      query: "?shell=1",
      notice: { path: PATH, kept_copy: null },
      lines: ["设置文件无法读取，当前使用默认设置。", "文件位置：" + PATH, "原文件保持不动；第一次保存设置前会先在同一目录另存一份。"],
    },
    {
      where: "offline view",
      query: offline,
      notice: { path: PATH, kept_copy: KEPT },
      lines: ["设置文件无法读取，当前使用默认设置。", "文件位置：" + PATH, "原文件已保留为：" + KEPT],
    },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      query: c.query,
      table: {
        get_settings: { result: settings({ settings_file_notice: c.notice }) },
        check_update: NONE,
        dismiss_settings_notice: { result: null },
      },
    });
    assert.deepEqual(await noticeLines(page), c.lines, c.where);
    await pressButton(page, "知道了");
    await settled(page);
    assert.equal(await page.locator("#settings-file-notice").count(), 0, c.where);
    assert.equal((await calls(page)).filter((cmd) => cmd === "dismiss_settings_notice").length, 1, c.where);
    if (c.where === "offline view") {
      // Closed stays closed in the next view.
      await pressButton(page, "打开枢纽");
      await settled(page);
      assert.equal(await page.locator(".hub #settings-file-notice").count(), 0);
    }
    await finish();
  }

  // Without a notice nothing is added.
  const { page, finish } = await openShell({ query: "?shell=1", table: { get_settings: { result: settings() }, check_update: NONE } });
  assert.equal(await page.locator("#settings-file-notice").count(), 0);
  await finish();
});

test("pages no sandbox confines are told in the hub", async () => {
  const TEXT = "网页进程没有完整的沙箱保护：程序以 root 身份运行。";
  for (const pagesAllowed of [false, true]) {
    const { page, finish } = await openShell({
      query: "?shell=1",
      table: {
        get_settings: { result: settings({ sandbox_notice: { text: TEXT, pages_allowed: pagesAllowed } }) },
        check_update: NONE,
      },
    });
    assert.deepEqual(await texts(page, ".hub #sandbox-notice strong"), [TEXT]);
    assert.equal(await page.locator("#sandbox-notice").getAttribute("role"), "alert");
    assert.equal(await page.locator("#sandbox-notice.err").count(), pagesAllowed ? 0 : 1);
    await finish();
  }
  const { page, finish } = await openShell({ query: "?shell=1", table: { get_settings: { result: settings() }, check_update: NONE } });
  assert.equal(await page.locator("#sandbox-notice").count(), 0);
  await finish();
});

test("a failed save reads as a Chinese sentence with the system's text as detail", async () => {
  const ROFS = "Read-only file system (os error 30)";
  const cases = [
    { text: ROFS, shown: ["无法保存设置：设置文件所在的磁盘是只读的。", ROFS] },
    { text: "Permission denied (os error 13)", shown: ["无法保存设置：没有写入设置文件的权限。", "Permission denied (os error 13)"] },
    { text: "Input/output error (os error 5)", shown: ["无法保存设置：写入设置文件时出错。", "Input/output error (os error 5)"] },
    // Texts of the rules are the user's sentence already.
    { text: "服务器地址无效：invalid domain character", shown: ["服务器地址无效：invalid domain character"] },
  ];
  const parts = (page, selector) =>
    page.evaluate((s) => [...document.querySelector(s).childNodes].map((n) => n.textContent), selector);
  for (const c of cases) {
    // The settings dialog's save and its update check.
    const { page, finish } = await openShell({
      query: "?shell=1",
      table: {
        get_settings: { result: settings({ startup_mode: "hub" }) },
        check_update: NONE,
        set_server_url: { error: c.text },
        save_settings: { error: c.text },
        set_update_config: { error: c.text },
        set_startup_mode: { error: c.text },
      },
    });
    await page.getByRole("button", { name: "设置", exact: true }).first().click();
    await page.waitForSelector("dialog[open] form.settings");
    await pressButton(page, "保存");
    await settled(page);
    // A rule's refusal is shown at its field, the rest above the buttons.
    const at = c.text.startsWith("服务器地址") ? "#server_url-error" : "dialog[open] p.err";
    assert.deepEqual(await parts(page, at), c.shown, c.text);
    await pressButton(page, "检查更新");
    await settled(page);
    assert.deepEqual(await parts(page, "dialog[open] .result"), c.shown, c.text);
    await pressButton(page, "取消");

    // The hub's start-up mode select.
    await page.selectOption("#startup-mode", "classic");
    await settled(page);
    assert.deepEqual(await parts(page, ".hub .err"), c.shown, c.text);
    await finish();
  }
});
