// The framework's page-side object, defined at document start in the top
// frame of every page the main window loads: window.__CORVANE__ with invoke(),
// Channel and the drag strip.
(() => {
  if (window.__CORVANE__) return;

  const pending = new Map();
  let nextCall = 1;
  const channels = new Map();
  let nextChannel = 1;

  document.addEventListener("__corvane_reply", (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      call.reject(String(reply.value));
      return;
    }
    let value;
    try {
      value = JSON.parse(reply.value);
    } catch (_) {
      call.reject("命令调用格式无效");
      return;
    }
    call.resolve(value);
  });

  // Always rejects with a plain string, never an Error.
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let body;
      try {
        body = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (_) {
        reject("命令调用格式无效");
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent("__corvane_call", {
        detail: JSON.stringify({ id, body }),
      }));
    });
  }

  // Messages may arrive out of order; they are handed to onmessage strictly
  // by index, 0, 1, 2, ...
  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      this.next = 0;
      this.held = new Map();
      channels.set(this.id, this);
    }
    toJSON() {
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

  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze({ invoke, Channel, __deliver: deliver }),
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
