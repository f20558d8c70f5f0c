#include "app/window/credential_requests.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/app_context.hpp"
#include "app/state/saved_passwords.hpp"
#include "app/surface/worker_pool.hpp"
#include "app/window/credential_rule.hpp"
#include "core/log.hpp"

namespace corvane {

namespace {

using platform::CredentialAnswer;
using platform::CredentialRequest;
using Answer = std::function<void(std::optional<CredentialAnswer>)>;

void ask_user(AppContext& ctx, const CredentialRequest& request, const std::string& user, Answer answer) {
  ctx.platform.ask_credentials(
      credential_prompt(request, user),
      [&ctx, request, answer = std::move(answer)](std::optional<CredentialAnswer> given) {
        if (given && given->remember && request.kind == CredentialRequest::Kind::Password) {
          // Kept off the main thread; the answer does not wait for the store.
          ctx.workers.post([&ctx, origin = request.origin, proxy = request.for_proxy,
                            saved = SavedPassword{given->user, given->secret}] {
            if (auto kept = save_password(ctx.vault, origin, proxy, saved); !kept) {
              ctx.log.warning("无法记住 " + origin + " 的密码：" + kept.error());
            }
          });
        }
        answer(std::move(given));
      });
}

}  // namespace

void answer_credential_request(AppContext& ctx, const CredentialRequest& request, Answer answer) {
  if (!ctx.ready() ||
      !may_ask_credentials(request, ctx.state().server_url.get(), ctx.state().policy.sign_in_hosts)) {
    if (ctx.ready() && !request.main_load_url.empty()) {
      ctx.log.info("拒绝了 " + request.origin + " 的登录请求：只有所配置服务器或管理员列出的登录主机的页面本身可以要求登录");
    }
    answer(std::nullopt);
    return;
  }
  if (request.kind != CredentialRequest::Kind::Password) {
    ask_user(ctx, request, {}, std::move(answer));
    return;
  }
  // The remembered password first; the store may take a moment, so it is
  // read off the main thread.
  ctx.workers.post([&ctx, request, answer = std::move(answer)]() mutable {
    auto saved = load_saved_password(ctx.vault, request.origin, request.for_proxy);
    ctx.platform.post([&ctx, request, saved = std::move(saved), answer = std::move(answer)]() mutable {
      // Once refused, a remembered password is not sent again: the user
      // types one, and may remember that instead.
      if (saved && !request.retry) {
        answer(CredentialAnswer{saved->user, saved->password, false, {}});
        return;
      }
      ask_user(ctx, request, saved ? saved->user : std::string(), std::move(answer));
    });
  });
}

}  // namespace corvane
