// What every view of the shell page shares: the one page state, the command
// call, the failure text, the theme, and the element builder. The page runs
// under a strict content-security policy (no inline handlers, no style
// attributes, no eval), so views are built with DOM calls and styled by class
// only; text from the native side or the server always goes in as text.

const THEME_KEY = "corvane-shell-theme";

const root = document.documentElement;
export const app = document.getElementById("app");

// Page state for the life of the page.
export const state = {
  settings: null, // the last get_settings answer
  // Classic chat.
  user: null, // the signed-in user
  conversations: [],
  currentConversationId: null,
  streaming: false,
  chat: null, // the chat view's live elements while it is shown
  // Updates.
  installing: false, // an install started from the update dialog is running
  lastOfferedVersion: null, // offered once per page life unless forced
};

// Calls a native command. Resolves with its result; rejects with a plain text.
export function invoke(command, args = {}) {
  return window.__CORVANE__.invoke(command, args);
}

// A message channel a running command answers on, in order.
export function channel(onMessage) {
  const ch = new window.__CORVANE__.Channel();
  ch.onmessage = onMessage;
  return ch;
}

export function errorText(failure) {
  if (typeof failure === "string") return failure;
  if (failure && failure.message) return String(failure.message);
  return "操作失败";
}

export function applyShellTheme(theme) {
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
export function h(tag, props = {}, children = []) {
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

export function button(text, onClick, className) {
  return h("button", { type: "button", className, text, on: { click: onClick } });
}

// Every view replaces the whole content of the application container.
export function render(view) {
  state.chat = null;
  app.replaceChildren(view);
}

// Shows `form` in a modal dialog appended to the page; the dialog leaves the
// page when it closes, whichever way. A form submission (Enter in a field)
// runs `onSubmit` instead of navigating. A `locked` dialog cannot be left:
// Escape is refused, and should the engine close it anyway (browsers let a
// repeated Escape through), it is shown again.
export function openModal(form, { id, className, onSubmit, locked = false } = {}) {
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
