// The shell page: boot, start-up routing, the hub, the settings and update
// dialogs and the classic chat, in one module. The page runs under a strict
// content-security policy (no inline handlers, no style attributes, no eval),
// so views are built with DOM calls and styled by class only; text from the
// native side or the server always goes in as text.
//
// The few exports are for the page tests, which reach the module's state
// and the update check through them.


// ---------------------------------------------------------------------------
// Shared by every view

const THEME_KEY = "corvane-shell-theme";

const root = document.documentElement;
const app = document.getElementById("app");

// Page state for the life of the page.
export const state = {
  settings: null, // the last get_settings answer
  // Classic chat.
  user: null, // the signed-in user
  conversations: [],
  currentConversationId: null,
  streaming: false,
  answer: null, // the answer bubble being streamed into, while streaming
  chat: null, // the chat view's live elements while it is shown
  // Updates.
  installing: false, // an install started from the update dialog is running
  lastOfferedVersion: null, // offered once per page life unless forced
};

// Calls a native command. Resolves with its result; rejects with {code, text}:
// the page shows the text and decides by the code.
function invoke(command, args = {}) {
  return window.__CORVANE__.call(command, args);
}

// A message channel a running command answers on, in order.
function channel(onMessage) {
  const ch = new window.__CORVANE__.Channel();
  ch.onmessage = onMessage;
  return ch;
}

function errorText(failure) {
  if (typeof failure === "string") return failure;
  if (failure && typeof failure.text === "string") return failure.text;
  if (failure && failure.message) return String(failure.message);
  return "操作失败";
}

// A failure's sentence and, when the text carries the underlying component's
// own words after a line break (the keyring's faults do), those as small print.
function errorContent(failure) {
  const text = errorText(failure);
  const cut = text.indexOf("\n");
  if (cut < 0) return [text];
  return [text.slice(0, cut), h("small", { className: "err-detail", text: text.slice(cut + 1) })];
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
  state.chat = null;
  app.replaceChildren(view);
}

// Shows `form` in a modal dialog appended to the page; the dialog leaves the
// page when it closes, whichever way. A form submission (Enter in a field)
// runs `onSubmit` instead of navigating. A `locked` dialog cannot be left:
// Escape is refused, and should the engine close it anyway (browsers let a
// repeated Escape through), it is shown again.
function openModal(form, { id, className, onSubmit, locked = false } = {}) {
  const dialog = h("dialog", { id, className }, [form]);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    onSubmit?.();
  });
  dialog.addEventListener("cancel", (event) => {
    if (locked) event.preventDefault();
  });
  dialog.addEventListener("close", () => {
    if (locked && dialog.isConnected) dialog.showModal();
    else dialog.remove();
  });
  document.body.append(dialog);
  dialog.showModal();
  return dialog;
}


// ---------------------------------------------------------------------------
// Update check and update dialog
//
// The page's update check and the update dialog that offers a found version
// and installs it with progress. A version is offered once per page life
// unless the server forces it or the user asked; while an install runs no
// check is made, so the running dialog is never replaced.

const BYTES_PER_MB = 1024 * 1024;

function megabytes(bytes) {
  return (Number(bytes || 0) / BYTES_PER_MB).toFixed(1);
}

// The text of one progress message, or null when it changes nothing.
function progressStatus(message) {
  switch (message?.event) {
    case "progress":
      return message.total
        ? `正在下载… ${megabytes(message.downloaded)} / ${megabytes(message.total)} MB`
        : `正在下载… ${megabytes(message.downloaded)} MB`;
    case "downloaded":
      return "已下载，正在校验签名并安装…";
    case "installed":
      return "安装完成，正在重启…";
    default:
      return null;
  }
}

// Returns the check result, or null when nothing was checked (an install is
// running, or a quiet check failed). A forced check passes its failure on.
export async function checkForUpdate(force) {
  if (state.installing) return null;
  let result;
  try {
    result = await invoke("check_update");
  } catch (failure) {
    if (force) throw failure;
    return null;
  }
  const info = result?.info;
  if (result?.status === "available" && info) {
    if (force || info.forced || info.version !== state.lastOfferedVersion) {
      state.lastOfferedVersion = info.version;
      showUpdateDialog(info);
    }
  }
  return result;
}

function showUpdateDialog(info) {
  document.getElementById("update-dlg")?.remove();
  const forced = info.forced === true;
  const notes = typeof info.notes === "string" ? info.notes.trim() : "";
  const date = typeof info.pub_date === "string" && info.pub_date ? ` · ${info.pub_date.slice(0, 10)}` : "";

  const bar = h("progress", { hidden: true });
  const status = h("p", { className: "muted status" });
  const error = h("p", { className: "err", role: "alert" });
  const later = forced ? null : button("稍后", () => dialog.close());
  const install = button("立即更新", () => run(), "primary");

  const form = h("form", { className: "update" }, [
    h("h2", { text: forced ? "需要更新后才能继续使用" : "发现新版本" }),
    h("p", { className: "muted", text: `当前 ${info.current_version} → 新版本 ${info.version}${date}` }),
    forced ? h("p", { className: "warn", text: "当前版本已低于服务端要求的最低支持版本，请更新。" }) : null,
    h("pre", { className: "notes", text: notes || "（无更新说明）" }),
    bar,
    status,
    error,
    h("div", { className: "actions" }, [later, install]),
  ]);
  const dialog = openModal(form, { id: "update-dlg", locked: forced });

  function onProgress(message) {
    if (message?.event === "progress" && message.total) {
      bar.max = message.total;
      bar.value = message.downloaded || 0;
    } else if (message?.event === "downloaded") {
      bar.removeAttribute("value");
    }
    const text = progressStatus(message);
    if (text !== null) status.textContent = text;
  }

  async function run() {
    state.installing = true;
    install.disabled = true;
    if (later) later.disabled = true;
    error.textContent = "";
    bar.removeAttribute("value");
    bar.hidden = false;
    status.textContent = "正在下载…";
    try {
      // On success the application restarts; the page never hears back.
      await invoke("install_update", { onEvent: channel(onProgress) });
    } catch (failure) {
      state.installing = false;
      error.textContent = errorText(failure);
      status.textContent = "";
      bar.hidden = true;
      install.textContent = "重试";
      install.disabled = false;
      if (later) later.disabled = false;
    }
  }
  return dialog;
}


