/*
 * Assembles the plain-text support report, section by section, from the state, log and environment
 * handed in. Both public overloads end in one body function: the first passes the live state and
 * its own process tree, the second builds a state from the settings file and policy and gathers
 * the trees of other instances. The body appends to a single string, so the order of statements is
 * the order of the report. String settings and the server and update addresses go through one
 * trimming helper before they are printed.
 */
#include "app/state/diagnostics.hpp"

#include "app/state/app_state.hpp"
#include "app/state/preferences_store.hpp"
#include "app/state/policy.hpp"
#include "app/state/process_figures.hpp"
#include "app/state/setting_sources.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/settings_table.hpp"
#include "app/state/update_settings.hpp"
#include "core/build_info.hpp"
#include "core/text.hpp"
#include "core/update/manifest.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

// A setting's text as support may see it: an address without user info or
// query, a path without its query.
std::string shown_text(const std::string& value) {
  // Text that does not parse as a URL is cut at the first "?" or "#", so "/docs/a?key=1" becomes
  // "/docs/a". With neither character, find_first_of gives npos and substr keeps the whole text.
  if (Url::parse(value).ok()) return loggable_url(value);
  return value.substr(0, value.find_first_of("?#"));
}

std::string shown(const std::string& value) { return "\"" + shown_text(value) + "\""; }
// Strings are trimmed and quoted by the overload above; other JSON kinds are dumped bare, so true
// prints as true and the string "true" with quotes.
std::string shown(const nlohmann::json& value) {
  return value.is_string() ? shown(value.get<std::string>()) : value.dump();
}

// Where a value comes from, as support reads it.
std::string_view source_label(SettingSource source) {
  switch (source) {
    case SettingSource::Default: return "默认";
    case SettingSource::SettingsFile: return "settings.json";
    case SettingSource::PreferencesFile: return "preferences.json";
    case SettingSource::PolicyDefault: return "策略默认值";
    case SettingSource::PolicyLocked: return "策略锁定";
  }
  // Reached only by a value outside the enumerators; the switch has no default case, so compilers
  // can warn when a new source lacks a label.
  return "默认";
}

