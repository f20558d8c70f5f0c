#include "app/window/page_bridge.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/surface/page_trust.hpp"
#include "core/build_info.hpp"
#include "bridge_script_probe.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using testing_support::kShellPage;

TEST(PageBridge, OwnPageRule) {
  // The default build's public domain; the cases below are written for it.
  ASSERT_EQ(build::public_domain, "corvane.example");
  struct Case {
    const char* page;
    const char* server;
    bool own;
  };
  const Case cases[] = {
      // the configured server's exact origin, however its address is written
      {"http://127.0.0.1:5173/home", "http://127.0.0.1:5173", true},
      {"http://LOCALHOST/", "http://localhost:80/app", true},
      {"https://private.test/home", "https://private.test", true},
      {"https://private.test:443/home", "https://private.test/app/", true},
      {"https://private.test:8443/home", "https://private.test:8443/app", true},
      {"http://private.test/home", "http://private.test", true},
      {"https://corvane.example/home", "https://corvane.example", true},
      {"https://APP.Corvane.Example/", "https://app.corvane.example", true},
      // another local user's server: another port, host or scheme of loopback
      {"http://127.0.0.1:5174/home", "http://127.0.0.1:5173", false},
      {"http://localhost:5173/home", "http://127.0.0.1:5173", false},
      {"https://127.0.0.1:5173/x", "http://127.0.0.1:5173", false},
      {"http://127.0.0.1/x", "https://corvane.example", false},
      {"http://[::1]/", "https://corvane.example", false},
      // the public domain and its subdomains only as the server's own origin
      {"https://sub.corvane.example/", "http://127.0.0.1:5173", false},
      {"https://corvane.example/home", "https://private.test", false},
      {"https://sub.corvane.example/", "https://corvane.example", false},
      {"https://corvane.example/", "https://app.corvane.example", false},
      {"http://corvane.example/home", "https://corvane.example", false},
      // the configured server's host on another port or scheme, or a subdomain
      {"https://private.test:8443/home", "https://private.test", false},
      {"https://private.test/home", "https://private.test:8443/app", false},
      {"http://private.test/home", "https://private.test", false},
      {"https://www.private.test/home", "https://private.test", false},
      // look-alikes
      {"https://evilcorvane.example/", "https://corvane.example", false},
      {"https://corvane.example.evil.test/", "https://corvane.example", false},
      {"https://corvane.example./", "https://corvane.example", false},
      {"https://xn--corvane-.example/", "https://corvane.example", false},
      {"https://private.test.evil.test/", "https://private.test", false},
      {"https://private.test@evil.test/", "https://private.test", false},
      // no server, or one that does not parse
      {"https://private.test/home", "not a url", false},
      {"https://private.test/home", "", false},
      // our embedded pages
      {"corvane://localhost/index.html?shell=1", "https://private.test", true},
      {"corvane://localhost/index.html", "", true},
      {"corvane://localhost:9/index.html", "https://private.test", false},
      {"corvane://corvane.example/index.html", "https://private.test", false},
      {"other://localhost/index.html", "https://private.test", false},
      // everything else
      {"file:///etc/passwd", "https://private.test", false},
      {"about:blank", "https://private.test", false},
      {"data:text/html,hi", "https://private.test", false},
      {"blob:https://private.test/1234", "https://private.test", false},
      {"", "https://private.test", false},
      {"localhost", "https://private.test", false},
      {"https://other.test/", "https://private.test", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_page(c.page, c.server), c.own) << c.page << " with server " << c.server;
  }
}

