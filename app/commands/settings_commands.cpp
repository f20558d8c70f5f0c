#include "app/commands/settings_commands.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/app_context.hpp"
#include "app/commands/preference_commands.hpp"
#include "app/state/app_state.hpp"
#include "app/state/server_address.hpp"
#include "app/state/setting_changes.hpp"
#include "app/state/settings_rules.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/settings_table.hpp"
#include "app/state/update_settings.hpp"
#include "app/window/sandbox_notice.hpp"
#include "app/window/theme_in_use.hpp"
#include "core/address_rules.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Saves the whole file, then builds the answer. The change is already in
// memory and stays there when the save fails.
template <class BuildResult>
CommandOutcome save_then(const AppState& state, BuildResult&& result) {
  auto saved = save_settings(state);
  if (!saved.ok()) return fail(std::move(saved.error()));
  return std::forward<BuildResult>(result)();
}

struct ServerUrlArgs {
  std::string url;
  static ServerUrlArgs decode(const Args& args) { return {args.string("url")}; }
};

struct EntryPathArgs {
  std::string path;
  static EntryPathArgs decode(const Args& args) { return {args.string("path")}; }
};

struct ThemeArgs {
  std::string theme;
  static ThemeArgs decode(const Args& args) { return {args.string("theme")}; }
};

struct StartupModeArgs {
  std::string mode;
  static StartupModeArgs decode(const Args& args) { return {args.string("mode")}; }
};

struct UpdateConfigArgs {
  std::optional<std::string> url;
  std::optional<bool> enabled;
  static UpdateConfigArgs decode(const Args& args) {
    return {args.optional_string("url"), args.optional_bool("enabled")};
  }
};

constexpr std::string_view locked_text = "该设置由管理员设置，不能更改：";

// The value a page sends for `row`, after the row's page rule. A setting the
// administrator locked takes no other value than the one in effect: a page
// that sends a whole form sends that one back unchanged.
template <class Row>
Accepted<typename Row::LiveType> accept_change(const AppState& state, const Row& row,
                                               const typename Row::GivenType& given) {
  auto accepted = row.from_page(given);
  if (state.policy.locks(row.name) && !(accepted.ok() && accepted.value() == (state.*row.live).get())) {
    return fail(std::string(locked_text) + std::string(row.name));
  }
  return accepted;
}

// A setter's first step: the value accepted, then put in effect. Nothing
// changes when it is refused.
template <class Row>
Accepted<typename Row::LiveType> put_in_effect(AppState& state, const Row& row,
                                               const typename Row::GivenType& given) {
  auto accepted = accept_change(state, row, given);
  if (accepted.ok()) (state.*row.live).set(accepted.value());
  return accepted;
}

CommandOutcome set_server_url(AppContext& ctx, const ServerUrlArgs& args) {
  AppState& state = ctx.state();
  auto url = put_in_effect(state, server_url_setting, args.url);
  if (!url.ok()) return fail(std::move(url.error()));
  return save_then(state, [&] {
    Json result = Json::object();
    result["server_url"] = url.value();
    result["cleartext"] = is_cleartext(url.value());
    result["web_app_url"] = web_app_url(state);
    return result;
  });
}

CommandOutcome set_web_entry_path(AppContext& ctx, const EntryPathArgs& args) {
  AppState& state = ctx.state();
  auto path = put_in_effect(state, web_entry_path_setting, args.path);
  if (!path.ok()) return fail(std::move(path.error()));
  return save_then(state, [&] {
    Json result = Json::object();
    result["web_entry_path"] = path.value();
    result["web_app_url"] = web_app_url(state);
    return result;
  });
}

CommandOutcome set_shell_theme(AppContext& ctx, const ThemeArgs& args) {
  AppState& state = ctx.state();
  auto theme = put_in_effect(state, shell_theme_setting, args.theme);
  if (!theme.ok()) return fail(std::move(theme.error()));
  apply_theme_in_use(ctx);
  return save_then(state, [&] { return Json{{"shell_theme", theme.value()}}; });
}

CommandOutcome set_startup_mode(AppContext& ctx, const StartupModeArgs& args) {
  AppState& state = ctx.state();
  auto mode = put_in_effect(state, startup_mode_setting, args.mode);
  if (!mode.ok()) return fail(std::move(mode.error()));
  return save_then(state, [&] { return Json{{"startup_mode", mode.value()}}; });
}

