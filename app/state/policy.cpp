/*
 * Turns the policy file into a Policy: defaults, locked values, the names locked and the problems
 * found. load_policy takes the first file in the directories and gives it to read_policy_file,
 * which goes on to parse_policy or, when the file cannot be read, straight to broken().
 * PolicyReader fills the Policy it refers to while it walks the members, and order_locked runs
 * after it. A name can stand in `locked` without a value in locked_values or preference_locks, so
 * a lock must be looked up with locks(), not by whether a value is there.
 */
#include "app/state/policy.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <type_traits>

#include "app/state/file_io.hpp"
#include "app/state/preferences_store.hpp"
#include "app/state/settings_table.hpp"
#include "app/surface/page_trust.hpp"
#include "core/build_info.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view keeps_locked = "保持锁定，沿用未锁定时的值";

// A page's value of type `Given` in `value`, or why it has the wrong type.
template <class Given>
Result<Given, std::string> decode_given(const Json& value) {
  if constexpr (std::is_same_v<Given, std::string>) {
    if (value.is_string()) return value.get<std::string>();
    return fail(std::string("应为字符串"));
  } else if constexpr (std::is_same_v<Given, std::optional<std::string>>) {
    // Null is a value of its own here: it goes on to the row's from_page as an empty optional, and
    // that rule decides whether it is acceptable.
    if (value.is_null()) return Given{};
    if (value.is_string()) return Given(value.get<std::string>());
    return fail(std::string("应为字符串或 null"));
  } else {
    // A setting with another GivenType stops the build here until it gets a branch of its own.
    static_assert(std::is_same_v<Given, std::optional<bool>>, "a setting type without a decoder");
    if (value.is_null()) return Given{};
    if (value.is_boolean()) return Given(value.get<bool>());
    return fail(std::string("应为 true、false 或 null"));
  }
}

class PolicyReader {
 public:
  explicit PolicyReader(Policy& policy) : policy_(policy) {}

  void problem(const std::string& text) {
    // A path may hold bytes that are not UTF-8, hence the lossy conversion before it joins the
    // message.
    policy_.problems.push_back("策略文件 " + utf8_lossy(policy_.file.string()) + "：" + text);
  }

  void lock(std::string_view name) {
    if (!policy_.locks(name)) policy_.locked.emplace_back(name);
  }

  // Everything locked at the value it would have without the policy.
  void lock_everything() {
    // Adds names and no values: locked_values and preference_locks stay as they are.
    for_each_setting([&](const auto& row) { lock(row.name); });
    for (const PreferenceRow& row : preferences_table) lock(row.name);
  }

  // One member of "defaults" (`locking` false) or "locked".
  void member(const std::string& name, const Json& value, bool locking) {
    const std::string where = std::string(locking ? "locked." : "defaults.") + name;
    // For {"locked": {"update_channel": "nightly"}} the rule refuses the value: "update_channel"
    // enters `locked`, preference_locks gets no entry and one problem is added. The same member
    // under "defaults" leaves just the problem.
    const auto refused = [&](const std::string& why) {
      if (locking) {
        lock(name);
        problem(where + " 的值无法使用（" + why + "），该项" + std::string(keeps_locked));
      } else {
        problem(where + " 的值无法使用（" + why + "），已忽略");
      }
    };
    bool known = false;
    for_each_setting([&](const auto& row) {
      if (row.name != name) return;
      known = true;
      using Row = std::decay_t<decltype(row)>;
      // Two checks follow each other: the JSON type first, then the setting's own rule. The value
      // is stored in the form the rule returns, not as it was written.
      auto given = decode_given<typename Row::GivenType>(value);
      if (!given) return refused(given.error());
      auto accepted = row.from_page(*given);
      if (!accepted) return refused(accepted.error());
      (locking ? policy_.locked_values : policy_.defaults).*row.policy = std::move(accepted.value());
      if (locking) lock(name);
    });
    for (const PreferenceRow& row : preferences_table) {
      if (row.name != name) continue;
      known = true;
      // The rules take plain nlohmann::json, while the document is ordered_json, so the value is
      // converted.
      auto accepted = row.accept(nlohmann::json(value));
      if (!accepted) return refused(accepted.error());
      (locking ? policy_.preference_locks : policy_.preference_defaults)[name] = std::move(accepted.value());
      if (locking) lock(name);
    }
    // A name in neither table is just reported, under "locked" too, as there is no setting to
    // lock.
    if (!known) problem(where + " 不是可设置的项，已忽略");
  }

  void section(const Json& document, std::string_view name, bool locking) {
    const auto it = document.find(std::string(name));
    // A null section counts as a missing one, so "locked": null locks nothing, while "locked": []
    // locks everything.
    if (it == document.end() || it->is_null()) return;
    if (!it->is_object()) {
      if (locking) {
        lock_everything();
        problem("\"locked\" 不是对象，所有设置与偏好" + std::string(keeps_locked));
      } else {
        problem("\"defaults\" 不是对象，已忽略");
      }
      return;
    }
    for (const auto& [member_name, value] : it->items()) member(member_name, value, locking);
  }

