/*
 * Builds one text from the state, the log configuration and the platform environment, then copies,
 * logs and returns that same string, so the command's answer matches what went to the clipboard.
 */
#include "app/commands/diagnostics_commands.hpp"

#include "app/app_context.hpp"
#include "app/state/diagnostics.hpp"

namespace corvane {

std::string copy_diagnostics(AppContext& ctx) {
  const AppState& state = ctx.state();
  std::string text = diagnostics_text(state, ctx.log.config(), ctx.platform.environment());
  ctx.platform.copy_text(text);
  ctx.log.info("诊断信息已复制到剪贴板");
  return text;
}

void register_diagnostics_commands(CommandTable& table) {
  table.add<NoArgs>("copy_diagnostics", Runs::Worker,
                    [](AppContext& ctx, NoArgs) -> CommandOutcome { return Json{{"text", copy_diagnostics(ctx)}}; });
}

}  // namespace corvane
