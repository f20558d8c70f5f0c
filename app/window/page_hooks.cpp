#include "app/window/page_hooks.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "app/app_context.hpp"
#include "app/state/server_address.hpp"
#include "app/state/zoom_store.hpp"
#include "app/window/zoom_indicator.hpp"
#include "app/surface/page_trust.hpp"
#include "app/window/credential_requests.hpp"
#include "app/window/download_name.hpp"
#include "app/window/link_policy.hpp"
#include "app/window/offline_page.hpp"
#include "app/window/page_bridge.hpp"
#include "app/window/permission_requests.hpp"
#include "app/window/window_switching.hpp"
#include "core/build_info.hpp"
#include "core/log.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

LinkTarget target_of(AppContext& ctx, const std::string& url) {
  return link_target(url, ctx.state().server_url.get(), ctx.state().policy.sign_in_hosts);
}

bool follow(AppContext& ctx, const std::string& url, bool new_window) {
  if (!ctx.ready()) return false;
  const std::string current = ctx.platform.current_url(std::string(main_window_label));
  // An anchor within the page shown (a sign-in host's, too) stays there.
  if (!new_window && same_document(url, current)) return true;
  // Our embedded pages are opened by the program and by each other, never
  // by a remote document (a new window would be loaded by us, past the
  // engine's own rule).
  if (is_embedded_page(url) && !is_embedded_page(current)) return false;
  switch (target_of(ctx, url)) {
    case LinkTarget::MainWindow:
      // The main window takes a new window's page in place of its own.
      if (new_window) (void)ctx.platform.load_url(std::string(main_window_label), url);
      return !new_window;
    case LinkTarget::SignIn:
      // In place, or in the sign-in window for a pop-up of the flow.
      return true;
    case LinkTarget::Browser:
      (void)ctx.platform.open_external(url);
      return false;
    case LinkTarget::Nowhere:
      break;
  }
  return false;
}

// A document about to take the main window's top frame. Addresses of other
// schemes (our embedded pages, a page's blob: and data: documents) keep the
// engine's own rules, which keep remote documents from them.
bool may_show(AppContext& ctx, const std::string& url) {
  // Before the start-up step only the program's own first load runs.
  if (!ctx.ready()) return true;
  auto parsed = Url::parse(url);
  if (parsed.ok() && parsed->scheme() != "http" && parsed->scheme() != "https") return true;
  if (follow(ctx, url, false)) return true;
  // Refused as the window's first page (the entry page redirected away):
  // the hub instead of an empty window.
  if (ctx.platform.current_url(std::string(main_window_label)).empty()) {
    ctx.platform.post([&ctx] { (void)open_local_page(ctx, shell_page); });
  }
  return false;
}

