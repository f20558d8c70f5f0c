/*
 * Checks what the application does between start and exit: which window it asks the platform for,
 * which page opens first, which theme and colours apply, and which window state is restored and
 * saved. Files placed in a temporary folder, or a stored preference set, act as the input; after
 * the start the tests read the window configuration and the calls the headless platform recorded.
 * State files must be in place before the run, since the restored state is already part of the
 * window configuration. Page choice is also tested directly, through first_page_url, without an
 * application.
 */
#include "app/application.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/state/window_state.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using testing_support::HeadlessApp;
using testing_support::TempDir;

// Expected window backgrounds: the first for a start with nothing stored, the second for the dark
// theme. Both are fully opaque.
constexpr platform::Rgba kLight{0xF8, 0xFA, 0xFC, 0xFF};
constexpr platform::Rgba kDark{0x12, 0x18, 0x24, 0xFF};

TEST(Application, StartsWithDefaultsWhenNothingIsStored) {
  HeadlessApp app;
  auto config = app.platform.window_config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->label, "main");
  EXPECT_EQ(config->title, "Corvane");
  EXPECT_EQ(config->width, 1180);
  EXPECT_EQ(config->height, 800);
  EXPECT_EQ(config->min_width, 720);
  EXPECT_EQ(config->min_height, 480);
  EXPECT_EQ(config->background, kLight);
  // The default start-up mode "web" would open the web application at once;
  // this build's default server is a placeholder, so the boot page asks for
  // a server first.
  EXPECT_EQ(config->url, "corvane://localhost/index.html");
  EXPECT_FALSE(config->restore.has_value());

  ASSERT_TRUE(app.context().ready());
  EXPECT_EQ(app.state().server_url.get(), "https://corvane.example");
  EXPECT_EQ(app.state().settings_path, app.dir.path() / "settings.json");
  ASSERT_EQ(app.platform.backgrounds().size(), 1u);
  EXPECT_EQ(app.platform.backgrounds()[0].colour, kLight);
  EXPECT_TRUE(app.platform.menu().has_value());
  // Starting alone writes neither file, so a first run that changes nothing leaves the folder
  // without stored settings or window state.
  EXPECT_FALSE(std::filesystem::exists(app.dir.path() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(app.dir.path() / ".window-state.json"));
}

TEST(Application, FirstPageIsTheWebApplicationOnlyInWebMode) {
  const std::string boot(boot_page_url);
  struct Case {
    const char* mode;
    const char* server;
    const char* entry;
    std::string page;
  };
  const Case cases[] = {
      {"web", "https://work.corp.cn", "/home", "https://work.corp.cn/home"},
      {"web", "https://private.test/app/", "workspace", "https://private.test/app/workspace"},
      // The build's placeholder default: the boot page asks for a server.
      {"web", "https://corvane.example", "/home", boot},
      {"web", "http://127.0.0.1:8080", "", "http://127.0.0.1:8080/"},
      {"hub", "https://corvane.example", "/home", boot},
      {"classic", "https://corvane.example", "/home", boot},
      // The boot page then shows the hub with the reason.
      {"web", "not a url", "/home", boot},
      {"web", "ftp://files.test", "/home", boot},
  };
  for (const Case& c : cases) {
    InitialValues initial;
    initial.startup_mode = c.mode;
    initial.server_url = c.server;
    initial.web_entry_path = c.entry;
    EXPECT_EQ(first_page_url(initial), c.page) << c.mode << " " << c.server;
  }

  // The table calls the function directly; this start shows that a stored mode also reaches the
  // window configuration.
  Persisted stored;
  stored.startup_mode = "hub";
  HeadlessApp hub(stored);
  EXPECT_EQ(hub.platform.window_config()->url, boot);
}

TEST(Application, WindowServesTheShellPagesWithTheirPolicy) {
  // Started on the hub, so that the first page is the boot page.
  Persisted stored;
  stored.startup_mode = "hub";
  HeadlessApp app(stored);
  auto config = app.platform.window_config();
  ASSERT_TRUE(config.has_value());
  const platform::LocalPages& pages = config->pages;
  EXPECT_EQ(pages.scheme + "://" + pages.host + "/index.html", config->url);
  // Besides what may load: no <base> that moves relative addresses, no form
  // posting elsewhere, no foreign page framing the shell, no plug-ins.
  std::vector<std::string> directives;
  // Splits the policy at "; ". For "a; b" the first round takes "a" and drops three characters,
  // and the second finds no separator, so end becomes the remaining length and "b" is taken. Both
  // clamps matter on that last round: remove_prefix must not be given more than the view holds.
  for (std::string_view rest = pages.content_security_policy; !rest.empty();) {
    const std::size_t end = std::min(rest.find("; "), rest.size());
    directives.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 2, rest.size()));
  }
  for (const char* directive : {"default-src 'self'", "connect-src 'none'", "base-uri 'none'",
                                "form-action 'self'", "frame-ancestors 'none'", "object-src 'none'"}) {
    // Whole directives are compared, so one that carries an additional source does not pass for
    // the strict form.
    EXPECT_NE(std::find(directives.begin(), directives.end(), directive), directives.end()) << directive;
  }
  ASSERT_TRUE(pages.fetch);
  const auto root = pages.fetch("");
  const auto index = pages.fetch("index.html");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(root->bytes, index->bytes);
  EXPECT_TRUE(index->mime.starts_with("text/html"));
  // Paths are relative to the page root: the empty path means the index page, while a leading
  // slash finds nothing.
  EXPECT_FALSE(pages.fetch("no-such-file.html").has_value());
  EXPECT_FALSE(pages.fetch("/index.html").has_value());
}

