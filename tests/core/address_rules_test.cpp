#include "core/address_rules.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The expected text: the normalised address, or the error's display text.
std::string server(std::string_view input) {
  auto result = normalize_server_url(input);
  return result ? result.value() : "error: " + result.error().message();
}

std::string update(std::string_view input) {
  auto result = validate_update_url(input);
  return result ? result.value() : "error: " + result.error().message();
}

TEST(ServerUrlRule, NormalisesAndRejects) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Server.Example  ", "https://server.example"},
      {"\u3000server.example\u00A0", "https://server.example"},
      {"http://server.example:80/", "http://server.example"},
      {"https://server.example:443", "https://server.example"},
      {"https://server.example:8443/app/api/v1/", "https://server.example:8443/app"},
      {"https://server.example/api", "https://server.example"},
      {"https://server.example/api/", "https://server.example"},
      {"https://server.example/api/v2", "https://server.example/api/v2"},
      {"https://server.example/x//api/v1", "https://server.example/x/"},
      {"https://server.example/myapi", "https://server.example/myapi"},
      {"localhost:3000", "https://localhost:3000"},
      {"server.example/app/", "https://server.example/app"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"ftp://server.example", "error: 仅支持 http/https 协议"},
      {"file:///etc/passwd", "error: 仅支持 http/https 协议"},
      {"https://user:secret@server.example", "error: 服务器地址无效：地址中不允许包含账号密码"},
      {"https://:secret@server.example", "error: 服务器地址无效：地址中不允许包含账号密码"},
      {"https://server.example/?a=1", "error: 服务器地址无效：地址中不应包含查询参数或锚点"},
      {"https://server.example/#top", "error: 服务器地址无效：地址中不应包含查询参数或锚点"},
      {"https://server.example/?", "error: 服务器地址无效：地址中不应包含查询参数或锚点"},
      {"https://server.example#", "error: 服务器地址无效：地址中不应包含查询参数或锚点"},
      {"://server.example", "error: 服务器地址无效：relative URL without a base"},
      {"https://server.example:99999", "error: 服务器地址无效：invalid port number"},
      {"", "error: 服务器地址不能为空"},
      {"   ", "error: 服务器地址不能为空"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(server(input), expected) << input;
}

TEST(ServerUrlRule, ErrorKinds) {
  EXPECT_EQ(normalize_server_url("").error(), (AddressError{AddressError::Kind::Empty, {}}));
  EXPECT_EQ(normalize_server_url("ftp://x.example").error().kind,
            AddressError::Kind::UnsupportedScheme);
  EXPECT_EQ(normalize_server_url("https://a@x.example").error(),
            (AddressError{AddressError::Kind::Invalid, "地址中不允许包含账号密码"}));
}

TEST(CleartextTest, HttpPrefixAfterTrimAndLowerCase) {
  EXPECT_TRUE(is_cleartext("HTTP://server.example"));
  EXPECT_TRUE(is_cleartext("  http://server.example"));
  EXPECT_FALSE(is_cleartext("https://server.example"));
  EXPECT_FALSE(is_cleartext("http:/x"));
  EXPECT_FALSE(is_cleartext("server.example"));
}

TEST(UpdateUrlRule, HttpsOnlyQueryKept) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://updates.example/desktop/latest.json?channel=beta",
       "https://updates.example/desktop/latest.json?channel=beta"},
      {" HTTPS://Updates.Example:443/a b.json ", "https://updates.example/a%20b.json"},
      {"https://updates.example", "https://updates.example/"},
      {"http://updates.example/latest.json",
       "error: 更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）"},
      {"ftp://updates.example/latest.json",
       "error: 更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）"},
      {"updates.example/latest.json", "error: 更新地址无效：relative URL without a base"},
      {"https://updates.example/latest.json#x", "error: 更新地址无效：地址中不应包含锚点"},
      {"https://updates.example/latest.json#", "error: 更新地址无效：地址中不应包含锚点"},
      {"https://me@updates.example/", "error: 更新地址无效：地址中不允许包含账号密码"},
      {"https://[::1/", "error: 更新地址无效：invalid IPv6 address"},
      {"  ", "error: 更新地址无效：不能为空"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(update(input), expected) << input;
}

TEST(WordRules, EntryPathModeTheme) {
  EXPECT_EQ(normalize_web_entry_path(""), "/home");
  EXPECT_EQ(normalize_web_entry_path("  "), "/home");
  EXPECT_EQ(normalize_web_entry_path("app/index"), "/app/index");
  EXPECT_EQ(normalize_web_entry_path(" /workspace?tab=1 "), "/workspace?tab=1");
  EXPECT_EQ(normalize_web_entry_path("//x"), "//x");

  const std::pair<std::string_view, std::string_view> modes[] = {
      {" Shell ", "hub"}, {"HUB", "hub"}, {"CHAT", "classic"}, {"classic", "classic"},
      {"classic2", "web"}, {"", "web"}, {"Web", "web"},
  };
  for (const auto& [input, expected] : modes) EXPECT_EQ(parse_startup_mode(input), expected) << input;

  const std::pair<std::string_view, std::string_view> themes[] = {
      {"DARK", "dark"}, {"Light", "default"}, {"system ", "system"}, {"", "default"},
      {"default", "default"},
  };
  for (const auto& [input, expected] : themes) {
    EXPECT_EQ(normalize_shell_theme(input), expected) << input;
  }
}

}  // namespace
}  // namespace corvane
