// Evaluated in every own page of the main window after it finished loading
// (token, user, theme, version and the forget flag are filled in natively as
// JSON texts). It makes the hosted web application desktop-aware: it seeds
// the stored sign-in and the theme into local storage without ever
// overwriting what the page already keeps, defines the desktop bridge object
// and installs the desktop shortcuts once per document. A page whose copy of
// the sign-in was given up, or that needs none, drops it first.
(function () {
  "use strict";
  try {
    var token = __CORVANE_TOKEN__;
    var user = __CORVANE_USER__;
    var forget = __CORVANE_FORGET__;
    var storage = window.localStorage;

    if (forget) {
      storage.removeItem("qm_token");
      storage.removeItem("qm_user");
    }

    // The page's own sign-in wins: seed only into an empty slot.
    if (token && !storage.getItem("qm_token")) {
      storage.setItem("qm_token", token);
      if (user) storage.setItem("qm_user", JSON.stringify(user));
    }
    // A user record belongs only next to the token it was fetched with.
    if (user && token && storage.getItem("qm_token") === token && !storage.getItem("qm_user")) {
      storage.setItem("qm_user", JSON.stringify(user));
    }

    var theme = __CORVANE_THEME__;
    try {
      var seededTheme = null;
      if (theme === "dark" || theme === "default") {
        seededTheme = theme;
      } else if (theme === "system") {
        var dark = typeof window.matchMedia === "function" &&
            window.matchMedia("(prefers-color-scheme: dark)").matches;
        seededTheme = dark ? "dark" : "default";
      }
      if (seededTheme !== null && !storage.getItem("tessel-theme")) {
        storage.setItem("tessel-theme", seededTheme);
      }
    } catch (ignored) {
      // A theme the page cannot take must not cost it the bridge.
    }

    // Pages of origins the native side refuses still get a caller: their
    // calls reject there, which is the page's signal that it is not trusted.
    var call = null;
    try {
      var framework = window.__CORVANE__;
      if (framework && typeof framework.invoke === "function") {
        call = function (cmd, args) {
          return framework.invoke(cmd, args === undefined || args === null ? {} : args);
        };
      }
    } catch (ignored) {
      call = null;
    }

    var noBridge = function () {
      return Promise.reject(new Error("no bridge"));
    };
    var platformText = String(navigator.platform || "").toLowerCase();

    window.__CORVANE_DESKTOP__ = {
      version: __CORVANE_VERSION__,
      bridge: true,
      overlayTitleBar: true,
      platform: platformText.indexOf("mac") !== -1 ? "macos" : "windows",
      invoke: call,
      syncSession: function (token, user) {
        return call ? call("desktop_sync_session", { token: token, user: user }) : Promise.resolve(null);
      },
      clearSession: function () {
        return call ? call("desktop_clear_session") : Promise.resolve(null);
      },
      checkUpdate: function () {
        return call ? call("check_update") : noBridge();
      },
      openShell: function () {
        return call ? call("open_shell") : noBridge();
      },
      navigatePath: function (path) {
        return call ? call("navigate_web_path", { path: path }) : noBridge();
      }
    };

    var root = document.documentElement;
    root.setAttribute("data-corvane-desktop", "1");
    root.setAttribute("data-overlay-titlebar", "1");

    // The listener outlives this run: it keeps the caller it was installed
    // with, and a later run in the same document must not add a second one.
    if (!window.__CORVANE_DESKTOP_KEYS__) {
      window.__CORVANE_DESKTOP_KEYS__ = true;
      var emit = function (name) {
        window.dispatchEvent(new CustomEvent(name));
      };
      window.addEventListener("keydown", function (event) {
        var modifier = !!(event.metaKey || event.ctrlKey);
        var key = event.key ? String(event.key).toLowerCase() : "";
        if (modifier && key === "n") {
          event.preventDefault();
          if (call) call("navigate_web_path", { path: "/workspace" });
          else emit("corvane:desktop-new-chat");
        } else if (modifier && key === ",") {
          event.preventDefault();
          if (call) call("navigate_web_path", { path: "/profile" });
          else emit("corvane:desktop-settings");
        } else if (modifier && key === "k") {
          emit("corvane:desktop-command-palette");
        } else if (key === "escape") {
          emit("corvane:stop-generation");
        }
      }, true);
    }
  } catch (e) {
    console.warn("[Corvane desktop bridge]", e);
  }
})();
