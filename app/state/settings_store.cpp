#include "app/state/settings_store.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "app/state/file_io.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

using nlohmann::json;

// Reads one member; false when it has the wrong type.
template <class T>
bool read_member(const json& object, const char* name, std::optional<T>& out) {
  const auto it = object.find(name);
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
  const bool well_typed = read_member(document, "server_url", values.server_url) &&
                          read_member(document, "update_url", values.update_url) &&
                          read_member(document, "update_enabled", values.update_enabled) &&
                          read_member(document, "startup_mode", values.startup_mode) &&
                          read_member(document, "web_entry_path", values.web_entry_path) &&
                          read_member(document, "shell_theme", values.shell_theme);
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
  const auto member = [&out](std::string_view name, const auto& value, bool last) {
    out += "  \"";
    out += name;
    out += "\": ";
    append_value(out, value);
    out += last ? "\n" : ",\n";
  };
  member("server_url", values.server_url, false);
  member("update_url", values.update_url, false);
  member("update_enabled", values.update_enabled, false);
  member("startup_mode", values.startup_mode, false);
  member("web_entry_path", values.web_entry_path, false);
  member("shell_theme", values.shell_theme, true);
  out += "}";
  return out;
}

Persisted snapshot_settings(const AppState& state) {
  Persisted snapshot;
  snapshot.server_url = state.server_url.get();
  snapshot.update_url = state.update_url.get();
  snapshot.update_enabled = state.update_enabled.get();
  snapshot.startup_mode = state.startup_mode.get();
  snapshot.web_entry_path = state.web_entry_path.get();
  snapshot.shell_theme = state.shell_theme.get();
  return snapshot;
}

Status<std::string> save_settings(const AppState& state) {
  const Persisted snapshot = snapshot_settings(state);

  if (auto made = create_parent_directories(state.settings_path); !made) return made;
  return write_file_atomically(state.settings_path, format_settings(snapshot));
}

}  // namespace corvane
