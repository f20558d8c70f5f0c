#pragma once

// The page bridge: after every finished load of one of our own pages, or of
// the configured server's, a worker task reads the stored sign-in, asks the
// server for the current user and evaluates the bridge script in the main
// window. The script seeds token, user and theme into the page, defines the
// desktop bridge object and installs the desktop shortcuts.

#include <optional>
#include <string>
#include <string_view>

#include "app/surface/command_table.hpp"

namespace corvane {

class AppContext;

// `value` as JSON text that can stand as an expression inside a script
// without ending it: besides the JSON escapes, "<", ">", "&", U+2028 and
// U+2029 are written as \u escapes. Nothing when the value cannot be written
// (a string that is not UTF-8).
std::optional<std::string> script_json(const Json& value);

// What one seeding run puts into the page.
struct BridgeSeed {
  std::optional<std::string> token;  // the stored token; empty counts as none
  std::optional<Json> user;          // the server's current user
  std::string theme;                 // the shell theme setting
  std::string version;               // the application version
};

// The bridge script with its four holes filled.
std::string bridge_script(const BridgeSeed& seed);

// The seeding task's body, run on a worker thread: decides whether the page
// is own, gathers the seed and evaluates the script in the main window.
void seed_page(AppContext& ctx, const std::string& page_url);

// The page-load hook, called on the main thread for every finished load: it
// only hands the address to the worker pool.
void on_load_finished(AppContext& ctx, std::string page_url);

}  // namespace corvane
