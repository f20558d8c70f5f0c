#pragma once

// What a command body, a menu action or a start-up step gets to work with:
// the platform, the one application state, the session vault, the worker
// pool, the transfer thread and the program's log. One context per application, alive as long
// as the event loop.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/facilities/page_facilities.hpp"
#include "app/state/app_state.hpp"
#include "app/state/autostart_entry.hpp"
#include "app/platform/platform.hpp"
#include "app/state/session_vault.hpp"
#include "app/state/update_setup.hpp"

namespace corvane {

class WorkerPool;  // app/surface/worker_pool.hpp
class Log;         // core/log.hpp
namespace http {
class Engine;  // core/http.hpp
}

// Reads an image file's bytes into a picture (platform::decode_image in the
// program and its tests), or says why it cannot. Thread-safe.
using ImageDecoder = std::function<Result<platform::Image, std::string>(std::span<const std::uint8_t> bytes)>;

class AppContext {
 public:
  AppContext(platform::Platform& platform, SessionVault& vault, WorkerPool& workers,
             http::Engine& network, Log& log)
      : platform(platform), vault(vault), workers(workers), network(network), log(log), facilities(platform) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  platform::Platform& platform;
  SessionVault& vault;
  WorkerPool& workers;
  http::Engine& network;
  // Thread-safe. Owned by main(), like the platform and the vault: it
  // outlives the application and hears of its failed start.
  Log& log;
  // Set once before the loop starts; read-only afterwards.
  UpdateSetup update;
  // The event bus, what pages made, the unread badge and what the user
  // chose for them.
  PageFacilities facilities;
  // Where settings.json, the window-state file and the other state files
  // live. Set once before the loop starts; read-only afterwards.
  std::filesystem::path config_dir;
  // Where the autostart entry goes and what it starts. Set once before the
  // loop starts; read-only afterwards.
  AutostartSetup autostart;
  // Whether pages may open the web inspector (testing builds only). Set
  // once before the loop starts; read-only afterwards.
  bool developer_tools = false;
  // For the image facilities; empty, they decode no files. Set once before
  // the loop starts; read-only afterwards.
  ImageDecoder decode_image;
  // What the desktop last said of its colour scheme. Main thread only.
  platform::ColourScheme desktop_scheme = platform::ColourScheme::NoPreference;

  // True once the start-up step has built the state. Commands are admitted
  // only after that; the dispatcher answers "应用尚未就绪" before.
  bool ready() const { return state_ptr_.load(std::memory_order_acquire) != nullptr; }

  // The state. Only valid when ready(): every command body may rely on it.
  AppState& state() const { return *state_ptr_.load(std::memory_order_acquire); }

  // Installs the state once, on the main thread. It is never replaced.
  void install_state(std::unique_ptr<AppState> state) {
    state_ = std::move(state);
    state_ptr_.store(state_.get(), std::memory_order_release);
  }

 private:
  std::unique_ptr<AppState> state_;
  std::atomic<AppState*> state_ptr_{nullptr};
};

}  // namespace corvane
