/*
 * Finds the per-user directories from the environment and builds the start-up state from stored
 * settings and policy. derive_initial_values fills one value per settings row, and the AppState
 * constructor walks the same rows to put each value behind its lock.
 */
#include "app/state/app_state.hpp"

#include <cstdlib>

#include "app/state/setting_sources.hpp"
#include "app/state/settings_table.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

// An absolute directory from the environment, or nothing.
std::optional<std::filesystem::path> directory_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  // With XDG_CONFIG_HOME=conf and HOME=/home/u, the relative value is dropped and config_directory
  // falls back to /home/u/.config.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::filesystem::path config_directory() {
  std::filesystem::path base;
  if (auto xdg = directory_from_env("XDG_CONFIG_HOME")) {
    base = std::move(*xdg);
  } else if (auto home = directory_from_env("HOME")) {
    base = *home / ".config";
  } else {
    return ".";
  }
  return base / build::bundle_identifier;
}

std::filesystem::path state_directory() {
  std::filesystem::path base;
  if (auto xdg = directory_from_env("XDG_STATE_HOME")) {
    base = std::move(*xdg);
  } else if (auto home = directory_from_env("HOME")) {
    base = *home / ".local" / "state";
  } else {
    // Unlike config_directory, this doesn't fall back to the working directory; a file name joined
    // to the empty path would be relative.
    return {};
  }
  return base / build::bundle_identifier;
}

InitialValues derive_initial_values(const Persisted& stored, const Policy& policy) {
  InitialValues values;
  for_each_setting([&](const auto& row) { values.*row.initial = start_value(row, stored, policy).value; });
  values.stored = stored;
  values.policy = policy;
  return values;
}

// Only nullopt selects the build's key: an empty string passed in is kept, which turns self-update
// off.
AppState::AppState(std::filesystem::path settings_path_in, const InitialValues& initial,
                   std::optional<std::string> update_public_key_in)
    : settings_path(std::move(settings_path_in)),
      update_public_key(update_public_key_in.value_or(std::string(build::update_pubkey))),
      policy(initial.policy),
      stored_at_start(initial.stored) {
  for_each_setting([&](const auto& row) { (this->*row.live).set(initial.*row.initial); });
}

}  // namespace corvane
