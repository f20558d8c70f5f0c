// The classic chat: entering it, the login view, the conversation list, the
// streamed answer through the ordered channel, stopping it, an expired login
// and sign-out. Server text is always shown as text.
//   node --test tests/page/

"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { shellPage, settings, settled, calls, callArgs, view, texts, pressButton } = require("../support/shell_page");

const { openShell } = shellPage();

const USER = { id: 1, username: "zs", display_name: "张三" };
const NONE = { result: { status: "none", reason: null, info: null } };
const EXPIRED = "登录已过期，请重新登录";

// A signed-in classic chat (route ?mode=classic) with `table` on top.
const openChat = (table = {}) =>
  openShell({
    query: "?shell=1&mode=classic",
    table: {
      get_settings: { result: settings({ startup_mode: "hub" }) },
      check_update: NONE,
      session: { result: USER },
      list_conversations: { result: [] },
      ...table,
    },
  });

const bubbles = (page) =>
  page.evaluate(() => [...document.querySelectorAll(".msgs > *")].map((n) => [n.className, n.textContent]));
const rows = (page) =>
  page.evaluate(() => [...document.querySelectorAll(".convs > *")].map((n) => [n.className, n.textContent, n.title]));

async function typeAndSend(page, text) {
  await page.fill(".composer textarea", text);
  await page.press(".composer textarea", "Enter");
}

test("entering: session decides between the chat and the login view", async () => {
  const cases = [
    { session: { result: USER }, view: "layout", name: "张三" },
    { session: { result: { username: "zs" } }, view: "layout", name: "zs" },
    { session: { result: {} }, view: "layout", name: "已登录" },
    { session: { result: null }, view: "login", error: "" },
    { session: { error: "无法连接服务器：connection refused" }, view: "login", error: "无法连接服务器：connection refused" },
    // A locked keyring is no sign-out: its sentence, and its own words as small print.
    { session: { error: "无法读取系统钥匙串：系统钥匙串已锁定。\nThe keyring is locked" }, view: "login",
      error: "无法读取系统钥匙串：系统钥匙串已锁定。", detail: "The keyring is locked" },
  ];
  for (const c of cases) {
    const { page, finish } = await openShell({
      table: { get_settings: { result: settings({ startup_mode: "hub" }) }, check_update: NONE, session: c.session,
        list_conversations: { result: [] } },
    });
    await pressButton(page, "进入应急对话");
    await settled(page);
    assert.equal(await view(page), c.view, JSON.stringify(c.session));
    if (c.name) assert.deepEqual(await texts(page, ".side-foot .name"), [c.name]);
    else {
      assert.equal(await page.locator(".login .err").evaluate((e) => e.firstChild?.textContent ?? ""), c.error);
      assert.deepEqual(await texts(page, ".login .err .err-detail"), c.detail ? [c.detail] : []);
    }
    await finish();
  }
});

test("the login view: texts, focus, failure, Enter in the password, success", async () => {
  const { page, finish } = await openShell({
    query: "?mode=classic",
    table: {
      get_settings: { result: settings({ startup_mode: "web", server_url: "https://corp.example" }) },
      check_update: NONE,
      session: { result: null },
      login: [{ error: "用户名或密码错误" }, { result: { username: "li<b>" } }],
      list_conversations: { result: [] },
    },
  });
  assert.deepEqual(
    await page.evaluate(() => {
      const card = document.querySelector(".login");
      return {
        children: [...card.children].map((n) => [n.tagName, n.className, n.textContent]),
        inputs: [...card.querySelectorAll("input")].map((i) => [i.type, i.placeholder, i.autocomplete, i.labels[0]?.textContent]),
        focused: document.activeElement === card.querySelector("input"),
      };
    }),
    {
      children: [
        ["H1", "", "Corvane · 应急对话"],
        ["DIV", "server", "服务器：https://corp.example设置返回枢纽"],
        ["LABEL", "", "账号"],
        ["INPUT", "", ""],
        ["LABEL", "", "密码"],
        ["INPUT", "", ""],
        ["DIV", "err", ""],
        ["BUTTON", "primary", "登录"],
        ["P", "muted", "正式产品请用「完整应用」。此入口仅作应急。"],
      ],
      inputs: [["text", "账号 / 手机号", "username", "账号"], ["password", "密码", "current-password", "密码"]],
      focused: true,
    },
  );
  await page.fill(".login input[type=text]", "li");
  await page.fill(".login input[type=password]", "secret 1");
  await pressButton(page, "登录");
  await settled(page);
  assert.equal(await page.locator(".login .err").textContent(), "用户名或密码错误");
  assert.equal(await page.locator(".login button.primary").isEnabled(), true);

  await page.press(".login input[type=password]", "Enter");
  await settled(page);
  assert.equal(await view(page), "layout");
  assert.deepEqual(await callArgs(page, "login"), [{ username: "li", password: "secret 1" }, { username: "li", password: "secret 1" }]);
  assert.deepEqual(await texts(page, ".side-foot .name"), ["li<b>"]);
  assert.equal(await page.locator("#app b").count(), 0);

  // 返回枢纽 from the login view after signing out.
  await pressButton(page, "退出");
  await settled(page);
  assert.equal(await page.locator(".login input[type=password]").inputValue(), "");
  await pressButton(page, "返回枢纽");
  assert.equal(await view(page), "hub");
  await finish();
});