TEST(PageBridge, ScriptJsonKeepsValuesInsideTheScript) {
  struct Case {
    Json value;
    const char* text;
  };
  const Case cases[] = {
      {Json("plain"), R"("plain")"},
      {Json("q\"uo\\te"), R"("q\"uo\\te")"},
      {Json("</script><!--&"), R"("\u003c/script\u003e\u003c!--\u0026")"},
      {Json("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
      {Json("line\nbreak\t"), R"("line\nbreak\t")"},
      {Json("令牌\u2027\u202a"), "\"令牌\u2027\u202a\""},  // neighbours stay as they are
      {Json{{"name", "<b>"}, {"n", 1}}, R"({"name":"\u003cb\u003e","n":1})"},
      {Json(nullptr), "null"},
  };
  for (const Case& c : cases) {
    auto text = script_json(c.value);
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(*text, c.text);
    // Still JSON for the same value.
    EXPECT_EQ(Json::parse(*text), c.value);
  }
  EXPECT_FALSE(script_json(Json(std::string("bad \xff utf-8"))).has_value());
}

using testing_support::bound;

std::string version_member(const std::string& script) {
  const std::string start = "version: ";
  const auto from = script.find(start);
  const auto end = script.find(",\n", from);
  return script.substr(from + start.size(), end - from - start.size());
}

TEST(PageBridge, FillsTheFourHoles) {
  BridgeSeed seed;
  seed.token = "tok\"</script>";
  seed.user = Json{{"username", "zhang"}, {"display_name", "张三"}};
  seed.theme = "system";
  seed.version = "1.2.3";
  const std::string script = bridge_script(seed);
  EXPECT_EQ(bound(script, "token"), R"("tok\"\u003c/script\u003e")");
  EXPECT_EQ(bound(script, "user"), R"({"username":"zhang","display_name":"张三"})");
  EXPECT_EQ(bound(script, "theme"), R"("system")");
  EXPECT_EQ(version_member(script), R"("1.2.3")");
  EXPECT_EQ(script.find("__CORVANE_TOKEN__"), std::string::npos);
  EXPECT_EQ(script.find("__CORVANE_USER__"), std::string::npos);
  EXPECT_EQ(script.find("__CORVANE_THEME__"), std::string::npos);
  EXPECT_EQ(script.find("__CORVANE_VERSION__"), std::string::npos);
  // The names the page relies on are left alone.
  EXPECT_NE(script.find("window.__CORVANE_DESKTOP__ = {"), std::string::npos);
  EXPECT_NE(script.find("window.__CORVANE_DESKTOP_KEYS__"), std::string::npos);
}

TEST(PageBridge, FillingFallsBackPerHole) {
  // A value that looks like a hole is filled as data, never as a hole.
  BridgeSeed seed;
  seed.token = "__CORVANE_USER__";
  seed.theme = "__CORVANE_VERSION__";
  std::string script = bridge_script(seed);
  EXPECT_EQ(bound(script, "token"), R"("__CORVANE_USER__")");
  EXPECT_EQ(bound(script, "user"), "null");
  EXPECT_EQ(bound(script, "theme"), R"("__CORVANE_VERSION__")");
  EXPECT_EQ(version_member(script), R"("")");

  // An empty token is no token; values the writer refuses fall back.
  seed.token = "";
  seed.user = Json(std::string("\xc3"));
  seed.theme = "\xff";
  seed.version = "\xfe";
  script = bridge_script(seed);
  EXPECT_EQ(bound(script, "token"), "null");
  EXPECT_EQ(bound(script, "user"), "null");
  EXPECT_EQ(bound(script, "theme"), R"("default")");
  EXPECT_EQ(version_member(script), R"("")");
}

// --- the commands, as a page on an admitted origin calls them -------------

TEST(BridgeCommands, SyncSessionStoresTheTrimmedTokenForTheCurrentServer) {
  HeadlessApp app;
  app.state().server_url.set("https://corvane.example");
  auto reply = app.call("desktop_sync_session",
                        {{"token", " \t\u3000tok-1\u00a0\n"}, {"user", {{"id", 1}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"ok":true,"has_token":true})");
  EXPECT_EQ(app.vault.tokens(), (std::map<std::string, std::string>{{"https://corvane.example", "tok-1"}}));

  // Without user, with a null user, and again for another server address.
  for (const Json& args : {Json{{"token", "tok-2"}}, Json{{"token", "tok-2"}, {"user", nullptr}}}) {
    reply = app.call("desktop_sync_session", args);
    ASSERT_TRUE(reply.ok) << reply.json;
  }
  app.state().server_url.set("https://private.test");
  ASSERT_TRUE(app.call("desktop_sync_session", {{"token", "tok-3"}}).ok);
  EXPECT_EQ(app.vault.tokens(), (std::map<std::string, std::string>{
                                    {"https://corvane.example", "tok-2"},
                                    {"https://private.test", "tok-3"}}));
}

TEST(BridgeCommands, SyncSessionRefusals) {
  struct Case {
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {Json{{"token", ""}}, "空令牌"},
      {Json{{"token", " \u3000\u2028\t "}}, "空令牌"},
      {Json::object(), "命令 desktop_sync_session 的参数 token 无效：缺少必填参数"},
      {Json{{"token", 42}}, "命令 desktop_sync_session 的参数 token 无效：应为字符串"},
      {Json{{"token", nullptr}}, "命令 desktop_sync_session 的参数 token 无效：应为字符串"},
  };
  HeadlessApp app;
  app.vault.save_token(app.state().server_url.get(), "kept").value();
  for (const Case& c : cases) {
    auto reply = app.call("desktop_sync_session", c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error) << c.args.dump();
  }
  EXPECT_EQ(app.vault.load_token(app.state().server_url.get()), "kept");

  // A failing store answers with its own text and keeps the old token.
  app.vault.fail_saves("无法写入系统钥匙串：Cannot create an item in a locked collection");
  auto reply = app.call("desktop_sync_session", {{"token", "new"}});
  EXPECT_EQ(reply.error(), "无法写入系统钥匙串：Cannot create an item in a locked collection");
  app.vault.fail_saves(std::nullopt);
  EXPECT_EQ(app.vault.load_token(app.state().server_url.get()), "kept");
}

// On the main thread nothing prompts: a locked keyring refuses, keeps the
// token it holds, and is asked to unlock on a worker for the next try.
TEST(BridgeCommands, ALockedKeyringRefusesWithoutPromptingAndIsAskedToUnlock) {
  HeadlessApp app;
  const std::string account = app.state().server_url.get();
  app.vault.save_token(account, "kept").value();
  app.vault.set_unavailable(true);  // the user dismisses the prompt
  const struct {
    const char* command;
    Json args;
    const char* starts;
  } cases[] = {
      {"desktop_sync_session", {{"token", "new"}}, "无法写入系统钥匙串：系统钥匙串已锁定。请在桌面弹出的提示中解锁钥匙串"},
      {"desktop_clear_session", Json::object(), "无法从系统钥匙串删除登录：系统钥匙串已锁定。"},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.command, c.args);
    ASSERT_FALSE(reply.ok) << c.command << ": " << reply.json;
    EXPECT_TRUE(reply.error().starts_with(c.starts)) << reply.error();
    EXPECT_NE(reply.error().find('\n'), std::string::npos) << "the store's words follow as detail";
    EXPECT_EQ(app.vault.tokens()[account], "kept") << c.command;
  }
  EXPECT_EQ(app.call("get_settings").value()["has_token"], false);

  auto asked = [&app](int times) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.vault.unlock_asks() < times && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return app.vault.unlock_asks() == times;
  };
  ASSERT_TRUE(asked(2)) << "each refusal asks the keyring to unlock, once";

  // This time the user unlocks when asked; the next try goes through.
  app.vault.set_unavailable(true, /*unlockable=*/true);
  EXPECT_FALSE(app.call("desktop_sync_session", {{"token", "new"}}).ok);
  ASSERT_TRUE(asked(3));
  ASSERT_TRUE(app.call("desktop_sync_session", {{"token", "new"}}).ok);
  EXPECT_EQ(app.vault.tokens()[account], "new");
}

TEST(BridgeCommands, ClearSessionRemovesOnlyTheCurrentServersToken) {
  HeadlessApp app;
  app.state().server_url.set("https://private.test");
  app.vault.save_token("https://private.test", "a").value();
  app.vault.save_token("https://corvane.example", "b").value();
  for (int i = 0; i < 2; ++i) {  // the second time there is nothing to remove
    auto reply = app.call("desktop_clear_session", {{"ignored", true}});
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"ok":true})");
  }
  EXPECT_EQ(app.vault.tokens(), (std::map<std::string, std::string>{{"https://corvane.example", "b"}}));
}

