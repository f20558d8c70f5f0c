/*
 * Turns free-form text for addresses and start-up choices into the one form the rest of the
 * program can rely on. The two address functions trim, parse through Url and then run their checks
 * in a fixed order, so the first failed check decides which error comes back, and message() turns
 * that error into Chinese text. The web path, startup mode and theme functions cannot report
 * failure and fall back to a default instead. No state is kept between calls.
 */
#include "core/address_rules.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

constexpr std::string_view missing_host = "缺少主机名";
constexpr std::string_view has_credentials = "地址中不允许包含账号密码";

bool has_credentials_in(const Url& url) {
  return !url.username().empty() || !url.password().empty();
}

// The result says whether anything was cut, which lets a caller try a second suffix only when the
// first did not match.
bool remove_suffix(std::string& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.resize(text.size() - suffix.size());
  return true;
}

}  // namespace

std::string AddressError::message() const {
  switch (kind) {
    case Kind::Empty:
      return "服务器地址不能为空";
    case Kind::UnsupportedScheme:
      return "仅支持 http/https 协议";
    case Kind::Invalid:
      break;
  }
  return "服务器地址无效：" + detail;
}

std::string UpdateUrlError::message() const {
  if (kind == Kind::NotHttps) {
    return "更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）";
  }
  return "更新地址无效：" + detail;
}

Result<std::string, AddressError> normalize_server_url(std::string_view input) {
  using Kind = AddressError::Kind;
  const std::string_view trimmed = trim(input);
  if (trimmed.empty()) return fail(AddressError{Kind::Empty, {}});

  std::string candidate(trimmed);
  // Must happen before parsing: "localhost:8080" on its own would read as a URL with the scheme
  // "localhost".
  if (candidate.find("://") == std::string::npos) candidate.insert(0, "https://");

  auto parsed = Url::parse(candidate);
  if (!parsed) return fail(AddressError{Kind::Invalid, std::string(parsed.error().message())});
  const Url& url = *parsed;

  if (url.scheme() != "http" && url.scheme() != "https") {
    return fail(AddressError{Kind::UnsupportedScheme, {}});
  }
  if (!url.has_host()) return fail(AddressError{Kind::Invalid, std::string(missing_host)});
  if (has_credentials_in(url)) {
    return fail(AddressError{Kind::Invalid, std::string(has_credentials)});
  }
  if (url.query() || url.fragment()) {
    return fail(AddressError{Kind::Invalid, "地址中不应包含查询参数或锚点"});
  }

  std::string path = url.pathname();
  while (path.ends_with('/')) path.pop_back();
  // At most one suffix goes, after the trailing slashes that would hide it: "/base/api/v1/"
  // becomes "/base/api/v1", then "/base".
  if (!remove_suffix(path, "/api/v1")) remove_suffix(path, "/api");

  std::string result = url.scheme() + "://" + *url.host();
  if (url.port()) result += ":" + std::to_string(*url.port());
  result += path;
  return result;
}

// Looks at the text alone, without parsing. An address with no scheme gives false, in line with
// normalize_server_url, which would give it https.
bool is_cleartext(std::string_view input) {
  return ascii_lower(trim(input)).starts_with("http://");
}

// Unlike normalize_server_url, adds no scheme and keeps both path and query.
Result<std::string, UpdateUrlError> validate_update_url(std::string_view input) {
  using Kind = UpdateUrlError::Kind;
  const std::string_view trimmed = trim(input);
  if (trimmed.empty()) return fail(UpdateUrlError{Kind::Invalid, "不能为空"});

  auto parsed = Url::parse(trimmed);
  if (!parsed) return fail(UpdateUrlError{Kind::Invalid, std::string(parsed.error().message())});
  const Url& url = *parsed;

  if (url.scheme() != "https") return fail(UpdateUrlError{Kind::NotHttps, {}});
  if (!url.has_host()) return fail(UpdateUrlError{Kind::Invalid, std::string(missing_host)});
  if (has_credentials_in(url)) {
    return fail(UpdateUrlError{Kind::Invalid, std::string(has_credentials)});
  }
  if (url.fragment()) return fail(UpdateUrlError{Kind::Invalid, "地址中不应包含锚点"});
  return url.href();
}

std::string normalize_web_entry_path(std::string_view input) {
  const std::string_view trimmed = trim(input);
  if (trimmed.empty()) return "/home";
  if (trimmed.starts_with('/')) return std::string(trimmed);
  return "/" + std::string(trimmed);
}

// Any other word, including an empty one, selects "web".
std::string parse_startup_mode(std::string_view input) {
  const std::string word = ascii_lower(trim(input));
  if (word == "hub" || word == "shell") return "hub";
  if (word == "chat" || word == "classic") return "classic";
  return "web";
}

std::string normalize_shell_theme(std::string_view input) {
  const std::string word = ascii_lower(trim(input));
  if (word == "system" || word == "dark") return word;
  return "default";
}

}  // namespace corvane
