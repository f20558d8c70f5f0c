#include "app/commands/keyring_access.hpp"

#include "app/surface/worker_pool.hpp"
#include "app/window/page_bridge.hpp"

namespace corvane {

std::string refusal_text(AppContext& ctx, const std::string& account, const VaultFault& fault) {
  if (fault.kind == VaultFault::Kind::Locked)
    ctx.workers.post([&ctx, account] { (void)ctx.vault.unlock(account); });
  return fault.text;
}

Status<std::string> forget_session(AppContext& ctx) {
  const std::string account = ctx.state().server_url.get();
  auto removed = ctx.vault.remove_token(account);
  if (removed || removed.error().kind == VaultFault::Kind::Unreachable) {
    forget_seeded_copies(ctx, account);
    return Unit{};
  }
  return fail(refusal_text(ctx, account, removed.error()));
}

void drop_rejected_session(AppContext& ctx, const std::string& account) {
  ctx.vault.delete_token(account);
  forget_seeded_copies(ctx, account);
}

}  // namespace corvane