TEST(BridgeCommands, BridgeInfoReportsTheCurrentSettings) {
  HeadlessApp app;
  app.state().server_url.set("https://private.test:8443");
  app.state().shell_theme.set("dark");
  auto reply = app.call("get_desktop_bridge_info");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.value(), (Json{{"version", std::string(build::version)},
                                 {"overlay_title_bar", true},
                                 {"shell_theme", "dark"},
                                 {"server_url", "https://private.test:8443"}}));
  EXPECT_EQ(reply.value().dump(),
            R"({"version":")" + std::string(build::version) +
                R"(","overlay_title_bar":true,"shell_theme":"dark","server_url":"https://private.test:8443"})");
}

TEST(BridgeCommands, PublicOriginMayCallButPrivateDomainMayNot) {
  HeadlessApp app;
  app.state().server_url.set("https://corvane.example");
  EXPECT_TRUE(app.call("get_desktop_bridge_info", {}, "https://corvane.example/home").ok);
  // Another site of the public domain is not the server.
  EXPECT_EQ(app.call("get_desktop_bridge_info", {}, "https://app.corvane.example/").error(),
            "命令调用被拒绝：此页面无权调用 get_desktop_bridge_info");
  app.state().server_url.set("https://private.test");
  auto refused = app.call("desktop_sync_session", {{"token", "t"}}, "https://private.test/home");
  EXPECT_EQ(refused.error(), "命令调用被拒绝：此页面无权调用 desktop_sync_session");
  EXPECT_TRUE(app.vault.tokens().empty());
}

