// The settings commands, called as the shell page calls them, on the
// headless platform with an in-memory vault and a private config directory.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>


#include "app/state/file_io.hpp"
#include "app/state/settings_rules.hpp"
#include "app/state/update_settings.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using Json = nlohmann::ordered_json;

// Drives the settings commands by name and checks what they leave behind in the JSON reply, in the
// state in memory and in settings.json on disk. The single setters come first, then save_settings,
// which takes several settings in one call. The two differ when the file cannot be written: a
// setter leaves its new value in memory, while save_settings leaves the old values in effect.
// Tests of the update settings plant a record in pending_update beforehand, which must be gone
// after a successful change and still there after a refused or failed one.
std::filesystem::path settings_file(HeadlessApp& app) { return app.dir.path() / "settings.json"; }

// Builds the expected reply of set_update_config from the resolved configuration, so the tests do
// not depend on which key or manifest address the build carries. An absent reason or endpoint is
// an explicit null, not a missing member. ordered_json compares objects in member order, so the
// order of these assignments matters.
Json update_answer(const UpdateConfig& config) {
  Json answer = Json::object();
  answer["auto_update"] = config.enabled;
  answer["reason"] = config.reason ? Json(*config.reason) : Json(nullptr);
  answer["endpoint"] = config.endpoint ? Json(*config.endpoint) : Json(nullptr);
  return answer;
}

// Makes every later save fail: the settings file's directory becomes a
// regular file (permission bits would not stop root).
void break_settings_directory(HeadlessApp& app) {
  // The directory has to go first, since a regular file cannot be created under a name that a
  // directory holds. The stream below is a temporary and closes at the end of its statement, so
  // the file is in place before the check.
  std::filesystem::remove_all(app.dir.path());
  std::ofstream(app.dir.path()) << "not a directory";
  // A failed ASSERT in a helper returns from the helper alone and the test carries on. The callers
  // therefore also assert that save_settings fails before they rely on it.
  ASSERT_TRUE(std::filesystem::is_regular_file(app.dir.path()));
}

TEST(GetSettings, FreshInstallation) {
  HeadlessApp app;
  auto reply = app.call("get_settings");
  ASSERT_TRUE(reply.ok) << reply.json;
  const Json view = reply.value();

  // The names are collected in the order they arrive, so the comparison pins the order as well as
  // the set: a member added to the view fails here until it is listed. settings_file_notice is not
  // among them, as a fresh installation has no unreadable file to report.
  std::vector<std::string> members;
  for (const auto& [name, value] : view.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{
                         "server_url", "default_server_url", "server_chosen", "cleartext", "deploy_mode",
                         "has_token", "auto_update", "update_reason", "update_endpoint",
                         "update_default_url", "update_override_url", "update_user_enabled",
                         "update_has_pubkey", "version", "startup_mode", "web_entry_path",
                         "web_app_url", "shell_theme", "overlay_title_bar", "update_channel",
                         "run_in_background", "launch_at_login", "locked"}));

  EXPECT_EQ(view["server_url"], "https://corvane.example");
  EXPECT_EQ(view["default_server_url"], std::string(build::default_server_url));
  EXPECT_EQ(view["server_chosen"], false) << "the built-in default names no real service";
  EXPECT_EQ(view["cleartext"], false);
  EXPECT_EQ(view["deploy_mode"], "saas");
  EXPECT_EQ(view["has_token"], false);
  // The update members depend on what the build carries, so they are compared with the resolver's
  // result for the same state instead of fixed words.
  const UpdateConfig update = resolve_update_config(app.state());
  EXPECT_EQ(view["auto_update"], update.enabled);
  EXPECT_EQ(view["update_reason"], update.reason ? Json(*update.reason) : Json(nullptr));
  EXPECT_EQ(view["update_endpoint"], update.endpoint ? Json(*update.endpoint) : Json(nullptr));
  EXPECT_EQ(view["update_default_url"], std::string(build::update_manifest_url));
  EXPECT_EQ(view["update_override_url"], nullptr);
  EXPECT_EQ(view["update_user_enabled"], nullptr);
  EXPECT_EQ(view["update_has_pubkey"], !trim(build::update_pubkey).empty());
  EXPECT_EQ(view["version"], "1.1.0");
  EXPECT_EQ(view["startup_mode"], "web");
  EXPECT_EQ(view["web_entry_path"], "/home");
  EXPECT_EQ(view["web_app_url"], "https://corvane.example/home");
  EXPECT_EQ(view["shell_theme"], "system");
  EXPECT_EQ(view["locked"], Json::array());
  EXPECT_EQ(view["overlay_title_bar"], true);
  EXPECT_EQ(view["update_channel"], "stable");
  EXPECT_EQ(view["run_in_background"], false);
  EXPECT_EQ(view["launch_at_login"], false);

  // Comes after the view was read: all the defaults above must come from memory, with no file made
  // to hold them.
  EXPECT_FALSE(std::filesystem::exists(settings_file(app))) << "reading wrote the file";
}