TEST(Application, DarkThemeColoursTheWindow) {
  Persisted stored;
  // Stored with a capital on purpose: the state must hold it in lower case, and the theme must
  // still take effect.
  stored.shell_theme = "Dark";
  HeadlessApp app(stored);
  EXPECT_EQ(app.state().shell_theme.get(), "dark");
  EXPECT_EQ(app.platform.window_config()->background, kDark);
  ASSERT_EQ(app.platform.backgrounds().size(), 1u);
  EXPECT_EQ(app.platform.backgrounds()[0].colour, kDark);

  EXPECT_EQ(app.platform.applied_themes(), std::vector{platform::Theme::Dark});
}

TEST(Application, RestoresTheSavedWindowAndSavesItOnExit) {
  const platform::WindowState saved{1400, 900, 30, 40, 0, 0, true, true, true, false};
  // Differs from the saved state, so the last check fails if the file is left as it was at the
  // start.
  const platform::WindowState later{1000, 700, 50, 60, 30, 40, false, true, true, false};
  TempDir dir;
  ASSERT_TRUE(save_window_state(dir.path() / ".window-state.json", "main", saved).ok());
  platform::HeadlessPlatform platform;
  MemoryVault vault;
  Log log{LogConfig{}};
  {
    // The application is destroyed at the end of this block, before the file is read. The
    // platform, vault and log are declared outside and outlive it.
    Application app(platform, vault, log, {dir.path(), 1});
    ASSERT_TRUE(app.run().ok());
    EXPECT_EQ(platform.window_config()->restore, saved);
    platform.set_window_state("main", later);
    platform.quit(0);
  }
  EXPECT_EQ(load_window_state(dir.path() / ".window-state.json", "main"), later);
}

TEST(Application, ADamagedWindowStateFileMeansDefaults) {
  TempDir dir;
  // Well-formed JSON with a width of the wrong type, so parsing succeeds and the value itself has
  // to be rejected.
  dir.write(".window-state.json", R"({"main": {"width": "wide"}})");
  platform::HeadlessPlatform platform;
  MemoryVault vault;
  Log log{LogConfig{}};
  Application app(platform, vault, log, {dir.path(), 1});
  ASSERT_TRUE(app.run().ok());
  EXPECT_FALSE(platform.window_config()->restore.has_value());
}

// A refused background still lets the run succeed and the menu be installed. A refused menu makes
// run() fail with the platform's own message. Each refusal is set before the run, because both
// steps happen during it.
TEST(Application, MenuFailureStopsStartUpButABackgroundFailureDoesNot) {
  {
    TempDir dir;
    platform::HeadlessPlatform platform;
    MemoryVault vault;
    Log log{LogConfig{}};
    platform.refuse_background("no colour");
    Application app(platform, vault, log, {dir.path(), 1});
    EXPECT_TRUE(app.run().ok());
    EXPECT_TRUE(platform.menu().has_value());
  }
  TempDir dir;
  platform::HeadlessPlatform platform;
  MemoryVault vault;
  Log log{LogConfig{}};
  platform.refuse_menu("menu bar unavailable");
  Application app(platform, vault, log, {dir.path(), 1});
  auto result = app.run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "menu bar unavailable");
}

TEST(Application, RegistersTheWindowCommands) {
  HeadlessApp app;
  for (const char* name : {"open_web_app", "open_shell", "navigate_web_path"}) {
    // The assertion stops the test if the command is missing, since the next line dereferences the
    // result of the same lookup.
    ASSERT_NE(app.app->commands().find(name), nullptr) << name;
    EXPECT_EQ(app.app->commands().find(name)->runs, Runs::MainThread) << name;
  }
  // From a private deployment's own domain nothing may be called.
  EXPECT_EQ(app.call("open_shell", {}, testing_support::kForeignPage).error(),
            "命令调用被拒绝：此页面无权调用 open_shell");
}

}  // namespace
}  // namespace corvane
