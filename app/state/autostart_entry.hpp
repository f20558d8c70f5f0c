#pragma once

// The entry that makes the desktop start the program when the user logs in:
// <config home>/autostart/<bundle identifier>.desktop, an XDG autostart
// desktop entry whose command starts the program with --background (the
// window stays hidden when running in the background is on).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

struct AutostartSetup {
  // The entry's file; empty when the user has no config home, and then the
  // preference cannot be turned on.
  std::filesystem::path entry;
  // The program the entry starts, as an absolute path where known.
  std::string program = "corvane";
};

// $XDG_CONFIG_HOME (else $HOME/.config)/autostart/<bundle identifier>.desktop
// and the running program's own path.
AutostartSetup default_autostart_setup();

// The entry's text for `program`; the path is quoted as the desktop entry
// format asks when it holds anything but plain path characters.
std::string autostart_entry_text(std::string_view program);

// Writes the entry atomically (creating the autostart folder), or removes
// it; an entry already absent is no failure. A failure is a sentence for the
// user, naming the file.
Status<std::string> write_autostart_entry(const AutostartSetup& setup);
Status<std::string> remove_autostart_entry(const AutostartSetup& setup);

}  // namespace corvane
