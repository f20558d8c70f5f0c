#pragma once

// Test support: a private config directory and a whole application running
// on the headless platform, driven as pages and the menu would drive it.

#include <stdlib.h>

#include <concepts>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/platform/headless/headless_platform.hpp"
#include "app/platform/headless/memory_vault.hpp"
#include "app/platform/image_codec/image_codec.hpp"
#include "app/state/settings_store.hpp"
#include "core/log.hpp"

namespace corvane::testing_support {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

// Page addresses that may and may not call commands.
inline const std::string kShellPage = "corvane://localhost/index.html";
inline const std::string kForeignPage = "https://private.test/home";

// Every line at every level, in a folder of its own.
inline LogConfig test_log_config(const TempDir& dir) {
  LogConfig config;
  config.directory = dir.path();
  config.level = LogLevel::Debug;
  return config;
}

// An application started on the headless platform with `stored` as its
// settings file (none when empty) and `update` as its self-update set-up.
// Its log is kept, at the debug level, in `log_dir`.
class HeadlessApp {
 public:
  explicit HeadlessApp(const std::optional<Persisted>& stored = std::nullopt, UpdateSetup update = {}) {
    if (stored) dir.write("settings.json", format_settings(*stored));
    start(std::move(update));
  }
  // Started on the config directory as `prepare` leaves it.
  template <std::invocable<const TempDir&> Prepare>
  explicit HeadlessApp(Prepare&& prepare) {
    std::forward<Prepare>(prepare)(dir);
    start({});
  }
  // Also with the platform as `prepare` sets it up (its user folders).
  template <std::invocable<const TempDir&, platform::HeadlessPlatform&> Prepare>
  explicit HeadlessApp(Prepare&& prepare) {
    std::forward<Prepare>(prepare)(dir, platform);
    start({});
  }

  AppContext& context() { return app->context(); }
  AppState& state() { return app->context().state(); }

  platform::HeadlessPlatform::Reply call(const std::string& command,
                                         const nlohmann::ordered_json& args =
                                             nlohmann::ordered_json::object(),
                                         const std::string& page = kShellPage) {
    return platform.call(page, command, args);
  }

  TempDir dir;
  TempDir log_dir;
  Log log{test_log_config(log_dir)};
  platform::HeadlessPlatform platform;
  MemoryVault vault;
  std::unique_ptr<Application> app;

 private:
  void start(UpdateSetup update) {
    // The machine's own policy file, if any, is no part of a test: a policy
    // is looked for under system/ in the test's directory.
    app = std::make_unique<Application>(
        platform, vault, log, ApplicationOptions{.config_dir = dir.path(),
                                             .worker_threads = 2,
                                             .update = std::move(update),
                                             .system_config_dirs = {{dir.path() / "system"}},
                                             .autostart = {dir.path() / "autostart" / "corvane.desktop",
                                                           "/usr/bin/corvane"},
                                             .decode_image = platform::decode_image});
    auto started = app->run();
    if (!started.ok()) throw std::runtime_error("start-up failed: " + started.error());
  }
};

}  // namespace corvane::testing_support
