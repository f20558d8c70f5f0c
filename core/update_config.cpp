/*
 * Settles whether automatic updates run and from which address, recording a reason whenever they
 * stay off.
 */
#include "core/update_config.hpp"

#include "core/address_rules.hpp"
#include "core/text.hpp"

namespace corvane {

UpdateConfig decide_update_config(std::string_view builtin_key,
                                  std::string_view builtin_manifest_url,
                                  const std::optional<std::string>& update_url,
                                  std::optional<bool> update_enabled) {
  const bool key_present = !trim(builtin_key).empty();

  std::optional<std::string_view> candidate;
  // A blank configured address counts as unset and falls back to the built-in one.
  if (update_url && !trim(*update_url).empty()) {
    candidate = trim(*update_url);
  } else if (!trim(builtin_manifest_url).empty()) {
    candidate = trim(builtin_manifest_url);
  }

  UpdateConfig config;
  if (candidate) {
    // A rejected address ends the decision here: the built-in one is not tried instead, and this
    // reason takes precedence over a missing key.
    auto checked = validate_update_url(*candidate);
    if (!checked) {
      config.reason = checked.error().message();
      return config;
    }
    config.endpoint = std::move(checked.value());
  }

  if (!key_present) {
    config.reason = "本构建未内置更新验签公钥，自动更新关闭";
  } else if (!config.endpoint) {
    // True only for an explicit false; an unset option leaves updates on.
    config.reason = "未配置更新地址，自动更新关闭";
  } else if (update_enabled == false) {
    config.reason = "已在设置中关闭";
  } else {
    config.enabled = true;
  }
  return config;
}

}  // namespace corvane