test("the chat view and its conversation list", async () => {
  const { page, finish } = await openChat({
    list_conversations: {
      result: [
        { id: 7, title: "" },
        { id: 8, title: "<img src=x onerror=alert(1)>合同审查" },
        { id: 9, title: "x".repeat(500) },
        { id: 10 },
      ],
    },
    get_conversation: [
      { result: { id: 8, messages: [{ role: "user", content: "问 <i>题</i>" }, { role: "assistant", content: "第一行\n  第二行" },
        { role: "system", content: "系统" }] } },
      { result: { id: 7 } },
      { error: "UNAUTHORIZED", code: "unauthorized" },
    ],
  });
  assert.deepEqual(
    await page.evaluate(() => {
      const layout = document.querySelector(".layout");
      const tags = (n) => [...n.children].map((c) => `${c.tagName.toLowerCase()}.${c.className}`);
      return {
        panes: tags(layout),
        side: tags(layout.querySelector("aside")),
        main: tags(layout.querySelector("section")),
        buttons: [...layout.querySelectorAll("button:not(.conv)")].map((b) => [b.textContent, b.className]),
        placeholder: layout.querySelector("textarea").placeholder,
      };
    }),
    {
      panes: ["h1.visually-hidden", "aside.side", "section.main"],
      side: ["div.side-head", "nav.convs", "div.side-foot"],
      main: ["div.msgs", "div.composer"],
      buttons: [["＋ 新对话", "primary"], ["枢纽", ""], ["设置", ""], ["退出", ""], ["发送", "primary"]],
      placeholder: "输入问题，Enter 发送，Shift+Enter 换行",
    },
  );
  assert.deepEqual(await rows(page), [
    ["conv", "会话 7", "会话 7"],
    ["conv", "<img src=x onerror=alert(1)>合同审查", "<img src=x onerror=alert(1)>合同审查"],
    ["conv", "x".repeat(500), "x".repeat(500)],
    ["conv", "会话 10", "会话 10"],
  ]);
  assert.equal(await page.locator("#app img").count(), 0, "titles are text");
  const width = await page.evaluate(() => [document.querySelector(".convs").scrollWidth, document.querySelector(".side").clientWidth]);
  assert.ok(width[0] <= width[1], `a long title does not widen the list (${width})`);

  await page.click(".conv >> nth=1");
  await settled(page);
  assert.deepEqual((await rows(page)).map((r) => r[0]), ["conv", "conv active", "conv", "conv"]);
  assert.deepEqual(await bubbles(page), [
    ["msg user", "问 <i>题</i>"],
    ["msg assistant", "第一行\n  第二行"],
    ["msg assistant", "系统"],
  ]);
  assert.equal(await page.locator(".msgs i").count(), 0);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".msg")).whiteSpace), "pre-wrap");

  // Without messages: an empty area.
  await page.click(".conv >> nth=0");
  await settled(page);
  assert.deepEqual(await bubbles(page), []);
  assert.deepEqual(await callArgs(page, "get_conversation"), [{ id: 8 }, { id: 7 }]);

  // ＋ 新对话 clears the active row and the messages.
  await pressButton(page, "＋ 新对话");
  assert.deepEqual((await rows(page)).map((r) => r[0]), ["conv", "conv", "conv", "conv"]);

  // An expired login while opening one goes back to the login view.
  await page.click(".conv >> nth=2");
  await settled(page);
  assert.equal(await view(page), "login");
  assert.equal(await page.locator(".login .err").textContent(), EXPIRED);
  await finish();
});

