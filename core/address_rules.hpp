#pragma once

// The rules that decide which server, update and web addresses are accepted
// and in which canonical form they are kept, plus the word rules for the
// entry path, start-up mode and shell theme. Pure functions: no state, no I/O.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

struct AddressError {
  enum class Kind { Empty, UnsupportedScheme, Invalid };
  Kind kind;
  std::string detail;  // only for Invalid

  // The text shown to the user.
  std::string message() const;
  friend bool operator==(const AddressError&, const AddressError&) = default;
};

struct UpdateUrlError {
  enum class Kind { NotHttps, Invalid };
  Kind kind;
  std::string detail;  // only for Invalid

  std::string message() const;
  friend bool operator==(const UpdateUrlError&, const UpdateUrlError&) = default;
};

// Canonical server address: scheme://host[:port][/path], with trailing "/"
// and one "/api/v1" or "/api" ending removed. A text without "://" is taken
// as an https address.
Result<std::string, AddressError> normalize_server_url(std::string_view input);

// Whether the address would be sent in clear text (http).
bool is_cleartext(std::string_view input);

// Canonical update-manifest address: https only, query allowed, no fragment.
Result<std::string, UpdateUrlError> validate_update_url(std::string_view input);

// Path of the web application's entry page; always begins with "/".
std::string normalize_web_entry_path(std::string_view input);

// "web", "hub" or "classic".
std::string parse_startup_mode(std::string_view input);

// "system", "dark" or "default".
std::string normalize_shell_theme(std::string_view input);

}  // namespace corvane
