#pragma once

// The Linux backend: GTK 3 window, WebKitGTK web view, GtkApplication menu bar
// and GtkMessageDialog. Every method runs on the main thread unless its
// declaration in platform.hpp says it is thread-safe; the main-thread ones
// check it and abort, naming themselves, when called from another thread.
//
// Sources by concern:
//   gtk_platform.cpp  event loop, main-thread hops, quitting, restart
//   window.cpp        the window, its title bar, size/position tracking, drag,
//                     what pages ask of it, restoring a saved state
//   window_info.cpp   what the window, its monitors and the desktop's theme are now
//   window_events.cpp focus, size, position, scale and theme changes for the page
//   web_view.cpp      web context, the scheme of the window's own pages, loads, scripts
//   web_profile.cpp   website data, cookie store, file modes, rendering policy
//   bridge.cpp        page <-> native calls and channel messages
//   menu_dialogs.cpp  the menu bar (the program's menu, the page's) and message dialogs
//   popup_menu.cpp    the page's pop-up menus
//   navigation.cpp    links, new windows, what the top frame may show, the
//                     default browser, failed loads
//   sign_in_window.cpp the small window of a sign-in host's pop-up
//   origin_strip.cpp  the strip naming a sign-in host's page (OriginStrip)
//   page_confinement.cpp the engine's sandbox, pages refused without it
//   web_sandbox.cpp   whether the sandbox can start here (SandboxProbe)
//   page_dialogs.cpp  the page's dialogs: its script's, its dialog.message
//   file_dialogs.cpp  file choosers for pages, the user's folders
//   notifications.cpp notifications shown and clicked
//   permissions.cpp   camera, microphone, location, notifications and the like
//                     asked for by pages; pointer lock and full screen
//   credentials.cpp   HTTP authentication and client certificates
//   shortcuts.cpp     find, zoom, print, back/forward and reload keys
//   find_bar.cpp      the find bar (FindBar)
//   zoom_indicator.cpp the zoom label (ZoomIndicator)
//   downloads.cpp     save dialog, temporary file, outcome (Downloads)
//   download_bar.cpp  the progress bar of downloads (DownloadBar)
//   context_menu.cpp  spell checking and the trimmed context menu
//   network_watch.cpp the network coming back while a load failure shows
//   environment.cpp   session type, engine version, the clipboard
//   tray.cpp          the tray icons, the unread badge, showing and hiding the window
//   status_notifier.cpp a tray icon and its menu on the session bus (StatusNotifier)
//   launcher_entry.cpp the unread count for docks (LauncherEntry)

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/platform/glib_handles.hpp"
#include "app/platform/gtk/colour_scheme_watch.hpp"
#include "app/platform/gtk/download_bar.hpp"
#include "app/platform/gtk/downloads.hpp"
#include "app/platform/gtk/find_bar.hpp"
#include "app/platform/gtk/zoom_indicator.hpp"
#include "app/platform/gtk/launcher_entry.hpp"
#include "app/platform/gtk/network_watch.hpp"
#include "app/platform/gtk/origin_strip.hpp"
#include "app/platform/gtk/status_notifier.hpp"
#include "app/platform/gtk/web_sandbox.hpp"
#include "app/platform/platform.hpp"

namespace corvane::platform::gtk {

struct Options {
  // Let a WebDriver session control the main web view. Only testing builds
  // ever set it.
  bool automation = false;
  // The program's own arguments (argv[0] first): a restart after an update
  // starts the new program with the same ones.
  std::vector<std::string> arguments;
  // A link of the program's scheme from the command line (empty: none).
  // The running instance gets it when there is one.
  std::string link;
  // Started in the background (at login): when an instance already runs,
  // this start leaves it as it is instead of showing its window.
  bool background = false;
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(Options options = {});
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  Result<int, std::string> run(const WindowConfig& window,
                               std::function<Status<std::string>()> ready) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void quit(int exit_code) override;
  // Saves the window state and ends the loop; the caller then tears the
  // application down and calls exec_restart().
  void restart() override;
  bool restart_requested() const { return restart_requested_; }
  // Replaces this process with the program now installed where this one was
  // started from, with the same arguments. Returns only on failure, with
  // its text.
  std::string exec_restart() const;

