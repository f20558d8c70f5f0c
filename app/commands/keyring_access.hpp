#pragma once

// How the main thread's commands meet a secret store that refused them. They
// never prompt and never wait long (the vault bounds each call); a locked
// keyring is asked to unlock on a worker instead, where the desktop shows its
// own prompt, so that the user's next try can succeed.

#include <string>

#include "app/app_context.hpp"
#include "app/state/session_vault.hpp"
#include "core/result.hpp"

namespace corvane {

// The text a main-thread command fails with for `fault`. A locked keyring is
// asked, off the main thread, to unlock.
std::string refusal_text(AppContext& ctx, const std::string& account, const VaultFault& fault);

// Forgets the current server's token (sign-out). Where no secret service
// exists no token can be stored, so that counts as done; a locked or silent
// keyring keeps the token, which is reported instead of a sign-out.
// Every copy the pages were given goes with the token.
Status<std::string> forget_session(AppContext& ctx);

// The server refused `account`'s token: it goes from the keyring as far as
// the keyring lets it, and from every page whatever the keyring said.
void drop_rejected_session(AppContext& ctx, const std::string& account);

}  // namespace corvane