// --- the seeding task ------------------------------------------------------

// Waits until the platform has been asked to evaluate `count` scripts.
std::vector<platform::HeadlessPlatform::Script> wait_for_scripts(HeadlessApp& app, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.platform.scripts().size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return app.platform.scripts();
}

TEST(PageBridgeSeeding, EveryFinishedLoadOfAnOwnPageGetsTheScript) {
  HeadlessApp app;
  app.state().server_url.set("https://private.test");
  app.state().shell_theme.set("dark");
  app.platform.finish_load("https://private.test:443/home");
  auto scripts = wait_for_scripts(app, 1);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].label, "main");
  EXPECT_EQ(bound(scripts[0].script, "token"), "null");
  EXPECT_EQ(bound(scripts[0].script, "user"), "null");
  EXPECT_EQ(bound(scripts[0].script, "theme"), R"("dark")");
  EXPECT_EQ(version_member(scripts[0].script), "\"" + std::string(build::version) + "\"");

  // A second load of the same page gets it again.
  app.platform.finish_load("https://private.test/home");
  EXPECT_EQ(wait_for_scripts(app, 2).size(), 2u);
}

TEST(PageBridgeSeeding, NothingForForeignPagesOrWithoutTheMainWindow) {
  HeadlessApp app;
  app.state().server_url.set("https://private.test");
  app.vault.save_token("https://private.test", "tok").value();
  for (const char* page : {"https://other.test/", "http://private.test/", "about:blank",
                           "https://private.test.evil.test/", "https://private.test:8443/"}) {
    seed_page(app.context(), page);
  }
  EXPECT_TRUE(app.platform.scripts().empty());
  app.platform.close_window("main");
  seed_page(app.context(), "https://private.test/");
  EXPECT_TRUE(app.platform.scripts().empty());
}

TEST(PageBridgeSeeding, StoredTokenIsSeededEvenWhenTheUserCannotBeFetched) {
  HeadlessApp app;
  // Nothing listens on port 1: the current-user request fails at once.
  app.state().server_url.set("http://127.0.0.1:1");
  app.vault.save_token("http://127.0.0.1:1", "tok-1").value();
  // The seed lands only on the page it was made for: the window shows it.
  app.platform.load_url("main", "http://127.0.0.1:1/home").value();
  seed_page(app.context(), "http://127.0.0.1:1/home");
  app.platform.wait_for_scripts(1, std::chrono::seconds(10));
  auto scripts = app.platform.scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(bound(scripts[0].script, "token"), R"("tok-1")");
  EXPECT_EQ(bound(scripts[0].script, "user"), "null");
  // The failure leaves the stored token alone.
  EXPECT_EQ(app.vault.load_token("http://127.0.0.1:1"), "tok-1");

  // An unreadable store looks like no sign-in.
  app.vault.set_unavailable(true);
  app.platform.load_url("main", "corvane://localhost/index.html").value();
  seed_page(app.context(), "corvane://localhost/index.html");
  scripts = app.platform.scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(bound(scripts[1].script, "token"), "null");
}

// --- copies of the sign-in in pages' storage --------------------------------

// Nothing listens on port 1: the current-user request fails at once and the
// seed follows without a user.
constexpr char kDeadServer[] = "http://127.0.0.1:1";

// Loads `page` in the main window, seeds it and returns the scripts that
// load brought, in order (`count` of them).
std::vector<std::string> seed_load(HeadlessApp& app, const std::string& page, std::size_t count) {
  const std::size_t before = app.platform.scripts().size();
  app.platform.load_url("main", page).value();
  seed_page(app.context(), page);
  app.platform.wait_for_scripts(before + count, std::chrono::seconds(10));
  std::vector<std::string> added;
  for (const auto& script : app.platform.scripts()) added.push_back(script.script);
  added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(before));
  return added;
}

