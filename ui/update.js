// The page's update check and the update dialog that offers a found version
// and installs it with progress. A version is offered once per page life
// unless the server forces it or the user asked; while an install runs no
// check is made, so the running dialog is never replaced.

import { button, channel, errorText, h, invoke, openModal, state } from "./page.js";

const BYTES_PER_MB = 1024 * 1024;

export function megabytes(bytes) {
  return (Number(bytes || 0) / BYTES_PER_MB).toFixed(1);
}

// The text of one progress message, or null when it changes nothing.
export function progressStatus(message) {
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

export function showUpdateDialog(info) {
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
