/*
 * Holds the start-up rule and the page rule of each setting, built on shared normalizers. Start-up
 * rules have no way to report an error and return a value whatever the file held. Page rules can
 * hand back error text, which here only the two address rules do. The update settings carry an
 * empty optional through both rules, so "not set" stays distinct from a chosen value.
 */
#include "app/state/settings_rules.hpp"

#include "core/address_rules.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

std::string default_server_url() {
  // Brought to the same form as a normalized stored or given address, since is_placeholder_server
  // compares the texts exactly. The raw constant stands in when the normalizer refuses it.
  auto normalized = normalize_server_url(build::default_server_url);
  return normalized ? std::move(normalized.value()) : std::string(build::default_server_url);
}

// Names reserved for documentation and tests: a build whose default server
// is on one of them has no real default, and its users must name a server.
bool is_reserved_host(std::string_view host) {
  for (const std::string_view top : {".example", ".invalid", ".test"}) {
    // substr(1) drops the dot, so the bare host "test" matches as well as "a.test", while "mytest"
    // matches neither way.
    if (host.ends_with(top) || host == top.substr(1)) return true;
  }
  for (const std::string_view name : {"example.com", "example.net", "example.org"}) {
    if (host == name || (host.ends_with(name) && host[host.size() - name.size() - 1] == '.')) return true;
  }
  return false;
}

}  // namespace

bool is_placeholder_server(std::string_view server_url) {
  // Only the exact default address counts: a reserved host with another path is a server someone
  // named.
  if (server_url != default_server_url()) return false;
  auto parsed = Url::parse(server_url);
  return parsed.ok() && parsed->host() && is_reserved_host(*parsed->host());
}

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
  // The default word goes through the same parser as a stored one, so both come out in the same
  // form.
  return parse_startup_mode(stored.value_or("web"));
}

std::string initial_web_entry_path(const std::optional<std::string>& stored) {
  return normalize_web_entry_path(stored.value_or("/home"));
}

std::string initial_shell_theme(const std::optional<std::string>& stored) {
  return normalize_shell_theme(stored.value_or("system"));
}

Accepted<std::string> accept_server_url(const std::string& given) {
  auto normalized = normalize_server_url(given);
  if (!normalized.ok()) return fail(normalized.error().message());
  return std::move(normalized.value());
}

Accepted<std::optional<std::string>> accept_update_url(const std::optional<std::string>& given) {
  // The success value is itself an optional: an empty one inside a success clears the override,
  // while a refusal travels as fail.
  if (!given) return std::optional<std::string>();
  const std::string_view trimmed = trim(*given);
  if (trimmed.empty()) return std::optional<std::string>();
  auto validated = validate_update_url(trimmed);
  if (!validated.ok()) return fail(validated.error().message());
  return std::optional<std::string>(std::move(validated.value()));
}

Accepted<std::optional<bool>> accept_update_enabled(const std::optional<bool>& given) { return given; }

Accepted<std::string> accept_startup_mode(const std::string& given) { return parse_startup_mode(given); }

Accepted<std::string> accept_web_entry_path(const std::string& given) {
  return normalize_web_entry_path(given);
}

Accepted<std::string> accept_shell_theme(const std::string& given) { return normalize_shell_theme(given); }

}  // namespace corvane
