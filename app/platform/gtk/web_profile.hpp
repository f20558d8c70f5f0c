#pragma once

// The web view's profile on disk and how it draws: where website data, the
// HTTP cache and the cookie store live, that only the user can read them, and
// whether the engine may use the GPU.

#include <filesystem>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "app/platform/glib_handles.hpp"

namespace corvane::platform::gtk {

struct WebProfile {
  std::filesystem::path data_dir;     // local storage, IndexedDB, service workers
  std::filesystem::path cache_dir;    // the HTTP cache
  // SQLite cookie store, inside data_dir; empty keeps cookies in memory
  // only, for this run.
  std::filesystem::path cookie_file;
};

// The profile of the bundle `bundle_id` under the user's XDG data and cache
// directories.
WebProfile web_profile_for(const std::string& bundle_id);

// A web context on `profile`, private to the user: the directories are made
// 0700 before anything is written there, the cookie store is kept on disk
// (cookies with an expiry survive a restart; session cookies end with the
// process), and what an earlier start left readable is tightened in the
// background. Web processes are swapped on a navigation to another site.
GObjectPtr<WebKitWebContext> open_web_context(const WebProfile& profile);

// Directories 0700, every other file 0600, for `root` and everything below
// it; links are neither followed nor changed, and FIFOs, devices and sockets
// (which the engine never makes) are left as they are. Only modes that
// differ are written. Entries that vanish meanwhile are skipped.
void make_private(const std::filesystem::path& root);

// Whether a DRM render node under `dri_dir` can be opened: then a GPU is
// there to draw with.
bool gpu_usable(const std::filesystem::path& dri_dir);

// The engine's own policy where a GPU is usable (nothing to set), software
// rendering where none is: there, GPU compositing would only be emulated on
// the CPU, costing memory and time to the first frame.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy(bool gpu);

// Without a GPU, GTK's OpenGL probe when it opens an X display only wakes
// Mesa's software rasteriser, which nothing in the window draws with (the
// engine renders in software there): tens of milliseconds of the way to the
// workspace. Asks GTK to leave OpenGL alone then; a GDK_GL the user set
// stays. It changes the environment: call it before GTK starts and before
// any other thread.
void leave_gtk_opengl_off_without_gpu(bool gpu);

// The engine's watch on the whole system's memory, in the UI process, reads
// /proc/meminfo and the cgroup files a byte per system call every second or
// two as long as the program runs: in the background that was two thirds of
// all the CPU time the program used. It stays off; each web process still
// checks its own footprint against its limit (and frees caches near it) on
// its own timer. A value the user set stays. It changes the environment:
// call it before the first web context and before any other thread.
void leave_system_memory_watch_off();

}  // namespace corvane::platform::gtk
