// The settings dialog: server address, entry path, shell theme and the update
// source and switch. Saving runs the setters one after another and stops at
// the first failure (what was saved before it stays saved); a changed server
// address signs the classic chat out, since its login belonged to the old one.

import { applyShellTheme, button, errorText, h, invoke, openModal, state } from "./page.js";
import { checkForUpdate } from "./update.js";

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

function field(label, control) {
  return h("label", { className: "field" }, [h("span", { text: label }), control]);
}

// Opens the dialog; `afterSave` runs after a successful save.
export function openSettingsDialog(afterSave) {
  const settings = state.settings || {};

  const server = h("input", { type: "text", name: "server_url", autocomplete: "url", spellcheck: "false" });
  server.value = settings.server_url || "";
  const warning = h("p", { className: "warn", text: cleartextWarning(server.value) });
  server.addEventListener("input", () => (warning.textContent = cleartextWarning(server.value)));

  const path = h("input", { type: "text", name: "web_entry_path", placeholder: "/home", spellcheck: "false" });
  path.value = settings.web_entry_path || "/home";

  const theme = h("select", { name: "shell_theme" }, THEMES.map(([value, text]) => h("option", { value, text })));
  theme.value = settings.shell_theme || "system";

  const status = h("p", { className: "muted status", text: updateStatus(settings) });
  const enabled = h("input", { type: "checkbox", name: "update_enabled" });
  enabled.checked = settings.update_user_enabled !== false;
  const updateUrl = h("input", {
    type: "text",
    name: "update_url",
    spellcheck: "false",
    placeholder: settings.update_default_url
      ? "留空使用构建默认：" + settings.update_default_url
      : "更新清单地址（https，私有化可指向自有镜像）",
  });
  updateUrl.value = settings.update_override_url ?? "";
  const checkResult = h("p", { className: "muted result" });
  const check = button("检查更新", () => checkNow());

  const error = h("p", { className: "err", role: "alert" });
  const save = h("button", { type: "submit", className: "primary", text: "保存" });

  const form = h("form", { className: "settings" }, [
    h("h2", { text: "设置" }),
    field(
      `服务器地址（SaaS 默认 ${settings.default_server_url ?? ""}；私有化请填内网 Web 入口，与浏览器访问同一地址）`,
      server,
    ),
    warning,
    field("完整应用入口路径", path),
    field("壳主题（开屏 / 枢纽）", theme),
    h("div", { className: "upd" }, [
      h("strong", { text: "自动更新" }),
      status,
      h("label", { className: "check" }, [enabled, h("span", { text: "启用自动更新（启动及每 6 小时检查）" })]),
      updateUrl,
      h("div", {}, [check]),
      checkResult,
    ]),
    error,
    h("p", { className: "muted", text: `版本 ${settings.version} · 部署模式 ${settings.deploy_mode}` }),
    h("div", { className: "server actions" }, [button("取消", () => dialog.close()), save]),
  ]);
  const dialog = openModal(form, { className: "settings-dlg", onSubmit: () => saveAll() });

  async function checkNow() {
    checkResult.textContent = "";
    check.disabled = true;
    try {
      await invoke("set_update_config", { url: updateUrl.value, enabled: enabled.checked });
      state.settings = await invoke("get_settings");
      status.textContent = updateStatus(state.settings);
      const result = await checkForUpdate(true);
      if (result?.status === "none") checkResult.textContent = "已是最新版本";
      else if (result?.status === "disabled") checkResult.textContent = result.reason || "未启用";
      else if (result?.status === "available") dialog.close();
    } catch (failure) {
      checkResult.textContent = errorText(failure);
    } finally {
      check.disabled = false;
    }
  }

  let saving = false;
  async function saveAll() {
    if (saving) return;
    saving = true;
    save.disabled = true;
    error.textContent = "";
    const before = state.settings?.server_url;
    try {
      const saved = await invoke("set_server_url", { url: server.value });
      await invoke("set_web_entry_path", { path: path.value });
      await invoke("set_shell_theme", { theme: theme.value });
      await invoke("set_update_config", { url: updateUrl.value, enabled: enabled.checked });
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
      error.textContent = errorText(failure);
    } finally {
      saving = false;
      save.disabled = false;
    }
  }
  return dialog;
}
