#include "app/state/update_settings.hpp"

#include "app/state/app_state.hpp"
#include "core/build_info.hpp"

namespace corvane {

UpdateConfig resolve_update_config(const AppState& state) {
  return state.update_url.with([&](const std::optional<std::string>& update_url) {
    return state.update_enabled.with([&](const std::optional<bool>& update_enabled) {
      return decide_update_config(state.update_public_key, build::update_manifest_url, update_url,
                                  update_enabled);
    });
  });
}

void forget_found_update(AppState& state) { state.pending_update.set(std::nullopt); }

}  // namespace corvane
