#pragma once

// Whether self-update is on, from which manifest, and if not, why. A pure
// decision over the build's key and manifest address and the user's two
// update settings; the application feeds it the live values.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct UpdateConfig {
  std::optional<std::string> endpoint;
  bool enabled = false;
  std::optional<std::string> reason;  // present exactly when !enabled

  friend bool operator==(const UpdateConfig&, const UpdateConfig&) = default;
};

// Reasons, first that applies: a rejected address, no built-in key, no
// address at all, switched off by the user.
UpdateConfig decide_update_config(std::string_view builtin_key,
                                  std::string_view builtin_manifest_url,
                                  const std::optional<std::string>& update_url,
                                  std::optional<bool> update_enabled);

}  // namespace corvane