TEST(GetSettings, AServerIsChosenUnlessItIsTheDefaultOfABuildWithoutARealOne) {
  EXPECT_TRUE(is_placeholder_server(std::string(build::default_server_url)));
  struct Case {
    const char* server_url;
    bool placeholder;
  };
  // The match is on the whole address, not the host: the default's host with /app behind it counts
  // as a real choice.
  for (const Case& c : std::vector<Case>{
           {"https://work.corp.cn", false},
           {"https://corvane.example/app", false},  // not the default
           {"http://127.0.0.1:8080", false},
       }) {
    EXPECT_EQ(is_placeholder_server(c.server_url), c.placeholder) << c.server_url;
  }
  // An address typed without a scheme is accepted too, and once it is in effect the view reports
  // the server as chosen.
  HeadlessApp app;
  ASSERT_TRUE(app.call("set_server_url", {{"url", "work.corp.cn"}}).ok);
  EXPECT_EQ(app.call("get_settings").value()["server_chosen"], true);
}

TEST(GetSettings, HasTokenFollowsTheCurrentServerAddress) {
  HeadlessApp app;
  // Put straight into the vault under the address in its normal form, the key under which
  // get_settings has to look it up.
  ASSERT_TRUE(app.vault.save_token("https://corvane.example", "").ok());
  EXPECT_EQ(app.call("get_settings").value()["has_token"], true) << "an empty token is a token";

  ASSERT_TRUE(app.call("set_server_url", {{"url", "https://corvane.example/"}}).ok);
  EXPECT_EQ(app.call("get_settings").value()["has_token"], true) << "same address after the rules";

  // Changing the server changes which token is looked up and deletes nothing: has_token turns
  // false while the old entry stays in the vault.
  ASSERT_TRUE(app.call("set_server_url", {{"url", "https://other.example"}}).ok);
  EXPECT_EQ(app.call("get_settings").value()["has_token"], false);
  EXPECT_EQ(app.vault.tokens().count("https://corvane.example"), 1u) << "old token untouched";

  // The current address gets a token first, so that the false below comes from the unavailable
  // vault and not from a missing entry. The command itself must still succeed.
  app.vault.save_token("https://other.example", "t").ok();
  app.vault.set_unavailable(true);
  EXPECT_EQ(app.call("get_settings").value()["has_token"], false) << "a locked store reads as none";
}

