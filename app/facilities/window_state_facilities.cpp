#include "app/facilities/window_state_facilities.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/state/window_state.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

void register_window_state_facilities(CommandTable& table) {
  table.add<NoArgs>("window_state.filename", Runs::MainThread, [](AppContext&, NoArgs) -> CommandOutcome {
    return Json(std::string(window_state_file_name));
  });
  table.add<NoArgs>("window_state.restore", Runs::MainThread, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    const std::string label(main_window_label);
    auto saved = load_window_state(ctx.config_dir / window_state_file_name, label);
    if (!saved) return fail(std::string("没有保存的窗口状态"));
    if (auto applied = ctx.platform.apply_window_state(label, *saved); !applied) return fail(applied.error());
    return Json(nullptr);
  });
  table.add<NoArgs>("window_state.save", Runs::MainThread, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    if (auto saved = save_shown_window_state(ctx.platform, ctx.config_dir, std::string(main_window_label));
        !saved) {
      return fail(saved.error());
    }
    return Json(nullptr);
  });
}

}  // namespace corvane
