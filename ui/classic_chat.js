// The classic (emergency) chat: a login view and a two-pane chat view that
// talk to the server through the native account and chat commands and stream
// answers as they arrive. Everything the server sends is shown as text. An
// answer may run to megabytes: its text is added in pieces once per frame,
// earlier bubbles are never redrawn, and long answers are split into blocks
// at line ends so that appending lays out only the last block.

import { button, channel, errorText, h, invoke, render, state } from "./page.js";
import { showHub } from "./hub.js";
import { openSettingsDialog } from "./settings_dialog.js";

const EXPIRED = "登录已过期，请重新登录";
// An answer block grows to about this many characters before a line end
// starts the next one; a line longer than the limit is cut there.
const BLOCK_CHARS = 16 * 1024;
const BLOCK_LIMIT = 4 * BLOCK_CHARS;

export async function enterClassic() {
  let user = null;
  try {
    user = await invoke("session");
  } catch {
    // Unknown counts as signed out.
  }
  state.user = user ?? null;
  if (state.user) showChat();
  else showLogin();
}

// After the settings dialog saved: the chat while someone is signed in.
function afterSettings() {
  if (state.user) showChat();
  else showLogin();
}

export function handleExpired(failure) {
  if (failure !== "UNAUTHORIZED") return false;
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

export function showLogin(error = "") {
  const account = h("input", { type: "text", name: "username", placeholder: "账号 / 手机号", autocomplete: "username" });
  const password = h("input", {
    type: "password",
    name: "password",
    placeholder: "密码",
    autocomplete: "current-password",
  });
  const errorLine = h("div", { className: "err", role: "alert", text: error });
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
      account,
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
      errorLine.textContent = errorText(failure);
      submit.disabled = false;
    }
  }
}

function userName(user) {
  return user?.display_name || user?.username || "已登录";
}

export function showChat() {
  const messages = h("div", { className: "msgs", role: "log" });
  const list = h("div", { className: "convs" });
  const input = h("textarea", { placeholder: "输入问题，Enter 发送，Shift+Enter 换行", rows: "3" });
  const send = button("发送", () => (state.streaming ? cancel() : sendMessage()), "primary");
  input.addEventListener("keydown", (event) => {
    // keyCode 229: the key went to an input method (engines that end the
    // composition before the keydown still report it so).
    if (event.key !== "Enter" || event.shiftKey || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    sendMessage();
  });

  render(
    h("div", { className: "layout" }, [
      h("aside", { className: "side" }, [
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
    view()?.list.replaceChildren(h("div", { className: "err", text: errorText(failure) }));
  }
}

function renderConversations() {
  const chat = view();
  if (!chat) return;
  chat.list.replaceChildren(
    ...state.conversations.map((item) => {
      const text = item?.title ? String(item.title) : `会话 ${item?.id}`;
      const active = item?.id === state.currentConversationId && state.currentConversationId !== null;
      return h("div", {
        className: active ? "conv active" : "conv",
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
    if (stillShowing(claim)) view().messages.replaceChildren(h("div", { className: "err", text: errorText(failure) }));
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

function newConversation() {
  state.currentConversationId = null;
  claimMessages();
  view()?.messages.replaceChildren();
  renderConversations();
}

function cancel() {
  invoke("chat_cancel").catch(() => {});
}

async function signOut() {
  try {
    await invoke("logout");
  } catch {
    // Signed out here either way; the stored login is the native side's.
  }
  state.user = null;
  showLogin();
}

// The answer bubble being streamed into. Text is gathered and painted once
// per frame, at most a frame's budget of it: laying out text with its white
// space kept costs time in proportion to the text added, so a fast stream of
// a long answer is painted over several frames instead of one that freezes
// the page. The budget follows the frame times measured here. After a line
// end in a long block the next piece starts a new block, so earlier text is
// not laid out again.
const FRAME_TARGET_MS = 16;
const FRAME_LIMIT_MS = 24;
const BUDGET = { initial: 4 * 1024, min: 1024, max: 256 * 1024 };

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
        break;
      default:
        break;
    }
    scrollToEnd(area);
  });

  const req = { message: text };
  if (state.currentConversationId !== null) req.conversation_id = state.currentConversationId;
  try {
    await invoke("chat_send", { req, onEvent });
  } catch (failure) {
    if (!handleExpired(failure)) answer.set(errorText(failure), "err");
  } finally {
    state.streaming = false;
    const now = view();
    if (now) now.send.textContent = "发送";
  }
  if (state.user) loadConversations();
}

// The answer piece of a delta: `text`, or `content` as some servers (the
// demo server among them) name it.
function deltaText(data) {
  if (typeof data.text === "string") return data.text;
  if (typeof data.content === "string") return data.content;
  return "";
}