TEST(SetServerUrl, NormalisesSavesAndAnswers) {
  HeadlessApp app;
  // Set before the addresses, so that each web_app_url below shows the new server joined with a
  // path that is not the default /home.
  ASSERT_TRUE(app.call("set_web_entry_path", {{"path", "workspace"}}).ok);
  const struct {
    std::string input, server_url;
    bool cleartext;
  } cases[] = {
      {"https://law.example/api/v1", "https://law.example", false},
      {"server.example:8443/api/", "https://server.example:8443", false},
      {"HTTP://10.0.0.5:8080/base/", "http://10.0.0.5:8080/base", true},
  };
  for (const auto& c : cases) {
    auto reply = app.call("set_server_url", {{"url", c.input}});
    ASSERT_TRUE(reply.ok) << c.input << ": " << reply.json;
    EXPECT_EQ(reply.value(), (Json{{"server_url", c.server_url},
                                   {"cleartext", c.cleartext},
                                   {"web_app_url", c.server_url + "/workspace"}}))
        << c.input;
    // Memory and file are checked separately, because a setter has to update both before it
    // answers.
    EXPECT_EQ(app.state().server_url.get(), c.server_url);
    EXPECT_EQ(load_settings(settings_file(app)).server_url, c.server_url);
  }
}

TEST(SetServerUrl, RejectedAddressesChangeNothing) {
  HeadlessApp app;
  // Starts from an address that is not the built-in default, so that a refusal which fell back to
  // the default would show as a change.
  ASSERT_TRUE(app.call("set_server_url", {{"url", "https://kept.example"}}).ok);
  const std::string file_before = load_settings(settings_file(app)).server_url.value();
  // The first three rows break the address rules; the last two fail earlier, when the argument is
  // missing or has the wrong type, and that error names the command and the parameter.
  const struct {
    Json args;
    std::string error;  // a prefix for parser details
  } cases[] = {
      {{{"url", "   "}}, "服务器地址不能为空"},
      {{{"url", "ftp://files.example"}}, "仅支持 http/https 协议"},
      {{{"url", "https://bad host.example"}}, "服务器地址无效："},
      {Json::object(), "命令 set_server_url 的参数 url 无效：缺少必填参数"},
      {{{"url", 7}}, "命令 set_server_url 的参数 url 无效：应为字符串"},
  };
  for (const auto& c : cases) {
    auto reply = app.call("set_server_url", c.args);
    ASSERT_FALSE(reply.ok) << c.args;
    EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
    EXPECT_EQ(app.state().server_url.get(), "https://kept.example");
  }
  EXPECT_EQ(load_settings(settings_file(app)).server_url, file_before);
}

TEST(SetWords, NormaliseSaveAndAnswer) {
  HeadlessApp app;
  // These setters correct a word instead of refusing it: an empty path becomes /home, Light is
  // stored as default, shell as hub, and an unknown startup mode falls back to web. Each answer
  // lists the setting itself first, which the loop below relies on.
  const struct {
    std::string command, argument, input;
    Json answer;
  } cases[] = {
      {"set_web_entry_path", "path", "", {{"web_entry_path", "/home"}, {"web_app_url", "https://corvane.example/home"}}},
      {"set_web_entry_path", "path", "workspace", {{"web_entry_path", "/workspace"}, {"web_app_url", "https://corvane.example/workspace"}}},
      {"set_shell_theme", "theme", "Light", {{"shell_theme", "default"}}},
      {"set_shell_theme", "theme", "dark", {{"shell_theme", "dark"}}},
      {"set_startup_mode", "mode", "shell", {{"startup_mode", "hub"}}},
      {"set_startup_mode", "mode", "anything", {{"startup_mode", "web"}}},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.command, {{c.argument, c.input}});
    ASSERT_TRUE(reply.ok) << c.command << " " << c.input << ": " << reply.json;
    EXPECT_EQ(reply.value(), c.answer) << c.command << " " << c.input;
    // The stored file follows at once, and get_settings shows the new value.
    const Persisted stored = load_settings(settings_file(app));
    const Json view = app.call("get_settings").value();
    // The first member is the setting that was changed. For the entry path a second one follows,
    // web_app_url, which is derived from the server and the path and has no field of its own in
    // the file.
    const auto first = c.answer.begin();
    const std::string member = first.key();
    const Json& value = first.value();
    EXPECT_EQ(view[member], value);
    // Picks the stored field by the member's name. Whatever is not the entry path or the theme is
    // taken to be startup_mode, so a row for another command needs its own branch here.
    const std::optional<std::string> in_file = member == "web_entry_path" ? stored.web_entry_path
                                               : member == "shell_theme"  ? stored.shell_theme
                                                                          : stored.startup_mode;
    EXPECT_EQ(in_file, value.get<std::string>()) << c.command;
  }
}

