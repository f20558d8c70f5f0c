#include "app/platform/gtk/gtk_platform.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <glib-unix.h>

#include "app/platform/gtk/signals.hpp"
#include "app/platform/gtk/web_profile.hpp"
#include "core/build_info.hpp"

namespace corvane::platform::gtk {

namespace {

struct PostedTask {
  std::weak_ptr<int> alive;
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  if (!posted->alive.expired()) posted->task();
  return G_SOURCE_REMOVE;
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

GtkPlatform::GtkPlatform(Options options)
    : options_(std::move(options)), downloads_(page_hooks_, [this] { return download_view(); }) {
  // Constructed in main(), before GTK and before the first thread.
  // GLib registers a type on its first use, and two threads that first use
  // the bus connection type at once (the keyring's connection on a worker,
  // the desktop's colour scheme on this thread) deadlock in that
  // registration, each holding what the other waits for: it is registered
  // here, while no other thread runs.
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  gpu_ = gpu_usable("/dev/dri");
  leave_gtk_opengl_off_without_gpu(gpu_);
  leave_system_memory_watch_off();
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe) program_path_ = exe.get();
}

GtkPlatform::~GtkPlatform() = default;

Result<int, std::string> GtkPlatform::run(const WindowConfig& config,
                                          std::function<Status<std::string>()> ready) {
  assert_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail("cannot open display: " + std::string(display ? display : ""));
  }
  note_session_type();
  pages_ = config.pages;
  cookie_store_ = config.cookie_store;
  unconfined_allowed_ = config.unconfined_pages_allowed;
  const std::string app_id(build::bundle_identifier);
  // One instance per user session: a second start only activates the first
  // (which raises its window) and ends, passing nothing else. Two processes
  // would fight over settings.json, the window-state file and the keyring.
  // A link on the command line travels the same way: the first instance
  // opens it ("open" instead of "activate").
  app_ = GObjectPtr<GtkApplication>(gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_OPEN));

  struct Start {
    GtkPlatform* self;
    const WindowConfig* config;
    std::function<Status<std::string>()>* ready;
    // Creates the window and runs the start-up step on the first call;
    // raises the window on later ones. False when the start-up failed.
    bool show(GApplication* app) const {
      if (self->window_) {
        // Another start of the program asked for us.
        if (self->window_->window) gtk_window_present(GTK_WINDOW(self->window_->window));
        return self->window_->window != nullptr;
      }
      self->create_window(GTK_APPLICATION(app), *config);
      if (!*ready) return true;
      auto status = (*ready)();
      if (status) return true;
      self->start_error_ = status.error();
      // The start-up failed: nothing worth saving, just end the loop.
      self->close_window();
      g_application_quit(app);
      return false;
    }
  } start{this, &config, &ready};
  connect(app_.get(), "activate", +[](GApplication* app, Start* start) { start->show(app); }, &start);
  connect(app_.get(), "open", +[](GApplication* app, GFile** files, gint count, gchar*, Start* start) {
    if (!start->show(app)) return;
    for (gint i = 0; i < count; ++i) {
      // A scheme GIO has no handler for keeps its address as given.
      const GCharPtr uri(g_file_get_uri(files[i]));
      if (start->self->link_handler_ && uri) start->self->link_handler_(uri.get());
    }
  }, &start);

  // A terminated program still saves its window state.
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<GtkPlatform*>(self)->shut_down(0);
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  const guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);

  // GApplication reads only the link: the program's options were read
  // before it.
  std::vector<char*> argv;
  std::string program = program_path_.empty() ? "corvane" : program_path_;
  std::string link = options_.link;
  argv.push_back(program.data());
  if (!link.empty()) argv.push_back(link.data());
  argv.push_back(nullptr);
  if (options_.background && link.empty()) {
    // Activating the running instance would show its window: a start in
    // the background has nothing to ask of it.
    GErrorPtr error;
    if (g_application_register(G_APPLICATION(app_.get()), nullptr, GErrorOut(error)) &&
        g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      g_source_remove(term);
      g_source_remove(interrupt);
      app_ = {};
      return 0;
    }
  }
  const int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv.size()) - 1, argv.data());

  g_source_remove(term);
  g_source_remove(interrupt);
  close_window();
  // Releases the application's name on the bus (the request is queued on the
  // shared connection; the flush sends it), so that a new instance started
  // now runs instead of activating this one.
  app_ = {};
  if (restart_requested_) {
    // The program that exec_restart() starts must find the name free.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  }
  if (start_error_) return fail(*start_error_);
  return status != 0 ? status : exit_code_;
}

