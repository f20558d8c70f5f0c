#include "app/facilities/window_facilities.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

void register_window_facilities(CommandTable& table) {
  // The drag strip of a page's own title bar.
  table.add<NoArgs>("window.start_dragging", Runs::MainThread, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    ctx.platform.start_drag(std::string(main_window_label));
    return Json(nullptr);
  });
}

}  // namespace corvane
