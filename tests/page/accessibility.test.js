// Every view of the shell page checked by axe-core, light and dark: no
// violation of any impact.
//   node --test tests/page/

"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { shellPage, settings, settled, pressButton } = require("../support/shell_page");

const { openShell } = shellPage();

const AXE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const NONE = { result: { status: "none", reason: null, info: null } };
const USER = { id: 1, username: "zs", display_name: "张三" };
const FOUND = { status: "available", reason: null, info: { version: "9.9.9", notes: "修复若干问题", pub_date: null, forced: false } };
const query = (params) => "?" + new URLSearchParams(params);
const stay = async () => {};

// Each view: how it is reached, and what shows that it was.
function views(theme) {
  const base = { get_settings: { result: settings({ startup_mode: "hub", shell_theme: theme }) }, check_update: NONE };
  const chat = {
    ...base,
    session: { result: USER },
    list_conversations: { result: [{ id: 1, title: "第一次对话" }, { id: 2, title: "第二次对话" }] },
    get_conversation: { result: { id: 1, messages: [{ role: "user", content: "问题" }, { role: "assistant", content: "回答" }] } },
  };
  return [
    { name: "hub", shows: ".hub", table: base, reach: stay },
    { name: "settings dialog", shows: "dialog[open]", table: base, reach: (page) => pressButton(page, "设置") },
    { name: "update dialog", shows: "#update-dlg[open]", query: query({ shell: "1", check_update: "1" }),
      table: { ...base, check_update: { result: FOUND } }, reach: stay },
    { name: "offline view", shows: "#offline", table: base, reach: stay,
      query: query({ shell: "1", offline: "1", reason: "refused", detail: "Connection refused", url: "https://corvane.example/home" }) },
    { name: "crashed view", shows: "#crashed", table: base, reach: stay,
      query: query({ shell: "1", crashed: "1", url: "https://corvane.example/home" }) },
    { name: "splash", shows: ".splash", query: "", reach: stay,
      table: { ...base, get_settings: { result: settings({ startup_mode: "web", shell_theme: theme }) }, open_web_app: { hang: true } } },
    { name: "first start", shows: "#connect", query: "",
      table: { ...base, get_settings: { result: settings({ server_chosen: false, shell_theme: theme }) } }, reach: stay },
    { name: "classic login", shows: ".login", table: { ...base, session: { result: null } },
      reach: (page) => pressButton(page, "进入应急对话") },
    { name: "classic chat", shows: ".msg.user", table: chat,
      reach: async (page) => {
        await pressButton(page, "进入应急对话");
        await page.click(".conv >> nth=0");
      } },
  ];
}

// Violations as "rule (impact): target: what is wrong" lines, so a failure
// says where.
async function violations(page) {
  // Injected through the debugging protocol: the page's policy admits no
  // inline script, and the check must not loosen it.
  await page.evaluate(AXE);
  return page.evaluate(() =>
    window.axe.run(document, { resultTypes: ["violations"] }).then((result) =>
      result.violations.flatMap((v) =>
        v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(" ")}: ${n.failureSummary?.split("\n")[1]?.trim() ?? ""}`))));
}

test("axe finds nothing in any view, light or dark", async () => {
  const found = [];
  for (const theme of ["default", "dark"]) {
    for (const v of views(theme)) {
      const { page, finish } = await openShell({ query: v.query ?? "?shell=1", table: v.table });
      await v.reach(page);
      await settled(page);
      await page.waitForSelector(v.shows);
      assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-dark")), theme === "dark",
        `${v.name} in the ${theme} theme`);
      for (const line of await violations(page)) found.push(`${v.name}, ${theme}: ${line}`);
      await finish();
    }
  }
  assert.deepEqual(found, []);
});
