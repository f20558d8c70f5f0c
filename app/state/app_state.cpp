#include "app/state/app_state.hpp"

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

InitialValues derive_initial_values(const Persisted& stored) {
  InitialValues values;
  if (stored.server_url) {
    if (auto normalized = normalize_server_url(*stored.server_url)) {
      values.server_url = std::move(normalized.value());
    }
  }
  if (values.server_url.empty()) values.server_url = default_server_url();
  values.update_url = stored.update_url;
  values.update_enabled = stored.update_enabled;
  values.startup_mode = parse_startup_mode(stored.startup_mode.value_or("web"));
  values.web_entry_path = normalize_web_entry_path(stored.web_entry_path.value_or("/home"));
  values.shell_theme = normalize_shell_theme(stored.shell_theme.value_or("system"));
  return values;
}

AppState::AppState(std::filesystem::path settings_path_in, const InitialValues& initial,
                   std::optional<std::string> update_public_key_in)
    : settings_path(std::move(settings_path_in)),
      update_public_key(update_public_key_in.value_or(std::string(build::update_pubkey))),
      server_url(initial.server_url),
      update_url(initial.update_url),
      update_enabled(initial.update_enabled),
      startup_mode(initial.startup_mode),
      web_entry_path(initial.web_entry_path),
      shell_theme(initial.shell_theme) {}

}  // namespace corvane
