/*
 * Fills the about box from the build's constants and, when its copy button is used, has a worker
 * copy the diagnostics.
 */
#include "app/window/about_box.hpp"

#include <string>

#include "app/app_context.hpp"
#include "app/commands/diagnostics_commands.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/build_info.hpp"

namespace corvane {

namespace {

// The terms the package's copyright file states, in the users' language.
std::string licence() {
  const std::string product(build::product_name);
  return "版权所有，保留一切权利。本程序按部署单位与 " + product + " 桌面团队的协议授权使用，不得另行分发。";
}

}  // namespace

platform::AboutDialog about_box() {
  // Designated initializers have to follow the order in which AboutDialog declares its fields.
  return {.name = std::string(build::product_name),
          .version = std::string(build::version),
          .licence = licence(),
          .copy_label = std::string(about_copy_label)};
}

void show_about_box(AppContext& ctx) {
  ctx.platform.show_about(about_box(), [&ctx] {
    // The result is dropped, so a failed copy is not reported from here.
    ctx.workers.post([&ctx] { (void)copy_diagnostics(ctx); });
  });
}

}  // namespace corvane