TEST(SetUpdateConfig, ReplacesBothSettingsAndForgetsTheFoundUpdate) {
  HeadlessApp app;
  // No update check runs in this test, so the found update is planted by hand. It was found under
  // the old update settings and must not outlive a change to them.
  app.state().pending_update.set(UpdateRecord{"9.9.9", "1.1.0", {}, {}, "https://dl.example/p.tgz", "sig", "{}"});
  auto reply = app.call("set_update_config",
                        {{"url", "  https://mirror.example/desktop/latest.json  "}, {"enabled", true}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(app.state().update_url.get(), "https://mirror.example/desktop/latest.json");
  EXPECT_EQ(app.state().update_enabled.get(), true);
  EXPECT_FALSE(app.state().pending_update.get());
  // The reply must describe the configuration after the change, so the expected value is resolved
  // from the state only now.
  EXPECT_EQ(reply.value(), update_answer(resolve_update_config(app.state())));
  Persisted stored = load_settings(settings_file(app));
  EXPECT_EQ(stored.update_url, "https://mirror.example/desktop/latest.json");
  EXPECT_EQ(stored.update_enabled, true);

  // Spaces only clear the override; the switch is off.
  reply = app.call("set_update_config", {{"url", "   "}, {"enabled", false}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(app.state().update_url.get(), std::nullopt);
  EXPECT_EQ(app.state().update_enabled.get(), false);
  EXPECT_EQ(reply.value()["auto_update"], false);
  // The reason for updates being off is checked only in a build with both a key and a manifest
  // address; without one of them another reason may be reported.
  if (!trim(build::update_pubkey).empty() && !build::update_manifest_url.empty()) {
    EXPECT_EQ(reply.value()["reason"], "已在设置中关闭");
  }
  EXPECT_EQ(reply.value(), update_answer(resolve_update_config(app.state())));

  // Leaving both out resets both.
  ASSERT_TRUE(app.call("set_update_config", {{"url", "https://mirror.example/m.json"}, {"enabled", true}}).ok);
  // set_update_config replaces both settings and does not merge: an empty object unsets the
  // address and the switch that the call above had set. save_settings differs here, as it keeps
  // what is left out.
  ASSERT_TRUE(app.call("set_update_config", Json::object()).ok);
  EXPECT_EQ(app.state().update_url.get(), std::nullopt);
  // Unset is a third state beside true and false: the call before last stored false for the
  // switch, while leaving it out stores nothing.
  EXPECT_EQ(app.state().update_enabled.get(), std::nullopt);
  stored = load_settings(settings_file(app));
  EXPECT_EQ(stored.update_url, std::nullopt);
  EXPECT_EQ(stored.update_enabled, std::nullopt);
  const Json view = app.call("get_settings").value();
  EXPECT_EQ(view["update_override_url"], nullptr);
  EXPECT_EQ(view["update_user_enabled"], nullptr);
}

TEST(SetUpdateConfig, RejectedArgumentsChangeNothing) {
  HeadlessApp app;
  // The kept switch is false while most rows below ask for true, so a call that applied one
  // argument before refusing the other would be noticed.
  ASSERT_TRUE(app.call("set_update_config", {{"url", "https://kept.example/m.json"}, {"enabled", false}}).ok);
  // Planted after the successful call above, which would have cleared it.
  app.state().pending_update.set(UpdateRecord{"9.9.9", "1.1.0", {}, {}, "https://dl.example/p.tgz", "sig", "{}"});
  // In the third row the address is valid and only the switch is wrong. The address must still
  // stay as it was, so all arguments have to be checked before any is stored.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"url", "http://mirror.example/m.json"}, {"enabled", true}},
       "更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）"},
      {{{"url", "https://"}, {"enabled", true}}, "更新地址无效："},
      {{{"url", "https://mirror.example/m.json"}, {"enabled", "yes"}},
       "命令 set_update_config 的参数 enabled 无效：应为布尔值"},
      {{{"url", false}}, "命令 set_update_config 的参数 url 无效：应为字符串"},
  };
  for (const auto& c : cases) {
    auto reply = app.call("set_update_config", c.args);
    ASSERT_FALSE(reply.ok) << c.args;
    EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
    EXPECT_EQ(app.state().update_url.get(), "https://kept.example/m.json");
    EXPECT_EQ(app.state().update_enabled.get(), false);
    EXPECT_TRUE(app.state().pending_update.get()) << "a rejected call forgot the found update";
  }
}

TEST(Setters, AFailedSaveIsReportedAndTheNewValueStaysInMemory) {
  HeadlessApp app;
  // Planted before the directory is broken; the update setter below fails at its save and must
  // leave the record in place.
  app.state().pending_update.set(UpdateRecord{"9.9.9", "1.1.0", {}, {}, "https://dl.example/p.tgz", "sig", "{}"});
  break_settings_directory(app);
  // The error text comes from the system, so it is taken from a direct save under the same
  // conditions instead of being written out. Each setter must report exactly this text.
  const auto save_error = save_settings(app.state());
  ASSERT_FALSE(save_error.ok());

  // One row for each setter, all with valid values, so that the save is the only step that can
  // fail.
  const struct {
    std::string command;
    Json args;
  } cases[] = {
      {"set_server_url", {{"url", "https://new.example"}}},
      {"set_web_entry_path", {{"path", "/cases"}}},
      {"set_shell_theme", {{"theme", "dark"}}},
      {"set_startup_mode", {{"mode", "classic"}}},
      {"set_update_config", {{"url", "https://mirror.example/m.json"}, {"enabled", true}}},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.command, c.args);
    ASSERT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.error(), save_error.error()) << c.command;
  }
  // With no readable file left, these values can only come from memory: a setter puts its value in
  // effect first, then saves, and does not roll back on failure. The values add up over the loop,
  // so web_app_url joins the new server with the new path.
  const Json view = app.call("get_settings").value();
  EXPECT_EQ(view["server_url"], "https://new.example");
  EXPECT_EQ(view["web_app_url"], "https://new.example/cases");
  EXPECT_EQ(view["shell_theme"], "dark");
  EXPECT_EQ(view["startup_mode"], "classic");
  EXPECT_EQ(view["update_override_url"], "https://mirror.example/m.json");
  EXPECT_EQ(view["update_user_enabled"], true);
  EXPECT_TRUE(app.state().pending_update.get()) << "the found update is forgotten only after a save";
}

