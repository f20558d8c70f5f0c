// The framework's page-side object (app/platform/gtk/page_api.js) in a real
// browser, with a stand-in for the native side that answers calls as the
// bridge world does: a channel handed to a call gets its messages, and is
// let go once the call has been answered, resolved or rejected.
//   node --test tests/page/

"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launchChromium } = require("../support/chromium");

const PAGE_API = path.join(__dirname, "..", "..", "app", "platform", "gtk", "page_api.js");

// The native side as the page sees it: each call's channels get `messages`
// (delivered in the order given, as [index, message]) and then the answer.
const NATIVE = `
window.__native = { messages: [], ok: true, code: undefined, hold: false, held: [], result: "done", calls: [] };
document.addEventListener("__corvane_call", (event) => {
  const { id, body } = JSON.parse(event.detail);
  const args = JSON.parse(body).args;
  window.__native.calls.push(JSON.parse(body));
  const answer = () => {
    for (const value of Object.values(args)) {
      if (value && value.__corvane_channel__) {
        for (const [index, message] of window.__native.messages) {
          window.__CORVANE__.__deliver(value.__corvane_channel__, index, message);
        }
      }
    }
    const ok = window.__native.ok;
    document.dispatchEvent(new CustomEvent("__corvane_reply", {
      detail: JSON.stringify({ id, ok, value: ok ? JSON.stringify(window.__native.result) : "失败", code: window.__native.code }),
    }));
  };
  if (window.__native.hold) window.__native.held.push(answer); else setTimeout(answer, 0);
});
`;

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

async function openPage() {
  const page = await browser.newPage();
  await page.addInitScript({ path: PAGE_API });
  await page.addInitScript(NATIVE);
  await page.route("http://page-api.test/", (route) =>
    route.fulfill({ contentType: "text/html", body: "<!doctype html><title>page api</title>" }));
  await page.goto("http://page-api.test/");
  return page;
}

test("a channel gets every message of its call in order, and none after the answer", async () => {
  const page = await openPage();
  for (const ok of [true, false]) {
    const seen = await page.evaluate(async (ok) => {
      Object.assign(window.__native, { ok, messages: [[1, "b"], [0, "a"], [2, "c"]] });
      const got = [];
      const ch = new window.__CORVANE__.Channel();
      ch.onmessage = (m) => got.push(m);
      const outcome = await window.__CORVANE__.invoke("stream", { onEvent: ch }).then(
        (value) => `resolved ${value}`, (failure) => `rejected ${failure}`);
      // A late message for the channel of a finished call finds no one.
      window.__CORVANE__.__deliver(ch.id, 3, "late");
      return { outcome, got };
    }, ok);
    assert.deepEqual(seen.got, ["a", "b", "c"]);
    assert.equal(seen.outcome, ok ? "resolved done" : "rejected 失败");
  }
  await page.close();
});

test("a channel handed to two running calls stays until both are answered", async () => {
  const page = await openPage();
  const seen = await page.evaluate(async () => {
    const native = window.__native;
    Object.assign(native, { hold: true, messages: [] });
    const got = [];
    const ch = new window.__CORVANE__.Channel();
    ch.onmessage = (m) => got.push(m);
    const first = window.__CORVANE__.invoke("a", { onEvent: ch });
    const second = window.__CORVANE__.invoke("b", { onEvent: ch });
    native.held.shift()();
    await first;
    window.__CORVANE__.__deliver(ch.id, 0, "after the first answer");
    native.held.shift()();
    await second;
    window.__CORVANE__.__deliver(ch.id, 1, "after the second answer");
    // Handed to a new call, the same channel receives again.
    native.hold = false;
    native.messages = [[1, "third call"]];
    await window.__CORVANE__.invoke("c", { onEvent: ch });
    return got;
  });
  assert.deepEqual(seen, ["after the first answer", "third call"]);
  await page.close();
});

test("a call whose arguments cannot be sent holds no channel; direct delivery still works", async () => {
  const page = await openPage();
  const seen = await page.evaluate(async () => {
    const got = [];
    const ch = new window.__CORVANE__.Channel();
    ch.onmessage = (m) => got.push(m);
    const cyclic = { onEvent: ch };
    cyclic.self = cyclic;
    const failure = await window.__CORVANE__.invoke("x", cyclic).catch((text) => text);
    window.__CORVANE__.__deliver(ch.id, 0, "still open");
    // A channel serialised outside a call is not taken for one.
    JSON.stringify({ ch });
    window.__CORVANE__.__deliver(ch.id, 1, "still open after stringify");
    return { failure, got };
  });
  assert.equal(seen.failure, "命令调用格式无效");
  assert.deepEqual(seen.got, ["still open", "still open after stringify"]);
  await page.close();
});