std::string diagnostics_body(const AppState& state, const LogConfig& log,
                             const platform::EnvironmentInfo& environment, const std::string& processes) {
  const std::filesystem::path config_dir = state.settings_path.parent_path();
  std::string text = std::string(build::product_name) + " 诊断信息\n";

  text += "\n[版本]\n";
  text += "版本：" + std::string(build::version) + "\n";
  const UpdateTarget target = build_target();
  text += "平台：" + target.os + "-" + target.arch + "\n";

  text += "\n[构建常量]\n";
  text += "产品名称：" + std::string(build::product_name) + "\n";
  text += "标识：" + std::string(build::bundle_identifier) + "\n";
  text += "公共域名：" + std::string(build::public_domain) + "\n";
  text += "默认服务器：" + shown_text(std::string(build::default_server_url)) + "\n";
  text += "内置更新清单：" + shown_text(std::string(build::update_manifest_url)) + "\n";
  // Says only whether a key is built in; one made of nothing but whitespace counts as none.
  text += "内置更新公钥：" + std::string(trim(build::update_pubkey).empty() ? "无" : "有") + "\n";

  text += "\n[设置]（生效值，来源）\n";
  // Filled in by the loop below and printed under the update section; "stable" remains when no
  // string setting named update_channel turns up.
  std::string channel = "stable";
  for (const EffectiveSetting& setting : effective_settings(state)) {
    text += setting.name + " = " + shown(setting.value) + "（" + std::string(source_label(setting.source)) + "）\n";
    if (setting.name == "update_channel" && setting.value.is_string()) channel = setting.value.get<std::string>();
  }
  text += "设置文件：" + utf8_lossy((config_dir / "settings.json").string()) + "\n";

  text += "\n[策略]\n";
  const Policy& policy = state.policy;
  text += "策略文件：" + (policy.file.empty() ? std::string("无") : utf8_lossy(policy.file.string())) + "\n";
  std::string locked;
  // The separator goes in front of every name but the first, so two names read "a，b" and an empty
  // list stays empty for the "无" test.
  for (const std::string& name : policy.locked) locked += (locked.empty() ? "" : "，") + name;
  text += "锁定：" + (locked.empty() ? std::string("无") : locked) + "\n";
  std::string hosts;
  for (const std::string& host : policy.sign_in_hosts) hosts += (hosts.empty() ? "" : "，") + host;
  text += "登录主机：" + (hosts.empty() ? std::string("无") : hosts) + "\n";
  for (const std::string& problem : policy.problems) text += "问题：" + problem + "\n";

  text += "\n[更新]\n";
  const UpdateConfig update = resolve_update_config(state);
  text += "自动更新：" + std::string(update.enabled ? "开启" : "关闭") +
          (update.reason ? "（" + *update.reason + "）" : std::string()) + "\n";
  if (update.endpoint) text += "更新清单：" + shown_text(*update.endpoint) + "\n";
  // Read for its problem text only: the channel printed is the effective one from the settings
  // loop, which can differ from the stored one.
  const ChannelPreference stored_channel = load_channel_preference(config_dir / preferences_file_name);
  text += "频道：" + channel + (stored_channel.problem ? "（" + *stored_channel.problem + "）" : std::string()) + "\n";
  // Finds the last check by the wording of its log line, so log messages about update checks must
  // keep this phrase to show up here.
  const auto checks = recent_lines(log, 1, [](std::string_view line) {
    return line.find("检查更新") != std::string_view::npos;
  });
  text += "上次检查：" + (checks.empty() ? std::string("日志中没有记录") : checks.back()) + "\n";

  text += "\n[桌面]\n";
  text += "会话类型：" + environment.session_type + "\n";
  text += "网页引擎：" + environment.engine + "\n";
  using Level = platform::PageConfinement::Level;
  const platform::PageConfinement& confinement = environment.confinement;
  // The reason belongs to the two lesser levels only, since + binds tighter than ?:. Partial with
  // reason "x" gives "不完整（x）", while Full prints no reason.
  text += "网页进程沙箱：" +
          (confinement.level == Level::Full ? std::string("已启用")
                                            : std::string(confinement.level == Level::Partial ? "不完整" : "无法启用") +
                                                  "（" + confinement.reason + "）") +
          "\n";
  text += "无沙箱时打开网页：" + std::string(state.policy.allow_unconfined_web_process ? "策略允许" : "不允许") + "\n";
  text += "日志：" +
          (log.directory.empty() ? std::string("无（没有主目录）")
                                 : utf8_lossy((log.directory / log.file_name).string())) +
          "（级别 " + ascii_lower(level_word(log.level)) + "）\n";

  text += "\n[进程]（内存为 PSS，共享的页按共用的进程分摊；CPU 为启动以来的用户态和内核态时间）\n";
  text += processes;

  text += "\n[最近的错误和警告]\n";
  const auto problems = recent_problems(log, diagnostics_problem_lines);
  if (problems.empty()) text += "（无）\n";
  for (const auto& line : problems) text += line + "\n";
  return text;
}

}  // namespace

std::string diagnostics_text(const AppState& state, const LogConfig& log,
                             const platform::EnvironmentInfo& environment) {
  return diagnostics_body(state, log, environment,
                          process_lines(platform::process_tree_usage(platform::own_process_id())));
}

std::string diagnostics_text(const std::filesystem::path& config_dir, const LogConfig& log,
                             const platform::EnvironmentInfo& environment) {
  const StoredSettings stored = read_settings_file(config_dir / "settings.json");
  // No running state exists here, so one is derived from the stored values and the policy, letting
  // the body treat both cases alike.
  const AppState state(config_dir / "settings.json",
                       derive_initial_values(stored.values, load_policy(system_config_directories())));
  // Asked from outside: the figures are those of the program running now.
  std::string processes;
  for (const std::int64_t root : platform::other_instances()) {
    processes += process_lines(platform::process_tree_usage(root));
  }
  // Also covers instances that were found but yielded no lines.
  if (processes.empty()) processes = "（程序没有在运行）\n";
  return diagnostics_body(state, log, environment, processes);
}

}  // namespace corvane