test("list and conversation failures: expired goes to login, others show in place", async () => {
  const cases = [
    { table: { list_conversations: { error: "UNAUTHORIZED", code: "unauthorized" } }, view: "login", where: ".login .err", text: EXPIRED },
    { table: { list_conversations: { error: "无法连接服务器：timeout" } }, view: "layout", where: ".convs .err", text: "无法连接服务器：timeout" },
    { table: { list_conversations: { result: [{ id: 1, title: "a" }] }, get_conversation: { error: "服务器错误（500）" } },
      open: true, view: "layout", where: ".msgs .err", text: "服务器错误（500）" },
    // Not quite "UNAUTHORIZED": shown as it is.
    { table: { list_conversations: { error: "unauthorized" } }, view: "layout", where: ".convs .err", text: "unauthorized" },
    // The code decides, not the wording: the text alone is no expired sign-in,
    // and an expired one is known whatever its text.
    { table: { list_conversations: { error: "UNAUTHORIZED", code: "failed" } }, view: "layout", where: ".convs .err", text: "UNAUTHORIZED" },
    { table: { list_conversations: { error: "登录状态已失效", code: "unauthorized" } }, view: "login", where: ".login .err", text: EXPIRED },
  ];
  for (const c of cases) {
    const { page, finish } = await openChat(c.table);
    if (c.open) {
      await page.click(".conv");
      await settled(page);
    }
    assert.equal(await view(page), c.view, c.text);
    assert.deepEqual(await texts(page, c.where), [c.text]);
    await finish();
  }
});

test("a streamed answer: meta, deltas, tool line, then the list reloaded with the new conversation active", async () => {
  const { page, finish } = await openChat({
    list_conversations: [{ result: [] }, { result: [{ id: 42, title: "你好" }] }],
    chat_send: [
      {
        events: [
          { event: "meta", data: { conversation_id: 42, model: "m" } },
          { event: "tool_call", data: { name: "<b>search</b>", arguments: {} } },
          { event: "delta", data: { text: "你好，" } },
          { event: "message", data: { text: "ignored" } },
          { event: "delta", data: { text: "<script>x</script>" } },
          { event: "delta", data: {} },
          { event: "delta", data: { text: "！" } },
        ],
        result: null,
      },
      { hang: true },
    ],
  });
  await typeAndSend(page, "  你好\n ");
  await page.waitForFunction(() => document.querySelector(".composer button").textContent === "发送");
  await settled(page);
  assert.deepEqual(await bubbles(page), [
    ["msg user", "你好"],
    ["tool", "🔧 调用工具：<b>search</b>"],
    ["msg assistant", "你好，<script>x</script>！"],
  ]);
  assert.equal(await page.locator(".msgs b, .msgs script").count(), 0);
  assert.deepEqual(await callArgs(page, "chat_send"), [{ req: { message: "你好" }, onEvent: { __corvane_channel__: 1 } }]);
  assert.equal(await page.inputValue(".composer textarea"), "");
  assert.deepEqual(await rows(page), [["conv active", "你好", "你好"]], "the list is reloaded and marks the new one");
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "session", "list_conversations", "chat_send",
    "list_conversations"]);

  // The next message continues the conversation the meta event named.
  await typeAndSend(page, "再问");
  assert.deepEqual((await callArgs(page, "chat_send"))[1].req, { message: "再问", conversation_id: 42 });
  await finish();
});

