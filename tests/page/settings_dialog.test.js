// The settings dialog: its fields and texts, the clear-text warning, the one
// save of the whole form and what a failed one leaves, the theme after
// saving, the server change that signs the classic chat out, and the update
// box's check.
//   node --test tests/page/

"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { shellPage, settings, settled, calls, callArgs, texts, pressButton } = require("../support/shell_page");

const { openShell } = shellPage();

const HUB = settings({ startup_mode: "hub" });
const NONE = { result: { status: "none", reason: null, info: null } };
const UPDATE_CONFIG = { result: { auto_update: true, reason: null, endpoint: "https://u.example/latest.json" } };

const openDialog = async (page) => {
  await page.getByRole("button", { name: "设置", exact: true }).first().click();
  await page.waitForSelector("dialog[open] form.settings");
};

const dialogCount = (page) => page.evaluate(() => document.querySelectorAll("dialog").length);

test("fields, texts and values in order", async () => {
  const cases = [
    {
      settings: HUB,
      checked: true,
      status: "未启用：未配置更新公钥",
      updateUrl: "",
      placeholder: "留空使用构建默认：https://updates.corvane.example/desktop/latest.json",
      path: "/home",
      theme: "system",
    },
    {
      settings: settings({
        startup_mode: "hub", auto_update: true, update_endpoint: "https://m.example/x.json", update_reason: null,
        update_user_enabled: false, update_override_url: "https://m.example/x.json", update_default_url: "",
        web_entry_path: "", shell_theme: "dark",
      }),
      checked: false,
      status: "已启用：https://m.example/x.json",
      updateUrl: "https://m.example/x.json",
      placeholder: "更新清单地址（https，私有化可指向自有镜像）",
      path: "/home",
      theme: "dark",
    },
    {
      settings: settings({ startup_mode: "hub", update_user_enabled: true, update_reason: null, shell_theme: undefined }),
      checked: true,
      status: "未启用：",
      theme: "system",
    },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({ table: { get_settings: { result: c.settings }, check_update: NONE } });
    await openDialog(page);
    const shown = await page.evaluate(() => {
      const form = document.querySelector("dialog form");
      const q = (s) => form.querySelector(s);
      return {
        modal: form.parentElement.matches(":modal"),
        order: [...form.querySelectorAll("h2, .field > span, .warn, .upd > *, form > .err, form > .muted, .actions button")].map(
          (n) => n.textContent),
        server: q("input[name=server_url]").value,
        path: [q("input[name=web_entry_path]").value, q("input[name=web_entry_path]").placeholder],
        themes: [...q("select").options].map((o) => [o.value, o.textContent]),
        theme: q("select").value,
        checked: q("input[type=checkbox]").checked,
        updateUrl: q("input[name=update_url]").value,
        placeholder: q("input[name=update_url]").placeholder,
        status: q(".upd .status").textContent,
      };
    });
    const label = JSON.stringify(c.settings).slice(0, 80);
    assert.equal(shown.modal, true);
    if (c === cases[0]) {
      assert.deepEqual(shown.order, [
        "设置",
        "服务器地址（SaaS 默认 https://corvane.example；私有化请填内网 Web 入口，与浏览器访问同一地址）",
        "",
        "完整应用入口路径",
        "壳主题（开屏 / 枢纽）",
        "自动更新",
        "未启用：未配置更新公钥",
        "启用自动更新（启动及每 6 小时检查）",
        "", // the update address
        "", // its refusal, when there is one
        "检查更新",
        "", // the check's result line
        "", // the error line
        "版本 1.1.0 · 部署模式 saas",
        "取消",
        "保存",
      ]);
      assert.equal(shown.server, "https://corvane.example");
      assert.deepEqual(shown.themes, [["system", "跟随系统"], ["default", "浅色 · 海蓝"], ["dark", "深色 · 暗夜"]]);
    }
    assert.deepEqual(
      [shown.checked, shown.status, shown.path, shown.theme],
      [c.checked, c.status, [c.path ?? "/home", "/home"], c.theme],
      label,
    );
    if (c.updateUrl !== undefined) assert.deepEqual([shown.updateUrl, shown.placeholder], [c.updateUrl, c.placeholder], label);
    await finish();
  }
});

