#include "app/commands/diagnostics_commands.hpp"

#include "app/app_context.hpp"
#include "app/state/diagnostics.hpp"

namespace corvane {

namespace {

CommandOutcome copy_diagnostics(AppContext& ctx, NoArgs) {
  const AppState& state = ctx.state();
  const std::string text = diagnostics_text(state, ctx.log.config(), ctx.platform.environment());
  ctx.platform.copy_text(text);
  ctx.log.info("诊断信息已复制到剪贴板");
  return Json{{"text", text}};
}

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
  // Reads the preferences and the log files: off the main thread.
  table.add<NoArgs>("copy_diagnostics", Runs::Worker, copy_diagnostics);
}

}  // namespace corvane
