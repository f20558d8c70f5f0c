#include "app/commands/api_access.hpp"

namespace corvane {

Result<ApiClient, std::string> from_settings(AppContext& ctx) {
  auto client = ApiClient::create(ctx.state().server_url.get(), ctx.network);
  if (!client) return fail(to_command_text(client.error()));
  return std::move(*client);
}

Result<std::optional<std::string>, std::string> stored_token(AppContext& ctx, const ApiClient& client) {
  auto token = ctx.vault.read_token(client.server_url(), Unlock::Ask);
  if (!token) return fail(std::move(token.error().text));
  return std::move(*token);
}

std::string failure_text(AppContext& ctx, const ApiError& error) {
  if (error.kind == ApiError::Kind::Unauthorized) {
    // Read again: the address may have changed while the request ran, and
    // the sign-in that is gone is the one for the address now in use.
    ctx.vault.delete_token(ctx.state().server_url.get());
  }
  return to_command_text(error);
}

}  // namespace corvane
