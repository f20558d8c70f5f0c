#pragma once

// This installation's random id, the source of its rollout bucket, in a file
// of its own ("installation-id" beside settings.json, readable by the user
// only). It never leaves the machine: no request carries it or its bucket.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

inline constexpr std::string_view installation_id_file_name = "installation-id";

// The stored id. A missing file, or one that does not hold exactly an id
// (garbled, empty, unreadable as a file), is replaced by a fresh id written
// atomically with mode 0600. Fails only when no id can be kept; the text is
// the system's reason.
Result<std::string, std::string> load_installation_id(const std::filesystem::path& path);

}  // namespace corvane
