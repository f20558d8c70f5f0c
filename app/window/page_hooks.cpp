#include "app/window/page_hooks.hpp"

#include <chrono>
#include <deque>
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
#include "core/log.hpp"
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
  if (!ctx.ready()) return false;
  // The origin only: the address itself may carry a sign-in code.
  auto failed = Url::parse(failure.url);
  ctx.log.warning("页面无法打开（" + (failed.ok() ? failed->origin() : std::string("无效地址")) +
                  "）：" + failure.detail);
  if (!shows_offline_page(failure, web_app_url(ctx.state()))) return false;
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

// Crashes closer together than this belong to one run of crashes; the third
// in a run stops reloading the page and shows the crash view instead, so a
// page that brings its process down every time does not spin forever.
constexpr auto kCrashRun = std::chrono::seconds(60);
constexpr std::size_t kCrashesBeforeView = 3;

struct CrashRecord {
  std::deque<std::chrono::steady_clock::time_point> times;
  std::string view;  // the crash view last shown
};

// One line on standard error and in the log. The address stays out of it:
// it may carry a sign-in code or name a case.
void log_crash(AppContext& ctx, platform::PageCrash::Reason reason, std::string_view outcome) {
  const char* why = reason == platform::PageCrash::Reason::MemoryLimit ? "内存超出限制" : "崩溃";
  ctx.log.report(LogLevel::Error,
                 "Corvane：网页进程意外结束（" + std::string(why) + "），" + std::string(outcome));
}

// Brings a crashed page back: what was shown is loaded again, until the
// crashes come too fast; then the crash view offers to reload it or open the
// hub. The crash view itself crashing is left as it is.
void recover_from_crash(AppContext& ctx, CrashRecord& record, const platform::PageCrash& crash) {
  const auto now = std::chrono::steady_clock::now();
  while (!record.times.empty() && now - record.times.front() > kCrashRun) record.times.pop_front();
  record.times.push_back(now);

  auto shown = Url::parse(crash.url);
  if (shown.ok() && !record.view.empty() && shown->href() == record.view) {
    log_crash(ctx, crash.reason, "提示页本身无法显示，不再重新加载");
    return;
  }
  if (record.times.size() >= kCrashesBeforeView) {
    auto view = local_page_url(crashed_page(crash.url));
    if (view.ok() && navigate_main(ctx, view.value()).ok()) {
      record.view = view->href();
      log_crash(ctx, crash.reason, "短时间内多次发生，改为显示提示页");
      return;
    }
  }
  log_crash(ctx, crash.reason, "正在重新加载页面");
  // A crash before any page was shown (the boot page) leads to the hub.
  if (shown.ok()) {
    (void)navigate_main(ctx, shown.value());
  } else {
    (void)open_local_page(ctx, shell_page);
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
  hooks.page_crashed = [&ctx, crashes = std::make_shared<CrashRecord>()](const platform::PageCrash& crash) {
    recover_from_crash(ctx, *crashes, crash);
  };
  hooks.zoom = [zoom_path = std::move(zoom_path)](double current, platform::ZoomStep step) {
    const double level = next_zoom(current, step);
    // A zoom that cannot be kept still applies for this run.
    (void)save_zoom(zoom_path, level);
    return level;
  };
  hooks.may_open_in_browser = [](const std::string& url) { return may_open_in_browser(url); };
  hooks.download_name = [](const std::string& suggested) { return safe_download_name(suggested); };
  hooks.document_committed = [&ctx](const std::string&) {
    ctx.facilities.document_replaced(main_window_label);
  };
  hooks.unconfined_refused = [&ctx](const std::string& url) {
    ctx.log.warning("没有打开 " + loggable_url(url) + "：网页进程没有完整的沙箱保护，策略也不允许这样运行");
    // The hub, whose notice says why; it routes nowhere by itself, so no
    // refusal follows from it.
    (void)open_local_page(ctx, shell_page);
  };
  return hooks;
}

}  // namespace corvane
