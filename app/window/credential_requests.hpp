#pragma once

// What happens to a server's or a proxy's request for credentials: refused
// at once unless the rule admits it; otherwise answered with the password the
// user asked to remember, or put to the user in the program's own dialog,
// whose answer may be remembered in the secret store.

#include <functional>
#include <optional>

#include "app/platform/platform.hpp"

namespace corvane {

class AppContext;

// Answers `request` through `answer`, once, on the main thread. Main thread.
void answer_credential_request(AppContext& ctx, const platform::CredentialRequest& request,
                               std::function<void(std::optional<platform::CredentialAnswer>)> answer);

}  // namespace corvane
