#include "app/commands/account_commands.hpp"

#include "app/commands/api_access.hpp"

namespace corvane {

namespace {

struct LoginArgs {
  std::string username;
  std::string password;
  static LoginArgs decode(const Args& args) { return {args.string("username"), args.string("password")}; }
};

CommandOutcome login(AppContext& ctx, LoginArgs args) {
  auto client = from_settings(ctx.state());
  if (!client) return fail(std::move(client.error()));
  // A refused login leaves an earlier sign-in for this server in place.
  auto reply = client->sign_in(args.username, args.password);
  if (!reply) return fail(to_command_text(reply.error()));
  auto saved = ctx.vault.save_token(client->server_url(), reply->access_token);
  if (!saved) return fail(std::move(saved.error()));
  return Json(std::move(reply->user));
}

CommandOutcome session(AppContext& ctx, NoArgs) {
  auto client = from_settings(ctx.state());
  if (!client) return fail(std::move(client.error()));
  auto token = stored_token(ctx, *client);
  if (!token) return Json(nullptr);
  auto user = client->current_user(*token);
  if (user) return Json(std::move(*user));
  if (user.error().kind == ApiError::Kind::Unauthorized) {
    // Nobody is signed in any more: not a failure.
    ctx.vault.delete_token(client->server_url());
    return Json(nullptr);
  }
  return fail(to_command_text(user.error()));
}

// Works without the server and with any address: the token stays valid on
// the server side.
CommandOutcome logout(AppContext& ctx, NoArgs) {
  ctx.vault.delete_token(ctx.state().server_url.get());
  return Json(nullptr);
}

}  // namespace

void register_account_commands(CommandTable& table) {
  table.add<LoginArgs>("login", Runs::Worker, login);
  table.add<NoArgs>("session", Runs::Worker, session);
  table.add<NoArgs>("logout", Runs::MainThread, logout);
}

}  // namespace corvane
