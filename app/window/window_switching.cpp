/*
 * Composes an address, checks it and loads it in the main window, for the web application, an
 * embedded page or a path on the server. Each switch ends in navigate_main, the one place that
 * calls the platform to load. Errors travel up as text, and to_outcome turns them into command
 * failures.
 */
#include "app/window/window_switching.hpp"

#include "app/surface/page_trust.hpp"
#include "app/app_context.hpp"
#include "app/state/app_state.hpp"
#include "app/state/server_address.hpp"

namespace corvane {

namespace {

bool is_http_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// Success carries no data, so the page receives JSON null.
CommandOutcome to_outcome(Status<std::string> status) {
  if (!status.ok()) return fail(std::move(status.error()));
  return Json(nullptr);
}

struct PathArgs {
  std::string path;
  static PathArgs decode(const Args& args) { return {args.string("path")}; }
};

}  // namespace

// Leading slashes go first, so "/index.html?shell=1" and "index.html?shell=1" give the same
// address. The whole text is parsed after joining, which lets `page` bring its own query.
Result<Url, std::string> local_page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  std::string text(asset_scheme);
  text += "://";
  text += asset_host;
  text += '/';
  text += page;
  auto parsed = Url::parse(text);
  if (!parsed.ok()) return fail("本地页地址无效：" + std::string(parsed.error().message()));
  return std::move(parsed).value();
}

Status<std::string> navigate_main(AppContext& ctx, const Url& url) {
  const std::string label(main_window_label);
  if (!ctx.platform.has_window(label)) return fail(std::string("找不到主窗口"));
  return ctx.platform.load_url(label, url.href());
}

Status<std::string> open_web_app(AppContext& ctx) {
  auto parsed = Url::parse(web_app_url(ctx.state()));
  if (!parsed.ok()) return fail("网页地址无效：" + std::string(parsed.error().message()));
  // The address comes from configuration, so any other scheme is refused before the window is
  // touched.
  if (!is_http_scheme(parsed.value())) return fail(std::string("网页地址仅支持 http/https"));
  return navigate_main(ctx, parsed.value());
}

Status<std::string> open_local_page(AppContext& ctx, std::string_view page) {
  // Tested ahead of the address, so a missing window is the error reported even when `page` is bad
  // too; navigate_main tests again for its other callers.
  if (!ctx.platform.has_window(std::string(main_window_label))) {
    return fail(std::string("找不到主窗口"));
  }
  auto url = local_page_url(page);
  if (!url.ok()) return fail(std::move(url.error()));
  return navigate_main(ctx, url.value());
}

// The path comes from the calling page, so the joined address must parse, be http or https and
// begin with the server's origin before it is loaded.
Status<std::string> navigate_web_path(AppContext& ctx, const std::string& path) {
  const std::string target = join_server_path(server_origin(ctx.state()), path);
  auto parsed = Url::parse(target);
  if (!parsed.ok()) return fail("地址无效：" + std::string(parsed.error().message()));
  if (!is_http_scheme(parsed.value())) return fail(std::string("仅支持 http/https"));
  // Checked on the text, byte for byte, against a fresh copy of the origin:
  // the path must only ever extend the configured server's origin.
  if (!target.starts_with(server_origin(ctx.state()))) {
    return fail(std::string("路径超出当前服务器"));
  }
  return navigate_main(ctx, parsed.value());
}

// All three run on the main thread, as they act on the window directly.
void register_window_commands(CommandTable& table) {
  table.add<NoArgs>("open_web_app", Runs::MainThread,
                    [](AppContext& ctx, NoArgs) { return to_outcome(open_web_app(ctx)); });
  table.add<NoArgs>("open_shell", Runs::MainThread, [](AppContext& ctx, NoArgs) {
    return to_outcome(open_local_page(ctx, shell_page));
  });
  table.add<PathArgs>("navigate_web_path", Runs::MainThread, [](AppContext& ctx, PathArgs args) {
    return to_outcome(navigate_web_path(ctx, args.path));
  });
}

}  // namespace corvane