test("the clear-text warning follows every keystroke", async () => {
  const { page, finish } = await openShell({ table: { get_settings: { result: HUB }, check_update: NONE } });
  await openDialog(page);
  const warning = "⚠ 明文 http：令牌与内容会明文传输，仅建议在可信内网使用。";
  const server = page.locator("input[name=server_url]");
  await server.fill("");
  const seen = [];
  for (const key of ["H", "T", "T", "P", ":", "/", "/", "a"]) {
    await server.press(key === "/" ? "Slash" : key === ":" ? "Shift+Semicolon" : `Shift+Key${key}`.replace("Shift+Keya", "KeyA"));
    seen.push(await page.locator("dialog .warn").textContent());
  }
  assert.equal(await server.inputValue(), "HTTP://a");
  assert.deepEqual(seen, ["", "", "", "", "", "", warning, warning]);
  for (const [typed, shown] of [["  http://10.0.0.5:8080", warning], ["https://corp.example", ""], ["httpx://a", ""]]) {
    await server.fill(typed);
    assert.equal(await page.locator("dialog .warn").textContent(), shown, typed);
  }
  await finish();
});

// What save_settings answers: the settings in effect.
const saved = (changes) => ({
  result: {
    server_url: "https://corvane.example", update_override_url: null, update_user_enabled: null,
    startup_mode: "hub", web_entry_path: "/home", shell_theme: "system", ...changes,
  },
});

test("saving: one save of every field, then the theme applied, the dialog gone, the hub redrawn", async () => {
  const { page, finish } = await openShell({
    table: {
      get_settings: [{ result: HUB }, { result: settings({ startup_mode: "hub", server_url: "http://10.0.0.5", shell_theme: "dark" }) }],
      check_update: NONE,
      save_settings: saved({ server_url: "http://10.0.0.5", web_entry_path: "/workspace", shell_theme: "dark", update_user_enabled: false }),
    },
  });
  await openDialog(page);
  await page.fill("input[name=server_url]", "http://10.0.0.5/");
  await page.fill("input[name=web_entry_path]", "workspace");
  await page.selectOption("dialog select", "dark");
  await page.uncheck("input[type=checkbox]");
  await page.fill("input[name=update_url]", "  ");
  await pressButton(page, "保存");
  await settled(page);
  assert.deepEqual(
    (await page.evaluate(() => window.__calls)).slice(3),
    [
      {
        cmd: "save_settings",
        args: { server_url: "http://10.0.0.5/", web_entry_path: "workspace", shell_theme: "dark", update_url: "  ", update_enabled: false },
      },
      { cmd: "get_settings", args: {} },
    ],
  );
  assert.equal(await dialogCount(page), 0, "closed and removed");
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.getAttribute("data-dark"), localStorage.getItem("corvane-shell-theme")]),
    ["1", "dark"],
  );
  assert.deepEqual(await texts(page, ".hub .server .url"), ["http://10.0.0.5"], "the hub shows the saved address");
  await finish();
});

test("a failed save leaves the dialog open with its text, at the field it names", async () => {
  const cases = [
    ["服务器地址无效：invalid domain character", "server_url"],
    ["保存设置失败：只读文件系统", null],
    ["更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）", "update_url"],
  ];
  for (const [text, field] of cases) {
    const { page, finish } = await openShell({
      table: { get_settings: { result: HUB }, check_update: NONE, save_settings: { error: text } },
    });
    await openDialog(page);
    await page.fill("input[name=server_url]", "https://exa mple");
    await pressButton(page, "保存");
    await settled(page);
    const made = (await calls(page)).slice(3);
    assert.deepEqual(made, ["save_settings"], text);
    const shown = await page.evaluate(() => [...document.querySelectorAll("dialog[open] .err, dialog[open] .field-err")]
      .filter((e) => e.textContent).map((e) => [e.id, e.textContent]));
    assert.deepEqual(shown, [[field ? `${field}-error` : "", text]], text);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("dialog [aria-invalid=true]")].map((e) => e.name)),
      field ? [field] : [], text);
    if (field) assert.equal(await page.evaluate(() => document.activeElement.name), field, text);
    assert.equal(await page.locator("dialog[open] button.primary").isEnabled(), true, "save can be tried again");
    await finish();
  }
});

test("取消 and Escape close the dialog and remove it; nothing is saved", async () => {
  for (const close of [(page) => pressButton(page, "取消"), (page) => page.keyboard.press("Escape")]) {
    const { page, finish } = await openShell({ table: { get_settings: { result: HUB }, check_update: NONE } });
    await openDialog(page);
    await page.fill("input[name=server_url]", "https://other.example");
    await close(page);
    await settled(page);
    assert.equal(await dialogCount(page), 0);
    assert.deepEqual(await calls(page), ["get_settings", "check_update", "list_permissions"]);
    await finish();
  }
});

