// Running in the background and starting at login: the two preferences
// through set_preferences and get_settings, the autostart entry they write
// or remove, and what closing the window does with each.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/autostart_entry.hpp"
#include "app/state/file_io.hpp"
#include "app/state/window_state.hpp"
#include "app/window/app_menu.hpp"
#include "core/build_info.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using testing_support::TempDir;
using Json = nlohmann::ordered_json;

// Asks the running application for the path, so the tests look at the very entry that
// set_preferences writes or removes.
std::filesystem::path entry_of(HeadlessApp& app) { return app.context().autostart.entry; }

// The file as it is, member order aside.
nlohmann::json preferences_file(HeadlessApp& app) {
  // With no file to read the result is a JSON null, which keeps a missing file apart from one
  // holding an empty object.
  const auto text = read_whole_file(app.dir.path() / "preferences.json");
  return text ? nlohmann::json::parse(*text) : nlohmann::json(nullptr);
}

// Writes below the "system" folder of the temporary directory, in a subfolder named after the
// bundle identifier. It has to run before the application starts, which is why callers use it in
// the set-up function or ahead of run(). The stream is a temporary, so the text is flushed and
// closed by the end of that statement.
void write_policy(const TempDir& dir, const std::string& text) {
  const auto path = dir.path() / "system" / build::bundle_identifier / "policy.json";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SetPreferences, SwitchesAreStoredShownAndFollowedByTheAutostartEntry) {
  // The update channel is stored beforehand to show that changing the two switches keeps a
  // preference the call does not mention.
  HeadlessApp app([](const TempDir& dir) { dir.write("preferences.json", R"({"update_channel":"beta"})"); });
  auto view = app.call("get_settings").value();
  EXPECT_EQ(view["run_in_background"], false);
  EXPECT_EQ(view["launch_at_login"], false);
  EXPECT_EQ(view["update_channel"], "beta");

  auto on = app.call("set_preferences", {{"run_in_background", true}, {"launch_at_login", true}});
  ASSERT_TRUE(on.ok) << on.json;
  // The answer holds all three preferences, including the channel that was not sent. This
  // comparison is sensitive to member order, unlike the one on the file below.
  EXPECT_EQ(on.value(), (Json{{"update_channel", "beta"}, {"run_in_background", true}, {"launch_at_login", true}}));
  EXPECT_EQ(preferences_file(app), (nlohmann::json{{"update_channel", "beta"},
                                                   {"run_in_background", true},
                                                   {"launch_at_login", true}}));
  const auto entry = read_whole_file(entry_of(app));
  ASSERT_TRUE(entry) << "no autostart entry at " << entry_of(app);
  // The line breaks on both sides make this a match on the whole line, so an extra argument or a
  // different program path would fail.
  EXPECT_NE(entry->find("\nExec=/usr/bin/corvane --background\n"), std::string::npos) << *entry;
  view = app.call("get_settings").value();
  EXPECT_EQ(view["run_in_background"], true);
  EXPECT_EQ(view["launch_at_login"], true);

  auto off = app.call("set_preferences", {{"launch_at_login", false}});
  ASSERT_TRUE(off.ok) << off.json;
  // Switching off removes the entry file itself, while the stored preference stays in the file as
  // false and the other switch keeps its value.
  EXPECT_FALSE(std::filesystem::exists(entry_of(app)));
  EXPECT_EQ(preferences_file(app)["launch_at_login"], false);
  EXPECT_EQ(preferences_file(app)["run_in_background"], true);
  // Off again: there is nothing to remove, and that is no failure.
  EXPECT_TRUE(app.call("set_preferences", {{"launch_at_login", false}}).ok);
}

