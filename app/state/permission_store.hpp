#pragma once

// What the user answered when a page asked to use the camera, the
// microphone, the location, notifications or the clipboard: one decision per
// origin and permission, kept in a file of its own ("permissions.json" beside
// settings.json) so that each is asked once, and shown in the settings, where
// the user takes it back.
//
//   {"origins": {"https://host:port": {"camera": "allow", "geolocation": "deny"}}}

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/platform.hpp"
#include "core/result.hpp"

namespace corvane {

inline constexpr std::string_view permissions_file_name = "permissions.json";

// The name in the file and in the page's list ("camera"), and what the
// settings call it ("摄像头"). Empty for what is never remembered.
std::string_view permission_name(platform::Permission permission);
std::string_view permission_label(platform::Permission permission);
std::optional<platform::Permission> permission_named(std::string_view name);

struct RememberedPermission {
  std::string origin;
  platform::Permission permission;
  bool allowed = false;
};

// The decisions, read from the file once, kept in memory and written back
// whole after each change. Thread-safe.
class PermissionStore {
 public:
  explicit PermissionStore(std::filesystem::path path) : path_(std::move(path)) {}

  std::optional<bool> decision(std::string_view origin, platform::Permission permission) const;
  // Every decision, by origin, then in the order of the permissions.
  std::vector<RememberedPermission> list() const;
  // The decision stays in effect for this run when the file cannot be
  // written; the failure is returned.
  Status<std::string> remember(std::string_view origin, platform::Permission permission, bool allowed);
  // No error for a decision that is not there.
  Status<std::string> forget(std::string_view origin, platform::Permission permission);

 private:
  const nlohmann::json& loaded() const;  // with mutex_ held
  Status<std::string> write() const;     // with mutex_ held

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  mutable std::optional<nlohmann::json> origins_;
};

}  // namespace corvane