// ---------------------------------------------------------------------------
// Settings dialog
//
// The settings dialog: server address, entry path, shell theme and the update
// source and switch. Saving runs the setters one after another and stops at
// the first failure (what was saved before it stays saved); a changed server
// address signs the classic chat out, since its login belonged to the old one.

const CLEARTEXT_WARNING = "⚠ 明文 http：令牌与内容会明文传输，仅建议在可信内网使用。";

const THEMES = [
  ["system", "跟随系统"],
  ["default", "浅色 · 海蓝"],
  ["dark", "深色 · 暗夜"],
];

function cleartextWarning(address) {
  return /^http:\/\//i.test(address.trim()) ? CLEARTEXT_WARNING : "";
}

function updateStatus(settings) {
  return settings.auto_update
    ? "已启用：" + (settings.update_endpoint ?? "")
    : "未启用：" + (settings.update_reason ?? "");
}

// A save that failed answers with the system's own text, "<message> (os
// error N)": the user reads what happened in a sentence, and the text stays
// beside it in small print for whoever has to fix it.
const SAVE_FAILURE_REASONS = {
  1: "没有写入设置文件的权限。",
  13: "没有写入设置文件的权限。",
  28: "磁盘空间不足。",
  30: "设置文件所在的磁盘是只读的。",
  122: "磁盘配额已用完。",
};

function failureContent(failure) {
  const text = errorText(failure);
  const code = /\(os error (\d+)\)$/.exec(text)?.[1];
  if (code === undefined) return [text];
  const reason = SAVE_FAILURE_REASONS[code] ?? "写入设置文件时出错。";
  return [h("span", { text: "无法保存设置：" + reason }), h("small", { className: "detail", text })];
}

function field(label, control, note) {
  return h("label", { className: "field" }, [h("span", { text: label }), control, note]);
}

// A setting the administrator locked (named in the settings' `locked`, as in
// settings.json): its control is disabled and says who set it. Nothing
// otherwise.
function lockedNote(settings, name, control) {
  if (!(settings.locked ?? []).includes(name)) return null;
  control.disabled = true;
  return h("small", { className: "locked", text: "由管理员设置" });
}

// The desktop preferences the dialog shows as switches: name and label.
const DESKTOP_SWITCHES = [
  ["run_in_background", "关闭窗口时在后台运行"],
  ["launch_at_login", "登录时启动"],
];

// What the user answered when the server's pages asked to use the camera,
// the location and the like, each with a button that takes it back (the
// page asks again next time). Filled in once the list has come.
function permissionList() {
  const list = h("ul", { className: "permission-list" });
  const note = h("p", { className: "muted" });
  const box = h("div", { className: "permissions" }, [h("strong", { text: "网站权限" }), list, note]);
  function show(entries) {
    note.textContent = entries.length === 0 ? "没有已记住的权限决定" : "";
    list.replaceChildren(
      ...entries.map((entry) =>
        h("li", { className: "permission" }, [
          h("span", { className: "url", text: entry.origin }),
          h("span", { text: ` · ${entry.label} · ${entry.allowed ? "已允许" : "已拒绝"} ` }),
          button("撤销", async () => {
            try {
              show(await invoke("revoke_permission", { origin: entry.origin, permission: entry.permission }));
            } catch (failure) {
              note.textContent = errorText(failure);
            }
          }),
        ]),
      ),
    );
  }
  invoke("list_permissions").then(show, (failure) => (note.textContent = errorText(failure)));
  return box;
}

