#pragma once

// The shell pages of ui/, compiled into the program and served on the local
// asset origin. The table and the lookup are generated at build time
// (cmake/EmbedAssets.cmake).

#include <optional>
#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane {

using Asset = platform::Resource;

// A file of ui/ by its path relative to ui/ ("index.html", "app.js").
std::optional<Asset> find_asset(std::string_view path);

// The Content-Security-Policy header of the shell pages; it admits the inline
// theme script and boot-splash style of index.html by their hashes.
std::string_view content_security_policy();

}  // namespace corvane
