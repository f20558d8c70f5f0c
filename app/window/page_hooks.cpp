#include "app/window/page_hooks.hpp"

#include "app/app_context.hpp"
#include "app/state/zoom_store.hpp"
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

bool show_offline(AppContext& ctx, const platform::LoadFailure& failure) {
  if (!ctx.ready() || !shows_offline_page(failure, web_app_url(ctx.state()))) return false;
  auto page = local_page_url(offline_page(failure, offline_retry_seconds));
  return page.ok() && navigate_main(ctx, page.value()).ok();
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
  hooks.load_failed = [&ctx](const platform::LoadFailure& failure) {
    return show_offline(ctx, failure);
  };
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
