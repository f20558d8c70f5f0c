#include "app/state/settings_store.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "app/state/file_io.hpp"
#include "app/state/settings_table.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

using nlohmann::json;

// Reads one member; false when it has the wrong type.
template <class T>
bool read_member(const json& object, std::string_view name, std::optional<T>& out) {
  const auto it = object.find(std::string(name));
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->template get<T>();
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_value(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void append_value(std::string& out, const std::optional<bool>& value) {
  out += value ? (*value ? "true" : "false") : "null";
}

}  // namespace

Persisted parse_settings(std::string_view text) {
  // The JSON library would skip a byte-order mark and take invalid UTF-8 in
  // places; the file format allows neither.
  if (text.starts_with("\xEF\xBB\xBF") || !is_utf8(text)) return {};

  // A member named twice at the top level refuses the whole file.
  std::set<std::string, std::less<>> seen;
  const auto parsed = read_json<json>(text, [&seen](std::size_t depth, std::string_view name) {
    return depth != 1 || seen.emplace(name).second;
  });
  if (!parsed.ok() || !parsed->is_object()) return {};
  const json& document = *parsed;

  Persisted values;
  bool well_typed = true;
  for_each_setting([&](const auto& row) {
    well_typed = well_typed && read_member(document, row.name, values.*row.stored);
  });
  if (!well_typed) return {};
  return values;
}

Persisted load_settings(const std::filesystem::path& path) {
  const auto text = read_whole_file(path);
  if (!text) return {};
  return parse_settings(*text);
}

std::string format_settings(const Persisted& values) {
  std::string out = "{\n";
  std::size_t written = 0;
  for_each_setting([&](const auto& row) {
    out += "  \"";
    out += row.name;
    out += "\": ";
    append_value(out, values.*row.stored);
    out += ++written == settings_count ? "\n" : ",\n";
  });
  out += "}";
  return out;
}

Persisted snapshot_settings(const AppState& state) {
  Persisted snapshot;
  for_each_setting([&](const auto& row) { snapshot.*row.stored = (state.*row.live).get(); });
  return snapshot;
}

Status<std::string> save_settings(const AppState& state) {
  const Persisted snapshot = snapshot_settings(state);

  if (auto made = create_parent_directories(state.settings_path); !made) return made;
  return write_file_atomically(state.settings_path, format_settings(snapshot));
}

}  // namespace corvane
