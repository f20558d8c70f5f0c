/*
 * Checks the path a setting takes from its stored form to its use. A Persisted goes through
 * derive_initial_values, the result seeds an AppState, and resolve_update_config later reads that
 * state's current values. The table test walks the rows that for_each_setting yields and ties the
 * rule for page input to the rule for start-up. The directory cases depend on process-wide
 * environment variables, so they run under ScopedEnv, which puts the old values back when each
 * block ends.
 */
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/state/settings_table.hpp"
#include "app/state/update_settings.hpp"
#include "core/build_info.hpp"

namespace corvane {
namespace {

TEST(StartupValues, DefaultsAndRules) {
  const InitialValues none = derive_initial_values(Persisted{});
  EXPECT_EQ(none.server_url, "https://corvane.example");
  EXPECT_EQ(none.startup_mode, "web");
  EXPECT_EQ(none.web_entry_path, "/home");
  EXPECT_EQ(none.shell_theme, "system");
  EXPECT_EQ(none.update_url, std::nullopt);
  EXPECT_EQ(none.update_enabled, std::nullopt);

  // Bad input falls back or is normalised, field by field: the ftp address gives the default, "
  // SHELL " is trimmed, lower-cased and mapped to "hub", and "workspace" gains its slash. The
  // update address passes through unchecked, because resolve_update_config applies the https rule.
  Persisted stored;
  stored.server_url = "ftp://server.example";
  stored.startup_mode = " SHELL ";
  stored.web_entry_path = "workspace";
  stored.shell_theme = "Dark";
  stored.update_url = "http://not-checked.example";
  stored.update_enabled = false;
  const InitialValues v = derive_initial_values(stored);
  EXPECT_EQ(v.server_url, "https://corvane.example");
  EXPECT_EQ(v.startup_mode, "hub");
  EXPECT_EQ(v.web_entry_path, "/workspace");
  EXPECT_EQ(v.shell_theme, "dark");
  EXPECT_EQ(v.update_url, "http://not-checked.example");
  EXPECT_EQ(v.update_enabled, false);

  // Without a scheme the address gets https. The host is lower-cased, port 8443 stays, and the
  // spaces and "/api/v1/" go.
  stored.server_url = " Server.Example:8443/api/v1/ ";
  EXPECT_EQ(derive_initial_values(stored).server_url, "https://server.example:8443");
  // Credentials make the whole address invalid; they are not stripped to leave a usable host.
  stored.server_url = "https://me:pw@server.example";
  EXPECT_EQ(derive_initial_values(stored).server_url, "https://corvane.example");
}

TEST(StartupValues, StateHoldsTheDerivedValues) {
  Persisted stored;
  // "chat" is accepted as another spelling of "classic", so the state differs from the stored
  // text.
  stored.startup_mode = "chat";
  stored.update_url = "https://u.example/m.json";
  const AppState state("/x/settings.json", derive_initial_values(stored));
  EXPECT_EQ(state.settings_path, "/x/settings.json");
  EXPECT_EQ(state.startup_mode.get(), "classic");
  EXPECT_EQ(state.update_url.get(), "https://u.example/m.json");
  EXPECT_FALSE(state.pending_update.get());
  EXPECT_FALSE(state.chat_cancel.get());
}

// What a page sent, as each kind of setting takes it.
std::vector<std::string> samples(std::string*) {
  // The pointer is never read; its type alone picks the overload. Every string setting gets this
  // whole list, so a given row may refuse many of the entries.
  return {"", "  ", " Dark ", "workspace", "/w/x", "shell", "chat", "HTTP://10.0.0.5:8080/base/",
          "server.example:8443/api/v1", "https://u.example/m.json", "ftp://x.example", "\t"};
}
std::vector<std::optional<std::string>> samples(std::optional<std::string>*) {
  return {std::nullopt, "  ", "https://u.example/m.json", " https://u.example/m.json?c=1 ",
          "http://u.example/m.json"};
}
std::vector<std::optional<bool>> samples(std::optional<bool>*) { return {std::nullopt, true, false}; }

// An accepted value must be a fixed point of the start-up rule. If from_stored altered what
// from_page had accepted, the setting would change at the next start without the user touching it.
TEST(SettingsTable, WhatAPageSavesIsWhatTheNextStartUses) {
  std::set<std::string_view> names, view_names;
  for_each_setting([&](const auto& row) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(view_names.insert(row.view_name).second) << row.view_name;
    using Given = typename std::decay_t<decltype(row)>::GivenType;
    for (const Given& given : samples(static_cast<Given*>(nullptr))) {
      const auto accepted = row.from_page(given);
      if (!accepted.ok()) continue;
      // Stored as the save stores it, read back by the start-up rule.
      Persisted stored;
      stored.*row.stored = accepted.value();
      EXPECT_EQ(row.from_stored(stored.*row.stored), accepted.value()) << row.name;
      // The long way round: through the written JSON, the parser and the full derivation. The
      // row's stored and initial are member pointers into Persisted and InitialValues, so one loop
      // body serves settings of different types.
      EXPECT_EQ(derive_initial_values(parse_settings(format_settings(stored))).*row.initial,
                accepted.value())
          << row.name;
    }
  });
  // Fails when a row is added or dropped without settings_count following.
  EXPECT_EQ(names.size(), settings_count);
}

// Sets or clears environment variables for one test and restores them.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate the pointer getenv returned. An empty
    // old_ means the variable was unset, which differs from set to "". The name is kept as a bare
    // pointer and must outlive the object.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigDirectory, XdgThenHomeThenCurrentDirectory) {
  const std::string bundle(build::bundle_identifier);
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_directory(), "/cfg/" + bundle);
  }
  {
    // An empty variable counts as unset, so HOME decides.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_directory(), "/home/u/.config/" + bundle);
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");  // ignored, as the XDG Base Directory Specification says
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_directory(), "/home/u/.config/" + bundle);
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    // With neither variable set, the result is the bare current directory, without the bundle
    // identifier.
    EXPECT_EQ(config_directory(), ".");
  }
}

// The live settings reach the decision; the build constants decide the rest.
TEST(UpdateSettings, ReadsTheCurrentSettings) {
  AppState state("settings.json", derive_initial_values(Persisted{}));
  state.update_url.set("http://mirror.example/latest.json");
  const UpdateConfig rejected = resolve_update_config(state);
  EXPECT_FALSE(rejected.enabled);
  EXPECT_EQ(rejected.endpoint, std::nullopt);
  EXPECT_EQ(rejected.reason, "更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）");

  state.update_url.set("https://Mirror.Example/latest.json");
  state.update_enabled.set(false);
  const UpdateConfig off = resolve_update_config(state);
  EXPECT_EQ(off.endpoint, "https://mirror.example/latest.json");
  EXPECT_FALSE(off.enabled);
  // A build without a public key reports that reason even though the user has also switched
  // updates off. The endpoint is still resolved in both cases.
  EXPECT_EQ(off.reason, build::update_pubkey.empty() ? "本构建未内置更新验签公钥，自动更新关闭"
                                                      : "已在设置中关闭");
}

}  // namespace
}  // namespace corvane