// Opens the dialog; `afterSave` runs after a successful save.
function openSettingsDialog(afterSave) {
  const settings = state.settings || {};

  const server = h("input", { type: "text", name: "server_url", autocomplete: "url", spellcheck: "false" });
  server.value = settings.server_url || "";
  const warning = h("p", { className: "warn", text: cleartextWarning(server.value) });
  server.addEventListener("input", () => (warning.textContent = cleartextWarning(server.value)));

  const path = h("input", { type: "text", name: "web_entry_path", placeholder: "/home", spellcheck: "false" });
  path.value = settings.web_entry_path || "/home";

  const theme = h("select", { name: "shell_theme" }, THEMES.map(([value, text]) => h("option", { value, text })));
  theme.value = settings.shell_theme || "system";

  const serverLocked = lockedNote(settings, "server_url", server);
  const pathLocked = lockedNote(settings, "web_entry_path", path);
  const themeLocked = lockedNote(settings, "shell_theme", theme);

  const status = h("p", { className: "muted status", text: updateStatus(settings) });
  const enabled = h("input", { type: "checkbox", name: "update_enabled" });
  enabled.checked = settings.update_user_enabled !== false;
  const updateUrl = h("input", {
    type: "text",
    name: "update_url",
    "aria-label": "更新清单地址",
    spellcheck: "false",
    placeholder: settings.update_default_url
      ? "留空使用构建默认：" + settings.update_default_url
      : "更新清单地址（https，私有化可指向自有镜像）",
  });
  updateUrl.value = settings.update_override_url ?? "";
  const enabledLocked = lockedNote(settings, "update_enabled", enabled);
  const updateUrlLocked = lockedNote(settings, "update_url", updateUrl);
  const checkResult = h("p", { className: "muted result" });
  const check = button("检查更新", () => checkNow());

  // Desktop preferences, kept beside the settings (preferences.json).
  const desktop = Object.fromEntries(
    DESKTOP_SWITCHES.map(([name]) => {
      const control = h("input", { type: "checkbox", name });
      control.checked = settings[name] === true;
      return [name, { control, note: lockedNote(settings, name, control) }];
    }),
  );

  const error = h("p", { className: "err", role: "alert" });
  const save = h("button", { type: "submit", className: "primary", text: "保存" });
  const permissions = permissionList();

  const form = h("form", { className: "settings" }, [
    h("h2", { text: "设置" }),
    field(
      `服务器地址（SaaS 默认 ${settings.default_server_url ?? ""}；私有化请填内网 Web 入口，与浏览器访问同一地址）`,
      server,
      serverLocked,
    ),
    warning,
    field("完整应用入口路径", path, pathLocked),
    field("壳主题（开屏 / 枢纽）", theme, themeLocked),
    h("div", { className: "upd" }, [
      h("strong", { text: "自动更新" }),
      status,
      h("label", { className: "check" }, [enabled, h("span", { text: "启用自动更新（启动及每 6 小时检查）" }), enabledLocked]),
      updateUrl,
      updateUrlLocked,
      h("div", {}, [check]),
      checkResult,
    ]),
    h(
      "div",
      { className: "desktop" },
      DESKTOP_SWITCHES.map(([name, text]) =>
        h("label", { className: "check" }, [desktop[name].control, h("span", { text }), desktop[name].note]),
      ),
    ),
    permissions,
    error,
    h("p", { className: "muted", text: `版本 ${settings.version} · 部署模式 ${settings.deploy_mode}` }),
    h("div", { className: "server actions" }, [button("取消", () => dialog.close()), save]),
  ]);
  const dialog = openModal(form, { className: "settings-dlg", onSubmit: () => saveAll() });

  // A refusal that names a field is shown at that field; the rest (a file
  // that cannot be written) above the buttons.
  const fieldErrors = [
    [server, server.closest("label.field"), (text) => text.startsWith("服务器地址")],
    [updateUrl, updateUrlLocked ?? updateUrl, (text) => text.startsWith("更新地址")],
  ].map(([control, place, names]) => {
    const line = h("small", { className: "field-err", id: `${control.name}-error`, role: "alert" });
    control.setAttribute("aria-describedby", line.id);
    place.after(line);
    return { control, names, line };
  });

  function clearErrors() {
    error.textContent = "";
    for (const { control, line } of fieldErrors) {
      control.removeAttribute("aria-invalid");
      line.textContent = "";
    }
  }

  function showError(failure) {
    const text = errorText(failure);
    const at = fieldErrors.find(({ names }) => names(text));
    if (!at) {
      error.replaceChildren(...failureContent(failure));
      error.scrollIntoView({ block: "nearest" });
      return;
    }
    at.control.setAttribute("aria-invalid", "true");
    at.line.replaceChildren(...failureContent(failure));
    at.control.focus();
  }

  async function checkNow() {
    checkResult.textContent = "";
    check.disabled = true;
    try {
      // A locked value goes back as it is in effect, which is no change.
      await invoke("set_update_config", {
        url: updateUrlLocked ? settings.update_override_url : updateUrl.value,
        enabled: enabledLocked ? settings.update_user_enabled : enabled.checked,
      });
      state.settings = await invoke("get_settings");
      status.textContent = updateStatus(state.settings);
      const result = await checkForUpdate(true);
      if (result?.status === "none") checkResult.textContent = "已是最新版本";
      else if (result?.status === "disabled") checkResult.textContent = result.reason || "未启用";
      else if (result?.status === "available") dialog.close();
    } catch (failure) {
      checkResult.replaceChildren(...failureContent(failure));
    } finally {
      check.disabled = false;
    }
  }

  let saving = false;
  async function saveAll() {
    if (saving) return;
    saving = true;
    save.disabled = true;
    clearErrors();
    const before = state.settings?.server_url;
    try {
      // One save for the whole form: every value is checked before any is
      // kept, and the file is written once, off the window's thread.
      // Locked settings are left out: they cannot change.
      const fields = { server_url: server, web_entry_path: path, shell_theme: theme, update_url: updateUrl };
      const values = Object.fromEntries(
        Object.entries(fields).filter(([, control]) => !control.disabled).map(([name, control]) => [name, control.value]),
      );
      if (!enabled.disabled) values.update_enabled = enabled.checked;
      const saved = await invoke("save_settings", values);
      // Only the switches the user changed: turning autostart on writes a
      // file of the desktop's, which is not rewritten for nothing.
      const preferences = Object.fromEntries(
        Object.entries(desktop)
          .filter(([name, { control }]) => !control.disabled && control.checked !== (settings[name] === true))
          .map(([name, { control }]) => [name, control.checked]),
      );
      if (Object.keys(preferences).length > 0) await invoke("set_preferences", preferences);
      state.settings = await invoke("get_settings");
      applyShellTheme(state.settings.shell_theme || "system");
      dialog.close();
      if (saved?.server_url !== before) {
        state.user = null;
        state.conversations = [];
        state.currentConversationId = null;
      }
      afterSave?.();
    } catch (failure) {
      showError(failure);
    } finally {
      saving = false;
      save.disabled = false;
    }
  }
  return dialog;
}


