/*
 * Sorts addresses by where they may be opened. link_target asks its questions in a fixed order and
 * the first yes decides; sign_in_step turns that answer into what the sign-in window does, and
 * page_dialog_title uses the same own-page test to word a title. Nothing is remembered between
 * calls, so the caller passes the server address and sign-in hosts each time.
 */
#include "app/window/link_policy.hpp"

#include "app/surface/page_trust.hpp"
#include "core/build_info.hpp"
#include "core/url.hpp"

namespace corvane {

bool may_open_in_browser(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed.ok()) return false;
  const std::string& scheme = parsed->scheme();
  // A browser is only trusted with what it shows as a web page or hands to
  // the mail program; file: would open local files, custom schemes would
  // start whatever program claims them.
  if (scheme == "http" || scheme == "https") {
    return parsed->host().has_value() && !parsed->host()->empty();
  }
  return scheme == "mailto";
}

bool same_document(std::string_view url, std::string_view current) {
  auto a = Url::parse(url);
  auto b = Url::parse(current);
  if (!a.ok() || !b.ok()) return false;
  // Without a "#", find gives npos and substr keeps the whole address: /a and /a#b match, /a and
  // /a?x=1 do not.
  auto without_fragment = [](const Url& u) {
    std::string href = u.href();
    return href.substr(0, href.find('#'));
  };
  return without_fragment(*a) == without_fragment(*b);
}

LinkTarget link_target(std::string_view url, std::string_view server_url,
                       const std::vector<std::string>& sign_in_hosts) {
  if (is_own_page(url, server_url)) return LinkTarget::MainWindow;
  if (is_sign_in_host(url, sign_in_hosts)) return LinkTarget::SignIn;
  return may_open_in_browser(url) ? LinkTarget::Browser : LinkTarget::Nowhere;
}

platform::SignInStep sign_in_step(LinkTarget target) {
  switch (target) {
    case LinkTarget::SignIn:
      return platform::SignInStep::Stay;
    case LinkTarget::MainWindow:
      return platform::SignInStep::Close;
    // Both leave the sign-in window alike; handing a Browser address over is up to the caller,
    // which still has it.
    case LinkTarget::Browser:
    case LinkTarget::Nowhere:
      break;
  }
  return platform::SignInStep::Leave;
}

std::string page_dialog_title(std::string_view page_url, std::string_view server_url) {
  if (is_own_page(page_url, server_url)) return std::string(build::product_name);
  auto parsed = Url::parse(page_url);
  // An address that does not parse is treated like an origin written as "null": neither gives the
  // user a name to judge.
  const std::string origin = parsed.ok() ? parsed->origin() : std::string("null");
  if (origin == "null") return "来自未知网页的消息";
  return "来自 " + origin + " 的网页消息";
}

}  // namespace corvane
