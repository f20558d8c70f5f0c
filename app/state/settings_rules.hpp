#pragma once

// Each setting's two rules. The start-up rule turns what settings.json holds
// into the value in effect; a value the file holds that the rule rejects is
// no error, that one setting falls back to its default. The page rule turns
// what a settings page sends into the value to put in effect, or into the
// text the page is told when the value is refused.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

// The text a page is told when a rule refuses its value.
template <class T>
using Accepted = Result<T, std::string>;

// Whether `server_url` is the built-in default of a build that has no real
// one (its host is a name reserved for examples): no server was chosen.
bool is_placeholder_server(std::string_view server_url);

std::string initial_server_url(const std::optional<std::string>& stored);
std::optional<std::string> initial_update_url(const std::optional<std::string>& stored);
std::optional<bool> initial_update_enabled(const std::optional<bool>& stored);
std::string initial_startup_mode(const std::optional<std::string>& stored);
std::string initial_web_entry_path(const std::optional<std::string>& stored);
std::string initial_shell_theme(const std::optional<std::string>& stored);

// Refused when empty or not an http(s) address.
Accepted<std::string> accept_server_url(const std::string& given);
// Nothing, or white space only, clears the override; anything else must be
// an https address.
Accepted<std::optional<std::string>> accept_update_url(const std::optional<std::string>& given);
// Nothing means "not set".
Accepted<std::optional<bool>> accept_update_enabled(const std::optional<bool>& given);
// The word rules never refuse: an unknown word gets the default.
Accepted<std::string> accept_startup_mode(const std::string& given);
Accepted<std::string> accept_web_entry_path(const std::string& given);
Accepted<std::string> accept_shell_theme(const std::string& given);

}  // namespace corvane