CommandOutcome set_update_config(AppContext& ctx, const UpdateConfigArgs& args) {
  // Both values are accepted before either is put in effect.
  AppState& state = ctx.state();
  auto url = accept_change(state, update_url_setting, args.url);
  if (!url.ok()) return fail(std::move(url.error()));
  // Absent means "not set": leaving the switch out resets it.
  auto enabled = accept_change(state, update_enabled_setting, args.enabled);
  if (!enabled.ok()) return fail(std::move(enabled.error()));
  state.update_url.set(std::move(url.value()));
  state.update_enabled.set(enabled.value());
  return save_then(state, [&] {
    forget_found_update(state);
    const UpdateConfig config = resolve_update_config(state);
    Json result = Json::object();
    result["auto_update"] = config.enabled;
    result["reason"] = or_null(config.reason);
    result["endpoint"] = or_null(config.endpoint);
    return result;
  });
}

template <class Row>
using GivenOf = std::optional<typename Row::GivenType>;

// save_settings: the settings the call names, each as its setter takes it.
// A member the call leaves out keeps its setting as it is; null is a value
// for the settings that may be unset. Any other member is refused.
struct SaveSettingsArgs {
  PerSetting<GivenOf> given;

  static SaveSettingsArgs decode(const Args& args) {
    for (const std::string& name : args.names()) {
      bool known = false;
      for_each_setting([&](const auto& row) { known = known || row.name == name; });
      if (!known) args.reject(name, "不是可保存的设置");
    }
    SaveSettingsArgs decoded;
    for_each_setting(
        [&](const auto& row, auto& given) {
          if (args.any(row.name) == nullptr) return;
          using Given = typename std::decay_t<decltype(row)>::GivenType;
          if constexpr (std::is_same_v<Given, std::string>) {
            given = args.string(row.name);
          } else if constexpr (std::is_same_v<Given, std::optional<std::string>>) {
            given = args.optional_string(row.name);
          } else {
            static_assert(std::is_same_v<Given, std::optional<bool>>,
                          "a page type without a decoder");
            given = args.optional_bool(row.name);
          }
        },
        decoded.given);
    return decoded;
  }
};

template <class T>
Json view_value(const T& value) {
  return Json(value);
}
template <class T>
Json view_value(const std::optional<T>& value) {
  return or_null(value);
}

// The settings view's members for the settings themselves, as `state` holds
// them now.
Json settings_in_effect(const AppState& state) {
  Json values = Json::object();
  for_each_setting([&](const auto& row) {
    values[std::string(row.view_name)] = view_value((state.*row.live).get());
  });
  return values;
}

// The settings dialog's save: every value passes its rule before anything
// changes, the first refusal (in table order) is the answer with its
// setter's text, and the file is written once. The answer is the settings in
// effect, under their names in the settings view.
CommandOutcome save_settings_command(AppContext& ctx, const SaveSettingsArgs& args) {
  AppState& state = ctx.state();
  SettingChanges changes;
  std::optional<std::string> refused;
  for_each_setting(
      [&](const auto& row, const auto& given, auto& change) {
        if (refused || !given) return;
        auto accepted = accept_change(state, row, *given);
        if (accepted.ok()) {
          change = std::move(accepted.value());
        } else {
          refused = std::move(accepted.error());
        }
      },
      args.given, changes);
  if (refused) return fail(std::move(*refused));
  if (auto saved = save_setting_changes(state, changes); !saved.ok()) {
    return fail(std::move(saved.error()));
  }
  return settings_in_effect(state);
}

// The notice about a settings file start-up could not use, while it stands:
// where the file is and, once the first save has kept it, its copy.
std::optional<Json> settings_file_notice(const AppState& state) {
  const auto unreadable = state.unreadable_settings.get();
  if (!unreadable || unreadable->dismissed) return std::nullopt;
  Json notice = Json::object();
  notice["path"] = utf8_lossy(state.settings_path.string());
  notice["kept_copy"] =
      unreadable->kept.empty() ? Json(nullptr) : Json(utf8_lossy(unreadable->kept.string()));
  return notice;
}

// The notice about a cookie store start-up could not use as it was: where
// it is, where the broken one went (null when it stayed, locked by another
// process or impossible to move), and what was wrong.
std::optional<Json> cookie_store_notice(const AppState& state) {
  const auto check = state.cookie_store_notice.get();
  if (!check) return std::nullopt;
  Json notice = Json::object();
  notice["path"] = utf8_lossy(check->path.string());
  notice["kept_copy"] = check->kept.empty() ? Json(nullptr) : Json(utf8_lossy(check->kept.string()));
  notice["problem"] = check->problem;
  notice["persistent"] = check->persistent();
  return notice;
}

