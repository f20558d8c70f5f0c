// The shell page: boot, start-up routing and the hub. The page is served under
// a strict content-security policy (no inline handlers, no style attributes,
// no eval), so every view is built with DOM calls and styled by class only.
// Text from the native side or the server always goes in through textContent.

const THEME_KEY = "corvane-shell-theme";
const UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

const root = document.documentElement;
const app = document.getElementById("app");

// Page state for the life of the page.
const state = {
  settings: null, // the last get_settings answer
  user: null, // classic chat: the signed-in user
  conversations: [],
  currentConversationId: null,
  streaming: false,
};

// Calls a native command. Resolves with its result; rejects with a plain text.
function invoke(command, args = {}) {
  return window.__CORVANE__.invoke(command, args);
}

// ---------------------------------------------------------------------------
// Shared helpers

function errorText(failure) {
  if (typeof failure === "string") return failure;
  if (failure && failure.message) return String(failure.message);
  return "操作失败";
}

function applyShellTheme(theme) {
  const value = theme === "dark" || theme === "system" || theme === "default" ? theme : "system";
  try {
    localStorage.setItem(THEME_KEY, value);
  } catch {
    // Storage unavailable: the next start simply begins light.
  }
  const dark =
    value === "dark" ||
    (value === "system" && window.matchMedia("(prefers-color-scheme: dark)").matches);
  root.setAttribute("data-theme", dark ? "dark" : "default");
  if (dark) root.setAttribute("data-dark", "1");
  else root.removeAttribute("data-dark");
}

// Builds an element. `props`: className, text, on (event -> handler), and any
// other key as an attribute. Children may be nodes, strings or null.
function h(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "className") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "on") {
      for (const [event, handler] of Object.entries(value)) node.addEventListener(event, handler);
    } else node.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child);
  }
  return node;
}

function button(text, onClick, className) {
  return h("button", { type: "button", className, text, on: { click: onClick } });
}

// Every view replaces the whole content of the application container.
function render(view) {
  app.replaceChildren(view);
}

// ---------------------------------------------------------------------------
// Splash and hub

