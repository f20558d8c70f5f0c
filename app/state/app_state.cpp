#include "app/state/app_state.hpp"

#include "app/state/settings_table.hpp"

#include <cstdlib>

#include "core/address_rules.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

// An absolute directory from the environment, or nothing.
std::optional<std::filesystem::path> directory_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::string default_server_url() {
  auto normalized = normalize_server_url(build::default_server_url);
  return normalized ? std::move(normalized.value()) : std::string(build::default_server_url);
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

// A stored value that its rule rejects is no error: that one setting falls
// back to its default.
std::string initial_server_url(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto normalized = normalize_server_url(*stored); normalized && !normalized->empty()) {
      return std::move(normalized.value());
    }
  }
  return default_server_url();
}

std::optional<std::string> initial_update_url(const std::optional<std::string>& stored) { return stored; }

std::optional<bool> initial_update_enabled(const std::optional<bool>& stored) { return stored; }

std::string initial_startup_mode(const std::optional<std::string>& stored) {
  return parse_startup_mode(stored.value_or("web"));
}

std::string initial_web_entry_path(const std::optional<std::string>& stored) {
  return normalize_web_entry_path(stored.value_or("/home"));
}

std::string initial_shell_theme(const std::optional<std::string>& stored) {
  return normalize_shell_theme(stored.value_or("system"));
}

InitialValues derive_initial_values(const Persisted& stored) {
  InitialValues values;
  for_each_setting([&](const auto& row) { values.*row.initial = row.from_stored(stored.*row.stored); });
  return values;
}

AppState::AppState(std::filesystem::path settings_path_in, const InitialValues& initial,
                   std::optional<std::string> update_public_key_in)
    : settings_path(std::move(settings_path_in)),
      update_public_key(update_public_key_in.value_or(std::string(build::update_pubkey))) {
  for_each_setting([&](const auto& row) { (this->*row.live).set(initial.*row.initial); });
}

}  // namespace corvane
