#pragma once

// Desktop preferences of this machine that are not among the six settings,
// in a file of their own ("preferences.json" beside settings.json and
// zoom.json): one JSON object, so that later preferences join as members
// and settings.json keeps its shape. For now it holds `update_channel`,
// "stable" (the default) or "beta", which fills {{channel}} in the manifest
// address.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/update/rollout.hpp"

namespace corvane {

inline constexpr std::string_view preferences_file_name = "preferences.json";

struct ChannelPreference {
  UpdateChannel channel = UpdateChannel::Stable;
  // Why the stored preference was not used, when there was one to use.
  std::optional<std::string> problem;
};

// The channel the text names; stable, with the problem, for a text that is
// not a JSON object or whose `update_channel` is not "stable" or "beta". An
// object without the member is stable without a problem.
ChannelPreference parse_channel_preference(std::string_view text);

// The stored channel; a missing file is stable without a problem.
ChannelPreference load_channel_preference(const std::filesystem::path& path);

// Sets `update_channel` and keeps the file's other members. A file that is
// not a JSON object is refused, not overwritten: it may hold what the user
// wants back.
Status<std::string> save_channel_preference(const std::filesystem::path& path, UpdateChannel channel);

}  // namespace corvane
