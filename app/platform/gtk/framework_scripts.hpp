#pragma once

// The backend's own page scripts (app/platform/gtk/*.js), compiled in at
// build time like the shell pages.

#include <optional>
#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane::platform::gtk {

std::optional<Resource> find_framework_script(std::string_view name);

}  // namespace corvane::platform::gtk
