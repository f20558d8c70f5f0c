// The shell page (ui/) in Debian's chromium for the page tests: a local static
// server that sends the program's content-security policy, and a scripted
// double of window.__CORVANE__ that records the commands the page calls and
// answers them from a table, channels included. One browser page serves every
// case of a test file (creating pages is the slow part); each case navigates
// it afresh.
"use strict";

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { launchChromium } = require("./chromium");

const UI_DIR = path.join(__dirname, "..", "..", "ui");

// The policy the program sends with its embedded pages: inline scripts and
// styles are admitted by hash only (a hash makes 'unsafe-inline' ignored).
function contentSecurityPolicy(html) {
  const hashes = (tag) => {
    let sources = "";
    const re = new RegExp(`<${tag}([^>]*)>([\\s\\S]*?)</${tag}`, "g");
    for (const [, attributes, body] of html.matchAll(re)) {
      if (/\ssrc\s*=/.test(attributes)) continue;
      sources += ` 'sha256-${crypto.createHash("sha256").update(body, "utf8").digest("base64")}'`;
    }
    return sources;
  };
  return (
    `default-src 'self'; script-src 'self'${hashes("script")}; ` +
    `style-src 'self' 'unsafe-inline'${hashes("style")}; img-src 'self' data:; connect-src 'none'; ` +
    `base-uri 'none'; form-action 'self'; frame-ancestors 'none'; object-src 'none'`
  );
}

const MIME = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

