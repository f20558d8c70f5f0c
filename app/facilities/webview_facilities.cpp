#include "app/facilities/webview_facilities.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/facilities/window_facilities.hpp"
#include "app/facilities/window_json.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

void register_webview_facilities(CommandTable& table) {
  // The window has one web view, named like the window.
  table.add<NoArgs>("webview.list", Runs::MainThread, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    const std::string label(main_window_label);
    Json views = Json::array();
    if (ctx.platform.has_window(label)) views.push_back(Json{{"label", label}, {"window", label}});
    return views;
  });
  table.add<NoArgs>("webview.position", Runs::MainThread, [](AppContext& ctx, NoArgs) {
    return window_info_or_failure(ctx, [](const auto& info) { return point_json(info.web_view.position); });
  });
  table.add<NoArgs>("webview.size", Runs::MainThread, [](AppContext& ctx, NoArgs) {
    return window_info_or_failure(ctx, [](const auto& info) { return size_json(info.web_view.size); });
  });
  table.add<NoArgs>("webview.focus", Runs::MainThread, [](AppContext& ctx, NoArgs) {
    return main_window_action(ctx, platform::WindowAction::FocusWebView);
  });
  // The inspector runs any script in the page and shows its storage: only
  // a build made for tests offers it.
  table.add<NoArgs>("webview.toggle_devtools", Runs::MainThread, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    if (!ctx.developer_tools) return fail(std::string("开发者工具仅在测试版本中可用"));
    return main_window_action(ctx, platform::WindowAction::ToggleInspector);
  });
}

}  // namespace corvane
