#include "app/state/settings_store.hpp"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "app/state/file_io.hpp"
#include "app/state/setting_sources.hpp"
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

// The record, or nothing when the text is not one.
std::optional<Persisted> parse_record(std::string_view text) {
  // Nothing stored at all, not a damaged record.
  if (text.find_first_not_of(" \t\n\r") == std::string_view::npos) return Persisted{};
  // The JSON library would skip a byte-order mark and take invalid UTF-8 in
  // places; the file format allows neither.
  if (text.starts_with("\xEF\xBB\xBF") || !is_utf8(text)) return std::nullopt;

  // A member named twice at the top level refuses the whole file.
  std::set<std::string, std::less<>> seen;
  const auto parsed = read_json<json>(text, [&seen](std::size_t depth, std::string_view name) {
    return depth != 1 || seen.emplace(name).second;
  });
  if (!parsed.ok()) return std::nullopt;
  if (parsed->is_null()) return Persisted{};
  if (!parsed->is_object()) return std::nullopt;
  const json& document = *parsed;

  Persisted values;
  bool well_typed = true;
  for_each_setting([&](const auto& row) {
    well_typed = well_typed && read_member(document, row.name, values.*row.stored);
  });
  if (!well_typed) return std::nullopt;
  return values;
}

}  // namespace

Persisted parse_settings(std::string_view text) { return parse_record(text).value_or(Persisted{}); }

StoredSettings read_settings_file(const std::filesystem::path& path) {
  if (const auto text = read_whole_file(path, settings_file_max_bytes)) {
    if (auto values = parse_record(*text)) return {std::move(*values), false};
    return {{}, true};
  }
  // Whatever bears the name (a FIFO, a device, a dangling link, a file over
  // the bound) is the user's, unless there is nothing at all.
  std::error_code ec;
  return {{}, std::filesystem::exists(std::filesystem::symlink_status(path, ec))};
}

Persisted load_settings(const std::filesystem::path& path) {
  return read_settings_file(path).values;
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
  for_each_setting([&](const auto& row) {
    const auto live = (state.*row.live).get();
    // The administrator's values are not the user's: the file keeps what the
    // user had for them, so that lifting the lock or changing the default
    // brings back the user's own choice, or none.
    const bool administered =
        state.policy.locks(row.name) ||
        (state.policy.defaults.*row.policy &&
         start_value(row, state.stored_at_start, state.policy).source == SettingSource::PolicyDefault &&
         live == *(state.policy.defaults.*row.policy));
    if (administered) {
      snapshot.*row.stored = state.stored_at_start.*row.stored;
    } else {
      snapshot.*row.stored = live;
    }
  });
  return snapshot;
}

Status<std::string> save_settings(const AppState& state) {
  std::lock_guard saving(state.settings_save);
  return write_settings(state, snapshot_settings(state));
}

Status<std::string> write_settings(const AppState& state, const Persisted& values) {
  if (auto made = create_parent_directories(state.settings_path); !made) return made;
  // Whatever the user had in a file start-up could not read goes nowhere:
  // it is kept under another name before the first save replaces it.
  const auto unreadable = state.unreadable_settings.get();
  if (unreadable && !unreadable->keep_done) {
    auto kept = keep_beside(state.settings_path, "unreadable");
    if (!kept) return fail(std::move(kept.error()));
    state.unreadable_settings.with([&kept](std::optional<UnreadableSettings>& now) {
      if (!now) return;
      now->kept = std::move(kept.value());
      now->keep_done = true;
    });
  }
  return write_file_atomically(state.settings_path, format_settings(values));
}

}  // namespace corvane
