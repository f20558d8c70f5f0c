/*
 * Reads and writes members of preferences.json and holds the rules their values must pass. Both
 * reading and saving go through read_object, so a text that is not a JSON object is refused in the
 * same way everywhere. The document is an ordered_json, which keeps the members in the file's
 * order when it is saved again.
 */
#include "app/state/preferences_store.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/state/file_io.hpp"
#include "core/json_reader.hpp"

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* channel_member = "update_channel";

Result<Json, std::string> read_object(std::string_view text) {
  auto root = read_json<Json>(text);
  if (!root) return fail(std::string(preferences_file_name) + " is not valid JSON: " + root.error());
  if (!root->is_object()) return fail(std::string(preferences_file_name) + " is not a JSON object");
  return std::move(*root);
}

}  // namespace

ChannelPreference parse_channel_preference(std::string_view text) {
  auto root = read_object(text);
  if (!root) return {UpdateChannel::Stable, false, std::move(root.error())};
  const auto it = root->find(channel_member);
  if (it == root->end()) return {};
  if (it->is_string()) {
    // "beta" gives the beta channel with `stored` true. "nightly" or 5 falls through to the
    // problem below, where dump() shows the value as JSON, quotes included.
    if (auto channel = parse_update_channel(it->get<std::string>())) return {*channel, true, std::nullopt};
  }
  return {UpdateChannel::Stable, false, "update_channel must be \"stable\" or \"beta\", not " + it->dump() +
                                     "; the stable channel is used"};
}

ChannelPreference load_channel_preference(const std::filesystem::path& path) {
  std::error_code ec;
  // Asked before reading, because a failed read alone does not tell a missing file from an
  // unreadable one. A dangling link counts as present and is reported.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
  const auto text = read_whole_file(path);
  if (!text) return {UpdateChannel::Stable, false, std::string(preferences_file_name) + " cannot be read"};
  return parse_channel_preference(*text);
}

Result<nlohmann::json, std::string> accept_update_channel(const nlohmann::json& given) {
  // The type is tested first: get<std::string>() throws on a value that is not a string.
  if (given.is_string() && parse_update_channel(given.get<std::string>())) return given;
  return fail(std::string("必须是 \"stable\" 或 \"beta\""));
}

Result<nlohmann::json, std::string> accept_switch(const nlohmann::json& given) {
  if (given.is_boolean()) return given;
  return fail(std::string("必须是 true 或 false"));
}

const PreferenceRow& preference_row(std::string_view name) {
  for (const PreferenceRow& row : preferences_table) {
    if (row.name == name) return row;
  }
  // There is no row a reference could point to, so a name outside the table ends the program.
  std::abort();
}

std::optional<nlohmann::json> stored_preference(const std::filesystem::path& path, std::string_view name) {
  const auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto root = read_object(*text);
  if (!root) return std::nullopt;
  const auto it = root->find(std::string(name));
  if (it == root->end()) return std::nullopt;
  // The value has not been through the row's `accept`; a caller that needs a valid one has to
  // apply it.
  return nlohmann::json(*it);
}

Status<std::string> save_channel_preference(const std::filesystem::path& path, UpdateChannel channel) {
  return save_preferences(path, nlohmann::json{{channel_member, channel_name(channel)}});
}

Status<std::string> save_preferences(const std::filesystem::path& path, const nlohmann::json& values) {
  Json root = Json::object();
  if (const auto text = read_whole_file(path)) {
    auto read = read_object(*text);
    if (!read) return fail(std::move(read.error()));
    root = std::move(*read);
  }
  // A member already there keeps its place and gets the new value; a new one is added at the end.
  // Saving beta into {"x": 1, "update_channel": "stable"} changes the second member and leaves x
  // alone.
  for (const auto& [name, value] : values.items()) root[name] = value;
  if (auto made = create_parent_directories(path); !made) return made;
  return write_file_atomically(path, root.dump(2) + '\n');
}

}  // namespace corvane