// What the settings dialog sends: every field it shows.
Json dialog_form() {
  // Most values are given in a form that has to be normalised: the slash goes from the address,
  // the path gains one, Dark is lowered and the update address is trimmed. startup_mode is left
  // out, so a save of this form must keep the mode already in effect.
  return {{"server_url", "http://10.0.0.5/"},
          {"web_entry_path", "workspace"},
          {"shell_theme", "Dark"},
          {"update_url", "  https://mirror.example/m.json "},
          {"update_enabled", false}};
}

UpdateRecord found_update() {
  return UpdateRecord{"9.9.9", "1.1.0", {}, {}, "https://dl.example/p.tgz", "sig", "{}"};
}

TEST(SaveSettings, PutsTheNamedSettingsInEffectWithOneFile) {
  HeadlessApp app;
  app.state().pending_update.set(found_update());
  auto reply = app.call("save_settings", dialog_form());
  ASSERT_TRUE(reply.ok) << reply.json;
  // Each value by its setter's rule; the answer names them as get_settings does.
  const Json in_effect = {{"server_url", "http://10.0.0.5"},
                          {"update_override_url", "https://mirror.example/m.json"},
                          {"update_user_enabled", false},
                          {"startup_mode", "web"},
                          {"web_entry_path", "/workspace"},
                          {"shell_theme", "dark"}};
  // The answer covers all six settings, including startup_mode, which the form did not send and
  // which therefore reads web as before.
  EXPECT_EQ(reply.value(), in_effect);
  const Json view = app.call("get_settings").value();
  for (const auto& [name, value] : in_effect.items()) EXPECT_EQ(view[name], value) << name;
  // Derived members are not in the answer, so they are read from the view: the new server and the
  // new path must have taken effect together.
  EXPECT_EQ(view["web_app_url"], "http://10.0.0.5/workspace");
  EXPECT_EQ(view["cleartext"], true);
  EXPECT_FALSE(app.state().pending_update.get()) << "the update settings changed";

  // Written out by hand and compared as whole file text, so an extra, missing or reordered member
  // in the file would fail. startup_mode is in the file although it was not sent.
  Persisted expected;
  expected.server_url = "http://10.0.0.5";
  expected.update_url = "https://mirror.example/m.json";
  expected.update_enabled = false;
  expected.startup_mode = "web";
  expected.web_entry_path = "/workspace";
  expected.shell_theme = "dark";
  EXPECT_EQ(read_whole_file(settings_file(app)), format_settings(expected));

  // What start-up makes of the file is what was in effect.
  const InitialValues next = derive_initial_values(load_settings(settings_file(app)));
  // Closes the circle: the saved file is turned into initial values as at a start, and these must
  // equal the live state without a second round of normalising changing anything.
  EXPECT_EQ(next.server_url, app.state().server_url.get());
  EXPECT_EQ(next.update_url, app.state().update_url.get());
  EXPECT_EQ(next.update_enabled, app.state().update_enabled.get());
  EXPECT_EQ(next.web_entry_path, app.state().web_entry_path.get());
  EXPECT_EQ(next.shell_theme, app.state().shell_theme.get());

  // Members left out keep their settings; null unsets the update settings.
  app.state().pending_update.set(found_update());
  // A form with a single member: the other five settings must survive in the file, which is why
  // expected changes in one field and is compared as a whole.
  reply = app.call("save_settings", {{"startup_mode", "hub"}});
  ASSERT_TRUE(reply.ok) << reply.json;
  expected.startup_mode = "hub";
  EXPECT_EQ(load_settings(settings_file(app)), expected);
  EXPECT_TRUE(app.state().pending_update.get()) << "the update settings did not change";
  // Null differs from leaving a member out: it takes the stored value away, and as that changes
  // the update settings, the record planted above goes too.
  reply = app.call("save_settings", {{"update_url", nullptr}, {"update_enabled", nullptr}});
  ASSERT_TRUE(reply.ok) << reply.json;
  expected.update_url = std::nullopt;
  expected.update_enabled = std::nullopt;
  EXPECT_EQ(load_settings(settings_file(app)), expected);
  EXPECT_EQ(app.state().update_url.get(), std::nullopt);
  EXPECT_EQ(app.state().update_enabled.get(), std::nullopt);
  EXPECT_FALSE(app.state().pending_update.get());
}