test("stopping, errors and failures of an answer", async () => {
  const delta = (text) => ({ event: "delta", data: { text } });
  const cases = [
    { name: "aborted before any delta", events: [{ event: "aborted", data: {} }], shown: ["msg assistant", "（已停止）"] },
    { name: "aborted after deltas", events: [delta("部分"), delta("回答"), { event: "aborted", data: {} }],
      shown: ["msg assistant stopped", "部分回答"] },
    { name: "error event", events: [delta("一半"), { event: "error", data: { message: "模型<b>超时</b>" } }],
      shown: ["msg assistant err", "模型<b>超时</b>"] },
    { name: "error event without message", events: [{ event: "error", data: {} }], shown: ["msg assistant err", "生成失败，请稍后重试"] },
    { name: "no events at all", events: [], shown: ["msg assistant", "…"] },
    { name: "chat_send fails", events: [delta("x")], error: "无法连接服务器：对话流中断",
      shown: ["msg assistant err", "无法连接服务器：对话流中断"], reload: true },
  ];
  for (const c of cases) {
    const { page, finish } = await openChat({
      chat_send: "error" in c ? { events: c.events, error: c.error } : { events: c.events, result: null },
    });
    await typeAndSend(page, "问题");
    await page.waitForFunction(() => document.querySelector(".composer button").textContent === "发送");
    await settled(page);
    assert.deepEqual((await bubbles(page)).at(-1), c.shown, c.name);
    assert.equal((await calls(page)).filter((cmd) => cmd === "list_conversations").length, 2, `${c.name}: list reloaded`);
    await finish();
  }
});

test("UNAUTHORIZED from chat_send shows the login view and does not reload the list", async () => {
  const { page, finish } = await openChat({ chat_send: { events: [], error: "UNAUTHORIZED", code: "unauthorized" } });
  await typeAndSend(page, "问题");
  await settled(page);
  assert.equal(await view(page), "login");
  assert.equal(await page.locator(".login .err").textContent(), EXPIRED);
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "session", "list_conversations", "chat_send"]);
  await finish();
});

test("while streaming: 停止 cancels, a second send and conversation clicks are ignored", async () => {
  const { page, finish } = await openChat({
    list_conversations: { result: [{ id: 3, title: "旧" }] },
    chat_send: { hang: true },
    chat_cancel: { result: null },
  });
  await typeAndSend(page, "第一");
  const send = page.locator(".composer button");
  assert.equal(await send.textContent(), "停止");
  await page.evaluate(() => window.__send("chat_send", { event: "delta", data: { text: "半截" } }));
  await page.fill(".composer textarea", "第二");
  await page.press(".composer textarea", "Enter");
  await page.click(".conv");
  await send.click();
  await settled(page);
  assert.deepEqual(await calls(page), ["get_settings", "check_update", "session", "list_conversations", "chat_send", "chat_cancel"]);
  assert.equal(await page.inputValue(".composer textarea"), "第二", "the refused send keeps the text");
  assert.deepEqual((await rows(page)).map((r) => r[0]), ["conv"]);

  // The native side answers the cancel with "aborted", then the call ends.
  await page.evaluate(() => window.__send("chat_send", { event: "aborted", data: {} }));
  await page.evaluate(() => window.__pending.chat_send.resolve(null));
  await settled(page);
  assert.equal(await send.textContent(), "发送");
  assert.deepEqual((await bubbles(page)).at(-1), ["msg assistant stopped", "半截"]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".msg.stopped"), "::after").content),
    '"（已停止）"', "the kept text is marked as stopped");
  await finish();
});

test("composer keys: blank sends nothing, Shift+Enter breaks the line, Enter while composing does not send", async () => {
  const { page, finish } = await openChat({ chat_send: { result: null } });
  const area = ".composer textarea";
  for (const blank of ["", "   \n\t "]) {
    await page.fill(area, blank);
    await page.press(area, "Enter");
    await pressButton(page, "发送");
    assert.equal(await page.inputValue(area), blank, "left as it was");
  }
  await page.fill(area, "第一行");
  await page.press(area, "Shift+Enter");
  await page.keyboard.type("第二行");
  assert.equal(await page.inputValue(area), "第一行\n第二行");
  // An input method's Enter confirms the composition; it must not send.
  await page.evaluate(() => {
    const t = document.querySelector(".composer textarea");
    t.dispatchEvent(new CompositionEvent("compositionstart"));
    t.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true }));
    t.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, bubbles: true, cancelable: true }));
  });
  await settled(page);
  assert.deepEqual((await calls(page)).filter((c) => c === "chat_send"), []);
  await page.press(area, "Enter");
  await settled(page);
  assert.deepEqual(await callArgs(page, "chat_send").then((a) => a.map((x) => x.req)), [{ message: "第一行\n第二行" }]);
  await finish();
});