  bool has_window(const std::string& label) const override;
  Status<std::string> load_url(const std::string& label, const std::string& url) override;
  std::string current_url(const std::string& label) const override;
  void evaluate_script_for(const std::string& label, const std::string& page_url,
                           std::string script) override;
  Status<std::string> set_background(const std::string& label, Rgba colour) override;
  void show_origin_strip(const std::string& label, bool shown) override;
  void set_zoom_indicator(const std::string& label, std::optional<std::string> text) override;
  std::optional<WindowState> window_state(const std::string& label) const override;
  void start_drag(const std::string& label) override;
  std::optional<WindowInfo> window_info(const std::string& label) const override;
  Status<std::string> window_action(const std::string& label, WindowAction action) override;
  Status<std::string> apply_window_state(const std::string& label, const WindowState& state) override;
  void set_window_event_handler(std::function<void(const WindowEvent& event)> handler) override;

  void set_call_handler(std::function<void(PageCall)> handler) override;
  void send_channel_messages(const std::string& label, std::uint64_t channel_id,
                             std::uint64_t first_index, std::vector<std::string> messages,
                             std::function<void()> taken) override;
  void set_load_finished_handler(std::function<void(std::string url)> handler) override;
  void set_exit_handler(std::function<void()> handler) override;
  void set_close_handler(std::function<bool()> handler) override;
  void set_link_handler(std::function<void(std::string link)> handler) override;
  void set_page_hooks(PageHooks hooks) override;
  Status<std::string> open_external(const std::string& url) override;

  Status<std::string> set_menu(const Menu& menu,
                               std::function<void(const std::string& id)> on_item) override;
  Status<std::string> set_page_menus(
      std::vector<Menu> menus, std::function<void(std::size_t menu, const std::string& id)> on_item) override;
  Status<std::string> popup_menu(const std::string& label, Menu menu, std::optional<ViewPoint> at,
                                 std::function<void(const std::string& id)> on_item) override;
  void show_about(AboutDialog about, std::function<void()> on_copy) override;
  void show_message(MessageDialog dialog, std::function<void(bool ok)> answered) override;
  void show_page_dialog(PageDialog dialog, std::function<void(PageDialogAnswer answer)> answered) override;
  void close_page_dialog() override;
  void ask_credentials(CredentialPrompt prompt,
                       std::function<void(std::optional<CredentialAnswer>)> answered) override;
  void choose_files(FileDialog dialog, std::function<void(std::vector<std::string> paths)> chosen) override;
  std::optional<std::string> user_folder(UserFolder which) const override;

  EnvironmentInfo environment() const override;
  void copy_text(std::string text) override;
  void set_tray(const std::string& id, Tray tray, std::function<void(const std::string& item)> on_item,
                std::function<void(bool available)> on_availability) override;
  void remove_tray(const std::string& id) override;
  bool tray_available(const std::string& id) const override;
  void set_badge(std::uint32_t count) override;
  Status<std::string> set_window_visible(const std::string& label, bool visible) override;
  bool window_visible(const std::string& label) const override;
  void set_title_handler(std::function<void(std::string title)> handler) override;
  ColourScheme desktop_colour_scheme() override;
  void set_colour_scheme_handler(std::function<void(ColourScheme scheme)> handler) override;
  void apply_theme(Theme theme) override;

 private:
  // environment.cpp
  // The session type of the display GDK opened. Main thread, once the
  // display is open.
  void note_session_type();
  // Evaluates `script` in the page's own script world. Thread-safe.
  void evaluate_script(const std::string& label, std::string script);
  // The one window and what the backend tracks about it. Main thread only.
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK (toplevel)
    WebKitWebView* view = nullptr;  // owned by the window
    GtkWidget* controls = nullptr;  // the window controls; owned by the window
    GObjectPtr<GtkCssProvider> background_css;

