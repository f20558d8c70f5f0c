// The administrator's policy file: how it is read, where it is found, how
// its values rank against the user's, and what the settings commands and the
// settings file make of a locked setting.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/file_io.hpp"
#include "app/state/policy.hpp"
#include "app/state/setting_sources.hpp"
#include "app/state/update_settings.hpp"
#include "core/build_info.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using testing_support::TempDir;
using Json = nlohmann::json;
using View = nlohmann::ordered_json;

// Feeds policy texts to the parser and follows the result outward: to the search through the
// configuration directories, to the choice of a setting's starting value, and to a headless app
// that starts with a policy on disk. The JSON helpers turn parsed values into a form that a table
// row can spell as text. The path helpers put a policy file in place, which must happen before the
// app is constructed, so they run inside its setup callback. The LockedSettings tests share one
// such setup and compare three things after each command: the reply, the state in memory and the
// text of settings.json.
template <class T>
Json as_json(const T& value) {
  return Json(value);
}
// Chosen over the general form for optional values. An empty optional becomes JSON null, so "set
// to nothing" stays visible, as with a locked update_url of null.
template <class T>
Json as_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The names a policy locks when it cannot be read as a whole. The tests compare vectors, so the
// order must match the one parse_policy reports, and a new setting must be added here at its
// place.
const std::vector<std::string> everything = {"server_url",     "update_url",     "update_enabled",
                                             "startup_mode",   "web_entry_path", "shell_theme",
                                             "update_channel", "run_in_background", "launch_at_login"};

// The values present, by name; preferences too.
Json values_json(const PolicyValues& values, const std::map<std::string, Json, std::less<>>& preferences) {
  // A default-constructed Json is null, which would not equal the "{}" that rows expect when
  // nothing is set.
  Json out = Json::object();
  for_each_setting([&](const auto& row) {
    // Presence and value are separate: the outer test asks whether the policy names the setting at
    // all, and the value inside may itself be an empty optional. A setting the policy does not
    // name is left out, while one set to null appears as null.
    if (const auto& value = values.*row.policy) out[std::string(row.name)] = as_json(*value);
  });
  // Preferences are kept in a map of their own in the policy. Merging them here lets a row write
  // update_channel beside server_url.
  for (const auto& [name, value] : preferences) out[name] = value;
  return out;
}

// Built from the same constants as the program's build information and policy code, so the tests
// follow if either name changes.
std::filesystem::path policy_path(const std::filesystem::path& system_dir) {
  return system_dir / build::bundle_identifier / policy_file_name;
}

void write_policy(const TempDir& dir, const std::string& text) {
  // The app tests count on "system" inside the temporary directory being where the app looks for
  // its policy. The parent directory must exist first, since opening an output stream does not
  // create it.
  std::filesystem::create_directories(policy_path(dir.path() / "system").parent_path());
  std::ofstream(policy_path(dir.path() / "system"), std::ios::binary) << text;
}

