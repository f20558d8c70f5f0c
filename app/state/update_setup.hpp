#pragma once

// What self-update trusts and replaces. A release build takes the build's
// key, the system's certificate authorities and the bundle it runs from;
// tests of a testing build replace them to update a scratch bundle from a
// loopback server with keys made for the run.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

struct UpdateSetup {
  // Base64 of the minisign .pub file; the build's key when not given.
  std::optional<std::string> public_key = {};
  // Trusted in addition to the system roots.
  std::optional<std::filesystem::path> extra_ca_file = {};
  // The bundle to replace; the one holding the running program when not given.
  std::optional<std::filesystem::path> bundle = {};
};

}  // namespace corvane
