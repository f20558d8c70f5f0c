#include "app/commands/settings_commands.hpp"

#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/state/app_state.hpp"
#include "app/state/server_address.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/update_settings.hpp"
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

CommandOutcome set_server_url(AppContext& ctx, const ServerUrlArgs& args) {
  auto normalized = normalize_server_url(args.url);
  if (!normalized.ok()) return fail(normalized.error().message());
  AppState& state = ctx.state();
  state.server_url.set(normalized.value());
  return save_then(state, [&] {
    Json result = Json::object();
    result["server_url"] = normalized.value();
    result["cleartext"] = is_cleartext(normalized.value());
    result["web_app_url"] = web_app_url(state);
    return result;
  });
}

CommandOutcome set_web_entry_path(AppContext& ctx, const EntryPathArgs& args) {
  std::string path = normalize_web_entry_path(args.path);
  AppState& state = ctx.state();
  state.web_entry_path.set(path);
  return save_then(state, [&] {
    Json result = Json::object();
    result["web_entry_path"] = path;
    result["web_app_url"] = web_app_url(state);
    return result;
  });
}

CommandOutcome set_shell_theme(AppContext& ctx, const ThemeArgs& args) {
  std::string theme = normalize_shell_theme(args.theme);
  AppState& state = ctx.state();
  state.shell_theme.set(theme);
  return save_then(state, [&] { return Json{{"shell_theme", theme}}; });
}

CommandOutcome set_startup_mode(AppContext& ctx, const StartupModeArgs& args) {
  std::string mode = parse_startup_mode(args.mode);
  AppState& state = ctx.state();
  state.startup_mode.set(mode);
  return save_then(state, [&] { return Json{{"startup_mode", mode}}; });
}

CommandOutcome set_update_config(AppContext& ctx, const UpdateConfigArgs& args) {
  std::optional<std::string> override_url;
  if (args.url) {
    const std::string_view trimmed = trim(*args.url);
    if (!trimmed.empty()) {
      auto validated = validate_update_url(trimmed);
      if (!validated.ok()) return fail(validated.error().message());
      override_url = std::move(validated.value());
    }
  }
  AppState& state = ctx.state();
  state.update_url.set(std::move(override_url));
  // Absent means "not set": leaving the switch out resets it.
  state.update_enabled.set(args.enabled);
  return save_then(state, [&] {
    // An update found under the old configuration is forgotten; installing
    // now asks for a fresh check.
    state.pending_update.set(std::nullopt);
    const UpdateConfig config = resolve_update_config(state);
    Json result = Json::object();
    result["auto_update"] = config.enabled;
    result["reason"] = or_null(config.reason);
    result["endpoint"] = or_null(config.endpoint);
    return result;
  });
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

CommandOutcome dismiss_settings_notice(AppContext& ctx, NoArgs) {
  ctx.state().unreadable_settings.with([](std::optional<UnreadableSettings>& unreadable) {
    if (unreadable) unreadable->dismissed = true;
  });
  return Json(nullptr);
}

}  // namespace

Json settings_view(AppContext& ctx) {
  const AppState& state = ctx.state();
  const std::string server_url = state.server_url.get();
  const UpdateConfig update = resolve_update_config(state);

  Json view = Json::object();
  view["server_url"] = server_url;
  view["default_server_url"] = std::string(build::default_server_url);
  view["cleartext"] = is_cleartext(server_url);
  view["deploy_mode"] = "saas";
  // No state lock is held across the secret-store call, which never prompts
  // here and is bounded in time. The view's shape is fixed: a keyring that
  // could not be read shows as no token, and the commands that act on the
  // sign-in (session, the chat) report it instead.
  auto token = ctx.vault.read_token(server_url, Unlock::Never);
  view["has_token"] = token.ok() && token->has_value();
  view["auto_update"] = update.enabled;
  view["update_reason"] = or_null(update.reason);
  view["update_endpoint"] = or_null(update.endpoint);
  view["update_default_url"] = std::string(build::update_manifest_url);
  view["update_override_url"] = or_null(state.update_url.get());
  view["update_user_enabled"] = or_null(state.update_enabled.get());
  view["update_has_pubkey"] = !trim(state.update_public_key).empty();
  view["version"] = std::string(build::version);
  view["startup_mode"] = state.startup_mode.get();
  view["web_entry_path"] = state.web_entry_path.get();
  view["web_app_url"] = web_app_url(state);
  view["shell_theme"] = state.shell_theme.get();
  view["overlay_title_bar"] = true;
  // Present only while there is something to tell.
  if (auto notice = settings_file_notice(state)) view["settings_file_notice"] = std::move(*notice);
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
}

}  // namespace corvane
