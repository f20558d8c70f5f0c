// The framework's page-side object, defined at document start in the top
// frame of every page the main window loads: window.__CORVANE__ with invoke(),
// call(), listen(), Channel and the drag strip.
(() => {
  if (window.__CORVANE__) return;

  const pending = new Map();
  let nextCall = 1;
  const channels = new Map();
  let nextChannel = 1;
  // The channels met while a call's arguments are serialised (see toJSON).
  let handedOver = null;

  document.addEventListener("__corvane_reply", (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      waiting.reject(rejection(waiting.coded, reply.code, reply.value));
      return;
    }
    let value;
    try {
      value = JSON.parse(reply.value);
    } catch (_) {
      waiting.reject(rejection(waiting.coded, "invalid_call", "命令调用格式无效"));
      return;
    }
    waiting.resolve(value);
  });

  // What a failed call rejects with: its text, or for a coded call a frozen
  // {code, text}, so that a page decides by the code and shows the text.
  function rejection(coded, code, text) {
    text = String(text);
    if (!coded) return text;
    return Object.freeze({ code: typeof code === "string" ? code : "failed", text });
  }

  // invoke() always rejects with a plain string, never an Error; call() is
  // the same call, rejecting with {code, text}.
  const invoke = (cmd, args) => send(cmd, args, false);
  const call = (cmd, args) => send(cmd, args, true);

  function send(cmd, args, coded) {
    let used = [];
    const answered = new Promise((resolve, reject) => {
      let body;
      handedOver = new Set();
      try {
        body = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
        used = [...handedOver];
      } catch (_) {
        reject(rejection(coded, "invalid_call", "命令调用格式无效"));
        return;
      } finally {
        handedOver = null;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject, coded });
      document.dispatchEvent(new CustomEvent("__corvane_call", {
        detail: JSON.stringify({ id, body }),
      }));
    });
    if (used.length === 0) return answered;
    // A channel lives as long as the calls it was handed to: the native side
    // hands every message of a command over before the command's answer, so
    // once the answer is here nothing more can come.
    for (const channel of used) {
      channel.calls += 1;
      channels.set(channel.id, channel);
    }
    const release = () => {
      for (const channel of used) {
        channel.calls -= 1;
        if (channel.calls === 0) channels.delete(channel.id);
      }
    };
    answered.then(release, release);
    return answered;
  }

  // Messages may arrive out of order; they are handed to onmessage strictly
  // by index, 0, 1, 2, ... A channel receives from its creation until the
  // last call it was handed to has been answered.
  //
  // A receiver that works through its messages later than they come (text
  // painted frame by frame) may set `ready` to a function that returns a
  // promise when it is behind: the native side then sends nothing more on
  // the channel until that promise settles, and holds the sender back
  // instead. Returning anything else, or leaving `ready` unset, takes the
  // next messages at once.
  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      this.ready = null;
      this.next = 0;
      this.held = new Map();
      this.calls = 0;
      channels.set(this.id, this);
    }
    toJSON() {
      if (handedOver) handedOver.add(this);
      return { __corvane_channel__: this.id };
    }
  }

  function deliver(id, index, message) {
    const channel = channels.get(id);
    if (!channel || index < channel.next) return;
    channel.held.set(index, message);
    while (channel.held.has(channel.next)) {
      const next = channel.held.get(channel.next);
      channel.held.delete(channel.next);
      channel.next += 1;
      try {
        channel.onmessage(next);
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The receivers' waits the native side is held on; settled when the page
  // goes, since a page put away never works its backlog off.
  const waits = new Set();

  // One hand-over from the native side: messages `first`, `first` + 1, ...
  // of channel `id`. The native side sends the channel's next hand-over when
  // the returned value settles (at once when it is no promise).
  function handOver(id, first, messages) {
    for (let k = 0; k < messages.length; k++) deliver(id, first + k, messages[k]);
    const channel = channels.get(id);
    if (!channel || typeof channel.ready !== "function") return undefined;
    let wait;
    try {
      wait = channel.ready();
    } catch (error) {
      console.error(error);
      return undefined;
    }
    if (!wait || typeof wait.then !== "function") return undefined;
    return new Promise((resolve) => {
      const done = () => {
        waits.delete(done);
        resolve();
      };
      waits.add(done);
      Promise.resolve(wait).then(done, (error) => {
        console.error(error);
        done();
      });
    });
  }

  // A page put away for later gets no messages any more (they go to the
  // page the window shows), so what it still holds for them goes now.
  window.addEventListener("pagehide", () => {
    channels.clear();
    for (const done of [...waits]) done();
  });

  // Listens to an event of the event bus: `handler` gets {event, id,
  // payload} for each. Resolves with a function that stops listening. The
  // channel stays with the listener, not with the call that made it.
  async function listen(event, handler) {
    const channel = new Channel();
    channel.onmessage = handler;
    channel.calls += 1;
    const drop = () => {
      channel.calls -= 1;
      if (channel.calls === 0) channels.delete(channel.id);
    };
    let id;
    try {
      ({ id } = await invoke("event.listen", { event, handler: channel }));
    } catch (error) {
      drop();
      throw error;
    }
    let listening = true;
    return () => {
      if (!listening) return Promise.resolve(null);
      listening = false;
      drop();
      return invoke("event.unlisten", { id });
    };
  }

  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze({ invoke, call, listen, Channel, __deliver: deliver, __handOver: handOver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // The drag strip: a primary press on an element marked as drag region moves
  // the window.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest("[data-corvane-drag-region]")) return;
    event.preventDefault();
    invoke("window.start_dragging", {}).catch(() => {});
  }, true);
})();
