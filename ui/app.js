// The shell page's entry: boot, the periodic update check and start-up
// routing. The views live in modules of their own (hub, settings and update
// dialogs, classic chat); page.js holds what they share.

import { app, applyShellTheme, errorText, invoke, state } from "./page.js";
import { openWebApp, showHub } from "./hub.js";
import { enterClassic } from "./classic_chat.js";
import { checkForUpdate } from "./update.js";

const UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

function queryParameters() {
  try {
    return new URLSearchParams(window.location.search);
  } catch {
    return new URLSearchParams();
  }
}

function checkQuietly() {
  checkForUpdate(false).catch(() => {});
}

async function route(query) {
  if (query.get("mode") === "classic") return enterClassic();
  if (query.get("shell") === "1") {
    showHub();
    if (query.get("check_update") === "1") {
      checkForUpdate(true).catch((failure) => showHub(errorText(failure)));
    }
    return;
  }
  const mode = state.settings.startup_mode || "web";
  if (mode === "classic") return enterClassic();
  if (mode === "hub") return showHub();
  return openWebApp();
}

async function boot() {
  state.settings = await invoke("get_settings");
  applyShellTheme(state.settings.shell_theme || "system");
  document.getElementById("boot-splash")?.remove();
  app.hidden = false;
  const query = queryParameters();
  checkQuietly();
  setInterval(checkQuietly, UPDATE_CHECK_INTERVAL_MS);
  await route(query);
}

boot().catch((failure) => {
  document.getElementById("boot-splash")?.remove();
  app.hidden = false;
  app.textContent = "启动失败：" + errorText(failure);
});
