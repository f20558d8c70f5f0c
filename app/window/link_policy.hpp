#pragma once

// Where a link the user follows, or a new window a page asks for, may go. The
// main window runs the bridge and the commands, so it only ever shows our own
// pages; everything else the user reaches by a link goes to the system's
// default browser, and what no browser should handle goes nowhere.

#include <string>
#include <string_view>

namespace corvane {

enum class LinkTarget {
  MainWindow,  // an own page: load it in the main window
  Browser,     // http, https or mailto elsewhere: hand it to the default browser
  Nowhere,     // any other scheme (file:, data:, custom schemes) or no address
};

LinkTarget link_target(std::string_view url, std::string_view server_url);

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