test("a changed server address forgets the classic chat's user and lists; the same one keeps them", async () => {
  const cases = [
    { saved: "https://other.example", view: "login", user: null, conversations: 0 },
    { saved: "https://corvane.example", view: "layout", user: "张三", conversations: 1 },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      query: "?shell=1&mode=classic",
      table: {
        get_settings: { result: HUB },
        check_update: NONE,
        session: { result: { username: "zs", display_name: "张三" } },
        list_conversations: { result: [{ id: 4, title: "旧会话" }] },
        get_conversation: { result: { messages: [] } },
        save_settings: saved({ server_url: c.saved }),
      },
    });
    await page.click(".conv");
    await settled(page);
    await openDialog(page);
    await pressButton(page, "保存");
    await settled(page);
    const shown = await page.evaluate(async () => {
      const { state } = await import("/app.js");
      return {
        view: document.getElementById("app").firstElementChild.className,
        user: state.user?.display_name ?? null,
        conversations: state.conversations.length,
        current: state.currentConversationId,
      };
    });
    assert.deepEqual(shown, {
      view: c.view,
      user: c.user,
      conversations: c.conversations,
      current: c.conversations ? 4 : null,
    }, c.saved);
    await finish();
  }
});

test("检查更新 saves the update settings, checks with force and reports in the box", async () => {
  const available = { result: { status: "available", reason: null,
    info: { version: "1.2.0", current_version: "1.1.0", notes: null, pub_date: null, forced: false } } };
  const cases = [
    { check: NONE, result: "已是最新版本", open: true },
    { check: { result: { status: "disabled", reason: "已在设置中关闭", info: null } }, result: "已在设置中关闭", open: true },
    { check: { result: { status: "disabled", reason: null, info: null } }, result: "未启用", open: true },
    { check: { error: "检查更新失败：连接超时" }, result: "检查更新失败：连接超时", open: true },
    { config: { error: "更新地址无效：empty host" }, result: "更新地址无效：empty host", open: true, calls: 1 },
    { check: available, open: false },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      table: {
        get_settings: [{ result: HUB }, { result: settings({ startup_mode: "hub", auto_update: true, update_endpoint: "https://m.example/l.json" }) }],
        check_update: [NONE, c.check ?? NONE],
        set_update_config: c.config ?? UPDATE_CONFIG,
      },
    });
    await openDialog(page);
    await page.fill("input[name=update_url]", "https://m.example/l.json");
    await page.fill("input[name=server_url]", "https://not-saved.example");
    await pressButton(page, "检查更新");
    await settled(page);
    const label = JSON.stringify(c.check ?? c.config);
    const made = (await calls(page)).slice(3);
    assert.deepEqual(made, ["set_update_config", "get_settings", "check_update"].slice(0, c.calls ?? 3), label);
    assert.deepEqual(await callArgs(page, "set_update_config"), [{ url: "https://m.example/l.json", enabled: true }]);
    const settingsOpen = await page.locator("dialog form.settings").count();
    assert.equal(settingsOpen === 1, c.open, label);
    if (c.open) {
      assert.equal(await page.locator("dialog .upd .result").textContent(), c.result, label);
      if (!c.config) assert.equal(await page.locator("dialog .upd .status").textContent(), "已启用：https://m.example/l.json");
    } else {
      assert.equal(await page.locator("dialog#update-dlg[open]").count(), 1, "the update dialog is shown");
    }
    await finish();
  }
});

test("a setting the administrator locked is disabled, says so and is left out of the save", async () => {
  const cases = [
    {
      locked: ["server_url", "update_enabled", "startup_mode"],
      check: { url: "https://m.example/l.json", enabled: false },
      save: { web_entry_path: "/cases", shell_theme: "system", update_url: "https://m.example/l.json" },
    },
    {
      locked: ["update_url", "web_entry_path", "shell_theme", "launch_at_login"],
      check: { url: "https://corp.example/l.json", enabled: true },
      save: { server_url: "https://corvane.example", update_enabled: true },
    },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      table: {
        get_settings: {
          result: settings({
            startup_mode: "hub", update_user_enabled: false, update_override_url: "https://corp.example/l.json",
            locked: c.locked,
          }),
        },
        check_update: NONE,
        set_update_config: UPDATE_CONFIG,
        save_settings: saved({}),
      },
    });
    const label = c.locked.join();
    const hub = await page.evaluate(() => {
      const select = document.getElementById("startup-mode");
      return [select.disabled, select.parentElement.querySelector("small.locked")?.textContent ?? null];
    });
    const hubLocked = c.locked.includes("startup_mode");
    assert.deepEqual(hub, [hubLocked, hubLocked ? "由管理员设置" : null], label);

    await openDialog(page);
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll("dialog form [name]")].map((control) => {
        const note = control.closest("label")?.querySelector("small.locked") ??
          (control.nextElementSibling?.matches("small.locked") ? control.nextElementSibling : null);
        return [control.name, control.disabled, note?.textContent ?? null];
      }));
    assert.deepEqual(
      shown,
      ["server_url", "web_entry_path", "shell_theme", "update_enabled", "update_url", "run_in_background", "launch_at_login"].map((name) =>
        c.locked.includes(name) ? [name, true, "由管理员设置"] : [name, false, null]),
      label,
    );

    if (!c.locked.includes("update_url")) await page.fill("input[name=update_url]", "https://m.example/l.json");
    if (!c.locked.includes("update_enabled")) await page.check("input[type=checkbox]");
    await pressButton(page, "检查更新");
    await settled(page);
    assert.deepEqual(await callArgs(page, "set_update_config"), [c.check], `${label}: a locked value goes back as it is`);

    if (!c.locked.includes("web_entry_path")) await page.fill("input[name=web_entry_path]", "/cases");
    await pressButton(page, "保存");
    await settled(page);
    assert.deepEqual(await callArgs(page, "save_settings"), [c.save], label);
    await finish();
  }
});

