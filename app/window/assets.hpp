#pragma once

// Files compiled into the program: the shell pages of ui/ (served on the
// local asset origin) and the web view framework's own page scripts. The
// tables and the lookups are generated at build time (cmake/EmbedAssets.cmake).

#include <optional>
#include <string_view>

namespace corvane {

struct Asset {
  std::string_view bytes;
  std::string_view mime;  // Content-Type value, with charset for text
};

// A file of ui/ by its path relative to ui/ ("index.html", "app.js").
std::optional<Asset> find_asset(std::string_view path);

// The Content-Security-Policy header of the shell pages; it admits the inline
// theme script and boot-splash style of index.html by their hashes.
std::string_view content_security_policy();

}  // namespace corvane