function serveUi() {
  const csp = contentSecurityPolicy(fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8"));
  return http.createServer((req, res) => {
    if (req.url === "/favicon.ico") {
      res.writeHead(204).end(); // the browser's own request, not the page's
      return;
    }
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    const file = path.join(UI_DIR, name);
    if (!file.startsWith(UI_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": MIME[path.extname(file)] || "application/octet-stream",
      "Content-Security-Policy": csp,
      "Cache-Control": "no-store",
    });
    res.end(fs.readFileSync(file));
  });
}

const SETTINGS = {
  server_url: "https://corvane.example",
  default_server_url: "https://corvane.example",
  cleartext: false,
  deploy_mode: "saas",
  has_token: false,
  auto_update: false,
  update_reason: "未配置更新公钥",
  update_endpoint: null,
  update_default_url: "https://updates.corvane.example/desktop/latest.json",
  update_override_url: null,
  update_user_enabled: null,
  update_has_pubkey: false,
  version: "1.1.0",
  startup_mode: "web",
  web_entry_path: "/home",
  web_app_url: "https://corvane.example/home",
  shell_theme: "system",
  overlay_title_bar: true,
  update_channel: "stable",
  run_in_background: false,
  launch_at_login: false,
  locked: [],
};

const settings = (changes = {}) => ({ ...SETTINGS, ...changes });

// Runs in the page before its own scripts; its configuration travels in the
// address's fragment, which the page itself never reads. `table` maps a
// command to its answer: {result}, {error} (the failure's text, with `code`,
// "failed" when absent; an error that is no text is rejected as it is) or
// {hang: true} (settled later through window.__pending[cmd].resolve /
// .reject(text, code)); {events: [...]} with a result or an error first
// sends those messages on the call's channel, one task each. An array gives one answer per call, the last one repeating.
// A page-made channel serialises like the framework's; the latest channel
// passed to a command is window.__channels[cmd], and window.__send(cmd,
// message) delivers a message on it.
function installDouble() {
  if (location.protocol !== "http:") return;
  const { table, storedTheme, storageFails } = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  window.__calls = [];
  window.__violations = [];
  window.__pending = {};
  window.__channels = {};
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__violations.push(`${e.violatedDirective}: ${e.blockedURI}`));
  if (storageFails) {
    Object.defineProperty(window, "localStorage", {
      get() {
        throw new DOMException("storage disabled", "SecurityError");
      },
    });
  } else if (storedTheme !== undefined) {
    localStorage.setItem("corvane-shell-theme", storedTheme);
  } else {
    localStorage.clear();
  }
  let nextChannel = 1;
  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
    }
    toJSON() {
      return { __corvane_channel__: this.id };
    }
  }
  window.__send = (cmd, message) => window.__channels[cmd].onmessage(message);
  // A long answer is painted over several frames: waits (10 s at most) until
  // the last answer shows `length` code units.
  window.__answerPainted = async (length) => {
    for (let i = 0; i < 500; i++) {
      if ([...document.querySelectorAll(".msg.assistant")].at(-1).textContent.length >= length) return;
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  window.__CORVANE__ = {
    Channel,
    // The framework's coded call: a failure rejects with {code, text}.
    call(cmd, args) {
      window.__calls.push({ cmd, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
      const channel = Object.values(args || {}).find((value) => value instanceof Channel);
      if (channel) window.__channels[cmd] = channel;
      // A text fails as the framework's {code, text}; anything else is
      // rejected as it is (the page copes with a rejection of any shape).
      const failure = (error, code = "failed") => (typeof error === "string" ? Object.freeze({ code, text: error }) : error);
      let answer = table[cmd];
      if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
      if (!answer) return Promise.reject(failure("未知命令：" + cmd, "unknown_command"));
      if (answer.hang) {
        return new Promise((resolve, reject) => {
          window.__pending[cmd] = { resolve, reject: (text, code) => reject(failure(text, code)) };
        });
      }
      const settle = () =>
        "error" in answer ? Promise.reject(failure(answer.error, answer.code)) : Promise.resolve(answer.result);
      if (!answer.events) return settle();
      return (async () => {
        for (const message of answer.events) {
          await nextTask();
          channel.onmessage(JSON.parse(JSON.stringify(message)));
        }
        await nextTask();
        return settle();
      })();
    },
  };
}

// Starts the server and the browser for the calling test file and stops them
// after it. Returns the helpers the cases use.
function shellPage() {
  let server;
  let origin;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    server = serveUi();
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await launchChromium();
    page = await (await browser.newContext()).newPage();
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    page.on("console", (m) => m.type() === "error" && pageErrors.push(m.text()));
    await page.addInitScript(installDouble);
  });

  after(async () => {
    await browser?.close();
    server?.close();
  });

  // Opens the shell page with a scripted native side. Returns the page and a
  // check to run at the end (no policy violation, no uncaught error).
  async function openShell({ query = "", table, storedTheme, storageFails, colorScheme = "light", wait = true }) {
    pageErrors.length = 0;
    await page.goto("about:blank");
    await page.emulateMedia({ colorScheme });
    const config = encodeURIComponent(JSON.stringify({ table, storedTheme, storageFails }));
    await page.goto(`${origin}/index.html${query}#${config}`);
    if (wait) await settled(page);
    const finish = async () => {
      assert.deepEqual(await page.evaluate(() => window.__violations), [], "content-security policy");
      assert.deepEqual(pageErrors, [], "page errors");
    };
    return { page, finish };
  }

  return { openShell };
}

// Lets pending promise chains, channel messages and renders run out.
async function settled(page) {
  await page.waitForFunction(() => !document.getElementById("boot-splash"));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
}

const calls = (page) => page.evaluate(() => window.__calls.map((c) => c.cmd));
const callArgs = (page, cmd) => page.evaluate((cmd) => window.__calls.filter((c) => c.cmd === cmd).map((c) => c.args), cmd);
const view = (page) => page.evaluate(() => document.getElementById("app").firstElementChild?.className ?? null);
const errorLine = (page) => page.evaluate(() => document.querySelector("#app .err")?.textContent ?? null);
const texts = (page, selector) =>
  page.evaluate((s) => [...document.querySelectorAll(s)].map((n) => n.textContent), selector);

const pressButton = (page, name) => page.getByRole("button", { name, exact: true }).click();

module.exports = { shellPage, settings, settled, calls, callArgs, view, errorLine, texts, pressButton };
