// Runs in the backend's isolated script world, top frame only. It alone can
// reach the native message handler; the page asks it through DOM events whose
// detail is JSON text (objects do not cross between script worlds).
(() => {
  const handler = window.webkit.messageHandlers.corvane;
  const answer = (id, ok, value) => {
    document.dispatchEvent(new CustomEvent("__corvane_reply", {
      detail: JSON.stringify({ id, ok, value }),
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
    // document's own address, which page scripts cannot change here.
    handler.postMessage(location.href + "\n" + request.body).then(
      (json) => answer(id, true, json),
      (error) => answer(id, false, error && typeof error.message === "string" ? error.message : String(error)),
    );
  });
})();
