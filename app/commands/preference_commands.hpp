#pragma once

// The desktop preferences of preferences.json as the settings dialog reads
// and changes them: get_settings shows each under its own name (see
// preferences_in_effect), and set_preferences changes any of them at once.

#include "app/surface/command_table.hpp"

namespace corvane {

class AppContext;
struct AppState;

// Every preference's value in effect, by name, in list order: the
// administrator's lock, else the user's choice, else the administrator's
// default, else the built-in one.
Json preferences_in_effect(const AppState& state);

// set_preferences: the members named, each a preference by its name with a
// value its rule takes; all or none, in one write of preferences.json, and
// the answer is preferences_in_effect. A locked preference takes no other
// value than the one in effect. Turning launch_at_login on writes the
// desktop's autostart entry first and off removes it: when that fails,
// nothing is stored and the failure is the answer.
void register_preference_commands(CommandTable& table);

}  // namespace corvane
