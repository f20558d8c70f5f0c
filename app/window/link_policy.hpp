#pragma once

// Where a navigation of the main window (a link the user follows, a script,
// a form, a refresh, a redirect), or a new window a page asks for, may go.
// The main window runs the bridge and the commands, so it shows our own
// pages, and the administrator's sign-in hosts under the origin strip;
// everything else goes to the system's default browser, and what no browser
// should handle goes nowhere.

#include <string>
#include <string_view>
#include <vector>

#include "app/platform/platform.hpp"

namespace corvane {

enum class LinkTarget {
  MainWindow,  // an own page: load it in the main window
  SignIn,      // a sign-in host: in the window under the origin strip, with no bridge
  Browser,     // http, https or mailto elsewhere: hand it to the default browser
  Nowhere,     // any other scheme (file:, data:, custom schemes) or no address
};

// The configured server's origin wins over a sign-in pattern that would
// also match its host.
LinkTarget link_target(std::string_view url, std::string_view server_url,
                       const std::vector<std::string>& sign_in_hosts = {});

// What the sign-in window does with a navigation to `target`.
platform::SignInStep sign_in_step(LinkTarget target);

// Whether `url` is `current` or another place in the same document (only
// the fragment differs): following it never leaves the page.
bool same_document(std::string_view url, std::string_view current);

// Whether the default browser may be given `url`: http and https addresses
// with a host, and mailto.
bool may_open_in_browser(std::string_view url);

// The title of an alert, confirm or prompt dialog raised by the page at
// `page_url`. A page that is not own cannot pose as the program: its dialogs
// name its origin.
std::string page_dialog_title(std::string_view page_url, std::string_view server_url);

}  // namespace corvane