test("sign-out, the hub and back: logout awaited, login view; conversations kept within the page", async () => {
  const { page, finish } = await openChat({
    session: [{ result: USER }, { result: USER }, { result: null }],
    list_conversations: { result: [{ id: 5, title: "保留" }] },
    get_conversation: { result: { messages: [] } },
    logout: { error: "钥匙串不可用" },
  });
  await page.click(".conv");
  await pressButton(page, "枢纽");
  assert.equal(await view(page), "hub");
  await pressButton(page, "进入应急对话");
  await settled(page);
  assert.deepEqual(await rows(page), [["conv active", "保留", "保留"]], "the current conversation survives the hub");
  await pressButton(page, "退出");
  await settled(page);
  assert.equal(await view(page), "login");
  assert.equal(await page.locator(".login .err").textContent(), "钥匙串不可用", "a sign-out that failed says so");
  assert.deepEqual((await calls(page)).slice(-1), ["logout"]);
  await finish();
});

test("a long answer keeps its exact text and lays out as one text would", async () => {
  const { page, finish } = await openChat({ chat_send: { hang: true } });
  await typeAndSend(page, "长回答");
  // 47,000 characters in uneven pieces: lines of varying length, one very
  // long unbroken word (within what a block takes past its usual size before
  // a line is cut), and characters outside the basic plane.
  const result = await page.evaluate(async () => {
    let text = "";
    for (let i = 0; text.length < 40000; i++) text += "第" + i + "行 " + "内容".repeat(i % 37) + "\n";
    text += "𠀀".repeat(1000) + "x".repeat(5000) + "\n尾";
    let at = 0;
    for (let i = 0; at < text.length; i++) {
      let size = 1 + ((i * 7919) % 900);
      if (/[\uD800-\uDBFF]/.test(text[at + size - 1] ?? "")) size += 1; // whole characters, as JSON carries them
      window.__send("chat_send", { event: "delta", data: { text: text.slice(at, at + size) } });
      at += size;
      if (i % 50 === 0) await new Promise((r) => requestAnimationFrame(r));
    }
    window.__pending.chat_send.resolve(null);
    await window.__answerPainted(text.length);
    const bubble = document.querySelector(".msg.assistant");
    // The same text in one piece, in a bubble of the same width.
    const reference = document.createElement("div");
    reference.className = "msg assistant";
    reference.style.contentVisibility = "visible"; // laid out even below the fold
    reference.textContent = text;
    bubble.after(reference);
    const heights = [bubble.getBoundingClientRect().height, reference.getBoundingClientRect().height];
    reference.remove();
    const area = document.querySelector(".msgs");
    return {
      same: bubble.textContent === text,
      parts: bubble.querySelectorAll(".part").length,
      halves: [...bubble.querySelectorAll(".part")].filter((p) => /^[\uDC00-\uDFFF]/.test(p.textContent)).length,
      heights,
      atBottom: Math.abs(area.scrollTop + area.clientHeight - area.scrollHeight) < 2,
    };
  });
  assert.equal(result.same, true, "text unchanged");
  assert.ok(result.parts > 3, `split into blocks (${result.parts})`);
  assert.equal(result.halves, 0, "no block starts with half a character");
  assert.ok(Math.abs(result.heights[0] - result.heights[1]) < 2, `no extra lines at block ends (${result.heights})`);
  assert.equal(result.atBottom, true, "scrolled to the end");
  await finish();
});