TEST(PolicyFile, ReadsMemberByMemberAndNeverLosesALock) {
  struct Case {
    const char* name;
    const char* text;
    const char* defaults;
    const char* locked_values;
    // The locked names may go beyond the locked values: a lock whose value is unusable is listed
    // here but has no entry in locked_values.
    std::vector<std::string> locked;
    std::size_t problems;
  };
  const Case cases[] = {
      {"good",
       R"({"defaults":{"server_url":" corp.example/api/v1 ","update_channel":"beta","startup_mode":"Shell"},
           "locked":{"update_enabled":false,"update_url":null,"shell_theme":"DARK"}})",
       R"({"server_url":"https://corp.example","startup_mode":"hub","update_channel":"beta"})",
       R"({"update_enabled":false,"update_url":null,"shell_theme":"dark"})",
       {"update_url", "update_enabled", "shell_theme"},
       0},
      {"empty object", "{}", "{}", "{}", {}, 0},
      {"null sections", R"({"defaults":null,"locked":null})", "{}", "{}", {}, 0},
      {"broken JSON", R"({"locked":{"server_url":)", "{}", "{}", everything, 1},
      {"not an object", R"(["server_url"])", "{}", "{}", everything, 1},
      {"not UTF-8", "{\"defaults\":{\"web_entry_path\":\"/\xff\"}}", "{}", "{}", everything, 1},
      {"a name twice", R"({"locked":{"server_url":"a.example","server_url":"b.example"}})", "{}", "{}", everything, 1},
      {"unknown members", R"({"lock":{"server_url":"a.example"},"defaults":{"colour":"red","shell_theme":"dark"},
                              "locked":{"zoom":2}})",
       R"({"shell_theme":"dark"})", "{}", {}, 3},
      {"bad values", R"({"defaults":{"update_url":"http://m.example/l.json","update_channel":"nightly"},
                         "locked":{"server_url":"ftp://corp.example","web_entry_path":"/cases"}})",
       "{}", R"({"web_entry_path":"/cases"})", {"server_url", "web_entry_path"}, 3},
      {"wrong types", R"({"defaults":{"startup_mode":null,"shell_theme":["dark"]},
                          "locked":{"update_enabled":"false","update_channel":1,"server_url":null}})",
       "{}", "{}", {"server_url", "update_enabled", "update_channel"}, 5},
      {"switches", R"({"defaults":{"run_in_background":true,"launch_at_login":"yes"},
                       "locked":{"launch_at_login":false,"run_in_background":1}})",
       R"({"run_in_background":true})", R"({"launch_at_login":false})", {"run_in_background", "launch_at_login"}, 2},
      {"locked not an object", R"({"locked":["server_url"],"defaults":{"shell_theme":"dark"}})",
       R"({"shell_theme":"dark"})", "{}", everything, 1},
      {"defaults not an object", R"({"defaults":"dark","locked":{"startup_mode":"classic"}})", "{}",
       R"({"startup_mode":"classic"})", {"startup_mode"}, 1},
  };
  for (const Case& c : cases) {
    // The parser gets the text directly, so the path serves only to name the file in messages and
    // need not exist.
    const Policy policy = parse_policy(c.text, "/etc/xdg/p.json");
    // Both sides are parsed JSON objects with sorted keys, so the order of members in a row does
    // not matter.
    EXPECT_EQ(values_json(policy.defaults, policy.preference_defaults), Json::parse(c.defaults)) << c.name;
    EXPECT_EQ(values_json(policy.locked_values, policy.preference_locks), Json::parse(c.locked_values)) << c.name;
    // Names come in the order of the settings, not of the text. The "wrong types" row locks
    // update_enabled, update_channel and server_url in that order, and server_url is still
    // reported first.
    EXPECT_EQ(policy.locked, c.locked) << c.name;
    EXPECT_EQ(policy.problems.size(), c.problems) << c.name;
    for (const std::string& problem : policy.problems) {
      EXPECT_TRUE(problem.starts_with("策略文件 /etc/xdg/p.json：")) << c.name << ": " << problem;
    }
  }
}

