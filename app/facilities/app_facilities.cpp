#include "app/facilities/app_facilities.hpp"

#include <cstdint>
#include <limits>

#include "app/app_context.hpp"
#include "app/update/bundle.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

// The names of the events the program itself emits on the bus.
constexpr std::string_view kEvents[] = {
    "window.focus",          "window.blur",           "window.resized",
    "window.moved",          "window.theme_changed",  "window.close_requested",
    "window.scale_changed",  "tray.action",           "menu.action",
};

// Where the Debian package installs the program.
constexpr std::string_view kPackagePrefix = "/usr";

struct BadgeArgs {
  std::optional<std::uint32_t> count;
  static BadgeArgs decode(const Args& args) {
    const Json* value = args.any("count");
    if (value == nullptr) args.reject("count", "缺少必填参数");
    if (value->is_null()) return {std::nullopt};
    const std::int64_t count = args.int64("count");
    if (count < 0 || count > std::numeric_limits<std::uint32_t>::max()) {
      args.reject("count", "应为 0 到 4294967295 之间的整数或 null");
    }
    return {static_cast<std::uint32_t>(count)};
  }
};

// The engine's name and the version it runs with, without what the
// diagnostics add after it (the version built against, GTK's).
std::string engine_of(const std::string& described) {
  return described.substr(0, described.find("（"));
}

std::string type_of(const std::filesystem::path& bundle) { return bundle == kPackagePrefix ? "deb" : "bundle"; }

Json bundle_type() {
  auto bundle = running_bundle();
  return bundle ? Json(type_of(*bundle)) : Json(nullptr);
}

}  // namespace

std::optional<std::string> bundle_type_of(const std::filesystem::path& program) {
  auto bundle = bundle_of(program);
  if (!bundle) return std::nullopt;
  return type_of(*bundle);
}

void register_app_facilities(CommandTable& table) {
  table.add<NoArgs>("app.info", Runs::Worker, [](AppContext& ctx, NoArgs) -> CommandOutcome {
    Json events = Json::array();
    for (std::string_view name : kEvents) events.push_back(name);
    return Json{{"name", build::product_name},
                {"version", build::version},
                {"identifier", build::bundle_identifier},
                {"framework_version", build::version},
                {"engine", engine_of(ctx.platform.environment().engine)},
                {"bundle_type", bundle_type()},
                {"multiple_windows", false},
                {"events", std::move(events)}};
  });
  table.add<BadgeArgs>("app.set_badge_count", Runs::MainThread, [](AppContext& ctx, BadgeArgs a) -> CommandOutcome {
    ctx.facilities.badge.set_page_count(a.count);
    return Json(nullptr);
  });
}

}  // namespace corvane