test("a long answer without line ends is cut only between whole characters", async () => {
  const { page, finish } = await openChat({ chat_send: { hang: true } });
  await typeAndSend(page, "长回答");
  const result = await page.evaluate(async () => {
    // 80,001 code units, cut every 16,384: the cut at 49,152 falls between
    // two halves unless kept whole.
    const text = "𠀀".repeat(20000) + "x" + "𠀀".repeat(20000);
    for (let at = 0; at < text.length; at += 1000) {
      window.__send("chat_send", { event: "delta", data: { text: text.slice(at, at + 1000) } });
    }
    window.__pending.chat_send.resolve(null);
    await window.__answerPainted(text.length);
    const bubble = [...document.querySelectorAll(".msg.assistant")].at(-1);
    const pieces = [];
    const walker = document.createTreeWalker(bubble, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) pieces.push(walker.currentNode.data);
    return {
      same: bubble.textContent === text,
      blocks: bubble.querySelectorAll(".part").length,
      halves: pieces.filter((p) => /^[\uDC00-\uDFFF]/.test(p)).length,
    };
  });
  assert.deepEqual(result, { same: true, blocks: 5, halves: 0 });
  await finish();
});

test("a conversation of thousands of messages opens scrolled to its last message", async () => {
  const { page, finish } = await openChat({
    list_conversations: { result: [{ id: 1, title: "很长" }] },
    get_conversation: { hang: true },
  });
  await page.click(".conv");
  const shown = await page.evaluate(async () => {
    const messages = [];
    for (let i = 0; i < 3000; i++) {
      messages.push({ role: i % 2 ? "assistant" : "user", content: `消息 ${i}\n` + "内容 ".repeat(i % 120) });
    }
    window.__pending.get_conversation.resolve({ messages });
    await new Promise((r) => setTimeout(r, 30));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const area = document.querySelector(".msgs");
    const last = area.lastElementChild.getBoundingClientRect();
    const box = area.getBoundingClientRect();
    return { count: area.children.length, lastText: area.lastElementChild.textContent.slice(0, 7),
      lastVisible: last.top < box.bottom && last.bottom <= box.bottom + 1 };
  });
  assert.deepEqual(shown, { count: 3000, lastText: "消息 2999", lastVisible: true });
  await finish();
});

test("a conversation that answers late does not replace what was shown since", async () => {
  const cases = [
    { then: (page) => typeAndSend(page, "新问题"), bubbles: [["msg user", "新问题"], ["msg assistant", "答"]] },
    { then: (page) => pressButton(page, "＋ 新对话"), bubbles: [] },
  ];
  for (const c of cases) {
    const { page, finish } = await openChat({
      list_conversations: { result: [{ id: 2, title: "旧" }] },
      get_conversation: { hang: true },
      chat_send: { events: [{ event: "delta", data: { text: "答" } }], result: null },
    });
    await page.click(".conv");
    await c.then(page);
    await settled(page);
    await page.evaluate(() => window.__pending.get_conversation.resolve({ messages: [{ role: "user", content: "旧消息" }] }));
    await settled(page);
    assert.deepEqual(await bubbles(page), c.bubbles);
    await finish();
  }
});