CommandOutcome dismiss_cookie_store_notice(AppContext& ctx, NoArgs) {
  ctx.state().cookie_store_notice.set(std::nullopt);
  return Json(nullptr);
}

CommandOutcome dismiss_settings_notice(AppContext& ctx, NoArgs) {
  ctx.state().unreadable_settings.with([](std::optional<UnreadableSettings>& unreadable) {
    if (unreadable) unreadable->dismissed = true;
  });
  return Json(nullptr);
}

}  // namespace

Json settings_view(AppContext& ctx) {
  const AppState& state = ctx.state();
  // Each setting is read once, and what the view derives from them is
  // derived from these copies.
  const Json settings = settings_in_effect(state);
  const std::string server_url = settings.at("server_url").get<std::string>();
  const UpdateConfig update = resolve_update_config(state);

  // The view's own members, each group right after the setting it follows.
  const auto add_members_after = [&](Json& view, std::string_view setting) {
    if (setting == "server_url") {
      view["default_server_url"] = std::string(build::default_server_url);
      // A first start without a real default asks for a server first.
      view["server_chosen"] = !is_placeholder_server(server_url);
      view["cleartext"] = is_cleartext(server_url);
      view["deploy_mode"] = "saas";
      // No state lock is held across the secret-store call, which never
      // prompts here and is bounded in time. The view's shape is fixed: a
      // keyring that could not be read shows as no token, and the commands
      // that act on the sign-in (session, the chat) report it instead.
      auto token = ctx.vault.read_token(server_url, Unlock::Never);
      view["has_token"] = token.ok() && token->has_value();
      view["auto_update"] = update.enabled;
      view["update_reason"] = or_null(update.reason);
      view["update_endpoint"] = or_null(update.endpoint);
      view["update_default_url"] = std::string(build::update_manifest_url);
    } else if (setting == "update_user_enabled") {
      view["update_has_pubkey"] = !trim(state.update_public_key).empty();
      view["version"] = std::string(build::version);
    } else if (setting == "web_entry_path") {
      view["web_app_url"] =
          join_server_path(server_url, settings.at("web_entry_path").get<std::string>());
    } else if (setting == "shell_theme") {
      view["overlay_title_bar"] = true;
    }
  };

  Json view = Json::object();
  for (const auto& [name, value] : settings.items()) {
    view[name] = value;
    add_members_after(view, name);
  }
  // The desktop preferences, beside the settings.
  const Json preferences = preferences_in_effect(state);
  for (const auto& [name, value] : preferences.items()) view[name] = value;
  // The settings and preferences the administrator locked, by their names
  // in settings.json and preferences.json.
  view["locked"] = state.policy.locked;
  // Present only while there is something to tell.
  if (auto notice = settings_file_notice(state)) view["settings_file_notice"] = std::move(*notice);
  if (auto notice = cookie_store_notice(state)) view["cookie_store_notice"] = std::move(*notice);
  if (auto notice = sandbox_notice(ctx.platform.environment().confinement,
                                   state.policy.allow_unconfined_web_process)) {
    view["sandbox_notice"] = Json{{"text", std::move(*notice)},
                                  {"pages_allowed", state.policy.allow_unconfined_web_process}};
  }
  return view;
}

void register_settings_commands(CommandTable& table) {
  table.add<NoArgs>("get_settings", Runs::MainThread,
                    [](AppContext& ctx, NoArgs) -> CommandOutcome { return settings_view(ctx); });
  table.add<ServerUrlArgs>("set_server_url", Runs::MainThread, set_server_url);
  table.add<EntryPathArgs>("set_web_entry_path", Runs::MainThread, set_web_entry_path);
  table.add<ThemeArgs>("set_shell_theme", Runs::MainThread, set_shell_theme);
  table.add<StartupModeArgs>("set_startup_mode", Runs::MainThread, set_startup_mode);
  table.add<UpdateConfigArgs>("set_update_config", Runs::MainThread, set_update_config);
  table.add<NoArgs>("dismiss_settings_notice", Runs::MainThread, dismiss_settings_notice);
  table.add<NoArgs>("dismiss_cookie_store_notice", Runs::MainThread, dismiss_cookie_store_notice);
  // Writes and syncs the file: kept off the main thread.
  table.add<SaveSettingsArgs>("save_settings", Runs::Worker, save_settings_command);
}

}  // namespace corvane
