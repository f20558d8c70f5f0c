#include "app/window/window_switching.hpp"

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/state/server_address.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;

struct Expect {
  // Exactly one of the two: the address loaded, or the rejection text.
  std::string loaded;
  std::string error;
};

// Runs one command with the server address (and entry path) set as given
// and checks what was loaded or why not. A failure never changes the page.
void check(const std::string& command, const nlohmann::ordered_json& args,
           const std::string& server_url, const std::string& entry_path, const Expect& expect) {
  SCOPED_TRACE(command + " " + args.dump() + " server=" + server_url + " entry=" + entry_path);
  HeadlessApp app;
  app.state().server_url.set(server_url);
  app.state().web_entry_path.set(entry_path);
  const std::string before = app.platform.current_url("main");
  auto reply = app.call(command, args);
  if (expect.error.empty()) {
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, "null");
    ASSERT_EQ(app.platform.navigations().size(), 1u);
    EXPECT_EQ(app.platform.navigations()[0].label, "main");
    EXPECT_EQ(app.platform.current_url("main"), expect.loaded);
  } else {
    EXPECT_EQ(reply.error(), expect.error);
    EXPECT_TRUE(app.platform.navigations().empty());
    EXPECT_EQ(app.platform.current_url("main"), before);
  }
}

TEST(WindowSwitching, OpenWebAppResolvesTheEntryPathUnderTheFullServerAddress) {
  struct Case {
    const char* server;
    const char* entry;
    Expect expect;
  };
  const Case cases[] = {
      {"https://corvane.example", "/home", {"https://corvane.example/home", ""}},
      {"https://corvane.example", "workspace", {"https://corvane.example/workspace", ""}},
      {"https://corvane.example///", "/home", {"https://corvane.example/home", ""}},
      {"https://corvane.example", "", {"https://corvane.example/", ""}},
      {"https://corvane.example/app/", "/home", {"https://corvane.example/app/home", ""}},
      {"https://corvane.example:443", "/home", {"https://corvane.example/home", ""}},
      {"http://127.0.0.1:8080", "/a?b=1#c", {"http://127.0.0.1:8080/a?b=1#c", ""}},
      {"not a url", "/home", {"", "网页地址无效：relative URL without a base"}},
      {"https://", "", {"", "网页地址无效：empty host"}},
      {"ftp://files.test", "/home", {"", "网页地址仅支持 http/https"}},
  };
  for (const Case& c : cases) check("open_web_app", {}, c.server, c.entry, c.expect);
}

TEST(WindowSwitching, NavigateWebPathStaysOnTheServerOrigin) {
  struct Case {
    const char* server;
    const char* path;
    Expect expect;
  };
  const Case cases[] = {
      {"https://corvane.example/app", "/profile", {"https://corvane.example/profile", ""}},
      {"https://corvane.example/", "profile", {"https://corvane.example/profile", ""}},
      {"https://corvane.example", "", {"https://corvane.example/", ""}},
      {"https://corvane.example:443/app", "/p", {"https://corvane.example/p", ""}},
      {"https://corvane.example:8443/app", "/p", {"https://corvane.example:8443/p", ""}},
      {"http://localhost:1420", "/p", {"http://localhost:1420/p", ""}},
      // Another host's address becomes a path on the configured server.
      {"https://corvane.example", "https://evil.test/x",
       {"https://corvane.example/https://evil.test/x", ""}},
      {"https://corvane.example", "//evil.test/x", {"https://corvane.example//evil.test/x", ""}},
      {"https://corvane.example", "@evil.test", {"https://corvane.example/@evil.test", ""}},
      // Query and fragment are kept; the parser only escapes what it must.
      {"https://corvane.example", "/search?q=a b#part 2",
       {"https://corvane.example/search?q=a%20b#part%202", ""}},
      {"not a url", "/p", {"", "地址无效：relative URL without a base"}},
      {"ftp://files.test", "/p", {"", "仅支持 http/https"}},
      {"file:///srv", "/p", {"", "仅支持 http/https"}},
  };
  for (const Case& c : cases) check("navigate_web_path", {{"path", c.path}}, c.server, "/home", c.expect);
}

TEST(WindowSwitching, NavigateWebPathNeedsATextPath) {
  HeadlessApp app;
  EXPECT_EQ(app.call("navigate_web_path").error(), "命令 navigate_web_path 的参数 path 无效：缺少必填参数");
  EXPECT_EQ(app.call("navigate_web_path", {{"path", 1}}).error(),
            "命令 navigate_web_path 的参数 path 无效：应为字符串");
  EXPECT_TRUE(app.platform.navigations().empty());
}

TEST(WindowSwitching, OpenShellLoadsTheEmbeddedShellPage) {
  HeadlessApp app;
  auto reply = app.call("open_shell");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(app.platform.current_url("main"), "corvane://localhost/index.html?shell=1");
}

TEST(WindowSwitching, LocalPageAddresses) {
  for (const char* page : {"index.html?shell=1", "/index.html?shell=1", "///index.html?shell=1"}) {
    auto url = local_page_url(page);
    ASSERT_TRUE(url.ok()) << page;
    EXPECT_EQ(url->href(), "corvane://localhost/index.html?shell=1");
  }
  EXPECT_EQ(local_page_url(classic_page)->href(), "corvane://localhost/index.html?shell=1&mode=classic");
}

TEST(WindowSwitching, ServerOrigin) {
  HeadlessApp app;
  const std::pair<const char*, const char*> cases[] = {
      {"https://corvane.example/app/", "https://corvane.example"},
      {"https://corvane.example:443", "https://corvane.example"},
      {"http://corvane.example:443", "http://corvane.example:443"},
      {"HTTPS://Corvane.Example:8443/x?y#z", "https://corvane.example:8443"},
      {"not a url", "not a url"},
  };
  for (const auto& [server, origin] : cases) {
    app.state().server_url.set(server);
    EXPECT_EQ(server_origin(app.state()), origin) << server;
  }
}

TEST(WindowSwitching, FailuresOfTheWindowReachThePage) {
  HeadlessApp app;
  app.platform.refuse_loads("web view refused the load");
  EXPECT_EQ(app.call("open_shell").error(), "web view refused the load");
  EXPECT_EQ(app.call("open_web_app").error(), "web view refused the load");

  app.platform.close_window("main");
  for (const auto& [command, args] :
       {std::pair<const char*, nlohmann::ordered_json>{"open_web_app", {}},
        {"open_shell", {}},
        {"navigate_web_path", {{"path", "/p"}}}}) {
    EXPECT_EQ(app.call(command, args).error(), "找不到主窗口") << command;
  }
  EXPECT_TRUE(app.platform.navigations().empty());
}

}  // namespace
}  // namespace corvane