platform::SignInStep step_in_sign_in(AppContext& ctx, const std::string& url) {
  if (!ctx.ready()) return platform::SignInStep::Close;
  const std::string shown = ctx.platform.current_url(platform::sign_in_window_label);
  if (same_document(url, shown)) return platform::SignInStep::Stay;
  const LinkTarget target = target_of(ctx, url);
  if (target == LinkTarget::Browser) (void)ctx.platform.open_external(url);
  return sign_in_step(target);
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
// The crash view itself ending is shown again in a fresh process, at once
// the first time and then after a wait that doubles up to the last: the
// window always comes back to a view that works, and a view that cannot
// stay up costs a load every half minute, not a loop.
constexpr auto kFirstViewWait = std::chrono::seconds(1);
constexpr auto kLongestViewWait = std::chrono::seconds(30);

struct CrashRecord {
  std::deque<std::chrono::steady_clock::time_point> times;
  std::string view;  // the crash view last shown
  std::size_t view_crashes = 0;  // of the view, in this run
};

// One line on standard error and in the log. The address stays out of it:
// it may carry a sign-in code or name a case.
void log_crash(AppContext& ctx, platform::PageCrash::Reason reason, std::string_view outcome) {
  const char* why = reason == platform::PageCrash::Reason::MemoryLimit ? "内存超出限制" : "崩溃";
  ctx.log.report(LogLevel::Error,
                 "Corvane：网页进程意外结束（" + std::string(why) + "），" + std::string(outcome));
}

// The wait before the crash view's `crashes`-th new showing in a run.
std::chrono::milliseconds view_wait(std::size_t crashes) {
  if (crashes <= 1) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = kFirstViewWait;
  for (std::size_t i = 2; i < crashes && wait < kLongestViewWait; ++i) wait *= 2;
  return std::min<std::chrono::milliseconds>(wait, kLongestViewWait);
}

// Shows the crash view again, unless the window has moved on meanwhile (the
// user reloaded, or opened another page).
void show_view_again(AppContext& ctx, const std::string& view) {
  if (ctx.platform.current_url(std::string(main_window_label)) != view) return;
  if (auto url = Url::parse(view); url.ok()) (void)navigate_main(ctx, url.value());
}

// Brings a crashed page back: what was shown is loaded again, until the
// crashes come too fast; then the crash view offers to reload it or open the
// hub, and comes back itself however often it ends.
void recover_from_crash(AppContext& ctx, CrashRecord& record, const platform::PageCrash& crash) {
  const auto now = std::chrono::steady_clock::now();
  while (!record.times.empty() && now - record.times.front() > kCrashRun) record.times.pop_front();
  record.times.push_back(now);
  if (record.times.size() == 1) record.view_crashes = 0;

  auto shown = Url::parse(crash.url);
  if (shown.ok() && !record.view.empty() && shown->href() == record.view) {
    const auto wait = view_wait(++record.view_crashes);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    log_crash(ctx, crash.reason,
              wait.count() == 0 ? std::string("正在重新显示提示页")
                                : "提示页也已结束，" + std::to_string(seconds) + " 秒后重新显示");
    if (wait.count() == 0) {
      show_view_again(ctx, record.view);
    } else {
      ctx.platform.post_after(wait, [&ctx, view = record.view] { show_view_again(ctx, view); });
    }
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

// A script's dialog as the window shows it, in the program's language.
// The title names the page's origin when it is not one of ours, so that a
// foreign page cannot pose as the program.
platform::PageDialog script_page_dialog(AppContext& ctx, const platform::ScriptDialog& asked) {
  using Kind = platform::ScriptDialog::Kind;
  platform::PageDialog dialog;
  platform::MessageDialog& shown = dialog.message;
  shown.title = page_dialog_title(asked.page_url, ctx.ready() ? ctx.state().server_url.get() : "");
  shown.kind = asked.kind == Kind::Alert ? platform::MessageDialog::Kind::Info : platform::MessageDialog::Kind::Question;
  shown.ok_label = "确定";
  if (asked.kind != Kind::Alert) shown.cancel_label = "取消";
  shown.message = asked.message;
  if (asked.kind == Kind::Prompt) dialog.entry = asked.default_text;
  if (asked.kind == Kind::Leave) {
    shown.message = "此页面要求确认是否离开，未保存的内容可能会丢失。";
    shown.ok_label = "离开此页";
    shown.cancel_label = "留在此页";
  }
  return dialog;
}

void ask_script_dialog(AppContext& ctx, const platform::ScriptDialog& asked,
                       std::function<void(platform::PageDialogAnswer)> answer) {
  // A page whose dialogs the user stopped gets what a dismissed dialog
  // gives (alert returns, confirm false, prompt null), except that it
  // never keeps the user from leaving it: stopping it there lets it go too.
  const bool leave = asked.kind == platform::ScriptDialog::Kind::Leave;
  ctx.facilities.dialogs.ask(script_page_dialog(ctx, asked),
                             [answer = std::move(answer), leave](const auto& answered) {
                               platform::PageDialogAnswer dismissed;
                               dismissed.ok = leave;
                               answer(answered && !answered->stop ? *answered : dismissed);
                             });
}

}  // namespace

platform::PageHooks make_page_hooks(AppContext& ctx, std::filesystem::path zoom_path) {
  platform::PageHooks hooks;
  hooks.navigation = [&ctx](const std::string& url, bool new_window) {
    return follow(ctx, url, new_window);
  };
  hooks.top_level = [&ctx](const std::string& url) { return may_show(ctx, url); };
  hooks.sign_in_navigation = [&ctx](const std::string& url) { return step_in_sign_in(ctx, url); };
  hooks.back_to_workspace = [&ctx] { (void)open_web_app(ctx); };
  hooks.script_dialog = [&ctx](platform::ScriptDialog dialog, std::function<void(platform::PageDialogAnswer)> answer) {
    ask_script_dialog(ctx, dialog, std::move(answer));
  };
  hooks.may_notify = [&ctx](const std::string& page_url) {
    return permission_state(ctx, page_url, platform::Permission::Notifications) == "granted";
  };
  hooks.credentials = [&ctx](const platform::CredentialRequest& request,
                             std::function<void(std::optional<platform::CredentialAnswer>)> answer) {
    answer_credential_request(ctx, request, std::move(answer));
  };
  hooks.permission = [prompts = std::make_shared<PermissionPrompts>(ctx)](
                         const platform::PermissionRequest& request, std::function<void(bool)> answer) {
    prompts->answer(request, std::move(answer));
  };
  hooks.permission_state = [&ctx](const std::string& page_url, platform::Permission permission) {
    return permission_state(ctx, page_url, permission);
  };
  auto offline = std::make_shared<OfflineShown>();
  hooks.load_failed = [&ctx, offline](const platform::LoadFailure& failure) {
    return show_offline(ctx, *offline, failure);
  };
  hooks.network_back = [&ctx, offline] { retry_offline(ctx, *offline); };
  hooks.page_crashed = [&ctx, crashes = std::make_shared<CrashRecord>()](const platform::PageCrash& crash) {
    recover_from_crash(ctx, *crashes, crash);
  };
  hooks.zoom = [&ctx, zoom_path = std::move(zoom_path)](double current, platform::ZoomStep step) {
    const double level = next_zoom(current, step);
    // A zoom that cannot be kept still applies for this run.
    (void)save_zoom(zoom_path, level);
    show_zoom_level(ctx.platform, level);
    return level;
  };
  hooks.may_open_in_browser = [](const std::string& url) { return may_open_in_browser(url); };
  hooks.download_name = [](const std::string& suggested) { return safe_download_name(suggested); };
  hooks.document_committed = [&ctx](const std::string& url) {
    ctx.facilities.document_replaced(main_window_label);
    if (!ctx.ready()) return;
    // The strip is there exactly while a sign-in host's document is shown.
    const LinkTarget target = target_of(ctx, url);
    ctx.platform.show_origin_strip(std::string(main_window_label), target == LinkTarget::SignIn);
    // A document that came back without a response to judge (from the
    // back-forward cache: a page of the server configured before) and is no
    // longer ours gives way to the workspace.
    auto parsed = Url::parse(url);
    const bool web = parsed.ok() && (parsed->scheme() == "http" || parsed->scheme() == "https");
    if (web && (target == LinkTarget::Browser || target == LinkTarget::Nowhere)) {
      ctx.platform.post([&ctx] { (void)open_web_app(ctx); });
    }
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
