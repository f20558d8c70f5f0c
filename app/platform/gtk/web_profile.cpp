// The web view's profile on disk and its rendering policy.
//
// Who may read the profile: the website data holds the seeded sign-in (local
// storage) and the cookie store holds sessions, so the directories are the
// user's alone. The roots are made 0700 before the engine writes anything,
// which shuts everyone else out at once; the walk that tightens the modes an
// older start left behind runs on a thread of its own, since the HTTP cache
// can hold many thousands of files. Files the engine creates later come from
// its network process, which is started under a 077 file-creation mask: the
// mask is set only around the start of that process, because the program's
// own files (settings.json, the window-state file, downloads) keep following
// the user's mask.

#include "app/platform/gtk/web_profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "core/file_descriptor.hpp"
#include "core/regular_file.hpp"

namespace corvane::platform::gtk {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateDirectory = 0700;
constexpr mode_t kPrivateFile = 0600;

// The process's file-creation mask, set for one scope. The mask is
// process-wide: keep the scope to the moment child processes start.
class FileMaskScope {
 public:
  explicit FileMaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~FileMaskScope() { ::umask(previous_); }
  FileMaskScope(const FileMaskScope&) = delete;
  FileMaskScope& operator=(const FileMaskScope&) = delete;

 private:
  mode_t previous_;
};

// Gives `path` the private mode for its kind; links, FIFOs, devices and
// what cannot be looked at are left alone. The mode is set through a
// descriptor of what was looked at, opened without following a link and
// without waiting, so a link swapped in meanwhile changes nothing of the
// file it leads to. True for a directory.
bool tighten(const fs::path& path) {
  FileDescriptor entry(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!entry.valid() || ::fstat(entry.get(), &st) != 0) return false;
  const bool directory = S_ISDIR(st.st_mode);
  if (!directory && !S_ISREG(st.st_mode)) return false;
  const mode_t wanted = directory ? kPrivateDirectory : kPrivateFile;
  if ((st.st_mode & 07777) != wanted) ::fchmod(entry.get(), wanted);
  return directory;
}

// A root the user has made a link to a directory elsewhere counts as that
// directory.
fs::path resolved(const fs::path& root) {
  std::error_code error;
  fs::path target = fs::canonical(root, error);
  return error ? root : target;
}

void create_private_directory(const fs::path& dir) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  tighten(resolved(dir));
}

}  // namespace

WebProfile web_profile_for(const std::string& bundle_id) {
  WebProfile profile;
  profile.data_dir = fs::path(g_get_user_data_dir()) / bundle_id;
  profile.cache_dir = fs::path(g_get_user_cache_dir()) / bundle_id;
  return profile;
}

void make_private(const fs::path& given_root) {
  const fs::path root = resolved(given_root);
  if (!tighten(root)) return;
  std::error_code error;
  // Tightened before it is entered: nothing below a directory becomes
  // reachable by others on the way.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    tighten(it->path());
  }
}

GObjectPtr<WebKitWebContext> open_web_context(const WebProfile& profile) {
  create_private_directory(profile.data_dir);
  create_private_directory(profile.cache_dir);
  if (!profile.cookie_file.empty()) {
    // The cookie store exists before the engine opens it, with the mode its
    // journals copy. Only a regular file of the profile's own is made
    // private: never the target of a link.
    auto cookies = open_regular_file(profile.cookie_file, O_WRONLY | O_CREAT, Links::Refuse, kPrivateFile);
    if (cookies) ::fchmod(cookies->get(), kPrivateFile);
  }
  std::thread([data = profile.data_dir, cache = profile.cache_dir] {
    make_private(data);
    make_private(cache);
  }).detach();

  // Everything that may start the network process stays in this scope.
  FileMaskScope private_files(077);
  // localStorage and the HTTP cache persist only with explicit base directories.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", profile.data_dir.c_str(), "base-cache-directory",
      profile.cache_dir.c_str(), nullptr));
  // A site's pages get a web process of their own: a document of another
  // site never shares one with the workspace's token and pages.
  GObjectPtr<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                   "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr)));
  if (!profile.cookie_file.empty()) {
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 profile.cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return context;
}

bool gpu_usable(const fs::path& dri_dir) {
  std::error_code error;
  for (fs::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    FileDescriptor node(::open(it->path().c_str(), O_RDWR | O_CLOEXEC));
    if (node.valid()) return true;
  }
  return false;
}

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy(bool gpu) {
  if (gpu) return std::nullopt;
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void leave_gtk_opengl_off_without_gpu(bool gpu) {
  if (!gpu) g_setenv("GDK_GL", "disable", FALSE);
}

void leave_system_memory_watch_off() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE); }

}  // namespace corvane::platform::gtk