TEST(PolicyFile, ProblemsSayWhatWasLeftOutAndWhatStaysLocked) {
  const Policy policy = parse_policy(
      R"({"extra":1,"defaults":{"update_url":"http://m.example"},"locked":{"server_url":"","shell":"x"}})", "/p");
  // The order counts here. The locked section is reported before the defaults, although the text
  // has them the other way round. Only the bad lock says that the setting stays locked and keeps
  // its unlocked value; the others are simply ignored.
  EXPECT_EQ(policy.problems,
            (std::vector<std::string>{
                "策略文件 /p：未知成员 \"extra\"，已忽略",
                "策略文件 /p：locked.server_url 的值无法使用（服务器地址不能为空），该项保持锁定，沿用未锁定时的值",
                "策略文件 /p：locked.shell 不是可设置的项，已忽略",
                "策略文件 /p：defaults.update_url 的值无法使用（更新地址必须使用 "
                "https（更新包验签之外，还要保证清单传输安全）），已忽略",
            }));
  // A position of 0 means the message starts with this text. What follows the bracket is left
  // open, so the test does not depend on the parser's own wording.
  EXPECT_EQ(parse_policy("{", "/p").problems.at(0).find("策略文件 /p：无法使用（"), 0u);
}

// The sign-in hosts: each entry on its own, a bad one reported and left out,
// the list beside the settings without touching their locks.
TEST(PolicyFile, SignInHostsAreReadEntryByEntry) {
  struct Case {
    const char* text;
    std::vector<std::string> hosts;
    std::vector<std::string> problems;
  };
  // Names are lowercased before duplicates are dropped, so "Login.Corp.Example" disappears behind
  // the first entry. Null and an empty list are both fine and name no host, while a plain string
  // is a problem. The number in a message is the position in the original list: the accepted
  // sso.corp.example is entry 2, so the messages go from 1 to 3.
  const Case cases[] = {
      {R"({"sign_in_hosts": ["login.corp.example", "*.IdP.Example", "Login.Corp.Example", "127.0.0.3"]})",
       {"login.corp.example", "*.idp.example", "127.0.0.3"},
       {}},
      {R"({"sign_in_hosts": []})", {}, {}},
      {R"({"sign_in_hosts": null})", {}, {}},
      {R"({"sign_in_hosts": "login.corp.example"})", {}, {R"("sign_in_hosts" 应为主机名的列表，已忽略)"}},
      {R"({"sign_in_hosts": ["https://login.corp.example", 7, "sso.corp.example", "*.com", ""]})",
       {"sso.corp.example"},
       {R"(sign_in_hosts[0] 的值 "https://login.corp.example" 无法使用（只能是主机名，不能含有协议、端口、路径或通配符以外的 *），已忽略)",
        "sign_in_hosts[1] 的值无法使用（应为字符串），已忽略",
        R"(sign_in_hosts[3] 的值 "*.com" 无法使用（通配符只能用于至少两级的域名），已忽略)",
        R"(sign_in_hosts[4] 的值 "" 无法使用（主机名为空），已忽略)"}},
  };
  for (const Case& c : cases) {
    const Policy policy = parse_policy(c.text, "/etc/policy.json");
    EXPECT_EQ(policy.sign_in_hosts, c.hosts) << c.text;
    std::vector<std::string> problems;
    for (const std::string& problem : policy.problems) {
      const std::string prefix = "策略文件 /etc/policy.json：";
      // The common prefix is cut off to keep the rows short. A message without it stays whole;
      // expectations are written without the prefix.
      problems.push_back(problem.starts_with(prefix) ? problem.substr(prefix.size()) : problem);
    }
    EXPECT_EQ(problems, c.problems) << c.text;
    // Even a malformed host list locks nothing, unlike a malformed "locked" section.
    EXPECT_TRUE(policy.locked.empty()) << c.text;
  }
  // A file that cannot be read at all names none.
  EXPECT_TRUE(parse_policy(R"({"sign_in_hosts": ["a.example"])", "/etc/policy.json").sign_in_hosts.empty());
}

TEST(PolicyFile, OnlyTrueLetsPagesLoadUnconfined) {
  struct Case {
    const char* text;
    bool allowed;
    std::size_t problems;
  };
  // Only the JSON value true at the top level opens this. Anything else, such as "true", 1 or
  // null, gives false and one problem. The row with the name twice says true both times and is
  // still refused, because a repeated name makes the whole file unusable. A broken file thus takes
  // the stricter side here, just as it locks every setting.
  const Case cases[] = {
      {"{}", false, 0},
      {R"({"allow_unconfined_web_process":true})", true, 0},
      {R"({"allow_unconfined_web_process":false,"defaults":{"shell_theme":"dark"}})", false, 0},
      {R"({"allow_unconfined_web_process":"true"})", false, 1},
      {R"({"allow_unconfined_web_process":1})", false, 1},
      {R"({"allow_unconfined_web_process":null})", false, 1},
      // Not a setting: inside a section it is an unknown name.
      {R"({"defaults":{"allow_unconfined_web_process":true}})", false, 1},
      // A file that cannot be read never opens anything.
      {R"({"allow_unconfined_web_process":true,)", false, 1},
      {R"({"allow_unconfined_web_process":true,"allow_unconfined_web_process":true})", false, 1},
  };
  for (const Case& c : cases) {
    const Policy policy = parse_policy(c.text, "/p");
    EXPECT_EQ(policy.allow_unconfined_web_process, c.allowed) << c.text;
    EXPECT_EQ(policy.problems.size(), c.problems) << c.text;
  }
  EXPECT_EQ(parse_policy(R"({"allow_unconfined_web_process":"yes"})", "/p").problems.at(0),
            "策略文件 /p：\"allow_unconfined_web_process\" 应为 true 或 false，已按 false 处理");
}

TEST(PolicyFile, SearchedInTheSystemConfigDirectoriesFirstFoundWins) {
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // setenv has run.
  const std::optional<std::string> saved =
      std::getenv("XDG_CONFIG_DIRS") ? std::optional<std::string>(std::getenv("XDG_CONFIG_DIRS")) : std::nullopt;
  ::setenv("XDG_CONFIG_DIRS", "/opt/a:relative:/opt/b:", 1);
  // The relative entry and the empty one after the last colon are dropped, and /etc is added at
  // the end, so four parts give two directories plus /etc.
  EXPECT_EQ(system_config_directories(), (std::vector<std::filesystem::path>{"/opt/a", "/opt/b", "/etc"}));
  ::unsetenv("XDG_CONFIG_DIRS");
  // With the variable unset, /etc/xdg takes its place, as the XDG base directory convention has
  // it, and /etc still comes last.
  EXPECT_EQ(system_config_directories(), (std::vector<std::filesystem::path>{"/etc/xdg", "/etc"}));
  // The environment belongs to the whole process, so later tests would see the change. If the
  // variable was absent at the start, it is already unset again here.
  if (saved) ::setenv("XDG_CONFIG_DIRS", saved->c_str(), 1);

  TempDir dir;
  const auto first = dir.path() / "first";
  const auto second = dir.path() / "second";
  const std::vector<std::filesystem::path> both = {first, second};
  EXPECT_EQ(find_policy_file(both), std::nullopt);
  // No file at all means no policy and no locks, in contrast to a file that exists but cannot be
  // read.
  EXPECT_TRUE(load_policy(both).locked.empty());
  std::filesystem::create_directories(policy_path(second).parent_path());
  std::ofstream(policy_path(second)) << R"({"locked":{"shell_theme":"dark"}})";
  EXPECT_EQ(find_policy_file(both), policy_path(second));
  std::filesystem::create_directories(policy_path(first).parent_path());
  std::ofstream(policy_path(first)) << R"({"locked":{"startup_mode":"hub"}})";
  EXPECT_EQ(find_policy_file(both), policy_path(first));
  // The files are not merged: the second one still locks shell_theme, but only the lock from the
  // first is in force.
  EXPECT_EQ(load_policy(both).locked, std::vector<std::string>{"startup_mode"});

  // Something that is no readable file still counts as the policy, broken.
  std::filesystem::remove(policy_path(first));
  std::filesystem::create_directory(policy_path(first));
  // The second directory still holds a good policy, and it is not used as a fallback. An
  // unreadable first file locks every setting instead.
  EXPECT_EQ(load_policy(both).locked, everything);
}

TEST(PolicyPrecedence, LockedThenSettingsFileThenPolicyDefaultThenBuiltIn) {
  struct Case {
    const char* name;
    const char* policy;
    // Empty when settings.json holds no value for the address, which differs from holding one that
    // cannot be used.
    std::optional<std::string> stored;
    const char* value;
    SettingSource source;
  };
  const char* both = R"({"defaults":{"server_url":"default.example"},"locked":{"server_url":"locked.example"}})";
  const char* with_default = R"({"defaults":{"server_url":"default.example"}})";
  const Case cases[] = {
      {"locked wins", both, "https://mine.example", "https://locked.example", SettingSource::PolicyLocked},
      {"the user's over the default", with_default, "mine.example", "https://mine.example",
       SettingSource::SettingsFile},
      {"an unusable stored value gives the default", with_default, "ftp://mine.example", "https://default.example",
       SettingSource::PolicyDefault},
      {"nothing stored gives the default", with_default, std::nullopt, "https://default.example",
       SettingSource::PolicyDefault},
      {"no policy", "{}", std::nullopt, "https://corvane.example", SettingSource::Default},
      {"no policy, an unusable stored value", "{}", "ftp://mine.example", "https://corvane.example",
       SettingSource::Default},
      {"an unusable lock keeps the user's value", R"({"locked":{"server_url":"ftp://x"}})", "mine.example",
       "https://mine.example", SettingSource::SettingsFile},
  };
  for (const Case& c : cases) {
    Persisted stored;
    stored.server_url = c.stored;
    const Policy policy = parse_policy(c.policy, "p");
    const auto start = start_value(server_url_setting, stored, policy);
    EXPECT_EQ(start.value, c.value) << c.name;
    EXPECT_EQ(start.source, c.source) << c.name;
    // The app's starting values come from derive_initial_values, so it must agree with the
    // single-setting lookup for every row.
    EXPECT_EQ(derive_initial_values(stored, policy).server_url, c.value) << c.name;
  }
}

// A user's settings.json under a policy that locks two settings (one of them
// with a value it cannot use) and gives a default for a third.
class LockedSettings : public ::testing::Test {
 protected:
  // The callback fills the temporary directory before the app reads it. Written later, neither
  // file would count as what the app started with.
  LockedSettings()
      : app([](const TempDir& dir) {
          dir.write("settings.json",
                    R"({"server_url":"https://mine.example","update_enabled":true,"startup_mode":"classic"})");
          // The address lock has a usable value. The lock on update_enabled holds "no", a string
          // where a boolean is needed, so it only freezes the user's true.
          write_policy(dir, R"({"defaults":{"shell_theme":"dark","web_entry_path":"/cases"},
                                "locked":{"server_url":"corp.example","update_enabled":"no"}})");
        }) {}

  // A missing file gives "(none)", so comparing before and after would also notice the file
  // appearing or vanishing.
  std::string settings_text() { return read_whole_file(app.dir.path() / "settings.json").value_or("(none)"); }

  HeadlessApp app;
};

TEST_F(LockedSettings, GetSettingsShowsTheLockedValuesAndNamesThem) {
  const View view = app.call("get_settings").value();
  EXPECT_EQ(view["server_url"], "https://corp.example");
  EXPECT_EQ(view["update_user_enabled"], true) << "a lock without a usable value keeps the user's";
  EXPECT_EQ(view["startup_mode"], "classic");
  EXPECT_EQ(view["shell_theme"], "dark");
  EXPECT_EQ(view["web_entry_path"], "/cases");
  // Policy defaults are shown as ordinary values and are not named here, since the user may change
  // them.
  EXPECT_EQ(view["locked"], View::parse(R"(["server_url","update_enabled"])"));
}

TEST_F(LockedSettings, SettersRefuseALockedSettingAndChangeNothing) {
  const std::string before = settings_text();
  const std::string refused = "该设置由管理员设置，不能更改：";
  // The calls reach the locks in different ways. One changes only update_enabled, one has no
  // arguments at all, and one sends an unlocked theme along with a locked address. The last sends
  // null for a switch that is on, which counts as a change.
  const std::pair<const char*, View> calls[] = {
      {"set_server_url", {{"url", "https://other.example"}}},
      {"set_update_config", {{"url", nullptr}, {"enabled", false}}},
      {"set_update_config", View::object()},
      {"save_settings", {{"shell_theme", "default"}, {"server_url", "other.example"}}},
      {"save_settings", {{"update_enabled", nullptr}}},
  };
  for (const auto& [command, args] : calls) {
    const auto reply = app.call(command, args);
    ASSERT_FALSE(reply.ok) << command << args;
    const std::string text = reply.error();
    // Which name is reported depends on the call, so either locked setting is accepted, but the
    // rest of the text must match exactly.
    EXPECT_TRUE(text == refused + "server_url" || text == refused + "update_enabled") << command << ": " << text;
  }
  EXPECT_EQ(settings_text(), before);
  EXPECT_EQ(app.state().server_url.get(), "https://corp.example");
  EXPECT_EQ(app.state().update_enabled.get(), std::optional<bool>(true));
  // A refused form is refused whole. One call above also asked for the theme "default", which
  // could have been applied alone, and the theme is still "dark".
  EXPECT_EQ(app.state().shell_theme.get(), "dark");

  // The value in effect sent back, as a whole form sends it, is no change.
  ASSERT_TRUE(app.call("save_settings", {{"server_url", "https://corp.example"}, {"shell_theme", "system"}}).ok);
  EXPECT_EQ(app.state().shell_theme.get(), "system");
  // The form carried the administrator's address and the save went through, yet the file still
  // holds the user's own, which would count again once the lock is gone.
  EXPECT_EQ(load_settings(app.dir.path() / "settings.json").server_url, "https://mine.example");
}

TEST_F(LockedSettings, TheFileKeepsTheUsersOwnValuesAndNeverALockedOne) {
  // Changing a setting that is not locked makes the app write the whole file, which shows what it
  // stores for the others.
  ASSERT_TRUE(app.call("set_startup_mode", {{"mode", "hub"}}).ok);
  // The locked address and the policy's defaults are the administrator's:
  // the file keeps what the user had for them, or nothing.
  EXPECT_EQ(settings_text(), R"({
  "server_url": "https://mine.example",
  "update_url": null,
  "update_enabled": true,
  "startup_mode": "hub",
  "web_entry_path": null,
  "shell_theme": null
})");
  // A default the user changes becomes the user's.
  ASSERT_TRUE(app.call("set_shell_theme", {{"theme", "system"}}).ok);
  // The file had null here while the policy's "dark" was in effect. Only the user's own choice
  // puts a value in.
  EXPECT_EQ(load_settings(app.dir.path() / "settings.json").shell_theme, "system");

  std::vector<std::string> sources;
  for (const EffectiveSetting& s : effective_settings(app.state())) {
    // Builds one line per setting from its name, value, source and lock. In the server_url line
    // "policy locked" is the source and the last "locked" is the flag. The update_enabled line
    // shows why both are needed: its value comes from settings.json, but it cannot be changed.
    sources.push_back(s.name + "=" + s.value.dump() + " " + std::string(source_name(s.source)) +
                      (s.locked ? " locked" : ""));
  }
  EXPECT_EQ(sources, (std::vector<std::string>{
                         R"(server_url="https://corp.example" policy locked locked)",
                         "update_url=null default",
                         "update_enabled=true settings.json locked",
                         R"(startup_mode="hub" settings.json)",
                         R"(web_entry_path="/cases" policy default)",
                         R"(shell_theme="system" settings.json)",
                         R"(update_channel="stable" default)",
                         "run_in_background=false default",
                         "launch_at_login=false default",
                     }));
}

