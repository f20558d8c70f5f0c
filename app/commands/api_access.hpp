#pragma once

// How the account and chat commands reach the server: a fresh API client
// from the current server address, the stored token for it, and the step
// that forgets a token the server no longer accepts.

#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "core/api_client.hpp"
#include "core/result.hpp"

namespace corvane {

// A client for the server address as it is now (copied under its lock, which
// is released at once). Fails with the command text of the address error.
Result<ApiClient, std::string> from_settings(AppState& state);

// The stored token for the client's server, or nothing.
std::optional<std::string> stored_token(AppContext& ctx, const ApiClient& client);

// The text a command fails with for `error`. An expired sign-in deletes the
// token of the current server address first.
std::string failure_text(AppContext& ctx, const ApiError& error);

inline constexpr const char* unauthorized_text = "UNAUTHORIZED";

}  // namespace corvane