TEST(SessionCopies, OurEmbeddedPagesGetNoTokenAndDropAnOldCopy) {
  HeadlessApp app;
  app.state().server_url.set(kDeadServer);
  app.state().shell_theme.set("dark");
  app.vault.save_token(kDeadServer, "tok-1").value();
  const auto scripts = seed_load(app, kShellPage + "?shell=1", 1);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(bound(scripts[0], "token"), "null");
  EXPECT_EQ(bound(scripts[0], "user"), "null");
  EXPECT_EQ(bound(scripts[0], "forget"), "true");
  EXPECT_EQ(bound(scripts[0], "theme"), R"("dark")");  // the rest of the seeding stays
  // The server's pages still get it, and keep what they hold.
  const auto web = seed_load(app, std::string(kDeadServer) + "/home", 1);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(bound(web[0], "token"), R"("tok-1")");
  EXPECT_EQ(bound(web[0], "forget"), "false");
}

TEST(SessionCopies, EveryCopyGoesWhenTheSignInIsGivenUp) {
  // The server's origin is the one origin given the token, so it is the
  // one that may hold a copy; another path of it is the same storage.
  const std::string web_page = std::string(kDeadServer) + "/home";
  const std::string other_page = std::string(kDeadServer) + "/cases";
  struct Way {
    const char* command;
    std::string caller;  // the page shown while it is called
    bool caller_holds_copy;
  };
  const Way ways[] = {
      {"desktop_clear_session", web_page, true},  // signing out in the web application
      {"logout", kShellPage + "?shell=1&mode=classic", false},  // in the classic chat
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.command);
    HeadlessApp app;
    app.state().server_url.set(kDeadServer);
    app.vault.save_token(kDeadServer, "tok-1").value();
    ASSERT_EQ(bound(seed_load(app, other_page, 1).at(0), "token"), R"("tok-1")");
    ASSERT_EQ(bound(seed_load(app, web_page, 1).at(0), "token"), R"("tok-1")");
    // Another local server's page is given nothing to copy.
    const std::size_t seeded = app.platform.scripts().size();
    seed_page(app.context(), "http://localhost:5173/cases");
    EXPECT_EQ(app.platform.scripts().size(), seeded);

    if (!way.caller_holds_copy) seed_load(app, way.caller, 1);
    const std::size_t before = app.platform.scripts().size();
    auto reply = app.call(way.command, {}, way.caller);
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_TRUE(app.vault.tokens().empty());
    // The page shown now drops its copy at once, when it holds one.
    const auto at_once = app.platform.scripts();
    ASSERT_EQ(at_once.size(), before + (way.caller_holds_copy ? 1 : 0));
    if (way.caller_holds_copy) {
      EXPECT_EQ(bound(at_once.back().script, "forget"), "true");
      EXPECT_EQ(bound(at_once.back().script, "token"), "null");
    }

    // Each page of the origin drops its copy on its next load, and again on
    // each later one while it holds no live sign-in.
    for (int load = 0; load < 2; ++load) {
      for (const std::string& page : {other_page, web_page}) {
        const auto scripts = seed_load(app, page, 2);
        ASSERT_EQ(scripts.size(), 2u) << page;
        EXPECT_EQ(bound(scripts[0], "forget"), "true") << page;
        EXPECT_EQ(bound(scripts[1], "token"), "null") << page;
      }
    }

    // Signing in again in the web application: the origin holds the live
    // token and keeps it on every page.
    app.platform.load_url("main", web_page).value();
    ASSERT_TRUE(app.call("desktop_sync_session", {{"token", "tok-2"}}, web_page).ok);
    for (const std::string& page : {web_page, other_page}) {
      const auto scripts = seed_load(app, page, 1);
      ASSERT_EQ(scripts.size(), 1u) << page;
      EXPECT_EQ(bound(scripts[0], "forget"), "false") << page;
      EXPECT_EQ(bound(scripts[0], "token"), R"("tok-2")") << page;
    }
  }
}

TEST(SessionCopies, AnotherServersCopiesStay) {
  HeadlessApp app;
  app.state().server_url.set(kDeadServer);
  app.vault.save_token(kDeadServer, "tok-1").value();
  const std::string page = std::string(kDeadServer) + "/home";
  seed_load(app, page, 1);
  // The sign-in of another server address is given up: this copy is not its.
  app.state().server_url.set("http://localhost:2");
  app.platform.load_url("main", "http://localhost:2/home").value();
  ASSERT_TRUE(app.call("desktop_clear_session", {}, "http://localhost:2/home").ok);
  app.state().server_url.set(kDeadServer);
  const auto scripts = seed_load(app, page, 1);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(bound(scripts[0], "forget"), "false");
  EXPECT_EQ(bound(scripts[0], "token"), R"("tok-1")");
}

}  // namespace
}  // namespace corvane
