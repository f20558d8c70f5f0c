// The program. Its command line is read first: --help, --version and
// --diagnostics answer without a display, and anything it does not know
// stops it with status 2. A run keeps its log in the user's state folder;
// every report on standard error goes there too.
// A testing build also accepts "--automation", which lets a WebDriver
// session control the window, and takes the update key and an extra trusted
// CA from the environment so that its tests can update it from a loopback
// server. After an installed update the program replaces itself with the
// new one. The one operand is a link of the program's scheme, which the
// running instance opens.

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/application.hpp"
#include "app/command_line.hpp"
#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/image_codec/image_codec.hpp"
#include "app/platform/secret_service/secret_service_vault.hpp"
#include "app/platform/system_proxy/system_proxy.hpp"
#include "app/state/app_state.hpp"
#include "app/state/diagnostics.hpp"
#include "app/state/program_log.hpp"
#include "core/log.hpp"

namespace {

#ifdef CORVANE_TESTING_BUILD
constexpr bool testing_build = true;
#else
constexpr bool testing_build = false;
#endif

corvane::ApplicationOptions application_options() {
  corvane::ApplicationOptions options;
  // The web view follows the desktop's proxy settings; so does everything
  // the program fetches itself.
  options.proxy_lookup = corvane::platform::system_proxy_lookup();
  options.developer_tools = testing_build;
  options.decode_image = corvane::platform::decode_image;
#ifdef CORVANE_TESTING_BUILD
  if (const char* key = std::getenv("CORVANE_TEST_UPDATE_PUBKEY")) options.update.public_key = key;
  if (const char* ca = std::getenv("CORVANE_TEST_UPDATE_CA")) options.update.extra_ca_file = ca;
#endif
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto line = corvane::parse_command_line(arguments, testing_build);
  if (!line) {
    std::cerr << corvane::usage_error_text(line.error());
    return corvane::exit_usage;
  }
  switch (line->action) {
    case corvane::CommandLine::Action::Help:
      std::cout << corvane::help_text(testing_build);
      return std::cout.flush() ? 0 : 1;
    case corvane::CommandLine::Action::Version:
      std::cout << corvane::version_text();
      return std::cout.flush() ? 0 : 1;
    case corvane::CommandLine::Action::Diagnostics:
    case corvane::CommandLine::Action::Run:
      break;
  }

  corvane::platform::gtk::Options options;
  options.automation = line->automation;
  options.link = line->link;
  options.background = line->background;
  // A restart after an update opens no link again.
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || argv[i] != line->link) options.arguments.push_back(argv[i]);
  }
  corvane::platform::gtk::GtkPlatform platform(options);
  const corvane::ProgramLogSetup log_setup = corvane::program_log_setup();
  if (line->action == corvane::CommandLine::Action::Diagnostics) {
    // Reads, never writes: asking for the diagnostics leaves no trace.
    std::cout << corvane::diagnostics_text(corvane::config_directory(), log_setup.config,
                                           platform.environment());
    return std::cout.flush() ? 0 : 1;
  }

  corvane::Log log(log_setup.config);
  if (log_setup.problem) log.report(corvane::LogLevel::Warning, "Corvane：" + *log_setup.problem);
  corvane::Result<int, std::string> result = 0;
  {
    corvane::platform::SecretServiceVault vault;
    auto app_options = application_options();
    app_options.background = line->background;
    app_options.autostart = corvane::default_autostart_setup();
    corvane::Application application(platform, vault, log, std::move(app_options));
    result = application.run();
  }
  if (!result) {
    log.report(corvane::LogLevel::Error, "启动 Corvane 桌面客户端失败：" + result.error());
    return 1;
  }
  // Only after the application has finished every worker task.
  if (platform.restart_requested()) {
    log.info("重新启动以使用新版本");
    log.flush();
    log.report(corvane::LogLevel::Error, platform.exec_restart());
    return 1;
  }
  return *result;
}
