#pragma once

// The program's own command line. It is read before any toolkit starts, so
// that asking for help, the version or the diagnostics works without a
// display, and a mistyped option stops the program with a text instead of
// being ignored.

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

struct CommandLine {
  enum class Action { Run, Help, Version, Diagnostics };
  Action action = Action::Run;
  // Lets a WebDriver session control the window (testing builds only).
  bool automation = false;
  // Started in the background (the autostart entry's command): the window
  // stays hidden when running in the background is on.
  bool background = false;
  // A link of the program's own scheme to open (empty: none); the one
  // operand the program takes.
  std::string link;
};

// Exit status for a command line the program does not accept.
inline constexpr int exit_usage = 2;

// `arguments` without the program name. `testing_build` admits
// "--automation". A refused line fails with a sentence naming the argument.
Result<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments,
                                                    bool testing_build);

// What --help and --version print, each ending with a newline.
std::string help_text(bool testing_build);
std::string version_text();

// The two lines a refused command line writes to standard error.
std::string usage_error_text(std::string_view reason);

}  // namespace corvane