  void read(std::string_view text) {
    // A name given twice could mean either value: the whole file is refused.
    std::set<std::string, std::less<>> top;
    std::set<std::string, std::less<>> inner;
    const auto parsed = read_json<Json>(text, [&](std::size_t depth, std::string_view name) {
      // Depth 1 is a member of the document, depth 2 a member of one of its sections; false means
      // the name was seen before. `inner` is emptied at each new section, so a name may stand in
      // both "locked" and "defaults", but not twice in one of them. Deeper names are not compared.
      if (depth == 1) {
        inner.clear();
        return top.emplace(name).second;
      }
      return depth != 2 || inner.emplace(name).second;
    });
    if (!is_utf8(text) || !parsed || !parsed->is_object()) {
      // The encoding is named first, since bad bytes can make the parse fail as well and its
      // message would hide the cause.
      const std::string why = !is_utf8(text) ? "不是 UTF-8 文本"
                              : !parsed      ? parsed.error()
                                             : "不是 JSON 对象";
      return broken(why);
    }
    for (const auto& [name, value] : parsed->items()) {
      if (name == "sign_in_hosts") {
        sign_in_hosts(value);
      } else if (name != "defaults" && name != "locked" && name != unconfined_switch_name) {
        problem("未知成员 \"" + name + "\"，已忽略");
      }
    }
    // These three run after the loop, in a fixed order, so their problems are listed in that order
    // wherever the members stand in the file.
    unconfined_switch(*parsed);
    section(*parsed, "locked", true);
    section(*parsed, "defaults", false);
  }

  // A list of host patterns; each one that cannot be used is left out.
  void sign_in_hosts(const Json& value) {
    if (value.is_null()) return;
    if (!value.is_array()) return problem("\"sign_in_hosts\" 应为主机名的列表，已忽略");
    std::size_t index = 0;
    for (const Json& entry : value) {
      // The index counts refused entries as well, so it is the position in the file, from 0: in
      // ["a.example", 5] the second is reported as sign_in_hosts[1].
      const std::string where = "sign_in_hosts[" + std::to_string(index++) + "]";
      if (!entry.is_string()) {
        problem(where + " 的值无法使用（应为字符串），已忽略");
        continue;
      }
      auto pattern = sign_in_host_pattern(entry.get<std::string>());
      if (!pattern) {
        problem(where + " 的值 \"" + utf8_lossy(entry.get<std::string>()) + "\" 无法使用（" + pattern.error() +
                "），已忽略");
        continue;
      }
      auto& hosts = policy_.sign_in_hosts;
      // Duplicates are found by comparing the resulting patterns, not the text in the file; the
      // first one keeps its place.
      if (std::find(hosts.begin(), hosts.end(), *pattern) == hosts.end()) hosts.push_back(std::move(*pattern));
    }
  }

  // Anything but true keeps pages from loading unconfined.
  void unconfined_switch(const Json& document) {
    const auto it = document.find(std::string(unconfined_switch_name));
    if (it == document.end()) return;
    if (it->is_boolean()) {
      policy_.allow_unconfined_web_process = it->get<bool>();
    } else {
      // Null is reported here too, unlike in the sections. The field keeps its initial false.
      problem("\"" + std::string(unconfined_switch_name) + "\" 应为 true 或 false，已按 false 处理");
    }
  }

  void broken(const std::string& why) {
    lock_everything();
    problem("无法使用（" + why + "），所有设置与偏好" + std::string(keeps_locked));
  }

 private:
  Policy& policy_;
};

// The names in settings table order, then preferences.
void order_locked(Policy& policy) {
  // Built in a second list because locks() still searches policy.locked meanwhile. A file that
  // locks launch_at_login before update_channel ends with update_channel first, as in the table.
  std::vector<std::string> ordered;
  const auto take = [&](std::string_view name) {
    if (policy.locks(name)) ordered.emplace_back(name);
  };
  for_each_setting([&](const auto& row) { take(row.name); });
  for (const PreferenceRow& row : preferences_table) take(row.name);
  policy.locked = std::move(ordered);
}

}  // namespace

bool Policy::locks(std::string_view name) const {
  return std::find(locked.begin(), locked.end(), name) != locked.end();
}

Policy parse_policy(std::string_view text, const std::filesystem::path& file) {
  Policy policy;
  policy.file = file;
  PolicyReader(policy).read(text);
  order_locked(policy);
  return policy;
}

std::vector<std::filesystem::path> system_config_directories() {
  std::vector<std::filesystem::path> directories;
  const char* value = std::getenv("XDG_CONFIG_DIRS");
  const std::string_view list = value && *value ? std::string_view(value) : std::string_view("/etc/xdg");
  std::size_t start = 0;
  // `<=` lets the piece after the last colon be visited, and min() turns "no colon" into the end
  // of the list. "/a:b::/c" gives "/a", "b", "" and "/c"; the two that are not absolute are
  // dropped and the result is /a, /c, /etc.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::filesystem::path entry(std::string(list.substr(start, end - start)));
    // The variable's entries must be absolute; others are skipped, as
    // other programs reading it do.
    if (entry.is_absolute()) directories.push_back(entry);
    start = end + 1;
  }
  directories.emplace_back("/etc");
  return directories;
}

std::optional<std::filesystem::path> find_policy_file(const std::vector<std::filesystem::path>& directories) {
  for (const auto& directory : directories) {
    const auto path = directory / build::bundle_identifier / policy_file_name;
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling one counts as found and ends the
    // search, where a later directory's file would otherwise be used.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  }
  return std::nullopt;
}

Policy read_policy_file(const std::filesystem::path& path) {
  if (const auto text = read_whole_file(path, policy_file_max_bytes)) return parse_policy(*text, path);
  Policy policy;
  policy.file = path;
  std::error_code ec;
  // A given path that yields no text locks everything, even when the file is gone by now. Having
  // no policy at all is decided in load_policy, which returns an empty Policy that locks nothing.
  PolicyReader(policy).broken(!std::filesystem::exists(std::filesystem::symlink_status(path, ec))
                                  ? std::string("文件不存在")
                                  : "不是可读的普通文件，或大于 " + std::to_string(policy_file_max_bytes / 1024) + " KiB");
  order_locked(policy);
  return policy;
}

Policy load_policy(const std::vector<std::filesystem::path>& directories) {
  const auto path = find_policy_file(directories);
  return path ? read_policy_file(*path) : Policy{};
}

}  // namespace corvane