    WindowState state;               // maximized/fullscreen flags and prev_x/prev_y
    // Last size and position while neither maximized nor full screen.
    int normal_width = 0, normal_height = 0;
    int normal_x = 0, normal_y = 0;
    guint settle_source = 0;  // takes them once a configure's events are all in
    // False under Wayland, where a window has no position a client can know
    // or set: the positions read from the file are written back unchanged.
    bool positions = true;

    // The last primary press on the web view: a drag from the page's drag
    // strip starts from it (the page asks only after the press has happened).
    guint press_button = 0;
    double press_x_root = 0, press_y_root = 0;
    guint32 press_time = 0;

    // What the page was last told of the window (window_events.cpp): a
    // change is reported only when it differs.
    Size reported_size;
    Point reported_position;
    int reported_scale = 1;
    bool reported_focus = false;
    Theme reported_theme = Theme::Light;
    // The desktop's theme lives in the screen's settings, which outlive
    // the window.
    std::vector<gulong> theme_handlers;

    // A load that failed is not reported as finished: the view still shows
    // the page from before, which must not be seeded for the failed address.
    bool load_failed = false;
    // The main frame is loading a document that is not shown yet (from the
    // load's start to its commit or failure).
    bool main_load_pending = false;
    // The server of that load asked for a client certificate: a TLS failure
    // of the load is then about the user's certificate, not the server's.
    bool certificate_asked = false;

    std::unique_ptr<FindBar> find_bar;
    std::unique_ptr<DownloadBar> download_bar;
    std::unique_ptr<ZoomIndicator> zoom_indicator;
    std::unique_ptr<OriginStrip> origin_strip;
  };

  // The sign-in window: a pop-up of a sign-in host, related to the main
  // window's page (its opener) and without the bridge. Main thread only.
  struct SignInWindow {
    GtkWidget* window = nullptr;  // owned by GTK (toplevel)
    WebKitWebView* view = nullptr;  // owned by the window
    std::unique_ptr<OriginStrip> origin_strip;
    guint close_source = 0;  // a close asked for from one of the view's signals
    // From a load's start to its commit: a credential request then comes
    // from the document being loaded or from the page still shown.
    bool main_load_pending = false;
  };

  // window.cpp
  void create_window(GtkApplication* app, const WindowConfig& config);
  // Destroys the window (when there is one) and forgets it.
  void close_window();
  void apply_restore(const WindowState& saved);
  static gboolean on_delete(GtkWidget*, GdkEvent*, GtkPlatform* self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, GtkPlatform* self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, GtkPlatform* self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, GtkPlatform* self);
  // Takes the normal size and position, and reports changes, once the
  // events waiting now are all handled.
  void schedule_settle();

  // chrome_theme.cpp
  // The desktop's colour scheme, watched from the first use on.
  ColourSchemeWatch& colour_scheme_watch();

  // window_info.cpp
  static Theme desktop_theme();
  static Size inner_size(const Window& w);
  static Point outer_position(const Window& w);

  // window_events.cpp
  // Starts reporting from the window as it is now.
  void watch_window_events();
  void stop_watching_window_events();
  void report(WindowEvent event);
  // Resized, Moved and ScaleChanged for what differs from the last report.
  void report_geometry();
  static void on_active_changed(GtkWidget*, GParamSpec*, GtkPlatform* self);
  static void on_scale_changed(GtkWidget*, GParamSpec*, GtkPlatform* self);
  static void on_theme_changed(GtkSettings*, GParamSpec*, GtkPlatform* self);