TEST(SaveSettings, OneRefusedValueChangesNothingAndIsToldAsItsSetterTellsIt) {
  HeadlessApp app;
  // Gives the file and the state values of their own, so that both a partial save and a reset to
  // the defaults would show.
  ASSERT_TRUE(app.call("save_settings",
                       {{"shell_theme", "dark"}, {"update_url", "https://kept.example/m.json"}})
                  .ok);
  app.state().pending_update.set(found_update());
  // Taken after the set-up and compared after every row. The bytes of the file catch a rewrite,
  // the view catches a value that took effect in memory without being written.
  const auto file_before = read_whole_file(settings_file(app));
  const Json view_before = app.call("get_settings").value();

  // Returns the dialog's form with one member replaced, or added if the name is new. The other
  // members stay acceptable and mostly differ from what is in effect, so applying any of them
  // before the refusal would be seen.
  const auto with = [](std::string name, Json value) {
    Json form = dialog_form();
    form[name] = std::move(value);
    return form;
  };
  const struct {
    // A row names either a setter, whose error text is the expected one, or a fixed text. The
    // fixed texts cover null for the server address, a wrong type and a name that is no setting; a
    // misspelt name is refused, not skipped, even though the rest of the form is valid.
    Json args;
    // The setter that refuses the same value with the same text, if any.
    std::string setter;
    Json setter_args;
    std::string error;  // otherwise the save's own text
  } cases[] = {
      {with("server_url", "   "), "set_server_url", {{"url", "   "}}, ""},
      {with("server_url", "https://bad host.example"), "set_server_url",
       {{"url", "https://bad host.example"}}, ""},
      {with("update_url", "http://mirror.example/m.json"), "set_update_config",
       {{"url", "http://mirror.example/m.json"}}, ""},
      {with("update_url", "https://"), "set_update_config", {{"url", "https://"}}, ""},
      // The first refusal in settings.json's order is the one told.
      {[&] {
         // Both addresses are bad here. Only the server's refusal may be reported, although the
         // update address was the first to be replaced in the form.
         Json form = with("update_url", "ftp://x");
         form["server_url"] = "ftp://files.example";
         return form;
       }(),
       "set_server_url", {{"url", "ftp://files.example"}}, ""},
      {with("server_url", nullptr), "", {}, "命令 save_settings 的参数 server_url 无效：应为字符串"},
      {with("update_enabled", "no"), "", {},
       "命令 save_settings 的参数 update_enabled 无效：应为布尔值"},
      {with("servr_url", "https://typo.example"), "", {},
       "命令 save_settings 的参数 servr_url 无效：不是可保存的设置"},
  };
  for (const auto& c : cases) {
    auto reply = app.call("save_settings", c.args);
    ASSERT_FALSE(reply.ok) << c.args;
    if (c.setter.empty()) {
      EXPECT_EQ(reply.error(), c.error);
    } else {
      // The setter gets the same bad value and must refuse it as well. The checks below run after
      // both calls and so cover the setter too.
      auto setter = app.call(c.setter, c.setter_args);
      ASSERT_FALSE(setter.ok) << c.setter;
      EXPECT_EQ(reply.error(), setter.error()) << c.args;
    }
    EXPECT_EQ(read_whole_file(settings_file(app)), file_before) << c.args;
    EXPECT_EQ(app.call("get_settings").value(), view_before) << c.args;
    EXPECT_TRUE(app.state().pending_update.get()) << c.args;
  }
}