// ---------------------------------------------------------------------------
// Splash and hub
//
// The hub and the splash view shown while the full application opens.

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

// The start-up mode's select, and the note when the administrator locked it.
function startupMode(settings) {
  const select = startupModeSelect(settings.startup_mode);
  return [select, lockedNote(settings, "startup_mode", select)];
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

// A file of the program's that start-up could not use (the native side
// sends the notice in the settings while that stands): said in the hub and
// the offline view until the user closes it, which ends it for the rest of
// the run. `lines` gives the heading and the details for the notice.
function fileNotice(key, id, dismissCommand, lines) {
  const notice = state.settings?.[key];
  if (!notice) return null;
  const [heading, ...details] = lines(notice);
  const box = h("div", { className: "notice", id, role: "status" }, [
    h("strong", { text: heading }),
    ...details.map((text) => h("p", { className: "muted url", text })),
    button("知道了", () => dismiss()),
  ]);
  async function dismiss() {
    box.remove();
    delete state.settings[key];
    try {
      await invoke(dismissCommand);
    } catch {
      // Shown again at the next start at worst.
    }
  }
  return box;
}

function settingsFileNotice() {
  return fileNotice("settings_file_notice", "settings-file-notice", "dismiss_settings_notice", (notice) => [
    "设置文件无法读取，当前使用默认设置。",
    "文件位置：" + notice.path,
    notice.kept_copy
      ? "原文件已保留为：" + notice.kept_copy
      : "原文件保持不动；第一次保存设置前会先在同一目录另存一份。",
  ]);
}

// The cookie store was broken (set aside, a new one in its place: sites
// need signing in again) or could not be used at all (cookies of this run
// are not kept).
function cookieStoreNotice() {
  return fileNotice("cookie_store_notice", "cookie-store-notice", "dismiss_cookie_store_notice", (notice) => [
    notice.persistent
      ? "Cookie 存储已损坏，已换用新的存储；网站可能需要重新登录。"
      : "Cookie 存储无法使用，本次运行的 Cookie 不会保存。",
    "原因：" + notice.problem,
    "文件位置：" + notice.path,
    ...(notice.kept_copy ? ["原文件已保留为：" + notice.kept_copy] : []),
  ]);
}

function fileNotices() {
  return [settingsFileNotice(), cookieStoreNotice()];
}

// The web processes that run pages cannot be fully confined here (the
// native side sends `sandbox_notice` while that lasts): said in the hub for
// as long as it stands; the web application opens only where the
// administrator's policy allows it.
function sandboxNotice() {
  const notice = state.settings?.sandbox_notice;
  if (!notice) return null;
  return h("div", { className: notice.pages_allowed ? "notice" : "notice err", id: "sandbox-notice", role: "alert" }, [
    h("strong", { text: notice.text }),
  ]);
}

// The hub's support row: the native side puts the installation's
// description (versions, settings and their sources, update state, session,
// engine, the last problems; nothing secret) on the clipboard, and the row
// says whether it did.
function diagnosticsRow() {
  const status = h("span", { className: "muted", role: "status" });
  const copy = button("复制诊断信息", async () => {
    copy.disabled = true;
    status.classList.remove("err-text");
    status.textContent = "";
    try {
      await invoke("copy_diagnostics");
      status.textContent = "诊断信息已复制，可粘贴给技术支持";
    } catch (failure) {
      status.classList.add("err-text");
      status.textContent = "复制诊断信息失败：" + errorText(failure);
    } finally {
      copy.disabled = false;
    }
  });
  return h("div", { className: "support" }, [copy, status]);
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
      sandboxNotice(),
      ...fileNotices(),
      error ? h("div", { className: "err", role: "alert" }, failureContent(error)) : null,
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
        ...startupMode(settings),
      ]),
      diagnosticsRow(),
      h("p", {
        className: "muted footer",
        text: `版本 ${settings.version} · ${settings.deploy_mode} · Overlay 标题栏 · 菜单「检查更新」不打断会话`,
      }),
    ]),
  );
}


// ---------------------------------------------------------------------------
// Classic chat
//
// The classic (emergency) chat: a login view and a two-pane chat view that
// talk to the server through the native account and chat commands and stream
// answers as they arrive. Everything the server sends is shown as text. An
// answer may run to megabytes: its text is added in pieces once per frame,
// earlier bubbles are never redrawn, and long answers are split into blocks
// at line ends so that appending lays out only the last block.

const EXPIRED = "登录已过期，请重新登录";
// An answer block grows to about this many characters before a line end
// starts the next one; a line longer than the limit is cut there. Appending
// lays the last block out again, so its size bounds the work of a frame
// whatever the stream sends (an endless line included).
const BLOCK_CHARS = 8 * 1024;
const BLOCK_LIMIT = 2 * BLOCK_CHARS;

