#include "app/commands/keyring_access.hpp"

#include "app/surface/worker_pool.hpp"
#include "app/window/page_bridge.hpp"
#include "core/log.hpp"

namespace corvane {

std::string refusal_text(AppContext& ctx, const std::string& account, const VaultFault& fault) {
  // A worker may wait for the user: it asks to unlock the keyring, or to
  // create one where there is none, and the next try goes through.
  if (fault.kind == VaultFault::Kind::Locked || fault.kind == VaultFault::Kind::NoKeyring)
    ctx.workers.post([&ctx, account] { (void)ctx.vault.unlock(account); });
  return fault.text;
}

Status<std::string> forget_session(AppContext& ctx) {
  const std::string account = ctx.state().server_url.get();
  auto removed = ctx.vault.remove_token(account);
  if (removed || removed.error().kind == VaultFault::Kind::Unreachable) {
    forget_seeded_copies(ctx, account);
    ctx.log.info("已退出登录：" + loggable_url(account));
    return Unit{};
  }
  ctx.log.warning("退出登录未完成，钥匙串保留了登录：" + removed.error().text);
  return fail(refusal_text(ctx, account, removed.error()));
}

void drop_rejected_session(AppContext& ctx, const std::string& account) {
  ctx.log.info("服务器不再接受保存的登录，已清除：" + loggable_url(account));
  ctx.vault.delete_token(account);
  forget_seeded_copies(ctx, account);
}

}  // namespace corvane