TEST(SaveSettings, AFailedWriteChangesNothing) {
  HeadlessApp app;
  app.state().pending_update.set(found_update());
  // Taken while the directory is still intact, to be compared after the failed save.
  const Json view_before = app.call("get_settings").value();
  break_settings_directory(app);
  const auto save_error = save_settings(app.state());
  ASSERT_FALSE(save_error.ok());

  auto reply = app.call("save_settings", dialog_form());
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), save_error.error());
  // The opposite of the single setters: the values take effect after the file has been written, so
  // a failed write leaves the whole form without effect.
  EXPECT_EQ(app.call("get_settings").value(), view_before);
  EXPECT_TRUE(app.state().pending_update.get());
}

TEST(SaveSettings, KeepsAnUnreadableFileBeforeItsFirstWrite) {
  // The text is not JSON, so it cannot be read as settings. It still may be something the user
  // wrote, so the first save must not destroy it.
  HeadlessApp app([](const testing_support::TempDir& dir) { dir.write("settings.json", "server_url = mine"); });
  ASSERT_TRUE(app.call("save_settings", {{"shell_theme", "dark"}}).ok);
  // The view tells where the old content went. The copy must hold the original text unchanged,
  // while settings.json itself now holds the new settings.
  const Json notice = app.call("get_settings").value()["settings_file_notice"];
  ASSERT_TRUE(notice["kept_copy"].is_string()) << notice;
  EXPECT_EQ(read_whole_file(notice["kept_copy"].get<std::string>()), "server_url = mine");
  EXPECT_EQ(load_settings(settings_file(app)).shell_theme, "dark");
}