TEST_F(LockedSettings, AFormSavedWithoutAChangeKeepsThePolicyDefaultsTheAdministrators) {
  const std::string before = settings_text();
  // What the settings dialog shows, sent back whole.
  const View view = app.call("get_settings").value();
  // The form uses other names than the view for two fields: update_override_url goes back as
  // update_url, and update_user_enabled as update_enabled.
  ASSERT_TRUE(app.call("save_settings", {{"server_url", view["server_url"]},
                                         {"web_entry_path", view["web_entry_path"]},
                                         {"shell_theme", view["shell_theme"]},
                                         {"update_url", view["update_override_url"]},
                                         {"update_enabled", view["update_user_enabled"]}})
                  .ok);
  // The fixture wrote the file on one line, while the app writes it indented, so equal text means
  // that it was not rewritten at all.
  EXPECT_EQ(settings_text(), before);
  for (const EffectiveSetting& s : effective_settings(app.state())) {
    if (s.name == "web_entry_path" || s.name == "shell_theme") {
      // Had the save stored "dark" or "/cases" as the user's own values, the source would be
      // SettingsFile and a later change of the policy default would no longer take effect.
      EXPECT_EQ(s.source, SettingSource::PolicyDefault) << s.name;
    }
  }
}

TEST(PolicyPreferences, TheUpdateChannelFollowsTheLockThenTheUserThenTheDefault) {
  struct Case {
    const char* policy;
    // Null means that no preferences.json is written, so the user has made no choice.
    const char* preferences;
    UpdateChannel channel;
  };
  // A usable lock beats the user's "stable", while a default does not. The unusable lock "nightly"
  // leaves the user's "beta" in effect and does not fall back to the built-in stable channel.
  const Case cases[] = {
      {R"({"locked":{"update_channel":"beta"}})", R"({"update_channel":"stable"})", UpdateChannel::Beta},
      {R"({"defaults":{"update_channel":"beta"}})", R"({"update_channel":"stable"})", UpdateChannel::Stable},
      {R"({"defaults":{"update_channel":"beta"}})", nullptr, UpdateChannel::Beta},
      {R"({"defaults":{"update_channel":"beta"}})", R"({"update_channel":"Beta"})", UpdateChannel::Beta},
      {R"({"locked":{"update_channel":"nightly"}})", R"({"update_channel":"beta"})", UpdateChannel::Beta},
      {"{}", nullptr, UpdateChannel::Stable},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh app, because both files must be in place before it starts.
    HeadlessApp app([&](const TempDir& dir) {
      write_policy(dir, c.policy);
      if (c.preferences) dir.write("preferences.json", c.preferences);
    });
    EXPECT_EQ(resolve_update_channel(app.state(), app.log), c.channel) << c.policy << " " << (c.preferences ? c.preferences : "");
  }
}

}  // namespace
}  // namespace corvane
