// The writer the crash test kills: saves the settings or the main window's
// state over and over, each save numbered one above the last one the file
// holds, until it is killed. Says "ready" on standard output just before the
// first save, so that the kill lands among the saves and not in start-up.
//   crash_state_writer settings|window FILE

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/state/app_state.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/window_state.hpp"
#include "tests/crash/numbered_saves.hpp"

namespace {

using namespace corvane;

[[noreturn]] void save_settings_forever(const std::filesystem::path& file) {
  std::uint32_t n = crash::settings_number(load_settings(file)).value_or(0);
  AppState state(file, derive_initial_values(Persisted{}));
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    const Persisted next = crash::numbered_settings(++n);
    state.server_url.set(*next.server_url);
    state.update_enabled.set(next.update_enabled);
    state.startup_mode.set(*next.startup_mode);
    state.web_entry_path.set(*next.web_entry_path);
    state.shell_theme.set(*next.shell_theme);
    if (!save_settings(state)) std::abort();
  }
}

[[noreturn]] void save_window_forever(const std::filesystem::path& file) {
  const auto saved = load_window_state(file, crash::window_label);
  std::uint32_t n = saved ? saved->width : 0;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    if (!save_window_state(file, crash::window_label, crash::numbered_window(++n))) std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s settings|window FILE\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "settings") == 0) save_settings_forever(argv[2]);
  if (std::strcmp(argv[1], "window") == 0) save_window_forever(argv[2]);
  std::fprintf(stderr, "unknown writer: %s\n", argv[1]);
  return 2;
}
