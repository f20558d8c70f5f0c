/*
 * Keeps the user's answers as a JSON tree, origin to permission name to "allow" or "deny", filled
 * from the file on first use. Each public method of the store takes mutex_ and then calls
 * loaded(), which fills origins_; write() dereferences origins_ and so has to come after it. The
 * table kRows decides what can be remembered: a permission without a row has an empty name, and
 * the methods treat that as nothing to look up or store.
 */
#include "app/state/permission_store.hpp"

#include <utility>

#include "app/state/file_io.hpp"
#include "core/json_reader.hpp"

namespace corvane {

namespace {

using platform::Permission;

// `name` is the key in the file. Changing one makes loaded() drop the decisions stored under the
// old name; `label` is display text and can change freely.
struct Row {
  Permission permission;
  std::string_view name;
  std::string_view label;
};

// Pointer lock and full screen are never asked, so never remembered.
constexpr Row kRows[] = {
    {Permission::Camera, "camera", "摄像头"},
    {Permission::Microphone, "microphone", "麦克风"},
    {Permission::Geolocation, "geolocation", "位置信息"},
    {Permission::Notifications, "notifications", "通知"},
    {Permission::ClipboardRead, "clipboard-read", "读取剪贴板"},
    {Permission::ScreenShare, "screen", "屏幕共享"},
};

const Row* row_of(Permission permission) {
  for (const Row& row : kRows) {
    if (row.permission == permission) return &row;
  }
  return nullptr;
}

constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDeny = "deny";

}  // namespace

std::string_view permission_name(Permission permission) {
  const Row* row = row_of(permission);
  return row ? row->name : std::string_view();
}

std::string_view permission_label(Permission permission) {
  const Row* row = row_of(permission);
  return row ? row->label : std::string_view();
}

std::optional<Permission> permission_named(std::string_view name) {
  for (const Row& row : kRows) {
    if (row.name == name) return row.permission;
  }
  return std::nullopt;
}

const nlohmann::json& PermissionStore::loaded() const {
  if (origins_) return *origins_;
  // Set before the file is read, so that a missing or unusable file also counts as loaded and is
  // not read again at the next call.
  origins_ = nlohmann::json::object();
  // A file that is unreadable or not of this shape holds no decision: every
  // permission is asked again, nothing is granted by mistake.
  if (auto text = read_whole_file(path_)) {
    auto root = read_json<nlohmann::json>(*text);
    if (root.ok() && root->is_object()) {
      auto origins = root->find("origins");
      if (origins != root->end() && origins->is_object()) {
        for (const auto& [origin, decisions] : origins->items()) {
          if (!decisions.is_object()) continue;
          for (const auto& [name, value] : decisions.items()) {
            // Filters member by member: of {"camera": "allow", "screen": "yes", "other": "deny"}
            // just the camera entry is kept. The origin is created by its first usable entry, so
            // one without any does not appear. What is dropped here is also gone from the file
            // after the next write().
            if (permission_named(name) && value.is_string() && (value == kAllow || value == kDeny)) {
              (*origins_)[origin][name] = value;
            }
          }
        }
      }
    }
  }
  return *origins_;
}

Status<std::string> PermissionStore::write() const {
  if (auto made = create_parent_directories(path_); !made.ok()) return made;
  const nlohmann::json root{{"origins", *origins_}};
  // By default dump() throws on a string that is not valid UTF-8; `replace` writes U+FFFD for the
  // bad bytes instead.
  return write_file_atomically(path_, root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::optional<bool> PermissionStore::decision(std::string_view origin, Permission permission) const {
  const std::string_view name = permission_name(permission);
  if (name.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const nlohmann::json& origins = loaded();
  auto decisions = origins.find(std::string(origin));
  if (decisions == origins.end()) return std::nullopt;
  auto value = decisions->find(std::string(name));
  if (value == decisions->end()) return std::nullopt;
  // Comparing with kAllow is enough: loaded() and remember() let in no value but the two
  // constants.
  return *value == kAllow;
}

std::vector<RememberedPermission> PermissionStore::list() const {
  std::lock_guard lock(mutex_);
  std::vector<RememberedPermission> found;
  for (const auto& [origin, decisions] : loaded().items()) {
    // Going through kRows, not through the stored members, gives the table's order; the JSON
    // object would give them alphabetically.
    for (const Row& row : kRows) {
      auto value = decisions.find(std::string(row.name));
      if (value != decisions.end()) found.push_back({origin, row.permission, *value == kAllow});
    }
  }
  return found;
}

Status<std::string> PermissionStore::remember(std::string_view origin, Permission permission, bool allowed) {
  const std::string_view name = permission_name(permission);
  // Nothing to remember counts as success, and the file is not touched.
  if (name.empty() || origin.empty()) return Unit{};
  std::lock_guard lock(mutex_);
  (void)loaded();
  (*origins_)[std::string(origin)][std::string(name)] = allowed ? kAllow : kDeny;
  return write();
}

Status<std::string> PermissionStore::forget(std::string_view origin, Permission permission) {
  const std::string name(permission_name(permission));
  std::lock_guard lock(mutex_);
  (void)loaded();
  auto decisions = origins_->find(std::string(origin));
  // A permission without a row gives an empty name, which is no key in the tree, so it ends here
  // without a write.
  if (decisions == origins_->end() || !decisions->contains(name)) return Unit{};
  decisions->erase(name);
  // An origin goes with its last decision, so no empty objects stay in the file. This erase
  // invalidates `decisions`, which must not be used after it.
  if (decisions->empty()) origins_->erase(std::string(origin));
  return write();
}

}  // namespace corvane
