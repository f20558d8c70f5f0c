#pragma once

// The administrator's policy file, policy.json: values used where a user set
// nothing ("defaults") and values that always win and cannot be changed
// ("locked"), for the settings of settings.json and the preferences of
// preferences.json. It lives in <system config directory>/<bundle
// identifier>/policy.json; the directories of $XDG_CONFIG_DIRS are searched
// in order (/etc/xdg when unset), then /etc, and the first file found is the
// policy. Read once at start-up.
//
// A value passes the rule a settings page's value passes. Whatever cannot be
// used is reported and left out member by member, but a lock is never lost
// with it: a locked member whose value is unusable keeps its setting locked
// at the value it would have without that lock, and a file, or a "locked"
// member, that cannot be read at all locks every setting and preference that
// way. A mistake in the file thus stops users from changing settings until it
// is fixed; it never opens what the administrator closed.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/setting_fields.hpp"

namespace corvane {

inline constexpr std::string_view policy_file_name = "policy.json";
inline constexpr std::string_view unconfined_switch_name = "allow_unconfined_web_process";

// A real policy is a few hundred bytes.
inline constexpr std::size_t policy_file_max_bytes = 256 * 1024;

// One optional value per setting, as it is put in effect.
struct PolicyValues {
#define CORVANE_POLICY_MEMBER(member, view, Stored, Live, ...) std::optional<Live> member = {};
  CORVANE_SETTINGS(CORVANE_POLICY_MEMBER)
#undef CORVANE_POLICY_MEMBER
};

struct Policy {
  // The file read; empty when there was none.
  std::filesystem::path file = {};
  PolicyValues defaults = {};
  // The locked settings that have a usable value.
  PolicyValues locked_values = {};
  // Preferences by name, after their rules.
  std::map<std::string, nlohmann::json, std::less<>> preference_defaults = {};
  std::map<std::string, nlohmann::json, std::less<>> preference_locks = {};
  // Every setting and preference the policy locks, with a usable value or
  // without; settings in table order, then preferences.
  std::vector<std::string> locked = {};
  // "sign_in_hosts": the hosts of the company's sign-in (identity
  // providers), as sign_in_host_pattern gives them, in the file's order.
  std::vector<std::string> sign_in_hosts = {};
  // What could not be used, one sentence each.
  std::vector<std::string> problems = {};
  // "allow_unconfined_web_process": pages other than the program's own may
  // load where the engine's sandbox cannot confine their web process. Off
  // unless the file says true; a file that cannot be read leaves it off.
  bool allow_unconfined_web_process = false;

  bool locks(std::string_view name) const;
};

// The policy `text` holds; `file` only names it in the problems.
Policy parse_policy(std::string_view text, const std::filesystem::path& file);

// The directories searched, in order: the absolute entries of
// $XDG_CONFIG_DIRS (or /etc/xdg), then /etc.
std::vector<std::filesystem::path> system_config_directories();

// The first <directory>/<bundle identifier>/policy.json that exists.
std::optional<std::filesystem::path> find_policy_file(const std::vector<std::filesystem::path>& directories);

// The policy at `path`: one that cannot be read (not a regular file, too
// large, unreadable) counts as a broken file.
Policy read_policy_file(const std::filesystem::path& path);

// The policy found in `directories`; no policy when there is no file.
Policy load_policy(const std::vector<std::filesystem::path>& directories);

}  // namespace corvane
