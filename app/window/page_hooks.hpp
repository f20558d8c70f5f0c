#pragma once

// The application's answers to what the main window's pages ask of the
// desktop: where links and new windows go, how page dialogs are titled, who
// may notify, ask for credentials or use the camera and the like, what replaces a failed load and what happens when the network
// comes back, what brings back a page whose web process crashed, the zoom the
// user keeps, the name a download is saved under and what shows instead of
// a page that no sandbox could confine.

#include <filesystem>

#include "app/platform/platform.hpp"

namespace corvane {

class AppContext;

// The hooks for `ctx`'s platform; the zoom level is kept in `zoom_path`.
// Until the start-up step has built the state, links stay where they are,
// new windows open nowhere, no page may notify and every request for
// credentials or a permission is refused.
platform::PageHooks make_page_hooks(AppContext& ctx, std::filesystem::path zoom_path);

}  // namespace corvane
