// The installation's description for support, as the hub's copy button
// gets it: the settings in effect with their sources, the platform's view of
// the session, the log's last problems; on the clipboard and in the answer.

#include "app/state/diagnostics.hpp"

#include <gtest/gtest.h>

#include "app/state/settings_store.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using testing_support::TempDir;

TEST(Diagnostics, EachSettingNamesWhereItsValueComesFrom) {
  Persisted stored;
  stored.server_url = "https://corp.example";
  stored.update_enabled = false;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"server_url", "settings.json"}, {"update_url", "默认"},     {"update_enabled", "settings.json"},
      {"startup_mode", "默认"},        {"web_entry_path", "默认"}, {"shell_theme", "默认"},
  };
  EXPECT_EQ(setting_sources(stored), want);
  for (const auto& [name, source] : setting_sources(Persisted{})) EXPECT_EQ(source, "默认") << name;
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
           // Every save writes the whole file, values the user never chose too.
           "startup_mode = \"web\"（settings.json）\n",
           "update_url = null（默认）\n",
           "会话类型：无窗口（测试）\n",
           "网页引擎：无网页引擎（测试）\n",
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
