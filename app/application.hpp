#pragma once

// The program's wiring: the window, the start-up step, the commands, the
// menu, the tray, the title's unread count and the exit step. main() builds the
// platform, the vault and the log, then runs an Application; a failure to
// start comes back as its cause, which
// main() prints after "启动 Corvane 桌面客户端失败".

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.hpp"
#include "app/surface/command_table.hpp"
#include "app/surface/dispatcher.hpp"
#include "app/platform/platform.hpp"
#include "app/state/autostart_entry.hpp"
#include "app/state/cookie_store.hpp"
#include "app/state/session_vault.hpp"
#include "app/window/deep_link.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/result.hpp"

namespace corvane {

// Address of the boot page, the window's first page.
inline constexpr std::string_view boot_page_url = "corvane://localhost/index.html";

// The window's first page. In the start-up mode "web" it is the web
// application itself, so that its load starts as the window is built and no
// page stands between; otherwise, or when that address is unusable, the boot
// page, which routes to the hub or the classic chat (or shows why the web
// application cannot open).
std::string first_page_url(const InitialValues& initial);

// The main window as configured: size, minimum size, title, first page,
// the shell pages it serves, the background of `theme` and the saved state
// to restore, if any.
platform::WindowConfig main_window_config(platform::Theme theme,
                                          std::optional<platform::WindowState> restore);

struct ApplicationOptions {
  // Where settings.json and the window-state file live; the user's config
  // directory when not given.
  std::optional<std::filesystem::path> config_dir;
  std::size_t worker_threads = 4;
  // Only a testing build's tests change it.
  UpdateSetup update = {};
  // How every request of the program finds its proxy; empty, libcurl reads
  // the proxy environment variables itself.
  http::ProxyLookup proxy_lookup = {};
  // Where the administrator's policy file is looked for; the system's
  // configuration directories when not given.
  std::optional<std::vector<std::filesystem::path>> system_config_dirs = {};
  // Started in the background: the window starts hidden when running in the
  // background is on.
  bool background = false;
  // Where the autostart entry goes and what it starts; by default there is
  // none to write (the program sets the user's own).
  AutostartSetup autostart = {};
  // Pages may open the web inspector. Only a testing build sets it.
  bool developer_tools = false;
  // How image files pages hand over are decoded; empty, they are refused.
  ImageDecoder decode_image = {};
};

class Application {
 public:
  Application(platform::Platform& platform, SessionVault& vault, Log& log,
              ApplicationOptions options = {});
  // Ends the transfers (their completions still run on the workers), then
  // waits for running worker tasks before the state they use goes away.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Reads the settings and the saved window state, installs the handlers
  // and runs the event loop. Returns its exit code, or why it could not
  // start.
  Result<int, std::string> run();

  AppContext& context() { return context_; }
  const CommandTable& commands() const { return commands_; }

 private:
  Status<std::string> start_up(const std::filesystem::path& config_dir,
                               const InitialValues& initial, bool settings_unreadable);
  void on_page_loaded(std::string url);
  // The quiet update check that the boot page makes when it opens, owed by a
  // start that went straight to the web application. Main thread only.
  bool quiet_check_owed_ = false;
  void on_exit(const std::filesystem::path& config_dir);
  // The user closed the window: true when the program runs on with it
  // hidden (its state saved first), false to quit.
  bool on_close(const std::filesystem::path& config_dir);
  void save_window(const std::filesystem::path& config_dir);
  // A link of the program's scheme: opens its place, or says why not.
  void on_link(const std::string& link);
  // Where the web profile keeps its cookies, looked at first: the window's
  // cookie_store. Main thread.
  std::optional<std::filesystem::path> prepare_cookie_store();

  // What that look found, until start-up hands it to the state.
  std::optional<CookieStoreCheck> cookie_check_;

  platform::Platform& platform_;
  ApplicationOptions options_;
  WorkerPool workers_;
  http::Engine network_;
  AppContext context_;
  CommandTable commands_;
  Dispatcher dispatcher_;
  LinkRefusals link_refusals_;
};

}  // namespace corvane
