#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// The window's one web view (webview.*): where it sits, the keyboard focus,
// and the web inspector of testing builds.
void register_webview_facilities(CommandTable& table);

}  // namespace corvane
