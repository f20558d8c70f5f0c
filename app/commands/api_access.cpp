#include "app/commands/api_access.hpp"

#include "app/window/page_bridge.hpp"

namespace corvane {

Result<ApiClient, std::string> from_settings(AppContext& ctx) {
  auto client = ApiClient::create(ctx.state().server_url.get(), ctx.network);
  if (!client) return fail(to_command_text(client.error()));
  return std::move(*client);
}

std::optional<std::string> stored_token(AppContext& ctx, const ApiClient& client) {
  return ctx.vault.load_token(client.server_url());
}

std::string failure_text(AppContext& ctx, const ApiError& error) {
  if (error.kind == ApiError::Kind::Unauthorized) {
    // Read again: the address may have changed while the request ran, and
    // the sign-in that is gone is the one for the address now in use.
    forget_session(ctx, ctx.state().server_url.get());
  }
  return to_command_text(error);
}

}  // namespace corvane
