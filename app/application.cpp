#include "app/application.hpp"

#include <utility>

#include "app/platform/freed_memory.hpp"
#include "app/window/app_menu.hpp"
#include "app/window/zoom_indicator.hpp"
#include "app/window/deep_link.hpp"
#include "app/window/assets.hpp"
#include "app/state/app_state.hpp"
#include "app/command_registration.hpp"
#include "app/facility_registration.hpp"
#include "app/facilities/window_events.hpp"
#include "app/window/page_bridge.hpp"
#include "app/window/page_hooks.hpp"
#include "app/window/sandbox_notice.hpp"
#include "app/state/zoom_store.hpp"
#include "app/state/policy.hpp"
#include "app/state/preferences_store.hpp"
#include "app/state/setting_sources.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/window_state.hpp"
#include "app/state/server_address.hpp"
#include "app/state/settings_rules.hpp"
#include "app/surface/page_trust.hpp"
#include "app/update/menu_update.hpp"
#include "app/update/update_flow.hpp"
#include "app/window/theme_in_use.hpp"
#include "app/window/tray_menu.hpp"
#include "app/window/window_switching.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"

namespace corvane {

std::string first_page_url(const InitialValues& initial) {
  // With no server chosen the boot page asks for one: the built-in
  // placeholder would only fail to resolve.
  if (initial.startup_mode == "web" && !is_placeholder_server(initial.server_url)) {
    auto entry = checked_web_app_url(join_server_path(initial.server_url, initial.web_entry_path));
    if (entry.ok()) return entry->href();
  }
  return std::string(boot_page_url);
}

platform::WindowConfig main_window_config(platform::Theme theme,
                                          std::optional<platform::WindowState> restore) {
  platform::WindowConfig config;
  config.label = std::string(main_window_label);
  config.title = std::string(build::product_name);
  config.width = 1180;
  config.height = 800;
  config.min_width = 720;
  config.min_height = 480;
  config.background = theme_background(theme);
  config.url = std::string(boot_page_url);
  config.restore = std::move(restore);
  config.pages.scheme = std::string(asset_scheme);
  config.pages.host = std::string(asset_host);
  config.pages.content_security_policy = std::string(content_security_policy());
  config.pages.fetch = [](std::string_view path) {
    return find_asset(path.empty() ? std::string_view("index.html") : path);
  };
  return config;
}

Application::Application(platform::Platform& platform, SessionVault& vault, Log& log,
                         ApplicationOptions options)
    : platform_(platform),
      options_(std::move(options)),
      workers_(options_.worker_threads),
      network_(options_.proxy_lookup),
      context_(platform, vault, workers_, network_, log),
      dispatcher_(context_, commands_) {
  platform::keep_large_blocks_apart();
  context_.update = options_.update;
  context_.autostart = options_.autostart;
  context_.developer_tools = options_.developer_tools;
  context_.decode_image = options_.decode_image;
  register_all_commands(commands_);
  register_all_facilities(commands_);
}

Application::~Application() {
  // A worker may be waiting for the user to answer an unlock prompt.
  context_.vault.stop_prompting();
  network_.shutdown();
  workers_.shutdown();
  // The platform may outlive us; it must not call into a dead application.
  platform_.set_call_handler({});
  platform_.set_load_finished_handler({});
  platform_.set_exit_handler({});
  platform_.set_close_handler({});
  platform_.set_link_handler({});
  platform_.set_page_hooks({});
  platform_.set_colour_scheme_handler({});
  platform_.set_title_handler({});
  platform_.set_window_event_handler({});
  platform_.remove_tray(std::string(platform::program_tray));
}

Result<int, std::string> Application::run() {
  // The first page reads the secret store as soon as it is there (the boot
  // page asks for the settings, the web application is seeded with the
  // token); connecting to the store meanwhile keeps that off its path.
  workers_.post([this] { context_.vault.prepare(); });
  const std::filesystem::path config_dir = options_.config_dir.value_or(config_directory());
  context_.config_dir = config_dir;
  const StoredSettings stored = read_settings_file(config_dir / "settings.json");
  const Policy policy = load_policy(options_.system_config_dirs.value_or(system_config_directories()));
  Log& log = context_.log;
  for (const std::string& problem : policy.problems) log.report(LogLevel::Warning, "Corvane：" + problem);
  const InitialValues initial = derive_initial_values(stored.values, policy);
  log.info(std::string(build::product_name) + " " + std::string(build::version) + " 启动（" +
           std::string(build::bundle_identifier) + "），服务器 " + loggable_url(initial.server_url) +
           "，启动方式 " + initial.startup_mode);
  if (stored.unreadable) {
    log.warning("设置文件无法使用，本次按默认设置启动：" + utf8_lossy((config_dir / "settings.json").string()));
  }
  auto restore = load_window_state(config_dir / window_state_file_name,
                                   std::string(main_window_label));

  platform_.set_call_handler([this](platform::PageCall call) { dispatcher_.handle(std::move(call)); });
  platform_.set_load_finished_handler([this](std::string url) { on_page_loaded(std::move(url)); });
  platform_.set_exit_handler([this, config_dir] { on_exit(config_dir); });
  platform_.set_title_handler([this](std::string title) { context_.facilities.badge.title_changed(title); });
  platform_.set_close_handler([this, config_dir] { return on_close(config_dir); });
  platform_.set_link_handler([this](std::string link) { on_link(link); });
  platform_.set_window_event_handler(
      [this](const platform::WindowEvent& event) { emit_window_event(context_.facilities.events, event); });
  const std::filesystem::path zoom_path = config_dir / zoom_file_name;
  platform_.set_page_hooks(make_page_hooks(context_, zoom_path));

  // Asked before the window exists, so that it opens in its colours.
  context_.desktop_scheme = platform_.desktop_colour_scheme();
  auto window = main_window_config(theme_in_use(initial.shell_theme, context_.desktop_scheme), std::move(restore));
  window.url = first_page_url(initial);
  quiet_check_owed_ = window.url != boot_page_url;
  window.zoom = load_zoom(zoom_path);
  window.cookie_store = [this] { return prepare_cookie_store(); };
  window.hidden = options_.background &&
                  switch_preference(policy, config_dir / preferences_file_name, "run_in_background");
  window.unconfined_pages_allowed = policy.allow_unconfined_web_process;
  return platform_.run(window, [this, config_dir, initial, unreadable = stored.unreadable, zoom = window.zoom] {
    // A level kept from an earlier run shows from the start.
    show_zoom_level(platform_, zoom);
    return start_up(config_dir, initial, unreadable);
  });
}

Status<std::string> Application::start_up(const std::filesystem::path& config_dir,
                                          const InitialValues& initial, bool settings_unreadable) {
  auto state =
      std::make_unique<AppState>(config_dir / "settings.json", initial, options_.update.public_key);
  if (settings_unreadable) state->unreadable_settings.set(UnreadableSettings{});
  if (cookie_check_ && cookie_check_->outcome != CookieStoreCheck::Outcome::Usable) {
    state->cookie_store_notice.set(*std::exchange(cookie_check_, std::nullopt));
  }
  context_.install_state(std::move(state));
  apply_theme_in_use(context_);
  platform_.set_colour_scheme_handler([this](platform::ColourScheme scheme) {
    context_.desktop_scheme = scheme;
    apply_theme_in_use(context_);
  });
  report_confinement(context_.log, platform_.environment().confinement,
                     context_.state().policy.allow_unconfined_web_process);
  const MenuActions actions{.check_update = [this] { start_menu_update(context_); }};
  if (auto menu = install_app_menu(context_, actions); !menu) return menu;
  install_tray(context_, actions);
  return Unit{};
}

std::optional<std::filesystem::path> Application::prepare_cookie_store() {
  const auto data = platform_.user_folder(platform::UserFolder::Data);
  if (!data || data->empty()) return std::nullopt;
  CookieStoreCheck check =
      check_cookie_store(std::filesystem::path(*data) / build::bundle_identifier / cookie_store_file_name);
  if (check.outcome != CookieStoreCheck::Outcome::Usable) {
    context_.log.report(LogLevel::Warning, cookie_store_report(check));
  }
  std::optional<std::filesystem::path> store;
  if (check.persistent()) store = check.path;
  cookie_check_ = std::move(check);
  return store;
}

void Application::on_page_loaded(std::string url) {
  if (!context_.ready()) return;
  // Once the first page is there, so that the check never holds it up. A
  // shell page (the offline view) that came first checks by itself.
  if (std::exchange(quiet_check_owed_, false) && !url.starts_with(boot_page_url)) {
    workers_.post([this] { run_update_check(context_, [](const auto&) {}); });
  }
  on_load_finished(context_, std::move(url));
}

void Application::on_link(const std::string& link) {
  if (!context_.ready()) return;
  auto opened = open_deep_link(context_, link);
  if (opened.ok()) return;
  // Whoever followed the link is looking at the window: it says there why
  // nothing opened.
  link_refusals_.refuse(platform_, context_.log, opened.error());
}

void Application::on_exit(const std::filesystem::path& config_dir) {
  context_.log.info("退出");
  save_window(config_dir);
}

bool Application::on_close(const std::filesystem::path& config_dir) {
  emit_close_requested(context_.facilities.events, main_window_label);
  if (!context_.ready()) return false;
  // Read at each close, so that the choice counts at once and an edited
  // file too.
  if (!switch_preference(context_.state().policy, config_dir / preferences_file_name, "run_in_background")) {
    return false;
  }
  // Hidden, the window comes back only through the tray icon: a desktop
  // that shows none (GNOME without a tray extension) would keep a program
  // running that the user can neither see nor reach, so closing quits there
  // as it does everywhere else.
  if (!platform_.tray_available(std::string(platform::program_tray))) {
    context_.log.info("关闭窗口：桌面没有托盘可以找回窗口，程序退出（未在后台运行）");
    return false;
  }
  save_window(config_dir);
  return true;
}

void Application::save_window(const std::filesystem::path& config_dir) {
  // Nobody is left to tell about a failed save; the next start uses the
  // defaults.
  (void)save_shown_window_state(platform_, config_dir, std::string(main_window_label));
}

}  // namespace corvane
