#pragma once

// How the account and chat commands reach the server: a fresh API client
// from the current server address, the stored token for it, the step that
// forgets a token the server no longer accepts, and the hop from the
// transfer thread back to the workers.

#include <optional>
#include <string>
#include <utility>

#include "app/app_context.hpp"
#include "app/surface/command_table.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/api_client.hpp"
#include "core/result.hpp"

namespace corvane {

// server_client for the application's state, with its requests on the
// application's transfer thread.
Result<ApiClient, std::string> from_settings(AppContext& ctx);

// The stored token for the client's server, or nothing; the keyring's text
// when it could not be read. Runs on workers: a locked keyring is asked to
// unlock (the desktop prompts) and the call waits for the answer.
Result<std::optional<std::string>, std::string> stored_token(AppContext& ctx, const ApiClient& client);

// What a command fails with for `error`: the code Unauthorized for an
// expired or missing sign-in (the page then asks to sign in again), Failed
// for everything else; the text is the request failure's own.
CallFailure command_failure(const ApiError& error);

// The step after a failed request: an expired sign-in first deletes the
// token of the current server address; either way returns what the command
// fails with for `error`.
CallFailure expiry_step(AppContext& ctx, const ApiError& error);

// A completion that hands the request's result to `then` on a worker:
// requests complete on the transfer thread, which must never wait for the
// secret store or anything else slow. Should `then` throw, the command is
// answered with the failure instead of never.
template <class T, class Then>
Completion<T> on_workers(AppContext& ctx, Responder answer, Then then) {
  return [&ctx, answer = std::move(answer), then = std::move(then)](T result) mutable {
    ctx.workers.post_guarded([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); },
                             [answer](const std::string& text) { answer(fail("命令执行失败：" + text)); });
  };
}

}  // namespace corvane
