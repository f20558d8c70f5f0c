/*
 * Answers pages from the store of remembered permission decisions and takes single ones back. Both
 * commands reply through the same listing, so a page can redraw from a revocation's answer without
 * a second call.
 */
#include "app/commands/permission_commands.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/state/permission_store.hpp"

namespace corvane {

namespace {

Json listed(const AppState& state) {
  Json list = Json::array();
  for (const RememberedPermission& entry : state.permissions.list()) {
    list.push_back(Json{{"origin", entry.origin},
                        {"permission", std::string(permission_name(entry.permission))},
                        {"label", std::string(permission_label(entry.permission))},
                        {"allowed", entry.allowed}});
  }
  return list;
}

struct RevokeArgs {
  std::string origin;
  platform::Permission permission;

  static RevokeArgs decode(const Args& args) {
    std::string origin = args.string("origin");
    const auto permission = permission_named(args.string("permission"));
    // The dereference below relies on reject not returning when the name is unknown.
    if (!permission) args.reject("permission", "不是已知的权限名称");
    return {std::move(origin), *permission};
  }
};

}  // namespace

void register_permission_commands(CommandTable& table) {
  table.add<NoArgs>("list_permissions", Runs::Worker, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    return listed(ctx.state());
  });
  // Writes the file: kept off the main thread.
  table.add<RevokeArgs>("revoke_permission", Runs::Worker, [](AppContext& ctx, RevokeArgs args) -> CommandOutcome {
    if (auto forgotten = ctx.state().permissions.forget(args.origin, args.permission); !forgotten) {
      return fail("无法保存权限设置：" + forgotten.error());
    }
    // Listed only after forget succeeded, so the reply shows the store as the removal left it; a
    // failure answers with the error text and no list.
    return listed(ctx.state());
  });
}

}  // namespace corvane
