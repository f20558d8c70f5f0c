// Runs in the backend's isolated script world, top frame only. It alone can
// reach the native message handler; the page asks it through DOM events whose
// detail is JSON text (objects do not cross between script worlds).
(() => {
  const handler = window.webkit.messageHandlers.corvane;
  // ok: `value` is the result's JSON text. Not ok: `value` is the failure's
  // text and `code` says what kind of failure it is.
  const answer = (id, ok, value, code) => {
    document.dispatchEvent(new CustomEvent("__corvane_reply", {
      detail: JSON.stringify({ id, ok, value, code }),
    }));
  };
  document.addEventListener("__corvane_call", (event) => {
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    if (typeof request !== "object" || request === null || typeof request.body !== "string") return;
    const id = request.id;
    // The native side checks the caller by the window's address and by this
    // document's own address, which page scripts cannot change here. It
    // answers a result as its JSON text and a failure as {code, text}; a
    // rejection is WebKit's own (the message reached no handler).
    handler.postMessage(location.href + "\n" + request.body).then(
      (reply) => typeof reply === "string"
        ? answer(id, true, reply)
        : answer(id, false, String(reply?.text), String(reply?.code)),
      (error) => answer(id, false, error && typeof error.message === "string" ? error.message : String(error), "failed"),
    );
  });
})();
