#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/surface/command_table.hpp"

namespace corvane {

// What the program is (app.info) and the page set's unread count
// (app.set_badge_count).
void register_app_facilities(CommandTable& table);

// How the program at `program` was installed: "deb" from the Debian package
// (its bundle is /usr), "bundle" for the self-update bundle anywhere else,
// none for a build tree.
std::optional<std::string> bundle_type_of(const std::filesystem::path& program);

}  // namespace corvane
