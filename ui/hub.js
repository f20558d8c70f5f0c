// The hub and the splash view shown while the full application opens.

import { button, errorText, h, invoke, render, state } from "./page.js";
import { enterClassic } from "./classic_chat.js";
import { openSettingsDialog } from "./settings_dialog.js";

export function showSplash() {
  const settings = state.settings || {};
  render(
    h("div", { className: "splash" }, [
      h("div", { className: "orb", "aria-hidden": "true" }),
      h("h1", { text: "Corvane" }),
      h("p", { className: "muted", text: "正在打开完整应用…" }),
      h("div", { className: "skeleton", "aria-hidden": "true" }, [h("i"), h("i"), h("i")]),
      h("p", { className: "muted url", text: settings.web_app_url || "" }),
      button("改用桌面壳", () => showHub()),
    ]),
  );
}

// Shows the splash and hands the window to the web application. On success
// this page is left behind; a failure comes back to the hub.
export async function openWebApp() {
  showSplash();
  try {
    await invoke("open_web_app");
  } catch (failure) {
    showHub(errorText(failure));
  }
}

function startupModeSelect(current) {
  const options = [
    ["web", "完整应用（推荐）"],
    ["hub", "桌面壳枢纽"],
    ["classic", "经典对话（应急）"],
  ];
  const select = h(
    "select",
    { id: "startup-mode" },
    options.map(([value, text]) => h("option", { value, text })),
  );
  select.value = current;
  // The hub is not redrawn: the select already shows the choice, and the next
  // redraw shows whatever the native side stored.
  select.addEventListener("change", async () => {
    try {
      await invoke("set_startup_mode", { mode: select.value });
      state.settings = await invoke("get_settings");
    } catch (failure) {
      showHub(errorText(failure));
    }
  });
  return select;
}

export function showHub(error = "") {
  const settings = state.settings || {};
  render(
    h("div", { className: "hub" }, [
      h("h1", { text: "Corvane" }),
      h("p", {
        className: "lead",
        text: "桌面工作台：默认进入与网页端同一套完整应用。本页仅用于服务器与更新设置。",
      }),
      h("div", { className: "server" }, [
        h("span", { className: "muted", text: "服务器：" }),
        h("span", { className: "url", text: settings.server_url || "" }),
        button("设置", () => openSettingsDialog(() => showHub())),
      ]),
      error ? h("div", { className: "err", role: "alert", text: error }) : null,
      h("div", { className: "cards" }, [
        h("section", { className: "card" }, [
          h("h2", { text: "完整应用" }),
          h("p", {
            className: "muted",
            text: "案件、检索、撰写、知识库、技能等与网页端一致。登录态经钥匙串桥接，装完通常只需登录一次。",
          }),
          h("p", { className: "muted url", text: settings.web_app_url || "" }),
          button("打开完整应用", () => openWebApp(), "primary"),
        ]),
        h("section", { className: "card emergency" }, [
          h("h2", { text: "经典对话（应急）" }),
          h("p", {
            className: "muted",
            text: "精简原生对话，功能少于完整应用。正式使用请走完整应用；无网调试时再用此入口。",
          }),
          button("进入应急对话", () => enterClassic()),
        ]),
      ]),
      h("div", { className: "mode" }, [
        h("label", { for: "startup-mode", text: "启动时默认" }),
        startupModeSelect(settings.startup_mode),
      ]),
      h("p", {
        className: "muted footer",
        text: `版本 ${settings.version} · ${settings.deploy_mode} · Overlay 标题栏 · 菜单「检查更新」不打断会话`,
      }),
    ]),
  );
}