async function enterClassic() {
  let user = null;
  let failure = "";
  try {
    user = await invoke("session");
  } catch (error) {
    // Unknown is shown as such (a locked keyring is no sign-out), with the
    // login form as the way on.
    failure = error;
  }
  state.user = user ?? null;
  if (state.user) showChat();
  else showLogin(failure);
}

// After the settings dialog saved: the chat while someone is signed in.
function afterSettings() {
  if (state.user) showChat();
  else showLogin();
}

function handleExpired(failure) {
  if (failure?.code !== "unauthorized") return false;
  state.user = null;
  showLogin(EXPIRED);
  return true;
}

function serverRow(extra) {
  return h("div", { className: "server" }, [
    h("span", { className: "muted", text: "服务器：" }),
    h("span", { className: "url", text: state.settings?.server_url || "" }),
    button("设置", () => openSettingsDialog(afterSettings)),
    extra,
  ]);
}

function showLogin(error = "") {
  const account = h("input", {
    type: "text",
    id: "login-username",
    name: "username",
    placeholder: "账号 / 手机号",
    autocomplete: "username",
  });
  const password = h("input", {
    type: "password",
    id: "login-password",
    name: "password",
    placeholder: "密码",
    autocomplete: "current-password",
  });
  const errorLine = h("div", { className: "err", role: "alert" }, error ? errorContent(error) : []);
  const submit = button("登录", () => login(), "primary");
  password.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.isComposing) {
      event.preventDefault();
      login();
    }
  });

  render(
    h("div", { className: "login" }, [
      h("h1", { text: "Corvane · 应急对话" }),
      serverRow(button("返回枢纽", () => showHub())),
      // A placeholder is gone once typing starts: a label stays.
      h("label", { for: "login-username", text: "账号" }),
      account,
      h("label", { for: "login-password", text: "密码" }),
      password,
      errorLine,
      submit,
      h("p", { className: "muted", text: "正式产品请用「完整应用」。此入口仅作应急。" }),
    ]),
  );
  account.focus();

  async function login() {
    if (submit.disabled) return;
    submit.disabled = true;
    errorLine.textContent = "";
    try {
      state.user = await invoke("login", { username: account.value, password: password.value });
      password.value = "";
      showChat();
    } catch (failure) {
      errorLine.replaceChildren(...errorContent(failure));
      submit.disabled = false;
    }
  }
}

function userName(user) {
  return user?.display_name || user?.username || "已登录";
}

