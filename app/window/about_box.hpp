#pragma once

// The menu's about box: the product, its version, its licence and a button
// that copies the same diagnostics as the hub's "复制诊断信息".

#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane {

class AppContext;

inline constexpr std::string_view about_copy_label = "复制诊断信息";

platform::AboutDialog about_box();

// Shows the box; its copy button gathers the diagnostics on a worker.
void show_about_box(AppContext& ctx);

}  // namespace corvane
