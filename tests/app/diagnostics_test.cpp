// The installation's description for support, as the hub's copy button
// gets it: the settings in effect with their sources, the platform's view of
// the session, the log's last problems; on the clipboard and in the answer.

#include "app/state/diagnostics.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/state/settings_store.hpp"
#include "core/build_info.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using testing_support::TempDir;

TEST(Diagnostics, EachSettingNamesWhereItsValueComesFrom) {
  HeadlessApp app([](const TempDir& dir) {
    Persisted stored;
    stored.server_url = "https://corp.example";
    stored.update_enabled = false;
    dir.write("settings.json", format_settings(stored));
    std::filesystem::create_directories(dir.path() / "system" / build::bundle_identifier);
    dir.write((std::filesystem::path("system") / build::bundle_identifier / "policy.json").string(),
              R"({"defaults": {"shell_theme": "dark"}, "locked": {"update_enabled": true},
                  "sign_in_hosts": ["login.corp.example", "*.IdP.Example"]})");
  });
  const auto reply = app.call("copy_diagnostics");
  ASSERT_TRUE(reply.ok) << reply.json;
  const std::string text = reply.value()["text"].get<std::string>();
  for (const char* part : {
           "server_url = \"https://corp.example/\"（settings.json）\n",
           "update_url = null（默认）\n",
           // The lock wins over the user's own false.
           "update_enabled = true（策略锁定）\n",
           "shell_theme = \"dark\"（策略默认值）\n",
           "update_channel = \"stable\"（默认）\n",
           "锁定：update_enabled\n",
           "登录主机：login.corp.example，*.idp.example\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  }
  EXPECT_NE(text.find("策略文件：" + (app.dir.path() / "system").string()), std::string::npos) << text;
}

TEST(Diagnostics, TheHubCopiesTheTextAndAnswersWithIt) {
  Persisted stored;
  stored.server_url = "https://corp.example";
  stored.web_entry_path = "/cases?view=mine&token=PATHSECRET";
  HeadlessApp app(stored);
  ASSERT_TRUE(app.vault.save_token("https://corp.example", "TOKEN-NEVER-SHOWN").ok());
  app.log.error("earlier failure");
  app.log.info("ordinary event");
  // A change made in this run shows as the value in effect, from the file
  // it was saved to.
  ASSERT_TRUE(app.call("set_shell_theme", {{"theme", "dark"}}).ok);

  const auto reply = app.call("copy_diagnostics");
  ASSERT_TRUE(reply.ok) << reply.json;
  const std::string text = reply.value()["text"].get<std::string>();
  app.platform.drain();
  EXPECT_EQ(app.platform.clipboard_texts(), std::vector<std::string>{text});
  for (const char* part : {
           "server_url = \"https://corp.example/\"（settings.json）\n",
           "web_entry_path = \"/cases\"（settings.json）\n",
           "shell_theme = \"dark\"（settings.json）\n",
           // A save writes the whole file, but a value the user never chose
           // is still the default.
           "startup_mode = \"web\"（默认）\n",
           "update_url = null（默认）\n",
           "会话类型：无窗口（测试）\n",
           "网页引擎：无网页引擎（测试）\n",
           "\n[进程]（内存为 PSS",
           " ERROR earlier failure\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  }
  for (const char* secret : {"TOKEN-NEVER-SHOWN", "PATHSECRET", "ordinary event"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace corvane
