#pragma once

// The program's own signature check of an update package: the release key,
// the package's minisign signature and the version it must name. The
// prehashed form is checked piece by piece as the package arrives; the
// legacy form needs the whole package and reads the staged file.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/update/install.hpp"

namespace corvane::update {

// Reads the key and the signature and checks everything that needs no
// package byte (key id, trusted comment, version) before anything is
// downloaded.
Result<std::unique_ptr<PackageCheck>, std::string> signature_check(std::string_view public_key_base64,
                                                                  std::string_view signature_base64,
                                                                  std::string_view expected_version);

}  // namespace corvane::update
