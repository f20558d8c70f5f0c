#include "app/update/menu_update.hpp"

#include <utility>

#include "app/app_context.hpp"
#include "app/surface/worker_pool.hpp"
#include "app/update/update_flow.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

using Dialog = platform::MessageDialog;

// The notes as the dialog shows them: at most max_dialog_notes characters
// (not bytes), untrimmed. The text is valid UTF-8: it came through the
// manifest's JSON reader.
std::string dialog_notes(const std::optional<std::string>& notes) {
  if (!notes || notes->empty()) return "（无更新说明）";
  return shortened(*notes, max_dialog_notes);
}

void menu_install(AppContext& ctx) {
  auto update = pending_update(ctx);
  if (!update) return ctx.platform.show_message(install_failed_dialog(no_pending_update_text), {});
  install_update(ctx, *update, {}, [&ctx](Status<std::string> installed) {
    // A failed install leaves the program running, a forced update too.
    if (!installed) return ctx.platform.show_message(install_failed_dialog(std::move(installed.error())), {});
    ctx.platform.restart();
  });
}

}  // namespace

Dialog check_dialog(const Result<UpdateCheckResult, std::string>& outcome) {
  if (!outcome) return {"检查更新失败", outcome.error(), Dialog::Kind::Error, "", std::nullopt};
  const UpdateCheckResult& result = *outcome;
  if (result.status == UpdateCheckResult::Status::None) {
    return {"检查更新", "已是最新版本", Dialog::Kind::Info, "", std::nullopt};
  }
  if (result.status == UpdateCheckResult::Status::Disabled || !result.info) {
    const bool has_reason = result.reason && !result.reason->empty();
    return {"检查更新", has_reason ? *result.reason : "自动更新未启用", Dialog::Kind::Warning, "", std::nullopt};
  }
  const UpdateInfo& info = *result.info;
  return {info.forced ? "需要更新后才能继续使用" : "发现新版本",
          "当前 " + info.current_version + " → 新版本 " + info.version + "\n\n" + dialog_notes(info.notes),
          Dialog::Kind::Info, "立即更新", std::string(info.forced ? "退出" : "稍后")};
}

Dialog install_failed_dialog(std::string text) {
  return {"更新失败", std::move(text), Dialog::Kind::Error, "", std::nullopt};
}

void start_menu_update(AppContext& ctx) {
  // The check starts on a worker: making its client may load libcurl.
  ctx.workers.post([&ctx] {
    run_update_check(ctx, [&ctx](Result<UpdateCheckResult, std::string> outcome) {
      const bool offered = outcome && outcome->info;
      const bool forced = offered && outcome->info->forced;
      // The answer comes back through the main loop, which runs on meanwhile.
      ctx.platform.show_message(check_dialog(outcome), [&ctx, offered, forced](bool ok) {
        if (offered && ok) return ctx.workers.post([&ctx] { menu_install(ctx); });
        if (forced) ctx.platform.quit(0);
      });
    });
  });
}

}  // namespace corvane