test("a flood of answer text holds the stream back while painting is behind, and 停止 lets it end at once", async () => {
  const { page, finish } = await openChat({ chat_send: { hang: true }, chat_cancel: { result: null } });
  await typeAndSend(page, "洪水");
  // The native side's part: hand-overs of 64 deltas of 1,000 characters,
  // the next one once the receiver is ready for more, as fast as it is.
  // What waits to be painted is what was handed over less what the bubble
  // shows.
  const flood = await page.evaluate(async () => {
    const ch = window.__channels.chat_send;
    const bubble = [...document.querySelectorAll(".msg.assistant")].at(-1);
    // Painted text is counted as it goes in (reading a long bubble's text
    // again and again would be the slow part of the test).
    let painted = 0;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) if (node.nodeType === Node.TEXT_NODE) painted += node.length;
      }
    }).observe(bubble, { childList: true, subtree: true });
    const backlog = () => delivered - painted;
    let delivered = 0;
    let expected = "";
    let piece = 0;
    const handOver = () => {
      for (let k = 0; k < 64; k++, piece++) {
        const text = `[${piece}] `.padEnd(1000, "answer text ");
        expected += text;
        ch.onmessage({ event: "delta", data: { text } });
        delivered += text.length;
      }
      return ch.ready();
    };
    const seen = { immediate: [], heldAt: [], letInAt: [], most: 0 };
    while (delivered < 448_000) {
      const wait = handOver();
      seen.most = Math.max(seen.most, backlog());
      if (!wait) {
        seen.immediate.push(backlog());
        await new Promise((r) => setTimeout(r, 0));
        continue;
      }
      seen.heldAt.push(backlog());
      await wait;
      seen.letInAt.push(backlog());
    }
    // Held again, then 停止: the hold ends before anything more is painted.
    let held;
    while (!(held = handOver()));
    document.querySelector(".composer button").click();
    let released = false;
    held.then(() => (released = true));
    await Promise.resolve();
    const releasedAtOnce = released;
    const stillToPaint = backlog();
    // The rest of the stream is taken without waiting.
    const afterStop = handOver();
    ch.onmessage({ event: "aborted", data: {} });
    window.__pending.chat_send.resolve(null);
    for (let i = 0; i < 3000 && painted < expected.length; i++) await new Promise((r) => setTimeout(r, 20));
    return { ...seen, releasedAtOnce, stillToPaint, afterStop: afterStop === undefined,
      same: bubble.textContent === expected, length: expected.length };
  });
  const BOUND = 256 * 1024;
  assert.ok(flood.heldAt.length > 0, "the flood outran painting");
  assert.ok(flood.heldAt.every((b) => b >= BOUND), `held only above the bound (${flood.heldAt.slice(0, 5)})`);
  assert.ok(flood.immediate.every((b) => b < BOUND), `taken at once below it (${flood.immediate.filter((b) => b >= BOUND)})`);
  assert.ok(flood.letInAt.every((b) => b < BOUND), `let in once under it (${flood.letInAt.filter((b) => b >= BOUND)})`);
  assert.ok(flood.most < BOUND + 64 * 1000, `at most the bound and one hand-over wait (${flood.most})`);
  assert.equal(flood.releasedAtOnce, true, "停止 ends the hold at once");
  assert.ok(flood.stillToPaint >= BOUND, `with the text over the bound still to paint (${flood.stillToPaint})`);
  assert.equal(flood.afterStop, true, "what follows 停止 is taken at once");
  assert.equal(flood.same, true, `every piece painted once, in order (${flood.length} characters)`);
  assert.equal(await page.locator(".composer button").textContent(), "发送");
  assert.deepEqual((await calls(page)).filter((c) => c.startsWith("chat_")), ["chat_send", "chat_cancel"]);
  await finish();
});

test("with the keyboard alone: a conversation opens, Escape stops an answer, the log waits for it", async () => {
  const { page, finish } = await openChat({
    list_conversations: { result: [{ id: 3, title: "旧" }] },
    get_conversation: { result: { id: 3, messages: [{ role: "user", content: "早先的问题" }] } },
    chat_send: { hang: true },
    chat_cancel: { result: null },
  });
  await page.focus(".conv");
  await page.keyboard.press("Enter");
  await settled(page);
  assert.deepEqual(await callArgs(page, "get_conversation"), [{ id: 3 }]);
  assert.equal(await page.getAttribute(".conv", "aria-current"), "true");

  await typeAndSend(page, "新问题");
  await page.evaluate(() => window.__send("chat_send", { event: "delta", data: { text: "一半" } }));
  await settled(page);
  assert.equal(await page.getAttribute(".msg.assistant", "aria-busy"), "true", "a streaming answer is not read yet");
  await page.keyboard.press("Escape");
  assert.equal((await calls(page)).filter((cmd) => cmd === "chat_cancel").length, 1);
  await page.evaluate(() => window.__send("chat_send", { event: "aborted", data: {} }));
  await page.evaluate(() => window.__pending.chat_send.resolve(null));
  await settled(page);
  assert.equal(await page.getAttribute(".msg.assistant", "aria-busy"), null, "the finished answer is read");
  await page.keyboard.press("Escape");
  assert.equal((await calls(page)).filter((cmd) => cmd === "chat_cancel").length, 1, "Escape with nothing streaming");
  await finish();
});
