#pragma once

// The web view's cookie store (an SQLite file) looked at before the engine
// is given it. The engine opens it in its network process and, when the
// file is no database, a FIFO or a link, waits for ever, writes through the
// link into a file of the user's, or quietly keeps no cookies at all. So a
// store that cannot be used is set aside under another name, as an
// unreadable settings file is, and the user is told; a fresh one takes its
// place. A store another process holds locked is left where it is (moving
// it would pull it from under that process) and this run keeps its cookies
// in memory only.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// The store's name in the web profile's data folder.
inline constexpr std::string_view cookie_store_file_name = "cookies.sqlite";

struct CookieStoreCheck {
  enum class Outcome {
    Usable,     // a sound store, or none yet: the engine makes it
    SetAside,   // was broken; kept as `kept`, the engine starts a new one
    InUse,      // locked by another process: cookies in memory for this run
    Unusable,   // cannot be used nor set aside: cookies in memory for this run
  };
  Outcome outcome = Outcome::Usable;
  std::filesystem::path path;
  std::filesystem::path kept;  // SetAside only
  std::string problem;         // what was wrong, for the log and the notice; empty when Usable

  // Whether the engine may keep cookies in `path`.
  bool persistent() const { return outcome == Outcome::Usable || outcome == Outcome::SetAside; }
};

// Looks at the store at `path` (and the journal files beside it) without
// waiting on anything, and sets a broken one aside.
CookieStoreCheck check_cookie_store(const std::filesystem::path& path);

// The one line the log and standard error get for a check that found a
// problem.
std::string cookie_store_report(const CookieStoreCheck& check);

}  // namespace corvane
