// The seeding task against the demo server: the user it puts into the page
// is the server's answer for the stored token, and a failed answer costs the
// page its user, never the stored token.

#include <gtest/gtest.h>

#include "app/bridge_script_probe.hpp"
#include "app/headless_app.hpp"
#include "app/window/page_bridge.hpp"
#include "tools/devserver/demo_server.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;

devserver::DemoConfig demo_config() {
  devserver::DemoConfig config;
  config.password = "demo-pass";
  return config;
}

using testing_support::bound;

class PageSeedTest : public ::testing::Test {
 protected:
  PageSeedTest() : server(demo_config()) {
    app.state().server_url.set(server.base_url());
  }
  ~PageSeedTest() override { server.api().wind_down(); }

  // Seeds the server's own page and returns the script it was given.
  std::string seed() {
    const std::size_t before = app.platform.scripts().size();
    // The seed lands only on the page it was made for: the window shows it.
    app.platform.load_url("main", server.base_url() + "/home").value();
    seed_page(app.context(), server.base_url() + "/home");
    // With a token the script follows the server's answer.
    app.platform.wait_for_scripts(before + 1, std::chrono::seconds(10));
    auto scripts = app.platform.scripts();
    if (scripts.size() != before + 1) return "<no script>";
    return scripts.back().script;
  }

  devserver::DemoServer server;
  HeadlessApp app;
};

TEST_F(PageSeedTest, ValidTokenBringsTheServersUser) {
  ASSERT_TRUE(server.ok());
  const std::string token = server.api().issue_token();
  app.vault.save_token(server.base_url(), token).value();
  const std::string script = seed();
  EXPECT_EQ(bound(script, "token"), "\"" + token + "\"");
  EXPECT_EQ(Json::parse(bound(script, "user")),
            (Json{{"id", 1}, {"username", "demo"}, {"display_name", "演示用户"}}));
  ASSERT_EQ(server.api().count_requests("/api/v1/auth/me"), 1u);
  EXPECT_EQ(server.api().requests().back().header("Authorization"), "Bearer " + token);
}

TEST_F(PageSeedTest, RejectedTokenIsSeededWithoutUserAndKept) {
  app.vault.save_token(server.base_url(), "expired").value();
  const std::string script = seed();
  EXPECT_EQ(bound(script, "token"), R"("expired")");
  EXPECT_EQ(bound(script, "user"), "null");
  EXPECT_EQ(server.api().count_requests("/api/v1/auth/me"), 1u);
  EXPECT_EQ(app.vault.load_token(server.base_url()), "expired");
}

TEST_F(PageSeedTest, EmptyStoredTokenIsAskedAboutButNotSeeded) {
  app.vault.save_token(server.base_url(), "").value();
  const std::string script = seed();
  EXPECT_EQ(bound(script, "token"), "null");
  EXPECT_EQ(bound(script, "user"), "null");
  EXPECT_EQ(server.api().count_requests("/api/v1/auth/me"), 1u);
}

TEST_F(PageSeedTest, NoStoredTokenAsksNothing) {
  const std::string script = seed();
  EXPECT_EQ(bound(script, "token"), "null");
  EXPECT_EQ(server.api().count_requests("/auth/me"), 0u);
}

TEST_F(PageSeedTest, ATokenTheServerRejectsTakesItsSeededCopyAlong) {
  const std::string page = server.base_url() + "/home";
  // Loads the server's page and waits for the `count` scripts that brings.
  const auto load = [&](std::size_t count) {
    const std::size_t before = app.platform.scripts().size();
    app.platform.load_url("main", page).value();
    seed_page(app.context(), page);
    EXPECT_TRUE(app.platform.wait_for_scripts(before + count, std::chrono::seconds(10)));
    auto scripts = app.platform.scripts();
    std::vector<std::string> added;
    for (std::size_t i = before; i < scripts.size(); ++i) added.push_back(scripts[i].script);
    return added;
  };
  // The classic chat learns that the stored token is rejected, and drops it.
  bool given_up = false;
  for (const char* command : {"session", "list_conversations"}) {
    SCOPED_TRACE(command);
    app.vault.save_token(server.base_url(), "expired").value();
    // Once a copy was given up, the drop comes first, then the new seed.
    const auto seeded = load(given_up ? 2 : 1);
    ASSERT_FALSE(seeded.empty());
    EXPECT_EQ(bound(seeded.back(), "token"), R"("expired")");
    app.platform.load_url("main", testing_support::kShellPage).value();
    app.call(command);
    EXPECT_FALSE(app.vault.load_token(server.base_url()).has_value());
    given_up = true;

    // The server's page drops its copy on its next load, before its seed.
    const auto next = load(2);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(bound(next[0], "forget"), "true");
    EXPECT_EQ(bound(next[1], "token"), "null");
  }
}

}  // namespace
}  // namespace corvane