TEST(SaveSettings, WritesOnAWorkerWhileTheMainThreadGoesOn) {
  HeadlessApp app;
  const auto* entry = app.app->commands().find("save_settings");
  ASSERT_NE(entry, nullptr);
  // The rest of the test depends on this: the lock below is held by the thread that runs the test,
  // so a command running on that same thread would wait for it without end.
  ASSERT_EQ(entry->runs, Runs::Worker);

  // The file is busy with another save: the main thread still answers.
  std::unique_lock busy(app.state().settings_save);
  // start_call returns without waiting for the reply, unlike call. The save can then be caught
  // while it waits for the lock.
  auto pending = app.platform.start_call(testing_support::kShellPage, "save_settings", {{"shell_theme", "dark"}});
  // Answered while settings_save is held, so get_settings must not take that lock.
  ASSERT_TRUE(app.call("get_settings").ok);
  EXPECT_FALSE(pending.reply()) << "saved while the file was busy";
  // The theme must not change before the file is written, or other pages would see a value that a
  // failed write could still take back.
  EXPECT_EQ(app.state().shell_theme.get(), "system") << "in effect before it was written";
  // Has to come before the wait, since the pending save cannot finish while the lock is held.
  busy.unlock();
  auto reply = app.platform.wait(pending);
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(app.state().shell_theme.get(), "dark");
  EXPECT_EQ(load_settings(settings_file(app)).shell_theme, "dark");

  // Only the pages that may call the setters may call it.
  EXPECT_EQ(app.call("save_settings", {{"shell_theme", "dark"}}, testing_support::kForeignPage).error(),
            "命令调用被拒绝：此页面无权调用 save_settings");
}

TEST(SaveSettings, SavesBesideTheSettersLeaveTheFileAsTheStateIs) {
  HeadlessApp app;
  // The setters run on the main thread as the test drains it, the saves on
  // the workers: whichever writes last must have written what is in effect.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"save_settings", {{"shell_theme", "dark"}, {"startup_mode", "hub"}}},
      {"set_shell_theme", {{"theme", "default"}}},
      {"save_settings", {{"web_entry_path", "/a"}, {"update_enabled", true}}},
      {"set_startup_mode", {{"mode", "classic"}}},
      {"set_web_entry_path", {{"path", "/b"}}},
      {"save_settings", {{"server_url", "https://other.example"}, {"shell_theme", "system"}}},
      {"set_update_config", {{"enabled", false}}},
      {"set_server_url", {{"url", "https://corvane.example"}}},
  };
  // All calls are started before any is waited for, so that saves and setters overlap: 25 rounds
  // of 8 calls make 200. Each of the contested settings is written by both kinds of command with
  // different values, so a file written from an outdated snapshot would differ from the state.
  std::vector<platform::HeadlessPlatform::PendingCall> pending;
  for (int round = 0; round < 25; ++round) {
    for (const auto& [command, args] : calls) {
      pending.push_back(app.platform.start_call(testing_support::kShellPage, command, args));
    }
  }
  // The comparison below makes sense only once every call has finished; until then the state could
  // be ahead of the file.
  for (const auto& call : pending) ASSERT_TRUE(app.platform.wait(call).ok);
  // Which value wins depends on the timing, so no fixed result is expected, just that file and
  // state agree.
  EXPECT_EQ(load_settings(settings_file(app)), snapshot_settings(app.state()));
}

}  // namespace
}  // namespace corvane
