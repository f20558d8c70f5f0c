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

std::string expiry_step(AppContext& ctx, const ApiError& error) {
  if (error.kind == ApiError::Kind::Unauthorized) {
    // Read again: the address may have changed while the request ran, and
    // the sign-in that is gone is the one for the address now in use.
    drop_rejected_session(ctx, ctx.state().server_url.get());
  }
  return to_command_text(error);
}

}  // namespace corvane
