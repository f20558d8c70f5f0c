#include "app/window/deep_link.hpp"

#include <utility>

#include "app/platform/platform.hpp"
#include "app/surface/page_trust.hpp"
#include "app/window/window_switching.hpp"
#include "core/address_rules.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

constexpr std::string_view kForm = "（链接应为 corvane://open?path=路径）";

}  // namespace

Result<std::string, std::string> deep_link_path(std::string_view link) {
  auto parsed = Url::parse(link);
  if (!parsed.ok()) return fail("链接无效：" + std::string(parsed.error().message()));
  const Url& url = parsed.value();
  // The scheme is the one the window's own pages are served from; its host
  // there names no action, so no page address passes for a link.
  if (url.scheme() != asset_scheme) return fail("不是 Corvane 的链接" + std::string(kForm));
  // The host of a link of this scheme keeps its case; the action's name
  // does not depend on it.
  if (ascii_lower(url.host().value_or("")) != "open") {
    return fail("不支持的链接操作“" + url.host().value_or("") + "”" + std::string(kForm));
  }
  if (!url.username().empty() || !url.password().empty() || url.port() ||
      (url.pathname() != "" && url.pathname() != "/") || url.fragment()) {
    return fail("链接含有多余的部分" + std::string(kForm));
  }
  std::optional<std::string> path;
  for (auto& [name, value] : parse_query_pairs(url.query().value_or(""))) {
    if (name != "path") return fail("链接含有不支持的参数“" + name + "”");
    if (path) return fail(std::string("链接只能有一个 path 参数"));
    path = std::move(value);
  }
  if (!path) return fail("链接缺少 path 参数" + std::string(kForm));
  // A control character never belongs in a place of the web application;
  // the address parser would drop some of them silently.
  for (unsigned char c : *path) {
    if (c < 0x20 || c == 0x7F) return fail(std::string("链接的路径含有控制字符"));
  }
  return normalize_web_entry_path(*path);
}

Status<std::string> open_deep_link(AppContext& ctx, std::string_view link) {
  auto path = deep_link_path(link);
  if (!path.ok()) return fail(std::move(path.error()));
  return navigate_web_path(ctx, path.value());
}

void LinkRefusals::refuse(platform::Platform& platform, Log& log, std::string_view why) {
  if (shown_->open) {
    if (!std::exchange(shown_->more, true)) log.warning("又有链接无法打开，提示框已在显示，不再逐一提示");
    return;
  }
  *shown_ = {.open = true, .more = false};
  platform::MessageDialog dialog;
  dialog.title = std::string(deep_link_refused_title);
  dialog.message = shortened(why, max_reason_chars, max_reason_lines);
  dialog.kind = platform::MessageDialog::Kind::Warning;
  platform.show_message(std::move(dialog), [shown = shown_](bool) { shown->open = false; });
}

}  // namespace corvane
