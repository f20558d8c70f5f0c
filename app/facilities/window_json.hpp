#pragma once

// How window facilities and window events put the platform's geometry into
// JSON: {x, y}, {width, height}, "light" / "dark", and a monitor as
// {name, position, size, scale_factor, work_area}.

#include <optional>

#include "app/platform/platform.hpp"
#include "app/surface/command_table.hpp"

namespace corvane {

Json point_json(const platform::Point& point);
// null for none.
Json point_json(const std::optional<platform::Point>& point);
Json size_json(const platform::Size& size);
const char* theme_name(platform::Theme theme);
Json monitor_json(const std::optional<platform::MonitorInfo>& monitor);
// What window.properties answers.
Json window_properties_json(const platform::WindowInfo& info);

}  // namespace corvane
