#pragma once

// What an installation tells support about itself: the version and build
// constants, the settings in effect with where each comes from, the update
// state, the desktop session, the web engine, what each process of the
// program costs (memory and CPU time) and the last problems the log
// recorded. The same text comes from `corvane --diagnostics` and from the
// hub's copy button. Nothing in it is secret: no sign-in, no installation
// id, and addresses without user info or query.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/platform.hpp"
#include "core/log.hpp"

namespace corvane {

struct AppState;

// How many of the log's last error and warning lines the text shows.
inline constexpr std::size_t diagnostics_problem_lines = 20;

// The text for `state` (the values it holds now, the policy start-up read),
// the log that `log` describes and `environment` as the platform sees it,
// with this process's tree. Reads the log, the preferences file and the
// system's process figures: no main thread work.
std::string diagnostics_text(const AppState& state, const LogConfig& log,
                             const platform::EnvironmentInfo& environment);

// The same for a program that is not running: the settings as the next
// start would take them from `config_dir` and the machine's policy file,
// and the processes of the instance running now, if any.
std::string diagnostics_text(const std::filesystem::path& config_dir, const LogConfig& log,
                             const platform::EnvironmentInfo& environment);

}  // namespace corvane