function showChat() {
  // The log announces what is added to it, politely; a bubble still being
  // streamed is marked busy, so it is read once its text has settled.
  const messages = h("div", { className: "msgs", role: "log", "aria-label": "对话内容" });
  const list = h("nav", { className: "convs", "aria-label": "历史对话" });
  const input = h("textarea", {
    placeholder: "输入问题，Enter 发送，Shift+Enter 换行",
    rows: "3",
    "aria-label": "输入问题",
  });
  const send = button("发送", () => (state.streaming ? cancel() : sendMessage()), "primary");
  input.addEventListener("keydown", (event) => {
    // keyCode 229: the key went to an input method (engines that end the
    // composition before the keydown still report it so).
    if (event.key !== "Enter" || event.shiftKey || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    sendMessage();
  });

  render(
    h("div", { className: "layout", on: { keydown: stopOnEscape } }, [
      h("h1", { className: "visually-hidden", text: "应急对话" }),
      h("aside", { className: "side", "aria-label": "对话列表" }, [
        h("div", { className: "side-head" }, [
          button("＋ 新对话", () => newConversation(), "primary"),
          button("枢纽", () => showHub()),
        ]),
        list,
        h("div", { className: "side-foot" }, [
          h("span", { className: "muted name", text: userName(state.user) }),
          h("span", { className: "side-actions" }, [
            button("设置", () => openSettingsDialog(afterSettings)),
            button("退出", () => signOut()),
          ]),
        ]),
      ]),
      h("section", { className: "main" }, [
        messages,
        h("div", { className: "composer" }, [input, send]),
      ]),
    ]),
  );
  state.chat = { messages, list, input, send };
  if (state.streaming) send.textContent = "停止";
  messages.replaceChildren();
  renderConversations();
  loadConversations();
}

// The chat view's elements, or null when another view is shown.
const view = () => state.chat;

async function loadConversations() {
  try {
    const list = await invoke("list_conversations");
    state.conversations = Array.isArray(list) ? list : [];
    renderConversations();
  } catch (failure) {
    if (handleExpired(failure)) return;
    view()?.list.replaceChildren(h("div", { className: "err" }, errorContent(failure)));
  }
}

function renderConversations() {
  const chat = view();
  if (!chat) return;
  chat.list.replaceChildren(
    ...state.conversations.map((item) => {
      const text = item?.title ? String(item.title) : `会话 ${item?.id}`;
      const active = item?.id === state.currentConversationId && state.currentConversationId !== null;
      return h("button", {
        type: "button",
        className: active ? "conv active" : "conv",
        "aria-current": active ? "true" : undefined,
        title: text,
        text,
        on: { click: () => openConversation(item.id) },
      });
    }),
  );
}

// Marks what the message area shows; an answer that arrives after the area
// has moved on (another conversation, a new one, a message sent) is dropped.
function claimMessages() {
  const chat = view();
  if (chat) chat.showing = {};
  return chat?.showing;
}

const stillShowing = (claim) => claim !== undefined && view()?.showing === claim;

async function openConversation(id) {
  if (state.streaming) return;
  state.currentConversationId = id;
  renderConversations();
  const claim = claimMessages();
  try {
    const conversation = await invoke("get_conversation", { id });
    if (stillShowing(claim)) renderMessages(Array.isArray(conversation?.messages) ? conversation.messages : []);
  } catch (failure) {
    if (handleExpired(failure)) return;
    if (stillShowing(claim)) view().messages.replaceChildren(h("div", { className: "err" }, errorContent(failure)));
  }
}

function bubble(role, text) {
  return h("div", { className: role === "user" ? "msg user" : "msg assistant", text });
}

function renderMessages(list) {
  const chat = view();
  if (!chat) return;
  const fragment = document.createDocumentFragment();
  for (const message of list) fragment.append(bubble(message?.role, textOf(message?.content)));
  chat.messages.replaceChildren(fragment);
  // Off-screen bubbles are only estimated until seen: the ones that come
  // into view at the end take their real size over the next frames.
  settleAtEnd(chat.messages, 3);
}

function settleAtEnd(area, frames) {
  scrollToEnd(area);
  if (frames > 0) requestAnimationFrame(() => settleAtEnd(area, frames - 1));
}

function textOf(value) {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : JSON.stringify(value);
}

function scrollToEnd(area) {
  area.scrollTop = area.scrollHeight;
}

// Escape stops an answer as the stop button does, from anywhere in the chat.
function stopOnEscape(event) {
  if (event.key !== "Escape" || event.isComposing || !state.streaming) return;
  event.preventDefault();
  cancel();
}

function newConversation() {
  state.currentConversationId = null;
  claimMessages();
  view()?.messages.replaceChildren();
  renderConversations();
}

function cancel() {
  invoke("chat_cancel").catch(() => {});
  // What the stream still brings before it ends is taken at once, so that
  // it ends now, not once the text before it has been painted.
  state.answer?.release();
}

async function signOut() {
  let failure = "";
  try {
    await invoke("logout");
  } catch (error) {
    // The keyring kept the stored login (locked or not answering): say so.
    failure = error;
  }
  state.user = null;
  showLogin(failure);
}

// The answer bubble being streamed into. Text is gathered and painted once
// per frame, at most a frame's budget of it: laying out text with its white
// space kept costs time in proportion to the text added, so a fast stream of
// a long answer is painted over several frames instead of one that freezes
// the page. The budget follows the frame times measured here. After a line
// end in a long block the next piece starts a new block, so earlier text is
// not laid out again. A frame at the display's pace (16.7 ms at 60 Hz) is
// on time, and the budget grows from it: painting is what holds a fast
// stream back, so it must not stay at a budget that a passing slow frame
// cut.
const FRAME_TARGET_MS = 20;
const FRAME_LIMIT_MS = 24;
const BUDGET = { initial: 4 * 1024, min: 1024, max: 256 * 1024 };
// Above this much text waiting to be painted the stream is held back (the
// native side reads no more from the server) until painting has caught up:
// a stream faster than painting costs neither memory nor responsiveness.
// More than a frame paints, so that painting never waits for the stream.
const BACKLOG_CHARS = BUDGET.max;

// The length of at most `limit` characters from the start of `text`, never
// ending between the two halves of a character outside the basic plane.
function cut(text, limit) {
  if (limit >= text.length) return text.length;
  const last = text.charCodeAt(limit - 1);
  return last >= 0xd800 && last <= 0xdbff ? limit + 1 : limit;
}

// Text waiting to be painted: the pieces as they came, so that taking a
// frame's share never copies the whole backlog.
class TextQueue {
  constructor() {
    this.pieces = [];
    this.length = 0;
  }

  push(text) {
    this.pieces.push(text);
    this.length += text.length;
  }

  // Up to `limit` characters from the front (one more to keep a character
  // whole).
  take(limit) {
    let taken = "";
    while (this.pieces.length && taken.length < limit) {
      const piece = this.pieces[0];
      const size = cut(piece, limit - taken.length);
      if (size === piece.length) this.pieces.shift();
      else this.pieces[0] = piece.slice(size);
      taken += piece.slice(0, size);
    }
    this.length -= taken.length;
    return taken;
  }

  clear() {
    this.pieces = [];
    this.length = 0;
  }
}

class AnswerBubble {
  constructor(area) {
    this.area = area;
    this.node = bubble("assistant", "…");
    this.pending = new TextQueue();
    this.block = null;
    this.blockChars = 0;
    this.frame = 0;
    this.timer = 0;
    this.budget = BUDGET.initial;
    this.lastPaint = 0;
    this.long = false;
    this.room = null; // {promise, resolve} while the stream is held back
    this.released = false;
  }

  // For the answer channel's `ready`: a promise that settles once the text
  // waiting to be painted is under the bound, or nothing while it is.
  ready() {
    if (this.released || this.pending.length < BACKLOG_CHARS) return undefined;
    if (!this.room) {
      let resolve;
      const promise = new Promise((r) => (resolve = r));
      this.room = { promise, resolve };
    }
    return this.room.promise;
  }

  // The stream is no longer held back, whatever waits to be painted.
  release() {
    this.released = true;
    this.letIn();
  }

  letIn() {
    if (!this.room || (!this.released && this.pending.length >= BACKLOG_CHARS)) return;
    this.room.resolve();
    this.room = null;
  }

  append(text) {
    if (!text) return;
    this.pending.push(text);
    this.schedule();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame((now) => this.paint(now));
    // A window that is not painting still gets its text.
    this.timer = setTimeout(() => this.paint(performance.now()), 250);
  }

  paint(now) {
    cancelAnimationFrame(this.frame);
    clearTimeout(this.timer);
    this.frame = 0;
    // Frame times tell only while painting goes on from frame to frame.
    if (this.lastPaint) {
      const interval = now - this.lastPaint;
      if (interval > FRAME_LIMIT_MS) this.budget = Math.max(BUDGET.min, Math.floor(this.budget / 2));
      else if (interval < FRAME_TARGET_MS) this.budget = Math.min(BUDGET.max, Math.floor(this.budget * 1.5));
    }

    let text = this.pending.take(this.budget);
    while (text) {
      if (!this.block) {
        this.block = h("span", { className: "part" });
        this.node.append(this.block);
        this.blockChars = 0;
      }
      let take = text.length;
      let close = false;
      if (this.blockChars + take >= BLOCK_CHARS) {
        const lineEnd = text.indexOf("\n", Math.max(0, BLOCK_CHARS - this.blockChars - 1));
        const room = BLOCK_LIMIT - this.blockChars;
        if (lineEnd >= 0 && lineEnd < room) {
          take = lineEnd + 1;
          close = true;
        } else if (take >= room) {
          take = cut(text, room);
          close = true;
        }
      }
      this.block.append(text.slice(0, take));
      this.blockChars += take;
      text = text.slice(take);
      if (close) this.block = null;
    }
    // A bubble this long fills its row anyway; a fixed width spares the
    // engine measuring all of its text for the bubble's width every frame.
    if (!this.long && this.node.childElementCount > 1) {
      this.long = true;
      this.node.classList.add("long");
    }
    scrollToEnd(this.area);
    const more = this.pending.length > 0;
    this.lastPaint = more ? now : 0;
    if (more) this.schedule();
    this.letIn();
  }

  // Replaces whatever was shown, and what was still to be painted.
  set(text, className) {
    cancelAnimationFrame(this.frame);
    clearTimeout(this.timer);
    this.frame = 0;
    this.pending.clear();
    this.block = null;
    this.node.textContent = text;
    if (className) this.node.classList.add(className);
    scrollToEnd(this.area);
    this.letIn();
  }
}

async function sendMessage() {
  const chat = view();
  if (!chat || state.streaming) return;
  const text = chat.input.value.trim();
  if (!text) return;

  chat.input.value = "";
  claimMessages();
  state.streaming = true;
  chat.send.textContent = "停止";
  const area = chat.messages;
  const answer = new AnswerBubble(area);
  state.answer = answer;
  answer.node.setAttribute("aria-busy", "true");
  area.append(bubble("user", text), answer.node);
  scrollToEnd(area);
  let answered = false;

  const onEvent = channel((message) => {
    const data = message?.data && typeof message.data === "object" ? message.data : {};
    switch (message?.event) {
      case "meta":
        if (data.conversation_id !== undefined && data.conversation_id !== null) {
          state.currentConversationId = data.conversation_id;
        }
        break;
      case "delta":
        if (!answered) {
          answered = true;
          answer.set("");
        }
        answer.append(deltaText(data));
        return; // scrolled when the text is painted
      case "tool_call":
        answer.node.before(h("div", { className: "tool", text: "🔧 调用工具：" + textOf(data.name) }));
        break;
      case "error":
        answer.set(data.message ? textOf(data.message) : "生成失败，请稍后重试", "err");
        break;
      case "aborted":
        if (!answered) answer.set("（已停止）");
        else answer.node.classList.add("stopped");
        break;
      default:
        break;
    }
    scrollToEnd(area);
  });
  onEvent.ready = () => answer.ready();

  const req = { message: text };
  if (state.currentConversationId !== null) req.conversation_id = state.currentConversationId;
  try {
    await invoke("chat_send", { req, onEvent });
  } catch (failure) {
    if (!handleExpired(failure)) answer.set(errorText(failure), "err");
  } finally {
    state.streaming = false;
    state.answer = null;
    answer.release();
    answer.node.removeAttribute("aria-busy");
    const now = view();
    if (now) now.send.textContent = "发送";
  }
  if (state.user) loadConversations();
}

// The answer piece of a delta: its `text`, as text.
function deltaText(data) {
  return typeof data.text === "string" ? data.text : "";
}


// ---------------------------------------------------------------------------
// First start: a build without a real default server asks for one before
// anything else, and keeps an address only once a server answers there.

function showConnect(query) {
  const input = h("input", {
    type: "text",
    id: "connect-url",
    name: "server_url",
    autocomplete: "url",
    spellcheck: "false",
    placeholder: "例如 work.example.com 或 https://work.example.com:8443",
    "aria-describedby": "connect-help connect-error",
  });
  const error = h("p", { className: "field-err", id: "connect-error", role: "alert" });
  const status = h("p", { className: "muted", role: "status" });
  const submit = h("button", { type: "submit", className: "primary", text: "连接" });
  const form = h("form", { className: "connect-form" }, [
    h("label", { for: "connect-url", text: "服务器地址" }),
    input,
    h("p", {
      className: "muted",
      id: "connect-help",
      text: "填写单位提供的工作台地址，与在浏览器中打开的地址相同。可带端口和路径；不写 http:// 或 https:// 时按 https 连接。",
    }),
    error,
    status,
    h("div", { className: "actions" }, [submit]),
  ]);
  render(
    h("div", { className: "hub connect", id: "connect" }, [
      h("h1", { text: "连接到服务器" }),
      h("p", { className: "lead", text: "开始使用前，请先连接到你的工作台服务器。" }),
      form,
      h("div", { className: "server" }, [button("打开枢纽", () => showHub())]),
    ]),
  );
  input.focus();

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (submit.disabled) return;
    submit.disabled = true;
    input.removeAttribute("aria-invalid");
    error.textContent = "";
    status.textContent = "正在连接…";
    try {
      const checked = await invoke("check_server", { url: input.value });
      await invoke("set_server_url", { url: checked.server_url });
      state.settings = await invoke("get_settings");
      status.textContent = "";
      await route(query);
    } catch (failure) {
      status.textContent = "";
      input.setAttribute("aria-invalid", "true");
      error.replaceChildren(...failureContent(failure));
      input.focus();
    } finally {
      submit.disabled = false;
    }
  });
}

