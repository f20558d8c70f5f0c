#include "app/facilities/window_facilities.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/facilities/window_json.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

namespace {

using platform::WindowAction;

void add_action(CommandTable& table, std::string name, WindowAction action) {
  table.add<NoArgs>(std::move(name), Runs::MainThread,
                    [action](AppContext& ctx, NoArgs) { return main_window_action(ctx, action); });
}

}  // namespace

CommandOutcome main_window_action(AppContext& ctx, platform::WindowAction action) {
  if (auto done = ctx.platform.window_action(std::string(main_window_label), action); !done) {
    return fail(done.error());
  }
  return Json(nullptr);
}

CommandOutcome window_info_or_failure(AppContext& ctx, const std::function<Json(const platform::WindowInfo&)>& take) {
  const std::string label(main_window_label);
  auto info = ctx.platform.window_info(label);
  if (!info) return fail("找不到窗口：" + label);
  return take(*info);
}

void register_window_facilities(CommandTable& table) {
  table.add<NoArgs>("window.properties", Runs::MainThread, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    return window_info_or_failure(ctx, window_properties_json);
  });
  // Goes the way of the user's own close: the close handler decides
  // between the background and quitting.
  add_action(table, "window.close", WindowAction::Close);
  add_action(table, "window.minimize", WindowAction::Minimize);
  add_action(table, "window.toggle_maximize", WindowAction::ToggleMaximize);
  add_action(table, "window.focus", WindowAction::Focus);
  // The drag strip of a page's own title bar.
  table.add<NoArgs>("window.start_dragging", Runs::MainThread, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    ctx.platform.start_drag(std::string(main_window_label));
    return Json(nullptr);
  });
}

}  // namespace corvane
