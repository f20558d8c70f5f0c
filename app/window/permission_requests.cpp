/*
 * Settles a page's permission request from the rule's verdict, or shows a prompt and holds the
 * callback until the user answers. Requests with the same question text share one list in open_;
 * the first shows the dialog and later ones join. permission_state reads the same stored decisions
 * but never prompts.
 */
#include "app/window/permission_requests.hpp"

#include <utility>

#include "app/app_context.hpp"
#include "app/window/permission_rule.hpp"
#include "core/log.hpp"

namespace corvane {

void PermissionPrompts::answer(const platform::PermissionRequest& request, std::function<void(bool)> answer) {
  if (!ctx_.ready()) {
    answer(false);
    return;
  }
  AppState& state = ctx_.state();
  const std::string server = state.server_url.get();
  switch (permission_verdict(request, server, state.permissions)) {
    case PermissionVerdict::Allow: answer(true); return;
    case PermissionVerdict::Deny: answer(false); return;
    case PermissionVerdict::Ask: break;
  }
  const std::string origin = permission_origin(request.page_url, server);
  const std::string question = permission_question(origin, request.permissions);
  auto& waiting = open_[question];
  waiting.push_back(std::move(answer));
  // Only the first request finds the list at length 1 and goes on to the dialog; a second makes it
  // 2 and leaves here.
  if (waiting.size() > 1) return;

  platform::MessageDialog dialog;
  dialog.title = std::string(permission_title);
  dialog.message = question;
  dialog.kind = platform::MessageDialog::Kind::Warning;
  dialog.ok_label = std::string(permission_allow);
  dialog.cancel_label = std::string(permission_deny);
  // The lambda holds its own copies, since the request reference may be gone when the user
  // answers; this object must outlive the dialog.
  ctx_.platform.show_message(std::move(dialog), [this, origin, question, permissions = request.permissions](bool ok) {
    for (platform::Permission permission : permissions) {
      if (!remembers(permission)) continue;
      if (auto kept = ctx_.state().permissions.remember(origin, permission, ok); !kept) {
        ctx_.log.warning("无法保存权限设置：" + kept.error());
      }
    }
    // The list is taken out and its entry erased before any callback runs, so a callback that asks
    // again starts a new prompt instead of changing the list being walked.
    auto answers = std::move(open_[question]);
    open_.erase(question);
    for (auto& waiting_answer : answers) waiting_answer(ok);
  });
}

std::string permission_state(AppContext& ctx, const std::string& page_url, platform::Permission permission) {
  if (!ctx.ready()) return "denied";
  AppState& state = ctx.state();
  const std::string origin = permission_origin(page_url, state.server_url.get());
  if (origin.empty()) return "denied";
  const auto decided = state.permissions.decision(origin, permission);
  if (!decided) return "prompt";
  return *decided ? "granted" : "denied";
}

}  // namespace corvane
