#include "app/commands/account_commands.hpp"

#include "app/commands/api_access.hpp"
#include "app/commands/keyring_access.hpp"
#include "core/log.hpp"

namespace corvane {

namespace {

struct LoginArgs {
  std::string username;
  std::string password;
  static LoginArgs decode(const Args& args) { return {args.string("username"), args.string("password")}; }
};

void login(AppContext& ctx, LoginArgs args, Responder answer) {
  auto client = from_settings(ctx);
  if (!client) return answer(fail(std::move(client.error())));
  const std::string account = client->server_url();
  client->sign_in(args.username, args.password,
                  on_workers<Result<LoginResponse, ApiError>>(ctx, answer, [&ctx, answer, account](auto reply) {
                    // A refused login leaves an earlier sign-in for this server in place.
                    if (!reply) {
                      auto failure = command_failure(reply.error());
                      ctx.log.warning("登录失败（" + loggable_url(account) + "）：" + failure.text);
                      return answer(fail(std::move(failure)));
                    }
                    auto saved = ctx.vault.write_token(account, reply->access_token, Unlock::Ask);
                    if (!saved) {
                      ctx.log.warning("登录成功，但钥匙串未能保存：" + saved.error().text);
                      return answer(fail(std::move(saved.error().text)));
                    }
                    ctx.log.info("已登录：" + loggable_url(account));
                    answer(Json(std::move(reply->user)));
                  }));
}

void session(AppContext& ctx, NoArgs, Responder answer) {
  auto client = from_settings(ctx);
  if (!client) return answer(fail(std::move(client.error())));
  auto token = stored_token(ctx, *client);
  // A keyring that cannot be read is reported, never taken for a sign-out.
  if (!token) return answer(fail(std::move(token.error())));
  if (!*token) return answer(Json(nullptr));
  const std::string account = client->server_url();
  client->current_user(**token, on_workers<Result<nlohmann::ordered_json, ApiError>>(
                                   ctx, answer, [&ctx, answer, account](auto user) {
                                     if (user) return answer(Json(std::move(*user)));
                                     if (user.error().kind == ApiError::Kind::Unauthorized) {
                                       // Nobody is signed in any more: not a failure.
                                       drop_rejected_session(ctx, account);
                                       return answer(Json(nullptr));
                                     }
                                     answer(fail(command_failure(user.error())));
                                   }));
}

// Works without the server and with any address: the token stays valid on
// the server side. Fails only when a locked or silent keyring kept the token.
CommandOutcome logout(AppContext& ctx, NoArgs) {
  if (auto forgotten = forget_session(ctx); !forgotten) return fail(std::move(forgotten.error()));
  return Json(nullptr);
}

}  // namespace

void register_account_commands(CommandTable& table) {
  table.add_waiting<LoginArgs>("login", login);
  table.add_waiting<NoArgs>("session", session);
  table.add<NoArgs>("logout", Runs::MainThread, logout);
}

}  // namespace corvane
