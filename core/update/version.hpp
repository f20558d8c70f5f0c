#pragma once

// Application versions as the update server writes them: Semantic Versioning
// 2.0.0 with any number of leading "v". The order decides whether an offered
// version is an update at all, so it must be total and exact: a server must
// never be able to roll a client back or make two versions look equal.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct AppVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when none
  std::string build;        // without the "+"; empty when none

  // Precedence of Semantic Versioning for major, minor, patch and
  // pre-release; when those are equal, build metadata decides, so that only
  // identical versions compare equal. No build metadata sorts first.
  friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);
  friend bool operator==(const AppVersion& a, const AppVersion& b) { return (a <=> b) == 0; }

  // The normal form: "1.2.0-rc.1+build.5".
  std::string to_string() const;
};

// Trims white space, removes every leading "v", then reads the rest as a
// Semantic Versioning 2.0.0 version. Anything else, including numbers that
// do not fit 64 bits and leading zeros, yields nothing.
std::optional<AppVersion> parse_app_version(std::string_view text);

}  // namespace corvane
