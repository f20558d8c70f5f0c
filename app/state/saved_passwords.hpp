#pragma once

// Passwords the user asked the program to remember for a server or a proxy
// that asks for HTTP authentication: one item per asker in the system's
// secret store, beside the sign-in tokens and never in a file. The items are
// named so that no server address (the tokens' names) can ever be one.

#include <optional>
#include <string>
#include <string_view>

#include "app/state/session_vault.hpp"
#include "core/result.hpp"

namespace corvane {

struct SavedPassword {
  std::string user;
  std::string password;
};

// The store's name of the item for `origin` ("scheme://host:port").
std::string saved_password_account(std::string_view origin, bool for_proxy);

// The remembered password, or nothing (none kept, or the store could not
// tell: a locked keyring is never unlocked for it). Blocks on the store:
// off the main thread.
std::optional<SavedPassword> load_saved_password(SessionVault& vault, std::string_view origin, bool for_proxy);

// Keeps `saved` for `origin`, replacing what was there. Off the main thread.
Status<std::string> save_password(SessionVault& vault, std::string_view origin, bool for_proxy,
                                  const SavedPassword& saved);

}  // namespace corvane