  // web_view.cpp
  WebKitWebContext* web_context();
  WebKitWebView* create_web_view(const WindowConfig& config);
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkPlatform* self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, GtkPlatform* self);
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, GtkPlatform* self);
  static void on_title_changed(WebKitWebView* view, GParamSpec*, GtkPlatform* self);
  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                GtkPlatform* self);
  void report_server_error(WebKitWebView* view);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    GtkPlatform* self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, GtkPlatform* self);

  // page_confinement.cpp
  // Turns the engine's sandbox on where it can start; decides whether pages
  // other than our own may load. Before the first web process.
  void confine(WebKitWebContext* context);
  // Whether a load of `uri` is refused for want of confinement.
  bool refuses(const std::string& uri) const;

  // navigation.cpp
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, GtkPlatform* self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, GtkPlatform* self);
  // The top frame's document about to be shown, put to the hooks.
  bool may_show_response(WebKitWebView* view, WebKitResponsePolicyDecision* decision);
  bool is_sign_in_view(const WebKitWebView* view) const;

  // sign_in_window.cpp
  // The view the engine asked for, related to `opener`; shown once ready.
  WebKitWebView* open_sign_in_window(WebKitWebView* opener);
  // Closes it once the signal under way has returned. Main thread.
  void close_sign_in_window();
  // Closes it now.
  void destroy_sign_in_window();
  static void on_sign_in_ready(WebKitWebView*, GtkPlatform* self);
  static void on_sign_in_close(WebKitWebView*, GtkPlatform* self);
  static void on_sign_in_load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkPlatform* self);
  static gboolean on_sign_in_delete(GtkWidget*, GdkEvent*, GtkPlatform* self);
  // Ignores a navigation that refuses() and tells the hook; true then.
  bool refuse_unconfined(WebKitPolicyDecision* decision);
  // Hands a failure to the hook; true when something took the page's place,
  // which then waits for the network to come back.
  bool report_failure(LoadFailure failure);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        GtkPlatform* self);

  // page_dialogs.cpp
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, GtkPlatform* self);
  // The engine holds a load of the main window back while the page's script
  // waits for a dialog's answer: a load the user or the program starts
  // answers it first, as dismissed (the application's dialog then goes with
  // the document).
  void dismiss_script_dialog();
  // menu_dialogs.cpp: a message box with `dialog`'s texts and buttons, not
  // shown yet; OK is the default.
  static GtkWidget* new_message_box(GtkWindow* parent, const MessageDialog& dialog);

  // permissions.cpp
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        GtkPlatform* self);
  static gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query,
                                            GtkPlatform* self);
  static gboolean on_enter_fullscreen(WebKitWebView* view, GtkPlatform* self);

  // credentials.cpp
  static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                  GtkPlatform* self);

  // notifications.cpp
  static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                       GtkPlatform* self);

  // shortcuts.cpp
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, GtkPlatform* self);
  void apply_zoom(ZoomStep step);
  void print_page();

  // context_menu.cpp
  // Spell checking loads the dictionary (megabytes, a few libraries), so it
  // starts with the first key typed into the window, never on the way to
  // the first page.
  void start_spell_checking();
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, GtkPlatform* self);

  // bridge.cpp
  void install_bridge(WebKitUserContentManager* content);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, GtkPlatform* self);

  // gtk_platform.cpp
  // Aborts, naming the caller, unless called on the thread that made the
  // backend (the one that runs the loop).
  void assert_main_thread(std::source_location caller = std::source_location::current()) const;
  // Runs `task` now when called on the main thread, else posts it.
  void on_main(std::function<void()> task);
  // Runs the exit handler once, then ends the loop.
  void shut_down(int exit_code);

  // Where downloads show now: the window and its download bar, if any.
  DownloadView download_view();
  Window* find(const std::string& label);
  const Window* find(const std::string& label) const;

  Options options_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  // Started with the backend, answered before the first web process.
  SandboxProbe sandbox_;
  // The administrator lets pages load where the sandbox cannot confine
  // them (the window's configuration).
  bool unconfined_allowed_ = false;
  // Pages other than our own may load: set with the web context.
  bool remote_pages_ = true;
  // Whether a GPU is there to draw with, looked at once at start-up.
  bool gpu_ = false;
  GObjectPtr<GtkApplication> app_;  // set while run() runs
  GObjectPtr<WebKitWebContext> context_;
  // Where the window's own pages come from (the window's configuration).
  LocalPages pages_;
  std::function<std::optional<std::filesystem::path>()> cookie_store_;
  // The application's menu bar model. A GtkApplicationWindow shows a menu bar
  // only for a model set before it is created, so the model is installed
  // empty up front and set_menu() fills it in place.
  GObjectPtr<GMenu> menubar_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<SignInWindow> sign_in_;
  // A widget GTK keeps alive by itself (a menu in its own toplevel) until
  // destroyed.
  struct DestroyWidget {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
  };
  // The page's pop-up menu while open; declared after the window so that
  // it goes first.
  std::unique_ptr<GtkWidget, DestroyWidget> popup_;
  std::uint64_t popup_generation_ = 0;  // counts pop-ups: a closed one's tidy-up spares the next
  // The menu bar holds the program's menu first once set_menu() ran, then
  // the page's submenus, whose items are actions of their own (a check
  // item's state, a disabled item) named here, to be removed with them.
  bool program_menu_set_ = false;
  std::vector<std::string> page_menu_actions_;
  std::uint64_t next_page_menu_action_ = 1;
  // The address of the document the main window shows now (set when a load
  // commits, and by same-origin history changes). current_url() reads it from
  // any thread; page calls are checked against it.
  mutable std::mutex committed_mutex_;
  std::string committed_label_;  // label of the window whose address it is
  std::string committed_uri_;
  std::string sign_in_uri_;  // the sign-in window's document, empty without one
  std::string session_type_;     // from GDK once the display is open; empty before
  bool window_open_ = false;     // has_window() reads it from any thread
  // Posted tasks check this before touching the backend: a task may outlive it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::function<void(PageCall)> call_handler_;
  std::function<void(std::string)> load_finished_handler_;
  std::function<void()> exit_handler_;
  std::function<bool()> close_handler_;
  std::function<void(std::string)> link_handler_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(std::size_t, const std::string&)> page_menu_handler_;
  std::function<void(std::string)> title_handler_;
  // The watch goes before the handler it calls.
  std::function<void(ColourScheme)> colour_scheme_handler_;
  std::unique_ptr<ColourSchemeWatch> colour_scheme_watch_;
  GObjectPtr<GtkCssProvider> chrome_css_;
  std::function<void(const WindowEvent&)> window_event_handler_;
  // One icon in the tray and the bus connection it is exported on.
  struct TrayIcon {
    std::unique_ptr<StatusNotifier> notifier;
  };
  // Made by set_tray() where the program has a session bus; by id.
  std::map<std::string, std::unique_ptr<TrayIcon>> trays_;
  // The number in the paths of the next page's icon.
  unsigned next_tray_number_ = 2;
  // Made by the first unread count to show.
  std::unique_ptr<LauncherEntry> launcher_;
  std::uint32_t badge_ = 0;
  PageHooks page_hooks_;
  GtkWidget* page_dialog_ = nullptr;  // the page's dialog shown, if any
  std::function<void()> dismiss_script_dialog_;  // the engine's latest, while it waits
  // Downloads outlive the window that started them; they read the hooks.
  Downloads downloads_;
  // Made by the first failure that something took the place of: the monitor
  // costs nothing on the way to the first page.
  std::unique_ptr<NetworkWatch> network_watch_;

  bool shutting_down_ = false;
  bool spell_checking_ = false;
  bool restart_requested_ = false;
  // The program's path as it was at start-up: once an update has swapped the
  // bundle, /proc/self/exe names the old, removed file.
  std::string program_path_;
  int exit_code_ = 0;
  std::optional<std::string> start_error_;
};

}  // namespace corvane::platform::gtk