void GtkPlatform::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{alive_, std::move(task)},
                  [](gpointer data) { delete static_cast<PostedTask*>(data); });
}

void GtkPlatform::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted,
                     new PostedTask{alive_, std::move(task)},
                     [](gpointer data) { delete static_cast<PostedTask*>(data); });
}

void GtkPlatform::on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post(std::move(task));
  }
}

void GtkPlatform::quit(int exit_code) {
  on_main([this, exit_code] { shut_down(exit_code); });
}

void GtkPlatform::shut_down(int exit_code) {
  if (shutting_down_ || !app_) return;
  shutting_down_ = true;
  exit_code_ = exit_code;
  // The window still exists here, so its state can be read and saved.
  if (exit_handler_) exit_handler_();
  close_window();
  g_application_quit(G_APPLICATION(app_.get()));
}

void GtkPlatform::restart() {
  // The new program starts once run() has let go of the application name
  // (see exec_restart()).
  on_main([this] {
    // A quit already under way stays a quit.
    if (shutting_down_) return;
    restart_requested_ = true;
    // The exit handler saves the window state, as on any quit.
    shut_down(0);
  });
}

std::string GtkPlatform::exec_restart() const {
  assert_main_thread();
  if (program_path_.empty()) return "找不到本程序的路径";
  std::vector<char*> argv;
  std::vector<std::string> arguments = options_.arguments;
  if (arguments.empty()) arguments.push_back(program_path_);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(program_path_.c_str(), argv.data());
  return std::string("无法启动新版本：") + g_strerror(errno);
}

void GtkPlatform::assert_main_thread(std::source_location caller) const {
  if (std::this_thread::get_id() == main_thread_) return;
  g_error("%s runs on the main thread only, and was called from another thread",
          caller.function_name());
}

DownloadView GtkPlatform::download_view() {
  if (!window_ || !window_->window) return {};
  return {GTK_WINDOW(window_->window), window_->download_bar.get()};
}

GtkPlatform::Window* GtkPlatform::find(const std::string& label) {
  return window_ && window_->window && window_->label == label ? window_.get() : nullptr;
}

const GtkPlatform::Window* GtkPlatform::find(const std::string& label) const {
  return window_ && window_->window && window_->label == label ? window_.get() : nullptr;
}

bool GtkPlatform::has_window(const std::string& label) const {
  std::lock_guard lock(committed_mutex_);
  return window_open_ && label == committed_label_;
}

void GtkPlatform::set_call_handler(std::function<void(PageCall)> handler) {
  assert_main_thread();
  call_handler_ = std::move(handler);
}

void GtkPlatform::set_load_finished_handler(std::function<void(std::string)> handler) {
  assert_main_thread();
  load_finished_handler_ = std::move(handler);
}

void GtkPlatform::set_page_hooks(PageHooks hooks) {
  assert_main_thread();
  page_hooks_ = std::move(hooks);
}

void GtkPlatform::set_exit_handler(std::function<void()> handler) {
  assert_main_thread();
  exit_handler_ = std::move(handler);
}

void GtkPlatform::set_close_handler(std::function<bool()> handler) {
  assert_main_thread();
  close_handler_ = std::move(handler);
}

void GtkPlatform::set_link_handler(std::function<void(std::string)> handler) {
  assert_main_thread();
  link_handler_ = std::move(handler);
}

}  // namespace corvane::platform::gtk
