// The commands through which the hosted web application hands its sign-in
// back to the desktop side, and learns about the desktop it runs in.

#include "app/commands/bridge_commands.hpp"

#include "app/app_context.hpp"
#include "app/window/page_bridge.hpp"
#include "app/commands/keyring_access.hpp"
#include "core/build_info.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

// `user` is part of the call but never kept natively: the user record is
// always asked of the server with the token.
struct SyncSessionArgs {
  std::string token;
  static SyncSessionArgs decode(const Args& args) { return {args.string("token")}; }
};

CommandOutcome sync_session(AppContext& ctx, SyncSessionArgs args) {
  const std::string token(trim(args.token));
  if (token.empty()) return fail(std::string("空令牌"));
  const std::string account = ctx.state().server_url.get();
  // The page keeps this token whether or not the keyring takes it.
  note_handed_over(ctx, account);
  // Never prompts here, on the main thread: a locked keyring refuses the
  // hand-over and is asked to unlock elsewhere.
  auto saved = ctx.vault.write_token(account, token, Unlock::Never);
  if (!saved.ok()) {
    ctx.log.warning("网页应用交回的登录未能存入钥匙串：" + saved.error().text);
    return fail(refusal_text(ctx, account, saved.error()));
  }
  ctx.log.info("网页应用交回了登录：" + loggable_url(account));
  return Json{{"ok", true}, {"has_token", true}};
}

CommandOutcome clear_session(AppContext& ctx, NoArgs) {
  if (auto forgotten = forget_session(ctx); !forgotten) return fail(std::move(forgotten.error()));
  return Json{{"ok", true}};
}

CommandOutcome bridge_info(AppContext& ctx, NoArgs) {
  AppState& state = ctx.state();
  Json info = Json::object();
  info["version"] = std::string(build::version);
  info["overlay_title_bar"] = true;
  info["shell_theme"] = state.shell_theme.get();
  info["server_url"] = state.server_url.get();
  return info;
}

}  // namespace

void register_bridge_commands(CommandTable& table) {
  table.add<SyncSessionArgs>("desktop_sync_session", Runs::MainThread, sync_session);
  table.add<NoArgs>("desktop_clear_session", Runs::MainThread, clear_session);
  table.add<NoArgs>("get_desktop_bridge_info", Runs::MainThread, bridge_info);
}

}  // namespace corvane
