#include "app/window/page_hooks.hpp"

#include <memory>

#include "app/app_context.hpp"
#include "app/state/server_address.hpp"
#include "app/state/zoom_store.hpp"
#include "app/surface/page_trust.hpp"
#include "app/window/download_name.hpp"
#include "app/window/link_policy.hpp"
#include "app/window/offline_page.hpp"
#include "app/window/page_bridge.hpp"
#include "app/window/window_switching.hpp"
#include "core/build_info.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

bool follow(AppContext& ctx, const std::string& url, bool new_window) {
  if (!ctx.ready()) return false;
  // An anchor within the page shown (a sign-in host's, too) stays there.
  if (!new_window && same_document(url, ctx.platform.current_url(std::string(main_window_label)))) {
    return true;
  }
  switch (link_target(url, ctx.state().server_url.get())) {
    case LinkTarget::MainWindow:
      // The one window takes a new window's page in place of its own.
      if (new_window) (void)ctx.platform.load_url(std::string(main_window_label), url);
      return !new_window;
    case LinkTarget::Browser:
      (void)ctx.platform.open_external(url);
      return false;
    case LinkTarget::Nowhere:
      break;
  }
  return false;
}

// The offline view last shown and the address whose failure it stands for.
struct OfflineShown {
  std::string page;
  std::string failed_url;
};

bool show_offline(AppContext& ctx, OfflineShown& shown, const platform::LoadFailure& failure) {
  if (!ctx.ready() || !shows_offline_page(failure, web_app_url(ctx.state()))) return false;
  auto page = local_page_url(offline_page(failure, offline_retry_seconds));
  if (!page.ok() || !navigate_main(ctx, page.value()).ok()) return false;
  shown = {page->href(), failure.url};
  return true;
}

// What the view's own retry does, when the network comes back while the
// view is still what the window shows: the failed address again when it is
// on the configured server, else the web application's entry.
void retry_offline(AppContext& ctx, const OfflineShown& shown) {
  if (!ctx.ready() || shown.page.empty()) return;
  auto current = Url::parse(ctx.platform.current_url(std::string(main_window_label)));
  if (!current.ok() || current->href() != shown.page) return;
  auto failed = Url::parse(shown.failed_url);
  if (failed.ok() && failed->origin() == server_origin(ctx.state())) {
    (void)navigate_main(ctx, failed.value());
  } else {
    (void)open_web_app(ctx);
  }
}

}  // namespace

platform::PageHooks make_page_hooks(AppContext& ctx, std::filesystem::path zoom_path) {
  platform::PageHooks hooks;
  hooks.navigation = [&ctx](const std::string& url, bool new_window) {
    return follow(ctx, url, new_window);
  };
  hooks.dialog_title = [&ctx](const std::string& page_url) {
    if (!ctx.ready()) return page_dialog_title(page_url, "");
    return page_dialog_title(page_url, ctx.state().server_url.get());
  };
  hooks.may_notify = [&ctx](const std::string& page_url) {
    return ctx.ready() && is_own_page(page_url, ctx.state().server_url.get());
  };
  auto offline = std::make_shared<OfflineShown>();
  hooks.load_failed = [&ctx, offline](const platform::LoadFailure& failure) {
    return show_offline(ctx, *offline, failure);
  };
  hooks.network_back = [&ctx, offline] { retry_offline(ctx, *offline); };
  hooks.zoom = [zoom_path = std::move(zoom_path)](double current, platform::ZoomStep step) {
    const double level = next_zoom(current, step);
    // A zoom that cannot be kept still applies for this run.
    (void)save_zoom(zoom_path, level);
    return level;
  };
  hooks.may_open_in_browser = [](const std::string& url) { return may_open_in_browser(url); };
  hooks.download_name = [](const std::string& suggested) { return safe_download_name(suggested); };
  return hooks;
}

}  // namespace corvane