function showSplash() {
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
async function openWebApp() {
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

function showHub(error = "") {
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

// ---------------------------------------------------------------------------
// Not in this build yet: the update check and its dialog, the settings
// dialog and the classic chat come with their own changes. Until then they
// are inert, so the hub's "设置" button opens nothing.

// Returns the check result, or null when nothing was checked.
async function checkForUpdate(_force) {
  return null;
}

// Opens the settings dialog; `afterSave` runs after a successful save.
function openSettingsDialog(_afterSave) {}

// Enters the classic chat; until it exists, explains that on the hub.
async function enterClassic() {
  showHub("经典对话在此版本中尚不可用");
}

// ---------------------------------------------------------------------------
// Boot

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
  if (query.get("offline") === "1") return showOffline(query);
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

// ---------------------------------------------------------------------------
// Offline view: shown by the native side in place of the engine's error text
// when the web application cannot be loaded (index.html?shell=1&offline=1
// &reason=…&detail=…&url=…&retry=…). It retries by itself when the network
// comes back and on a timer that backs off while the failures go on; a retry
// that fails again brings a fresh copy of this view, so the back-off count
// lives in sessionStorage.

const OFFLINE_ATTEMPT_KEY = "corvane-offline-attempt";
const OFFLINE_MAX_DELAY_S = 300;
// Failures further apart than this are a new outage: the back-off starts over.
const OFFLINE_FORGET_MS = 10 * 60 * 1000;

const OFFLINE_REASONS = {
  dns: ["找不到服务器", "无法解析服务器的地址。请检查网络连接，或在设置中核对服务器地址。"],
  refused: ["服务器拒绝了连接", "服务器没有接受连接，可能尚未启动，或地址、端口有误。"],
  timeout: ["连接服务器超时", "服务器长时间没有响应。请检查网络连接后重试。"],
  tls: [
    "无法建立安全连接",
    "服务器的安全证书未通过验证，为保护你的账户已停止连接。请联系管理员，或在设置中核对服务器地址。",
  ],
  server: ["服务器暂时出错", "服务器返回了错误，完整应用暂时无法打开。请稍后重试。"],
  other: ["无法打开完整应用", "加载完整应用时出错。请检查网络连接后重试。"],
};

function offlineAttempt() {
  try {
    const saved = JSON.parse(sessionStorage.getItem(OFFLINE_ATTEMPT_KEY) || "null");
    if (saved && Date.now() - saved.at < OFFLINE_FORGET_MS) return saved.count;
  } catch {
    // Unreadable: start over.
  }
  return 0;
}

function rememberOfflineAttempt(count) {
  try {
    sessionStorage.setItem(OFFLINE_ATTEMPT_KEY, JSON.stringify({ count, at: Date.now() }));
  } catch {
    // Storage unavailable: every retry waits the first delay.
  }
}

// The failed address again when it is on the configured server, else the
// web application's entry.
async function retryWebApp(failedUrl) {
  let path = null;
  try {
    const failed = new URL(failedUrl);
    const server = new URL((state.settings || {}).server_url);
    if (failed.origin === server.origin) path = failed.pathname + failed.search + failed.hash;
  } catch {
    path = null;
  }
  if (path) await invoke("navigate_web_path", { path });
  else await invoke("open_web_app");
}

function showOffline(query) {
  const reason = Object.hasOwn(OFFLINE_REASONS, query.get("reason")) ? query.get("reason") : "other";
  const [title, explanation] = OFFLINE_REASONS[reason];
  const failedUrl = query.get("url") || "";
  const firstDelay = Math.max(1, Number.parseInt(query.get("retry"), 10) || 30);
  const attempt = offlineAttempt();
  const delay = Math.min(firstDelay * 2 ** attempt, OFFLINE_MAX_DELAY_S);
  const settings = state.settings || {};

  const status = h("p", { className: "muted", id: "offline-status", role: "status" });
  const error = h("div", { className: "err", role: "alert" });
  const view = h("div", { className: "hub offline", id: "offline" }, [
    h("h1", { text: title }),
    h("p", { className: "lead", text: explanation }),
    h("div", { className: "server" }, [
      h("span", { className: "muted", text: "服务器：" }),
      h("span", { className: "url", text: settings.server_url || "" }),
    ]),
    h("div", { className: "offline-actions" }, [
      button("重试", () => retry(false), "primary"),
      button("打开枢纽", () => showHub()),
      button("设置", () => openSettingsDialog(() => retry(false))),
    ]),
    error,
    status,
    h("p", { className: "offline-detail url" }, [
      h("span", { text: query.get("detail") || "" }),
      h("br"),
      h("span", { text: failedUrl }),
    ]),
  ]);
  render(view);

  let left = delay;
  let timer = null;
  const stillShown = () => view.isConnected;
  async function retry(automatic) {
    if (!stillShown()) return;
    clearInterval(timer);
    rememberOfflineAttempt(automatic ? attempt + 1 : 0);
    status.textContent = "正在重试…";
    error.textContent = "";
    try {
      await retryWebApp(failedUrl);
    } catch (failure) {
      error.textContent = errorText(failure);
      status.textContent = "";
    }
  }
  const tick = () => {
    if (!stillShown()) {
      clearInterval(timer);
      return;
    }
    left -= 1;
    if (left <= 0) retry(true);
    else status.textContent = `${left} 秒后自动重试`;
  };
  status.textContent = `${left} 秒后自动重试`;
  timer = setInterval(tick, 1000);
  // The engine follows the system's network monitor: back online, try at once.
  window.addEventListener("online", () => retry(true), { once: true });
}

boot().catch((failure) => {
  document.getElementById("boot-splash")?.remove();
  app.hidden = false;
  app.textContent = "启动失败：" + errorText(failure);
});
