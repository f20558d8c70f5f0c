#pragma once

// The page bridge: after every finished load of one of our own pages, or of
// the configured server's, a worker task reads the stored sign-in, asks the
// server for the current user and evaluates the bridge script in the main
// window. The script seeds token, user and theme into the page, defines the
// desktop bridge object and installs the desktop shortcuts. Our embedded
// pages need no sign-in of their own (the classic chat asks the native
// side): they never get the token and drop any copy an older run left there.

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
  // The page drops "qm_token" and "qm_user" before anything else: its copy
  // of the sign-in was given up, or it is a page that needs none.
  bool forget = false;
};

// The bridge script with its five holes filled.
std::string bridge_script(const BridgeSeed& seed);

// The seeding task's body, run on a worker thread: decides whether the page
// is own, gathers the seed and evaluates the script in the main window.
void seed_page(AppContext& ctx, const std::string& page_url);

// Gives up every copy of `account`'s sign-in this run seeded into or took
// from a page of that server (the keyring is the caller's). The page shown
// now drops its copy at once; another origin drops it on its next load,
// before its seed. Any thread.
void forget_seeded_copies(AppContext& ctx, const std::string& account);

// The page shown now handed over its own token for `account` (it signed in
// there): its storage holds the live sign-in, no copy to give up.
void note_handed_over(AppContext& ctx, const std::string& account);

// The page-load hook, called on the main thread for every finished load: it
// only hands the address to the worker pool.
void on_load_finished(AppContext& ctx, std::string page_url);

}  // namespace corvane
