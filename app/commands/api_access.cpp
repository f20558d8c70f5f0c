#include "app/commands/api_access.hpp"

#include "app/state/server_address.hpp"
#include "app/commands/keyring_access.hpp"

namespace corvane {

Result<ApiClient, std::string> from_settings(AppContext& ctx) {
  return server_client(ctx.state(), ctx.network);
}

Result<std::optional<std::string>, std::string> stored_token(AppContext& ctx, const ApiClient& client) {
  auto token = ctx.vault.read_token(client.server_url(), Unlock::Ask);
  if (!token) return fail(std::move(token.error().text));
  return std::move(*token);
}

CallFailure command_failure(const ApiError& error) {
  const auto code =
      error.kind == ApiError::Kind::Unauthorized ? CallFailure::Code::Unauthorized : CallFailure::Code::Failed;
  return CallFailure(code, to_command_text(error));
}

CallFailure expiry_step(AppContext& ctx, const ApiError& error) {
  if (error.kind == ApiError::Kind::Unauthorized) {
    // Read again: the address may have changed while the request ran, and
    // the sign-in that is gone is the one for the address now in use.
    drop_rejected_session(ctx, ctx.state().server_url.get());
  }
  return command_failure(error);
}

}  // namespace corvane