// A call is applied as a whole or not at all. In the second and fourth cases a valid switch comes
// first and a bad or locked one follows, and still neither the preferences file nor the autostart
// entry may appear.
TEST(SetPreferences, RefusedValuesChangeNothing) {
  struct Case {
    const char* policy;
    Json args;
    const char* error;  // the start of the answer
  };
  const Case cases[] = {
      {"{}", {{"run_in_background", "yes"}}, "run_in_background 的值无效"},
      {"{}", {{"launch_at_login", true}, {"update_channel", "nightly"}}, "update_channel 的值无效"},
      {"{}", {{"colour", true}}, ""},
      {R"({"locked":{"launch_at_login":false}})", {{"run_in_background", true}, {"launch_at_login", true}},
       "该设置由管理员设置，不能更改：launch_at_login"},
  };
  for (const Case& c : cases) {
    // Each case starts its own application in a fresh folder, so a file found afterwards can only
    // come from this call. The policy "{}" locks nothing.
    HeadlessApp app([&](const TempDir& dir) { write_policy(dir, c.policy); });
    auto reply = app.call("set_preferences", c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
    EXPECT_FALSE(std::filesystem::exists(app.dir.path() / "preferences.json")) << c.args.dump();
    EXPECT_FALSE(std::filesystem::exists(entry_of(app))) << c.args.dump();
  }
  // A locked value sent back as it is in effect is no change.
  HeadlessApp locked([](const TempDir& dir) { write_policy(dir, R"({"locked":{"run_in_background":true}})"); });
  EXPECT_TRUE(locked.call("set_preferences", {{"run_in_background", true}}).ok);
  auto view = locked.call("get_settings").value();
  EXPECT_EQ(view["run_in_background"], true);
  // The view names the locked settings, and the value in effect comes from the policy, as no
  // preferences file was written beforehand.
  EXPECT_EQ(view["locked"], Json::array({"run_in_background"}));
}

TEST(SetPreferences, AnEntryThatCannotBeWrittenLeavesAutostartOff) {
  HeadlessApp app;
  // The autostart folder's place is taken by a file (permission bits would
  // not stop root).
  std::ofstream(entry_of(app).parent_path()) << "not a folder";
  // The second switch needs no entry, yet it is sent along to show that a failed entry stops the
  // whole call: no preferences file is created, and the login switch still reads false.
  auto reply = app.call("set_preferences", {{"launch_at_login", true}, {"run_in_background", true}});
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(reply.error().starts_with("无法写入登录启动项：" + entry_of(app).string())) << reply.error();
  EXPECT_FALSE(std::filesystem::exists(app.dir.path() / "preferences.json"));
  EXPECT_EQ(app.call("get_settings").value()["launch_at_login"], false);
}

TEST(SetPreferences, APreferencesFileThatCannotBeSavedTakesTheEntryBack) {
  // The stored file is valid JSON, but an array and not an object. Saving must fail without
  // overwriting it, and the autostart entry must be gone afterwards, so that the entry and the
  // stored preferences do not disagree.
  HeadlessApp app([](const TempDir& dir) { dir.write("preferences.json", "[\"keep me\"]"); });
  auto reply = app.call("set_preferences", {{"launch_at_login", true}});
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(reply.error().starts_with("无法保存偏好：")) << reply.error();
  EXPECT_FALSE(std::filesystem::exists(entry_of(app)));
  EXPECT_EQ(*read_whole_file(app.dir.path() / "preferences.json"), "[\"keep me\"]");
}

TEST(AutostartEntry, IsAValidDesktopEntryWhateverThePath) {
  struct Case {
    std::string program;
    std::string exec;
  };
  // A plain path stays bare, and a space is enough to need quotes. In the third case two layers of
  // escaping add up: quoting puts a backslash before the quote, the dollar and the backslash, and
  // the string rule of desktop entries then doubles each backslash, so one backslash in the path
  // ends up as four. A percent sign is doubled.
  const Case cases[] = {
      {"/usr/bin/corvane", "Exec=/usr/bin/corvane --background"},
      {"/opt/my apps/corvane", R"(Exec="/opt/my apps/corvane" --background)"},
      {R"(/opt/a"b$c\d/corvane)", R"(Exec="/opt/a\\"b\\$c\\\\d/corvane" --background)"},
      // Not a field code: the session must not put files or addresses here.
      {"/opt/a%u/corvane", R"(Exec="/opt/a%%u/corvane" --background)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const AutostartSetup setup{dir.path() / "autostart" / (std::string(build::bundle_identifier) + ".desktop"),
                               c.program};
    ASSERT_TRUE(write_autostart_entry(setup).ok()) << c.program;
    const std::string text = *read_whole_file(setup.entry);
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    // popen passes on standard output alone, so 2>&1 is needed to collect the complaints as well.
    // The tool must be installed, or the shell's failure status fails the test.
    const std::string validate = "desktop-file-validate '" + setup.entry.string() + "' 2>&1";
    FILE* pipe = ::popen(validate.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    // The output has been read to its end before this call, which waits for the tool and returns
    // its status; zero means a normal exit with success. The empty-output check below also catches
    // warnings that leave the status at zero.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << c.program << ": " << said;
    EXPECT_EQ(said, "") << c.program;
    ASSERT_TRUE(remove_autostart_entry(setup).ok());
    EXPECT_FALSE(std::filesystem::exists(setup.entry));
  }
  EXPECT_FALSE(write_autostart_entry(AutostartSetup{{}, "/usr/bin/corvane"}).ok()) << "no config home";
  // The line break in the path would begin a second Exec line in the entry. Such a path must be
  // refused before a file is created.
  const AutostartSetup broken{dir.path() / "autostart" / "x.desktop", "/opt/a\nExec=/bin/sh/corvane"};
  EXPECT_FALSE(write_autostart_entry(broken).ok());
  EXPECT_FALSE(std::filesystem::exists(broken.entry));
}

TEST(RunInBackground, ClosingHidesTheWindowOnlyWhenOn) {
  HeadlessApp app;
  // Needed before closing: without a tray host the close would end the program even with the
  // preference on.
  app.platform.set_tray_host(true);
  const platform::WindowState shown{1000, 700, 50, 60, 0, 0, false, true, true, false};
  app.platform.set_window_state("main", shown);
  ASSERT_TRUE(app.call("set_preferences", {{"run_in_background", true}}).ok);

  app.platform.close_by_user();
  EXPECT_FALSE(app.platform.quit_code()) << "the program ended";
  EXPECT_FALSE(app.platform.window_visible("main"));
  // The state is written when the window hides, while the program goes on running, and not just at
  // exit.
  EXPECT_EQ(load_window_state(app.dir.path() / window_state_file_name, "main"), shown) << "saved as it hid";
  // Commands still run: the page in the hidden window goes on working.
  EXPECT_TRUE(app.call("get_settings").ok);

  // A second start brings back the hidden window of the running program. Closing again hides it
  // once more, so the quit below starts from a hidden window.
  app.platform.start_again();
  EXPECT_TRUE(app.platform.window_visible("main"));
  app.platform.close_by_user();
  // Quitting from the menu ends it, hidden or not; the state saved as it
  // hid is kept.
  app.platform.choose_menu_item(std::string(menu_quit));
  EXPECT_EQ(app.platform.quit_code(), 0);
  EXPECT_EQ(load_window_state(app.dir.path() / window_state_file_name, "main"), shown);
}

TEST(RunInBackground, ClosingHidesOnlyWhereATrayCanBringTheWindowBack) {
  struct Case {
    bool run_in_background;
    bool tray_host;
    bool hidden;
  };
  // Hiding needs both the preference and a tray host; each of the other three combinations quits
  // with code 0.
  const Case cases[] = {
      {true, true, true},
      {true, false, false},
      {false, true, false},
      {false, false, false},
  };
  for (const Case& c : cases) {
    HeadlessApp app;
    app.platform.set_tray_host(c.tray_host);
    ASSERT_TRUE(app.call("set_preferences", {{"run_in_background", c.run_in_background}}).ok);
    app.platform.close_by_user();
    const auto quit = app.platform.quit_code();
    // No quit code means that the program is still running, which must be the case exactly when
    // the window was to be hidden.
    EXPECT_EQ(!quit.has_value(), c.hidden) << c.run_in_background << " " << c.tray_host;
    if (c.hidden) {
      EXPECT_FALSE(app.platform.window_visible("main"));
    }
    if (!c.hidden) {
      EXPECT_EQ(quit, 0);
    }
  }

  // The tray host that goes away while the window is shown: the next close
  // quits.
  HeadlessApp app;
  app.platform.set_tray_host(true);
  ASSERT_TRUE(app.call("set_preferences", {{"run_in_background", true}}).ok);
  // The host was present when the preference was set and is gone at the close, so the decision has
  // to use the situation at closing time.
  app.platform.set_tray_host(false);
  app.platform.close_by_user();
  EXPECT_EQ(app.platform.quit_code(), 0);
}

TEST(RunInBackground, ClosingQuitsWhenOff) {
  HeadlessApp app;
  ASSERT_TRUE(app.call("set_preferences", {{"run_in_background", false}}).ok);
  app.platform.close_by_user();
  EXPECT_EQ(app.platform.quit_code(), 0);
}

TEST(RunInBackground, AStartInTheBackgroundHidesTheWindowOnlyWhenOn) {
  struct Case {
    bool background;
    const char* preferences;
    const char* policy;
    bool hidden;
  };
  // A null preferences entry means that no file is written. The rows show which source decides: a
  // policy default applies when the user has stored nothing, and a locked value overrides the
  // user's true. The last row has the preference on but is an ordinary start, so the window is
  // shown.
  const Case cases[] = {
      {true, R"({"run_in_background":true})", "{}", true},
      {true, R"({"run_in_background":false})", "{}", false},
      {true, nullptr, "{}", false},
      {true, nullptr, R"({"defaults":{"run_in_background":true}})", true},
      {true, R"({"run_in_background":true})", R"({"locked":{"run_in_background":false}})", false},
      {false, R"({"run_in_background":true})", "{}", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.preferences) dir.write("preferences.json", c.preferences);
    write_policy(dir, c.policy);
    platform::HeadlessPlatform platform;
    MemoryVault vault;
    Log log{LogConfig{}};
    // Built directly to pass the background option. The system folder given here is the one
    // write_policy wrote to, so the policy is found at start-up.
    Application app(platform, vault, log,
                    {.config_dir = dir.path(), .worker_threads = 1,
                     .system_config_dirs = {{dir.path() / "system"}}, .background = c.background});
    ASSERT_TRUE(app.run().ok());
    // Checked twice: the window must be requested as hidden from the outset, and it must still be
    // hidden after the start has finished.
    EXPECT_EQ(platform.window_config()->hidden, c.hidden)
        << c.background << " " << (c.preferences ? c.preferences : "") << " " << c.policy;
    EXPECT_EQ(platform.window_visible("main"), !c.hidden);
  }
}

}  // namespace
}  // namespace corvane
