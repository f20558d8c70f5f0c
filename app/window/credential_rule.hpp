#pragma once

// Who may make the program ask the user for a password or a client
// certificate, and what the program's own dialog says. A password typed into
// a dialog goes to whoever asked, so only the server the user configured, or
// a sign-in host the administrator listed, may ask, and only for the
// document the window loads as its page: a frame or a script of a page
// already shown, whatever its origin, never raises a dialog and never gets
// credentials. The user's own proxy may ask too.

#include <string>
#include <string_view>
#include <vector>

#include "app/platform/platform.hpp"

namespace corvane {

// Whether the program may put `request` to the user; a refusal sends
// nothing. `server_url` is the configured server address, `sign_in_hosts`
// the administrator's patterns of sign-in hosts.
bool may_ask_credentials(const platform::CredentialRequest& request, std::string_view server_url,
                         const std::vector<std::string>& sign_in_hosts = {});

// The dialog for `request`, in the program's words: who asks (the host in
// full), whether the connection is encrypted, and the server's realm marked
// as the server's own text. `user` fills the user name field.
platform::CredentialPrompt credential_prompt(const platform::CredentialRequest& request,
                                             std::string_view user = {});

}  // namespace corvane
