// The program. A release build reads no command-line arguments; a testing
// build accepts exactly one, "--automation", which lets a WebDriver session
// control the window.

#include <iostream>
#include <string_view>

#include "app/application.hpp"
#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/secret_service/secret_service_vault.hpp"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  corvane::platform::gtk::Options options;
#ifdef CORVANE_TESTING_BUILD
  options.automation = argc == 2 && std::string_view(argv[1]) == "--automation";
#endif
  corvane::platform::gtk::GtkPlatform platform(options);
  corvane::platform::SecretServiceVault vault;
  corvane::Application application(platform, vault);
  auto result = application.run();
  if (!result) {
    std::cerr << "启动 Corvane 桌面客户端失败：" << result.error() << '\n';
    return 1;
  }
  return *result;
}