test("invoke rejects with the failure's text alone, call with its code beside it", async () => {
  const page = await openPage();
  const seen = await page.evaluate(async () => {
    const api = window.__CORVANE__;
    const outcome = (promise) => promise.then(
      (value) => ({ resolved: value }),
      (failure) => ({ type: typeof failure, frozen: Object.isFrozen(failure), failure }));
    const seen = {};
    window.__native.ok = false;
    for (const code of ["unauthorized", undefined]) {
      window.__native.code = code;
      seen[String(code)] = { invoke: await outcome(api.invoke("x", {})), call: await outcome(api.call("x", {})) };
    }
    const cyclic = {};
    cyclic.self = cyclic;
    seen.unsendable = { invoke: await outcome(api.invoke("x", cyclic)), call: await outcome(api.call("x", cyclic)) };
    window.__native.ok = true;
    seen.resolved = await outcome(api.call("x"));
    return seen;
  });
  const text = (failure) => ({ type: "string", frozen: true, failure });
  const coded = (code, failure) => ({ type: "object", frozen: true, failure: { code, text: failure } });
  assert.deepEqual(seen, {
    unauthorized: { invoke: text("失败"), call: coded("unauthorized", "失败") },
    // A reply without a code is an ordinary failure.
    undefined: { invoke: text("失败"), call: coded("failed", "失败") },
    unsendable: { invoke: text("命令调用格式无效"), call: coded("invalid_call", "命令调用格式无效") },
    resolved: { resolved: "done" },
  });
  await page.close();
});

test("the page going away lets go of its channels", async () => {
  const page = await openPage();
  const seen = await page.evaluate(() => {
    const got = [];
    const ch = new window.__CORVANE__.Channel();
    ch.onmessage = (m) => got.push(m);
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: true }));
    window.__CORVANE__.__deliver(ch.id, 0, "to a hidden page");
    return got;
  });
  assert.deepEqual(seen, []);
  await page.close();
});

test("a listener's channel outlives the call that made it, until it stops", async () => {
  const page = await openPage();
  const seen = await page.evaluate(async () => {
    const { listen, __deliver } = window.__CORVANE__;
    window.__native.result = { id: 9 };
    const got = [];
    const stop = await listen("window.focus", (m) => got.push(m.payload));
    const channel = window.__native.calls[0].args.handler.__corvane_channel__;
    __deliver(channel, 0, { event: "window.focus", id: 9, payload: "first" });
    __deliver(channel, 1, { event: "window.focus", id: 9, payload: "second" });
    window.__native.result = null;
    await stop();
    await stop();
    __deliver(channel, 2, { event: "window.focus", id: 9, payload: "after" });
    // A refused listen keeps no channel either.
    window.__native.ok = false;
    const refused = await listen("x", () => got.push("refused")).then(() => "listening", (text) => text);
    __deliver(window.__native.calls.at(-1).args.handler.__corvane_channel__, 0, { payload: "late" });
    return { got, refused, calls: window.__native.calls.map((c) => [c.cmd, c.args.event ?? c.args.id]) };
  });
  assert.deepEqual(seen.got, ["first", "second"]);
  assert.equal(seen.refused, "失败");
  assert.deepEqual(seen.calls, [["event.listen", "window.focus"], ["event.unlisten", 9], ["event.listen", "x"]]);
  await page.close();
});

test("a hand-over is taken when its receiver is ready for more", async () => {
  const page = await openPage();
  // `ready`: the receiver's function, as a source text run in the page;
  // `settle`: what the page does next, while the test watches whether the
  // hand-over's promise has settled.
  const cases = [
    { name: "no ready", ready: null, promise: false },
    { name: "ready with nothing to wait for", ready: "() => undefined", promise: false },
    { name: "ready not a function", ready: "42", promise: false },
    { name: "ready that throws", ready: "() => { throw new Error('boom'); }", promise: false, errors: 1 },
    { name: "ready that waits", ready: "() => window.__room.promise", promise: true, settle: "resolve" },
    { name: "ready whose wait fails", ready: "() => window.__room.promise", promise: true, settle: "reject", errors: 1 },
    { name: "the page goes while waiting", ready: "() => window.__room.promise", promise: true, settle: "pagehide" },
  ];
  for (const c of cases) {
    const seen = await page.evaluate(async (c) => {
      const errors = [];
      const consoleError = console.error;
      console.error = (error) => errors.push(String(error));
      let resolve, reject;
      window.__room = { promise: new Promise((res, rej) => ((resolve = res), (reject = rej))) };
      const got = [];
      const ch = new window.__CORVANE__.Channel();
      ch.onmessage = (m) => got.push(m);
      ch.ready = c.ready === null ? null : (0, eval)(`(${c.ready})`);
      const handed = window.__CORVANE__.__handOver(ch.id, 0, ["a", "b"]);
      const settled = { value: false };
      const isPromise = !!handed && typeof handed.then === "function";
      if (isPromise) handed.then(() => (settled.value = true));
      await new Promise((r) => setTimeout(r, 20));
      const early = settled.value;
      if (c.settle === "resolve") resolve("a value the native side never sees");
      if (c.settle === "reject") reject(new Error("no room"));
      if (c.settle === "pagehide") window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: true }));
      if (isPromise) await handed;
      console.error = consoleError;
      return { got, isPromise, early, value: isPromise ? await handed : handed, errors: errors.length };
    }, c);
    assert.deepEqual(seen.got, ["a", "b"], c.name);
    assert.equal(seen.isPromise, c.promise, c.name);
    assert.equal(seen.early, false, `${c.name}: not taken before the receiver is ready`);
    assert.equal(seen.value, undefined, c.name);
    assert.equal(seen.errors, c.errors ?? 0, c.name);
  }
  // A hand-over for a channel the page no longer has is taken at once.
  assert.equal(await page.evaluate(() => window.__CORVANE__.__handOver(999, 0, ["x"])), undefined);
  await page.close();
});
