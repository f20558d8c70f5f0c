#pragma once

// Desktop preferences of this machine that are not among the six settings,
// in a file of their own ("preferences.json" beside settings.json and
// zoom.json): one JSON object, so that later preferences join as members
// and settings.json keeps its shape. It holds `update_channel`, "stable"
// (the default) or "beta", which fills {{channel}} in the manifest address;
// `run_in_background`, whether closing the window leaves the program running
// with the window hidden; and `launch_at_login`, whether the desktop starts
// the program when the user logs in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/update/rollout.hpp"

namespace corvane {

inline constexpr std::string_view preferences_file_name = "preferences.json";

// The preferences an administrator's policy may set or lock, one line each:
//   PREFERENCE(member, rule, value when nothing is set, as JSON text)
// `member` is the name in preferences.json and in the policy file; the rule
// turns a JSON value into the value in effect, or into why it is refused.
// Adding a preference to the policy: a line here and its rule.
#define CORVANE_PREFERENCES(PREFERENCE)                           \
  PREFERENCE(update_channel, accept_update_channel, R"("stable")") \
  PREFERENCE(run_in_background, accept_switch, "false")            \
  PREFERENCE(launch_at_login, accept_switch, "false")

// "stable" or "beta", exactly.
Result<nlohmann::json, std::string> accept_update_channel(const nlohmann::json& given);
// true or false.
Result<nlohmann::json, std::string> accept_switch(const nlohmann::json& given);

struct PreferenceRow {
  std::string_view name;
  Result<nlohmann::json, std::string> (*accept)(const nlohmann::json& given);
  // JSON text.
  std::string_view fallback;

  nlohmann::json fallback_value() const { return nlohmann::json::parse(fallback); }
};

#define CORVANE_PREFERENCE_ROW(member, rule, fallback_value) \
  PreferenceRow{#member, rule, fallback_value},
inline constexpr PreferenceRow preferences_table[] = {CORVANE_PREFERENCES(CORVANE_PREFERENCE_ROW)};
#undef CORVANE_PREFERENCE_ROW

// The row named `name`; the name must be one of the list.
const PreferenceRow& preference_row(std::string_view name);

// What preferences.json holds under `name`, as it is written there; nothing
// when the file, or the member, is missing or the file is not a JSON object.
std::optional<nlohmann::json> stored_preference(const std::filesystem::path& path, std::string_view name);

struct ChannelPreference {
  UpdateChannel channel = UpdateChannel::Stable;
  // The file names a usable channel: the user chose it.
  bool stored = false;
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

// Sets every member of `values` (an object) and keeps the file's others, in
// one atomic write; refused like save_channel_preference.
Status<std::string> save_preferences(const std::filesystem::path& path, const nlohmann::json& values);

}  // namespace corvane