test("the desktop switches: shown as in effect, only a change is saved, a failure keeps the dialog", async () => {
  const refused = "无法写入登录启动项：/home/u/.config/autostart/x.desktop（Read-only file system (os error 30)）";
  const cases = [
    { toggle: ["run_in_background"], sent: [{ run_in_background: true }] },
    { toggle: ["run_in_background", "launch_at_login"], sent: [{ run_in_background: true, launch_at_login: false }] },
    { toggle: [], sent: [] },
    { toggle: ["run_in_background"], sent: [{ run_in_background: true }], error: refused },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      table: {
        get_settings: { result: settings({ startup_mode: "hub", run_in_background: false, launch_at_login: true }) },
        check_update: NONE,
        save_settings: saved({}),
        set_preferences: c.error ? { error: c.error } : { result: {} },
      },
    });
    await openDialog(page);
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll("dialog .desktop label")].map((label) => [
        label.querySelector("input").name, label.querySelector("span").textContent, label.querySelector("input").checked,
      ]));
    assert.deepEqual(shown, [["run_in_background", "关闭窗口时在后台运行", false], ["launch_at_login", "登录时启动", true]]);
    for (const name of c.toggle) await page.click(`input[name=${name}]`);
    await pressButton(page, "保存");
    await settled(page);
    const label = JSON.stringify(c);
    assert.deepEqual(await callArgs(page, "set_preferences"), c.sent, label);
    if (c.error) {
      assert.equal(await page.locator("dialog[open] .err").textContent(), refused, label);
      assert.deepEqual((await calls(page)).slice(3), ["save_settings", "set_preferences"], "the settings were saved first");
    } else {
      assert.equal(await dialogCount(page), 0, label);
    }
    await finish();
  }
});

test("the remembered permissions: listed by origin, each taken back with 撤销, a failure said in the box", async () => {
  const camera = { origin: "https://private.test", permission: "camera", label: "摄像头", allowed: true };
  const place = { origin: "https://private.test", permission: "geolocation", label: "位置信息", allowed: false };
  const { page, finish } = await openShell({
    table: {
      get_settings: { result: HUB },
      check_update: NONE,
      list_permissions: { result: [camera, place] },
      revoke_permission: [{ result: [place] }, { error: "无法保存权限设置：Permission denied (os error 13)" }],
    },
  });
  await openDialog(page);
  await page.waitForSelector("dialog .permission");
  assert.deepEqual(await texts(page, "dialog .permission"), [
    "https://private.test · 摄像头 · 已允许 撤销",
    "https://private.test · 位置信息 · 已拒绝 撤销",
  ]);
  await page.locator("dialog .permission").first().getByRole("button", { name: "撤销" }).click();
  await settled(page);
  assert.deepEqual(await callArgs(page, "revoke_permission"), [{ origin: "https://private.test", permission: "camera" }]);
  assert.deepEqual(await texts(page, "dialog .permission"), ["https://private.test · 位置信息 · 已拒绝 撤销"]);
  await page.locator("dialog .permission").first().getByRole("button", { name: "撤销" }).click();
  await settled(page);
  assert.equal(await page.locator("dialog .permissions > p").textContent(), "无法保存权限设置：Permission denied (os error 13)");
  await finish();

  // Nothing remembered: said so.
  const empty = await openShell({ table: { get_settings: { result: HUB }, check_update: NONE, list_permissions: { result: [] } } });
  await openDialog(empty.page);
  await settled(empty.page);
  assert.equal(await empty.page.locator("dialog .permissions > p").textContent(), "没有已记住的权限决定");
  await empty.finish();
});
