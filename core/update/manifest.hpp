#pragma once

// The update manifest the update server answers with, and what the program
// keeps of it: the offered version, its package and signature, and whether
// the server demands it. The manifest comes from the network, so every field
// is checked here and every failure is a text the user sees after
// "检查更新失败：".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/update/version.hpp"

namespace corvane {

// A real manifest is a few kilobytes; more than this is refused unread.
inline constexpr std::size_t max_manifest_bytes = 1024 * 1024;
inline constexpr std::string_view manifest_too_large_text = "the updater response is larger than 1 MiB";

// Which package of a manifest fits this program.
struct UpdateTarget {
  std::string os;
  std::string arch;
  std::string bundle_type;

  // The `platforms` keys tried, in order: "os-arch-bundle", then "os-arch".
  std::vector<std::string> keys() const;
};

// This build: "linux", the compiler's target architecture, "bundle".
UpdateTarget build_target();

// An update found by a check, kept until it is installed or dropped.
struct UpdateRecord {
  std::string version;          // offered, normal form (no leading "v")
  std::string current_version;  // running, as given to the check
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // display text, see Rfc3339Time
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  std::string manifest;   // the manifest exactly as received

  friend bool operator==(const UpdateRecord&, const UpdateRecord&) = default;
};

// The manifest's optional `rollout`: the percent of installations the update
// is offered to. Absent or null offers it to all. Any other value than an
// integer from 0 to 100 ("10%", 12.5, 150) is kept as invalid rather than
// failing the check: such an update is held back from all but forced
// installations, since a publisher who wrote a share meant fewer than all,
// and a broken manifest must not stop a forced update.
struct RolloutShare {
  std::optional<int> percent;
  bool invalid = false;

  friend bool operator==(const RolloutShare&, const RolloutShare&) = default;
};

struct UpdateOffer {
  UpdateRecord update;
  bool forced = false;  // the running version is below min_supported_version
  RolloutShare rollout;
};

// Reads a manifest and decides it against the running version: nothing when
// the offered version is not newer (the server cannot roll a client back).
// The whole manifest is checked first, so a broken one fails even when it
// offers nothing. Pure: safe to call on arbitrary bytes.
Result<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text,
                                                              std::string_view running_version,
                                                              const UpdateTarget& target);

// The forced rule: only a text `min_supported_version` counts; when either
// version does not parse the update is not forced.
bool is_forced(const std::optional<std::string>& min_supported_version, std::string_view running_version);

}  // namespace corvane