// ---------------------------------------------------------------------------
// Boot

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
  if (query.get("offline") === "1") return showOffline(query);
  if (query.get("crashed") === "1") return showCrashed(query);
  // Only where the web application would open: the hub and the classic
  // chat, asked for by name or as the start-up mode, have their own way to
  // the settings.
  const opensWebApp = !query.has("shell") && !query.has("mode") && (state.settings.startup_mode || "web") === "web";
  if (state.settings.server_chosen === false && opensWebApp) return showConnect(query);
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
  // "跟随系统" follows the desktop while the page is open: the program
  // switches the engine's prefers-color-scheme with its own colours.
  window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
    applyShellTheme(state.settings.shell_theme || "system");
  });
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
// &reason=…&detail=…&url=…&retry=…). It retries by itself on a timer that
// backs off while the failures go on (the native side retries at once when
// the system's network comes back); a retry that fails again brings a fresh
// copy of this view, so the back-off count lives in sessionStorage.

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
  certificate: [
    "服务器要求客户端证书",
    "服务器要求你出示客户端证书（例如公司发放的 USB 密钥或证书文件）才能连接，但没有得到它接受的证书。请插入证书设备或准备好证书文件后重试，或联系管理员。",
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
    ...fileNotices(),
    h("div", { className: "offline-actions" }, [
      button("重试", () => retry(), "primary"),
      button("打开枢纽", () => showHub()),
      button("设置", () => openSettingsDialog(() => retry())),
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

  // An automatic retry first asks whether the server answers, without
  // leaving this view: only then is the web application loaded, and never
  // while someone works here (a dialog open, a field being typed into).
  const delayFor = (count) => Math.min(firstDelay * 2 ** count, OFFLINE_MAX_DELAY_S);
  let attempt = offlineAttempt();
  let left = delayFor(attempt);
  let timer = null;
  let checking = false;
  const stillShown = () => view.isConnected;
  const busy = () =>
    document.querySelector("dialog[open]") !== null || !!document.activeElement?.matches("input, textarea, select");
  const countdown = () => (status.textContent = `${left} 秒后自动重试`);

  async function load(automatic) {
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

  async function checkThenLoad() {
    checking = true;
    status.textContent = "正在检查服务器…";
    try {
      await invoke("check_server");
    } catch {
      // Still away: wait longer, here.
      attempt += 1;
      rememberOfflineAttempt(attempt);
      left = delayFor(attempt);
      countdown();
      return;
    } finally {
      checking = false;
    }
    if (stillShown() && !busy()) load(true);
  }

  const tick = () => {
    if (!stillShown()) {
      clearInterval(timer);
      return;
    }
    if (checking) return;
    if (left > 0) left -= 1;
    if (left > 0) countdown();
    else if (busy()) status.textContent = "你正在操作，完成后自动重试";
    else checkThenLoad();
  };
  const retry = () => load(false);
  countdown();
  timer = setInterval(tick, 1000);
}

// ---------------------------------------------------------------------------
// Crash view: shown by the native side when the page's web process kept
// ending in a short time (index.html?shell=1&crashed=1&url=…). Reloading is
// left to the user from here.

// The crashed page again: one of ours directly, else the way the offline
// view retries the web application.
async function reloadCrashed(crashedUrl) {
  let page = null;
  try {
    page = new URL(crashedUrl);
  } catch {
    page = null;
  }
  if (page && page.protocol === window.location.protocol && page.host === window.location.host) {
    window.location.assign(page.href);
    return;
  }
  await retryWebApp(crashedUrl);
}

function showCrashed(query) {
  const crashedUrl = query.get("url") || "";
  const error = h("div", { className: "err", role: "alert" });
  const view = h("div", { className: "hub offline", id: "crashed" }, [
    h("h1", { text: "页面多次意外停止" }),
    h("p", { className: "lead", text: "显示页面的进程在短时间内多次意外结束。可以重新加载页面，或先打开枢纽。" }),
    h("div", { className: "offline-actions" }, [
      button("重新加载", async () => {
        error.textContent = "";
        try {
          await reloadCrashed(crashedUrl);
        } catch (failure) {
          error.textContent = errorText(failure);
        }
      }, "primary"),
      button("打开枢纽", () => showHub()),
    ]),
    error,
    h("p", { className: "offline-detail url" }, [h("span", { text: crashedUrl })]),
  ]);
  render(view);
}

boot().catch((failure) => {
  document.getElementById("boot-splash")?.remove();
  app.hidden = false;
  app.textContent = "启动失败：" + errorText(failure);
});
