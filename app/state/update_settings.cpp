/*
 * Works out from the application state what an update check needs: its configuration, channel and
 * rollout bucket. The channel preference and the installation id come from files in the directory
 * of settings_path; trouble with either is logged and the function still returns.
 */
#include "app/state/update_settings.hpp"

#include "app/state/app_state.hpp"
#include "app/state/installation_id.hpp"
#include "app/state/preferences_store.hpp"
#include "app/state/setting_sources.hpp"
#include "core/build_info.hpp"
#include "core/log.hpp"

namespace corvane {

UpdateConfig resolve_update_config(const AppState& state) {
  // Code that nests these two locks must take update_url first as well; the opposite order on
  // another thread could deadlock.
  return state.update_url.with([&](const std::optional<std::string>& update_url) {
    return state.update_enabled.with([&](const std::optional<bool>& update_enabled) {
      return decide_update_config(state.update_public_key, build::update_manifest_url, update_url,
                                  update_enabled);
    });
  });
}

UpdateChannel resolve_update_channel(const AppState& state, Log& log) {
  const ChannelPreference preference =
      load_channel_preference(state.settings_path.parent_path() / preferences_file_name);
  if (preference.problem) log.report(LogLevel::Warning, "Corvane：" + *preference.problem);
  // An unset preference goes in as nullopt, so that the value in its channel field is not mistaken
  // for the user's choice.
  const EffectiveSetting channel = effective_preference(
      state.policy, preference_row("update_channel"),
      preference.stored ? std::optional<nlohmann::json>(channel_name(preference.channel)) : std::nullopt);
  // A name that parse_update_channel does not accept becomes Stable.
  return parse_update_channel(channel.value.get<std::string>()).value_or(UpdateChannel::Stable);
}

std::optional<int> installation_bucket(const AppState& state, Log& log) {
  const auto id = load_installation_id(state.settings_path.parent_path() / installation_id_file_name);
  if (!id) {
    log.report(LogLevel::Warning, "Corvane：cannot keep the installation id for staged updates: " + id.error());
    return std::nullopt;
  }
  return rollout_bucket(*id);
}

void forget_found_update(AppState& state) { state.pending_update.set(std::nullopt); }

}  // namespace corvane
