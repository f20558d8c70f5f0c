// The program. A release build reads no command-line arguments; a testing
// build accepts exactly one, "--automation", which lets a WebDriver session
// control the window, and takes the update key and an extra trusted CA from
// the environment so that its tests can update it from a loopback server.
// After an installed update the program replaces itself with the new one.

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app/application.hpp"
#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/secret_service/secret_service_vault.hpp"

namespace {

corvane::ApplicationOptions application_options() {
  corvane::ApplicationOptions options;
#ifdef CORVANE_TESTING_BUILD
  if (const char* key = std::getenv("CORVANE_TEST_UPDATE_PUBKEY")) options.update.public_key = key;
  if (const char* ca = std::getenv("CORVANE_TEST_UPDATE_CA")) options.update.extra_ca_file = ca;
#endif
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::platform::gtk::Options options;
#ifdef CORVANE_TESTING_BUILD
  options.automation = argc == 2 && std::string_view(argv[1]) == "--automation";
#endif
  options.arguments.assign(argv, argv + argc);
  corvane::platform::gtk::GtkPlatform platform(options);
  corvane::Result<int, std::string> result = 0;
  {
    corvane::platform::SecretServiceVault vault;
    corvane::Application application(platform, vault, application_options());
    result = application.run();
  }
  if (!result) {
    std::cerr << "启动 Corvane 桌面客户端失败：" << result.error() << '\n';
    return 1;
  }
  // Only after the application has finished every worker task.
  if (platform.restart_requested()) {
    std::cerr << platform.exec_restart() << '\n';
    return 1;
  }
  return *result;
}
