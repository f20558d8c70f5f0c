#include "core/update_config.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr std::string_view key = "RWQkey";
constexpr std::string_view builtin = "https://updates.example/desktop/latest.json";
const std::string https_message =
    "更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）";

using Url = std::optional<std::string>;

UpdateConfig off(Url endpoint, std::string reason) {
  return {std::move(endpoint), false, std::move(reason)};
}

TEST(UpdateConfig, ReasonsInPrecedence) {
  struct Case {
    const char* name;
    std::string_view key;
    std::string_view builtin;
    Url update_url;
    std::optional<bool> enabled;
    UpdateConfig expected;
  };
  const Case cases[] = {
      {"defaults", key, builtin, {}, {}, {std::string(builtin), true, {}}},
      {"switched on", key, builtin, {}, true, {std::string(builtin), true, {}}},
      {"switched off keeps endpoint", key, builtin, {}, false,
       off(std::string(builtin), "已在设置中关闭")},
      {"no key keeps endpoint", "  ", builtin, {}, true,
       off(std::string(builtin), "本构建未内置更新验签公钥，自动更新关闭")},
      {"blank override falls back", key, builtin, "   ", {}, {std::string(builtin), true, {}}},
      {"override normalised", key, builtin, " https://Mirror.Example:443/m.json?c=beta ", {},
       {"https://mirror.example/m.json?c=beta", true, {}}},
      {"no address", key, "", {}, {}, off({}, "未配置更新地址，自动更新关闭")},
      {"no key and no address", "", "", {}, {}, off({}, "本构建未内置更新验签公钥，自动更新关闭")},
      {"http built-in beats missing key", "", "http://updates.example/latest.json", {}, false,
       off({}, https_message)},
      {"bad override beats everything", "", builtin, "https://u:p@mirror.example/", false,
       off({}, "更新地址无效：地址中不允许包含账号密码")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_update_config(c.key, c.builtin, c.update_url, c.enabled), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace corvane
